// Destination templates of every kind on a real configuration database: a
// module with every property away from its default goes out to a file and
// comes back as a new destination with the same setup (secrets excepted),
// stored as the loader reads it; templates written by the earlier program
// version still read; refused files store nothing.

#include "AppStorageIni.h"
#include "DestinationKinds.h"
#include "KindRegistry.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"
#include "StringList.h"
#include "TemplateFile.h"
#include "TfrmSelectDestination.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Moves every writable published property away from its default, at every
// level: strings hold "=", "\" and blanks, which the file keeps as they are.
void FillAll(QObject* o, int& n)
{
    // Walks the published properties and goes into nested objects by calling itself. The counter
    // is shared by all levels, so strings made from it differ from one another and a value read
    // into the wrong property is noticed.
    for (const TPropInfo& p : Published::Properties(o)) {
        ++n;
        const QVariant now = Published::Get(o, p.Name);
        switch (p.Kind) {
        case TPropKind::Boolean:
            Published::Set(o, p.Name, !now.toBool());
            break;
        case TPropKind::Integer:
        case TPropKind::Cardinal:
            Published::Set(o, p.Name, now.toLongLong() + 1);
            break;
        case TPropKind::Int64:
            // Goes beyond 32 bits, so a value cut to an int on its way through the file would come
            // back different.
            Published::Set(o, p.Name, now.toLongLong() + 5000000000LL);
            break;
        case TPropKind::Float:
            // A fraction that binary floating point holds exactly, so the comparison does not fail
            // on rounding.
            Published::Set(o, p.Name, now.toDouble() + 1.25);
            break;
        case TPropKind::DateTime:
            // A leap day with a time in whole seconds.
            Published::Set(o, p.Name, QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
            break;
        case TPropKind::String:
            // The seventh property, if called Port, gets "v7 Port=a\b". The equals sign and the
            // backslash are what the file itself uses to split keys and sections.
            Published::Set(o, p.Name, QStringLiteral("v%1 %2=a\\b").arg(n).arg(p.Name));
            break;
        case TPropKind::StringList:
            // The list is changed in place through the object's own pointer, so there is no Set
            // afterwards.
            if (TStringList* l = Published::StringList(o, p.Name)) {
                l->Clear();
                l->Add(QStringLiteral("first %1").arg(n));
                l->Add(QStringLiteral("second=%1;x").arg(p.Name));
            }
            break;
        case TPropKind::Object:
            // A nested object that is null is passed over.
            if (QObject* child = Published::Object(o, p.Name)) FillAll(child, n);
            break;
        default:
            break;
        }
    }
}

std::unique_ptr<TPersistent> MakeModule(const TDestinationKind& kind, TDmRule& rule)
{
    // Gives null when the registry has no constructor for the class or the object made is no
    // TPersistent, so callers have to check the result.
    TModuleConstructor make = TRuleModuleRegistry::Global().Find(QString::fromLatin1(kind.ClassName));
    if (!make) return nullptr;
    std::unique_ptr<TPersistent> m(dynamic_cast<TPersistent*>(make(rule)));
    // A QObject parent deletes its children. Without this the module could be deleted by its
    // parent as well as by the unique pointer.
    if (m) m->setParent(nullptr);
    return m;
}

// The values a test gives a module of the kind: everything away from its
// default, the folder destination a folder it accepts.
std::unique_ptr<TPersistent> FilledModule(const TDestinationKind& kind, TDmRule& rule, const QString& folder)
{
    auto m = MakeModule(kind, rule);
    if (!m) return m;
    int n = 0;
    FillAll(m.get(), n);
    // FillAll leaves a made-up text here, which is not the full path this kind asks for, so it has
    // to be replaced after the filling.
    if (QLatin1String(kind.Storage) == QLatin1String("DmWINPut")) Published::Set(m.get(), "Path", folder);
    // Certificate encryption of archives is not available here: such a
    // destination cannot be prepared.
    if (QLatin1String(kind.Storage) == QLatin1String("DmZIPPut")) {
        Published::Set(m.get(), "CertFile", QString());
        Published::Set(m.get(), "PrivateKeyFile", QString());
    }
    return m;
}

// The secrets stay with the rule: an imported module has them at their defaults.
void ResetSecrets(QObject& expected, const QObject& fresh)
{
    // Walks both objects side by side along each secret's path. For "A\B" the loop steps down to A
    // in both, and B is then copied from the fresh module.
    for (const QString& path : SecretPaths(expected)) {
        const QStringList parts = path.split('\\');
        QObject* e = &expected;
        const QObject* f = &fresh;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            e = Published::Object(e, parts[i]);
            f = Published::Object(f, parts[i]);
        }
        Published::Set(e, parts.last(), Published::Get(f, parts.last()));
    }
}

QString Text(const QObject& m, const char* name)
{
    return Published::Get(&m, name).toString();
}

QString UserHostPort(const QObject& m)
{
    return Text(m, "Username") + "@" + Text(m, "Address") + ":" + Text(m, "Port");
}

// The entry text (after the id) an import gives, by kind.
QString ExpectedEntry(const TDestinationKind& kind, const QObject& m)
{
    // Rebuilds the text from the module's properties, independently of the import. An FTP module
    // with user u, address h and port 21, for example, gives the kind's tag followed by "u@h:21".
    const QString s = QString::fromLatin1(kind.Storage);
    const QString tag = QString::fromLatin1(kind.Tag);
    if (s == "DmWINPut" || s == "DmZIPPut") return tag + Text(m, "Path");
    if (s == "DmFTPPut" || s == "DmSFTPPut" || s == "DmSMTPPut") return tag + UserHostPort(m);
    if (s == "DmAWSS3Put") return tag + Text(m, "BaseUrl") + ":" + Text(m, "BucketName");
    if (s == "DmWebDAVPut") return tag + Text(m, "Username") + "@" + Text(m, "BaseUrl");
    if (s == "DmDrivePut") return tag + Text(m, "Directory") + "@" + Text(m, "RootURL");
    if (s == "DmHTTPPut") return tag + Text(m, "Username") + "@" + Text(m, "BaseUrl");
    return tag;  // the script destination: checked by its form
}

QObject* EntryModule(const TDmRule& rule, int row)
{
    // Null when the row has no module, which is how a destination that did not load shows up.
    return dynamic_cast<QObject*>(rule.DmRuleOptions->Destinations()->Objects(row));
}

QByteArray ReadFile(const QString& name)
{
    QFile f(name);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "Key=Value" lines of one section of an INI text.
QStringList SectionLines(const QByteArray& text, const QString& section)
{
    QStringList out;
    bool in = false;
    for (const QString& line : QString::fromUtf8(text).split('\n')) {
        const QString l = line.trimmed();
        if (l.startsWith('[')) {
            in = l.compare("[" + section + "]", Qt::CaseInsensitive) == 0;
            continue;
        }
        if (in && !l.isEmpty()) out << l;
    }
    return out;
}

class DestinationTemplateKinds : public ::testing::TestWithParam<int> {
protected:
    // The parameter is an index into the table of kinds; at() throws when it is outside the table.
    const TDestinationKind& Kind() const { return DestinationKinds().at(GetParam()); }
};

}  // namespace

TEST_P(DestinationTemplateKinds, ExportedSetupImportsAsANewDestinationWithEveryProperty)
{
    const TDestinationKind& kind = Kind();
    SCOPED_TRACE(kind.Storage);
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    auto filled = FilledModule(kind, *rig.Rule, rig.Out);
    ASSERT_TRUE(filled) << "no module for " << kind.ClassName;
    // A module left at its defaults, used later as the source of the values the secrets should
    // have after an import.
    const auto fresh = MakeModule(kind, *rig.Rule);
    // The filled module as the rule's second destination, exported from the list.
    TStringList* dests = rig.Rule->DmRuleOptions->Destinations();
    filled->setObjectName(QString::fromLatin1(kind.Storage) + "ID2");
    // A copy to compare with later, made before the filled module is handed over to the rule's
    // list on release.
    auto expected = MakeModule(kind, *rig.Rule);
    Published::Assign(expected.get(), filled.get());
    dests->AddObject("ID2" + QString::fromLatin1(kind.Tag) + "exported", filled.release());
    // Filled after the destination has been added, since row 1 selected on the next line would not
    // exist otherwise.
    w.ShowRule();
    w.lbxOutputDestination->item(1)->setSelected(true);
    // Given without an extension, to see that the export adds ".ini" by itself.
    const QString file = rig.Temp.File("tpl/" + QString::fromLatin1(kind.Storage));
    QDir().mkpath(QFileInfo(file).absolutePath());
    rig.Prompt.SaveFiles = {file};
    rig.Prompt.Answers = {{"Are you sure you want to", qbYes}};
    w.btnExportClick();
    const QString written = file + ".ini";
    ASSERT_TRUE(QFileInfo::exists(written));
    const QByteArray text = ReadFile(written);
    EXPECT_TRUE(text.startsWith("[Template]\nType=" + QByteArray(kind.Storage) + "\n")) << text.left(80).constData();
    for (const QString& line : SectionLines(text, QStringLiteral("Template\\") + kind.Storage))
        EXPECT_FALSE(line.startsWith("Name=")) << "an imported destination keeps the name given to it";
    for (const QString& secret : SecretPaths(*expected)) {
        // Splits the secret's path into section and key. "A\B" is looked for as "B=" in the
        // section for A below the kind; for a secret at the top level the first part is empty and
        // the kind's own section is searched.
        const QString below = secret.section('\\', 0, -2);
        const QString key = secret.section('\\', -1);
        const QString section = QStringLiteral("Template\\") + kind.Storage + (below.isEmpty() ? "" : "\\" + below);
        for (const QString& line : SectionLines(text, section))
            EXPECT_FALSE(line.startsWith(key + "=", Qt::CaseInsensitive)) << "a secret in the file: " << line.toStdString();
    }
    // The rule's template folder followed the chosen folder.
    EXPECT_EQ(rig.Settings().ReadString(rig.Rule->RuleIdPath + "DmAdvRuleOptions\\TemplatePath"),
              QFileInfo(written).absolutePath() + "/");

    // Imported into another rule: a new destination with the same setup.
    auto other = rig.AddRule({.Id = 2, .Name = "Other", .Active = false});
    // The window follows the context, so the rule is exchanged there first and the list is filled
    // again after it.
    rig.Context.SelectedRule = other;
    w.ShowRule();
    rig.Prompt.Asked.clear();
    ASSERT_TRUE(w.ImportDestinationTemplate(written)) << rig.Prompt.Asked.join("|").toStdString();
    const TStringList* imported = other->DmRuleOptions->Destinations();
    // The other rule has one destination of its own, so the import becomes its second and gets
    // ID2.
    ASSERT_EQ(imported->Count(), 2);
    QObject* module = EntryModule(*other, 1);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->metaObject()->className(), QByteArray(kind.ClassName));
    EXPECT_EQ(module->objectName(), QString::fromLatin1(kind.Storage) + "ID2");
    // Done after the file was searched for secrets. From here on expected describes the imported
    // module, no longer the exported one.
    ResetSecrets(*expected, *fresh);
    // Read and prepared as the loader reads and prepares a destination.
    if (const TKindInfo* info = TKindRegistry::Global().Find(kind.Tag); info && info->DestinationLoaded)
        info->DestinationLoaded(expected.get());
    QString why;
    const TRuleInitRoutine init = TRuleInitRoutines::Global().Find(kind.Storage);
    // The preparation may change properties of the module, so expected has to go through it as
    // well or the comparison would report those changes. A kind without such a routine passes.
    ASSERT_TRUE(!init || init(*other, expected.get(), rig.Settings(), why)) << why.toStdString();
    QString diff;
    EXPECT_TRUE(Published::Equal(expected.get(), module, &diff)) << diff.toStdString();
    // The script destination's entry carries the time of the import as 14 digits, so its form is
    // checked and not its exact text.
    if (QLatin1String(kind.Storage) == QLatin1String("DmPSCPut"))
        EXPECT_TRUE(QRegularExpression(R"(^ID2\[PS\] Pascal Script, TimeStamp: \d{14}$)")
                        .match(imported->Get(1))
                        .hasMatch())
            << imported->Get(1).toStdString();
    else
        EXPECT_EQ(imported->Get(1), "ID2" + ExpectedEntry(kind, *expected));
    EXPECT_EQ(w.lbxOutputDestination->count(), 2) << "the list shows the new entry";
    EXPECT_TRUE(rig.Prompt.WasAsked("Are you sure you want to import the following template\n\n" + written));

    // Stored as the loader reads it again.
    auto loaded = rig.LoadAfresh(2);
    ASSERT_EQ(DestinationTexts(*loaded->DmRuleOptions->Destinations()), DestinationTexts(*imported));
    QObject* reread = EntryModule(*loaded, 1);
    ASSERT_TRUE(reread) << "the stored destination did not load";
    // Clears the text of the earlier comparison, so a failure here reports its own difference.
    diff.clear();
    EXPECT_TRUE(Published::Equal(module, reread, &diff)) << diff.toStdString();

    // A second import adds a second destination with the next id.
    ASSERT_TRUE(w.ImportDestinationTemplate(written));
    ASSERT_EQ(imported->Count(), 3);
    EXPECT_TRUE(imported->Get(2).startsWith("ID3" + QString::fromLatin1(kind.Tag)));
}

// Files the earlier program version wrote (tests/desktop/editor/templates):
// each reads into its kind, and every key it holds comes out the same when
// the imported destination is exported again.
TEST_P(DestinationTemplateKinds, TemplateOfTheEarlierVersionStillReads)
{
    const TDestinationKind& kind = Kind();
    SCOPED_TRACE(kind.Storage);
    const QString fixture = QStringLiteral(CX_TEST_SOURCE_DIR "/templates/") + kind.Storage + ".ini";
    ASSERT_TRUE(QFileInfo::exists(fixture)) << fixture.toStdString();
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    // Works on a copy, because the folder in it is changed below and the fixture has to stay as it
    // is.
    const QString file = rig.Temp.File("old.ini");
    ASSERT_TRUE(QFile::copy(fixture, file));
    if (QLatin1String(kind.Storage) == QLatin1String("DmWINPut")) {
        // Its folder is one of this machine's.
        QByteArray text = ReadFile(file);
        // The folder named in the fixture need not exist on the machine running the test, so the
        // rig's output folder takes its place before the import.
        text.replace("\nPath=/srv/cx-out/\n", "\nPath=" + rig.Out.toUtf8() + "\n");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    ASSERT_TRUE(w.ImportDestinationTemplate(file)) << rig.Prompt.Asked.join("|").toStdString();
    QObject* module = EntryModule(*rig.Rule, 1);
    ASSERT_TRUE(module);
    const QString again = rig.Temp.File("again.ini");
    QString error;
    ASSERT_TRUE(WriteTemplateFile(again, QString::fromLatin1(kind.Storage), *module, true, error));
    const QString section = QStringLiteral("Template\\") + kind.Storage;
    const QByteArray before = ReadFile(file), after = ReadFile(again);
    int keys = 0;
    QStringList sections;
    // Matches by prefix, so the kind's own section and the nested ones below it are all collected;
    // the brackets are cut off.
    for (const QString& line : QString::fromUtf8(before).split('\n'))
        if (line.startsWith("[" + section, Qt::CaseInsensitive)) sections << line.mid(1, line.size() - 2);
    EXPECT_GE(sections.size(), 2) << "the nested objects and lists are in the file";
    for (const QString& s : sections) {
        const QStringList now = SectionLines(after, s);
        for (const QString& line : SectionLines(before, s)) {
            // Set by the destination's preparation.
            if (line.startsWith("DirectionId=") || line.startsWith("UseDebug=")) continue;
            // Compared in one direction: each old line has to be found again, while the new file
            // may hold keys the old one did not have.
            EXPECT_TRUE(now.contains(line)) << s.toStdString() << ": " << line.toStdString();
            ++keys;
        }
    }
    // Keeps the test from passing on a file in which no keys were found to compare.
    EXPECT_GT(keys, 10);
    EXPECT_EQ(rig.LoadAfresh()->DmRuleOptions->Destinations()->Count(), 2);
}

// The end of the range is not included, so the indexes run from 0 to 9. The 10 is written out
// here, so a kind added to the table is not tested until it is raised.
INSTANTIATE_TEST_SUITE_P(EveryKind, DestinationTemplateKinds, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names each test after its kind. Test names have to be unique and
                             // free of blanks and punctuation, which rules out the tags with their
                             // brackets.
                             return std::string(DestinationKinds().at(info.param).Storage);
                         });

TEST(DestinationTemplates, RefusedFilesStoreNothing)
{
    struct TCase {
        const char* Name;
        QByteArray Content;  // empty: no file
        const char* Message;
    };
    // The cases fail at different stages: the file's name or absence, its type, its syntax, a
    // missing section, a value that cannot be read, and last the checks of the kind itself. Each
    // message is a part of the text expected.
    const TCase cases[] = {
        {"t.txt", "[Template]\nType=DmFTPPut\n[Template\\DmFTPPut]\nAddress=h\n", "Extension not allowed"},
        {"missing.ini", QByteArray(), "Import File not available"},
        {"source.ini", "[Template]\nType=DmFTPGet\n[Template\\DmFTPGet]\nAddress=h\n", "Template not allowed"},
        {"notype.ini", "[Template\\DmFTPPut]\nAddress=h\n", "Template not allowed"},
        {"garbage.ini", "[Template]\nType=DmFTPPut\nno key here\n", "Template not readable"},
        {"nosection.ini", "[Template]\nType=DmSMTPPut\n", "Template damaged, it holds no DmSMTPPut setup"},
        {"badport.ini", "[Template]\nType=DmSFTPPut\n[Template\\DmSFTPPut]\nPort=twenty-two\n", "Port"},
        {"badnested.ini",
         "[Template]\nType=DmAWSS3Put\n[Template\\DmAWSS3Put]\nBaseUrl=u\n[Template\\DmAWSS3Put\\Crypto]\n"
         "Active=perhaps\n",
         "Active"},
        {"relative.ini", "[Template]\nType=DmWINPut\n[Template\\DmWINPut]\nPath=out/\n", "must be a full path"},
        // A setup its preparation refuses would not load again.
        {"zipcert.ini", "[Template]\nType=DmZIPPut\n[Template\\DmZIPPut]\nPath=/srv/zip/\nCertFile=/keys/c.pem\n",
         "Template not usable"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each file, so nothing left by one case can hide or cause a change in the
        // next.
        TEditorRig rig({.Active = false});
        TfrmSelectDestination w(rig.Context);
        w.ShowRule();
        // The caption changes while an import runs, and a refusal has to put it back just as a
        // success does.
        const QString caption = w.windowTitle();
        const QString file = rig.Temp.File(c.Name);
        if (!c.Content.isEmpty()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Content);
        }
        // Store and live entries are recorded separately, since a half-finished import could reach
        // one without the other.
        const QStringList before = rig.StoredRows();
        const QStringList entries = DestinationTexts(*rig.Rule->DmRuleOptions->Destinations());
        EXPECT_FALSE(w.ImportDestinationTemplate(file));
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Message)) << rig.Prompt.Asked.join("|").toStdString();
        // Joined into one standard string so that a failure prints readable rows.
        EXPECT_EQ(rig.StoredRows().join('\n').toStdString(), before.join('\n').toStdString());
        EXPECT_EQ(DestinationTexts(*rig.Rule->DmRuleOptions->Destinations()).join('\n').toStdString(),
                  entries.join('\n').toStdString());
        EXPECT_EQ(w.lbxOutputDestination->count(), 1);
        EXPECT_EQ(w.windowTitle(), caption);
    }
}

TEST(DestinationTemplates, ExportAndImportShowPleaseWaitAndOnlyExportResetsTheBalance)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    const QString caption = w.windowTitle();
    // Notes the window's caption at the moment it is asked something, which is the way to see a
    // text that is gone again when the call returns.
    TCaptionPrompt prompt(w);
    prompt.Answers = {{"Are you sure you want to", qbYes}};
    // Takes the place of the rig's prompt, so questions and answers go through this object until
    // the last line.
    SetEditorPrompt(&prompt);
    const QString file = rig.Temp.File("w.ini");
    prompt.SaveFiles = {file};
    // Any value other than 0 would do; it makes the reset by the export visible.
    rig.Rule->RuleLBId.store(3);
    w.lbxOutputDestination->item(0)->setSelected(true);
    w.btnExportClick();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(rig.Rule->RuleLBId.load(), 0);
    EXPECT_EQ(w.windowTitle(), caption);
    // Set once more, because the export has just put it to 0 and the import could not be told
    // apart from it.
    rig.Rule->RuleLBId.store(3);
    ASSERT_TRUE(w.ImportDestinationTemplate(file));
    EXPECT_EQ(rig.Rule->RuleLBId.load(), 3) << "an import keeps the load-balancing position";
    EXPECT_EQ(w.windowTitle(), caption);
    // At least one question from the export and one from the import, so the loop below covers
    // both.
    ASSERT_GE(prompt.Captions.size(), 2);
    for (const QString& c : prompt.Captions) EXPECT_EQ(c, "Please wait..");

    // Nothing selected: only the note.
    w.lbxOutputDestination->clearSelection();
    prompt.Asked.clear();
    w.btnExportClick();
    // The whole list is compared, so neither a confirmation nor a file name may have been asked
    // for as well.
    EXPECT_EQ(prompt.Asked, QStringList({"Please select Destination(s) to Export"}));
    // The local prompt is destroyed before the rig, so the rig's own is put back while both still
    // exist.
    SetEditorPrompt(&rig.Prompt);
}

