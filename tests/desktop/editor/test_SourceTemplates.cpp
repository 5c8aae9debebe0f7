// Source templates: export from one rule, import into another; what a
// template never carries and the files that are refused.

#include "AppStorageIni.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmSelectSource.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "support_Editor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Writes the bytes exactly as given: without the Text flag no line end is changed, which the CRLF
// template further down relies on. The file is closed when f goes out of scope, so the content is
// complete when the caller goes on. A failed open ends only this helper, not the test that called
// it.
void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives an empty array both for an empty file and for one that can't be opened. A check that some
// text is absent therefore needs a check beside it that other text is present.
QByteArray ReadFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Exports the source of the rig's rule, imports the file into a second rule and compares the two
// modules, first in memory and then as loaded again.
TEST(SourceTemplates, MovedBetweenRulesGivesTheSameSource)
{
    TEditorRig rig;
    TfrmSelectSource panel(rig.Context);
    const QString file = rig.Temp.File("tpl/Invoices");
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The rig's rule is active unless the test says otherwise, so a yes stands ready for the
    // question about disabling it.
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    rig.Prompt.SaveFiles = {file};
    panel.btnExpSourceClick();
    EXPECT_TRUE(rig.Prompt.WasAsked("Are you sure you want to export Source \n\n[WIN]" + rig.In));
    EXPECT_TRUE(rig.Prompt.WasAsked("Invoices to archive_Source_.ini")) << "the proposed name";
    // The name chosen in the save dialog has no extension, so the export has to add it: "Invoices"
    // becomes "Invoices.ini".
    const QString written = file + ".ini";
    ASSERT_TRUE(QFileInfo::exists(written));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &st), 0);
    // The mask drops the file type bits of st_mode. What remains must be 0600, read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(ReadFile(written).contains("[Template]\nType=DmWINGet\n"));
    // The template folder follows the chosen folder.
    EXPECT_EQ(rig.Settings().ReadString(rig.Rule->RuleIdPath + "DmAdvRuleOptions\\TemplatePath"),
              QFileInfo(written).absolutePath() + "/");

    // The second rule starts with another folder, so the equal sources below can only come from
    // the import. It is inactive, so the import has no reason to ask about disabling it.
    auto other = rig.AddRule({.Id = 2, .Name = "Other", .Source = "[WIN]/var/other/", .Active = false});
    // The panel was built while the first rule was selected. Changing the selection in the shared
    // context is enough to make it import into the other rule.
    rig.Context.SelectedRule = other;
    // The export question already held "[WIN]" and the same folder. Without clearing the list, the
    // check after the import would be met by that older question.
    rig.Prompt.Asked.clear();
    ASSERT_TRUE(panel.ImportSourceTemplate(written));
    EXPECT_TRUE(rig.Prompt.WasAsked("\n\n[WIN]" + rig.In)) << "the confirmation names the kind and the folder";
    EXPECT_EQ(other->DmRuleOptions->Source(), rig.Rule->DmRuleOptions->Source());
    QString diff;
    EXPECT_TRUE(Published::Equal(other->Slot("DmWINGet"), rig.Rule->Slot("DmWINGet"), &diff)) << diff.toStdString();
    // Rule 2 is loaded into a new object, so these checks fail if the import changed only the rule
    // in memory and stored nothing.
    auto fresh = rig.LoadAfresh(2);
    EXPECT_EQ(fresh->DmRuleOptions->Source(), "[WIN]" + rig.In);
    EXPECT_EQ(fresh->SlotAs<TDmWINGet>("DmWINGet")->Path(), rig.In);
}

TEST(SourceTemplates, OverwriteWritesANewFile)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QString file = rig.Temp.File("old.INI");
    // The old file has another type and a key that a folder source doesn't write. If the export
    // merged its keys into the existing file, Password would survive.
    WriteFile(file, "[Template]\nType=DmFTPGet\n[Template\\DmFTPGet]\nPassword=scrambled\n");
    rig.Prompt.Answers = {{"Overwrite File?", qbYes}};
    rig.Prompt.SaveFiles = {file};
    panel.btnExpSourceClick();
    const QByteArray text = ReadFile(file);
    EXPECT_TRUE(text.contains("Type=DmWINGet"));
    EXPECT_FALSE(text.contains("Password")) << "keys of the old template stayed";
    EXPECT_FALSE(QFileInfo::exists(file + ".ini")) << "an .ini in other letter case stays as typed";

    // The second half answers no. The content is no template at all, so any write by the export
    // would show in the comparison.
    rig.Prompt.Answers = {{"Overwrite File?", qbNo}};
    WriteFile(file, "kept\n");
    rig.Prompt.SaveFiles = {file};
    panel.btnExpSourceClick();
    EXPECT_EQ(ReadFile(file), "kept\n");
}

// Answering no to the question about the active rule must end the import before anything changes:
// the source stays and the rule stays active.
TEST(SourceTemplates, ImportAsksTheActiveRuleQuestion)
{
    TEditorRig rig;
    TfrmSelectSource panel(rig.Context);
    const QString file = rig.Temp.File("t.ini");
    // A folder other than the rule's own, so an import that went ahead despite the no would change
    // Source().
    const QString folder = rig.Temp.File("elsewhere") + "/";
    WriteFile(file, ("[Template]\nType=DmWINGet\n\n[Template\\DmWINGet]\nName=DmWINGet\nPath=" + folder + "\n").toUtf8());
    const QString source = rig.Rule->DmRuleOptions->Source();
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbNo}};
    EXPECT_FALSE(panel.ImportSourceTemplate(file));
    EXPECT_TRUE(rig.Prompt.WasAsked("Disable Moving Rule First"));
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), source);
    EXPECT_TRUE(rig.Rule->DmRuleOptions->Active());
}

TEST(SourceTemplates, NameTagAndIdentityAreNotImported)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QString file = rig.Temp.File("t.ini");
    // Written by the older program: code page 1252, CRLF, its own identity keys.
    WriteFile(file, "[Template]\r\nType=DmWINGet\r\n\r\n[Template\\DmWINGet]\r\nName=Renamed\r\nTag=7\r\n"
                    "OldCreateOrder=FALSE\r\nPath=/data/caf\xe9/\r\n");
    ASSERT_TRUE(panel.ImportSourceTemplate(file));
    // The module is still found under its slot name and still carries it, although the file says
    // Name=Renamed.
    EXPECT_EQ(rig.Rule->Slot("DmWINGet")->objectName(), "DmWINGet");
    // The single byte E9 of code page 1252 has to arrive as the letter whose UTF-8 form is C3 A9.
    // Reading the file as UTF-8 would spoil the folder name.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), QString::fromUtf8("[WIN]/data/caf\xc3\xa9/"));
}

TEST(SourceTemplates, RefusedFilesChangeNothing)
{
    struct TCase {
        const char* Name;
        QByteArray Content;  // empty: no file
        // Part of the text the prompt must show, so each case also proves that it was refused for
        // its own reason and not for another one.
        const char* Message;
    };
    // Each file breaks one rule. The content of t.txt is complete and only its extension is wrong,
    // while cut.ini lacks just the end of its last line, which marks a file that was cut off while
    // it was written.
    const TCase cases[] = {
        {"t.txt", "[Template]\nType=DmWINGet\n[Template\\DmWINGet]\nPath=/x/\n", "Extension not allowed"},
        {"missing.ini", QByteArray(), "Import File not available"},
        {"dest.ini", "[Template]\nType=DmWINPut\n[Template\\DmWINPut]\nPath=/x/\n", "Template not allowed"},
        {"garbage.ini", "[Template]\nType=DmWINGet\nthis is no key\n", "Template not readable"},
        {"cut.ini", "[Template]\nType=DmWINGet\n[Template\\DmWINGet]\nPath=/x", "Template not readable"},
        {"nosection.ini", "[Template]\nType=DmWINGet\n", "Template damaged"},
        {"relative.ini", "[Template]\nType=DmWINGet\n[Template\\DmWINGet]\nPath=data/in/\n", "full path"},
        {"empty.ini", "[Template]\nType=DmWINGet\n[Template\\DmWINGet]\nPath=\n", "No folder given"},
    };
    for (const TCase& c : cases) {
        // A new rig for each case, so a change left by one refused file can't hide or cause a
        // failure in the next.
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QString file = rig.Temp.File(c.Name);
        // An empty Content means that the file isn't created, which is how missing.ini tests a
        // name without a file.
        if (!c.Content.isEmpty()) WriteFile(file, c.Content);
        const QString source = rig.Rule->DmRuleOptions->Source();
        const QString path = rig.Rule->SlotAs<TDmWINGet>("DmWINGet")->Path();
        // The stored rows are compared as well as the object, because a refused import could leave
        // the rule in memory alone and still have written to storage.
        const QStringList before = rig.StoredRows();
        EXPECT_FALSE(panel.ImportSourceTemplate(file)) << c.Name;
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Message)) << c.Name << ": " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), source) << c.Name;
        EXPECT_EQ(rig.Rule->SlotAs<TDmWINGet>("DmWINGet")->Path(), path) << c.Name;
        EXPECT_EQ(rig.StoredRows(), before) << c.Name;
    }
}

// The source string an imported template gives, by kind: an S3 source names
// its service only, a Drive source its folder and service, never the
// client id (a secret of the connection, even when a template holds one).
TEST(SourceTemplates, ImportedCloudSourcesNameTheirService)
{
    struct TCase {
        const char* Type;
        QByteArray Keys;
        // The expected source string: the kind in brackets, then a user or folder where the kind
        // has one, then "@" and the service address. The bucket name "invoices" must not appear in
        // the S3 string.
        const char* Source;
    } cases[] = {
        {"DmAWSS3Get", "BaseUrl=https://s3.example.test\nBucketName=invoices\n", "[AWSS3]@https://s3.example.test"},
        {"DmDriveGet", "ClientID=scrambled-id\nDirectory=/Scans\nRootURL=https://drive.example.test/drive/v2\n",
         "[DRIVE]/Scans@https://drive.example.test/drive/v2"},
        {"DmWebDAVGet", "Username=ann\nBaseUrl=https://dav.example.test/in/\n",
         "[WebDAV]ann@https://dav.example.test/in/"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QString file = rig.Temp.File("cloud.ini");
        // The section is named after the type: DmDriveGet gives "Type=DmDriveGet" and
        // "[Template\DmDriveGet]", followed by the keys of the case.
        WriteFile(file, "[Template]\nType=" + QByteArray(c.Type) + "\n[Template\\" + c.Type + "]\n" + c.Keys);
        ASSERT_TRUE(panel.ImportSourceTemplate(file)) << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), c.Source);
        EXPECT_EQ(rig.LoadAfresh()->DmRuleOptions->Source(), c.Source);
        EXPECT_TRUE(rig.Rule->Slot(c.Type));
        EXPECT_FALSE(rig.Rule->Slot("DmWINGet")) << "the folder module of the old source is freed";
    }
}

TEST(SourceTemplates, ExportAndImportShowPleaseWaitAndOnlyExportResetsTheBalance)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QString caption = panel.windowTitle();
    TCaptionPrompt prompt(panel);
    // The prompt is global to the editor. It has to be set back to the rig's before this local
    // object goes out of scope, or later dialogs would use a dead pointer.
    SetEditorPrompt(&prompt);
    prompt.Answers = {{"Are you sure you want to", qbYes}};
    const QString file = rig.Temp.File("s.ini");
    prompt.SaveFiles = {file};
    // Any value but 0 will do, so that the reset by the export can be seen. It is set again before
    // the import, which must leave it at 4.
    rig.Rule->RuleLBId.store(4);
    panel.btnExpSourceClick();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(rig.Rule->RuleLBId.load(), 0);
    EXPECT_EQ(panel.windowTitle(), caption);
    rig.Rule->RuleLBId.store(4);
    ASSERT_TRUE(panel.ImportSourceTemplate(file));
    EXPECT_EQ(rig.Rule->RuleLBId.load(), 4);
    EXPECT_EQ(panel.windowTitle(), caption);
    // A refused file restores the caption too.
    EXPECT_FALSE(panel.ImportSourceTemplate(rig.Temp.File("none.ini")));
    EXPECT_EQ(panel.windowTitle(), caption);
    // The loop below would also pass on an empty list, so this makes sure that captions were
    // recorded while prompts were open.
    ASSERT_GE(prompt.Captions.size(), 3);
    for (const QString& c : prompt.Captions) EXPECT_EQ(c, "Please wait..");
    SetEditorPrompt(&rig.Prompt);
}
