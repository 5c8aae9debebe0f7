// The destination list on a real configuration database and a rule loaded
// by the engine's loader: the folder adder's frame, edit, delete, order,
// and that the store and the rule stay one.

#include "AppStorage.h"
#include "DestinationKinds.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "StringList.h"
#include "TfrmRename.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Editor.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QCoreApplication>
#include <QUrl>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Plays the person in the folder destination setup: types the folder, then
// Save (and Close when Save was refused).
std::function<void(QDialog&)> TypeFolder(const QString& folder, QString* start = nullptr)
{
    // The handler keeps the start pointer, so the caller's string has to live until the dialog has
    // run.
    return [folder, start](QDialog& d) {
        auto* dialog = qobject_cast<TfrmZuraDoAddWin*>(&d);
        ASSERT_TRUE(dialog);
        // Read before typing, because the next line overwrites what the dialog proposed.
        if (start) *start = dialog->edtDirectory->text();
        dialog->edtDirectory->setText(folder);
        dialog->btnSave->click();
        if (dialog->result() != QDialog::Accepted) dialog->btnClose->click();
    };
}

// Replaces the rule's destinations by entries (each "IDn[WIN]folder") with
// their stored modules, and loads the rule again.
void StoreDestinations(TEditorRig& rig, const QStringList& entries)
{
    // The stored options are read, changed and written back whole, so settings other than the
    // destinations keep their values.
    TRuleOptions o;
    ASSERT_TRUE(rig.Settings().ReadPersistent(rig.Rule->RuleIdPath + "DmRuleOptions", &o));
    o.Destinations()->Clear();
    for (const QString& e : entries) {
        o.Destinations()->Add(e);
        const QString id = GetDestinationId(e);
        // For "ID2[WIN]/data/" this writes "/data/" under "DmWINPutID2\Path". The text is cut at
        // the first "]", so a folder name that has brackets of its own stays complete.
        ASSERT_TRUE(rig.Settings().WriteString(rig.Rule->RuleIdPath + "DmWINPut" + id + "\\Path",
                                               e.mid(e.indexOf(']') + 1)));
    }
    ASSERT_TRUE(rig.Settings().WritePersistent(rig.Rule->RuleIdPath + "DmRuleOptions", &o));
    // The rig's rule is replaced by a new object, so pointers to the old rule's destinations must
    // not be used afterwards. Tests call this before they open the window or keep a module
    // pointer.
    rig.Rule = std::shared_ptr<TDmRule>(rig.LoadAfresh().release());
    // The window works on the context's rule; without this line it would go on editing the rule
    // loaded earlier.
    rig.Context.SelectedRule = rig.Rule;
}

QStringList Entries(const TDmRule& rule)
{
    return DestinationTexts(*rule.DmRuleOptions->Destinations());
}

// The rule as loaded afresh equals the live rule: entries and modules.
void ExpectStoreIsRule(TEditorRig& rig)
{
    auto fresh = rig.LoadAfresh();
    const TStringList* live = rig.Rule->DmRuleOptions->Destinations();
    const TStringList* stored = fresh->DmRuleOptions->Destinations();
    // Has to hold before the loop: with equal entries both lists have the same length, so one
    // index fits both.
    ASSERT_EQ(Entries(*fresh), Entries(*rig.Rule));
    for (int i = 0; i < live->Count(); ++i) {
        // The list hands out TObject pointers while the comparison needs a QObject, hence the
        // cast. It gives null for an entry without a module, and the assertion below reports that.
        auto* a = dynamic_cast<QObject*>(live->Objects(i));
        auto* b = dynamic_cast<QObject*>(stored->Objects(i));
        ASSERT_TRUE(a && b) << live->Get(i).toStdString();
        QString diff;
        EXPECT_TRUE(Published::Equal(a, b, &diff)) << live->Get(i).toStdString() << ": " << diff.toStdString();
    }
}

void Select(TfrmSelectDestination& w, std::initializer_list<int> rows)
{
    // Rows left selected by an earlier step would otherwise be acted on too.
    w.lbxOutputDestination->clearSelection();
    for (int r : rows) w.lbxOutputDestination->item(r)->setSelected(true);
}

// Exports the first destination to a template file, answering Yes; returns the file.
QString ExportFirstDestination(TEditorRig& rig, TfrmSelectDestination& w)
{
    const QString file = rig.Temp.File("dest.ini");
    rig.Prompt.SaveFiles = {file};
    // The beginning of the question is enough to match. The import asks with the same words, so
    // this answer also serves tests that import the file afterwards.
    rig.Prompt.Answers = {{"Are you sure you want to", qbYes}};
    // Needs a list that has been filled already, so ShowRule comes before this helper.
    Select(w, {0});
    w.btnExportClick();
    return file;
}

}  // namespace

TEST(DestinationList, NewFolderDestinationTakesTheFreeIdAfterSaveOnly)
{
    TEditorRig rig({.Active = false});
    const QString second = rig.Temp.File("second") + "/";
    const QString third = rig.Temp.File("third") + "/";
    QDir().mkpath(second);
    // ID2 is left free between ID1 and ID3, so the new destination shows whether the gap is filled
    // or the count goes on to ID4.
    StoreDestinations(rig, {"ID1[WIN]" + rig.Out, "ID3[WIN]" + third});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    ASSERT_EQ(w.lbxOutputDestination->count(), 2);
    // The row carries its id as data beside the text shown, so a row can be matched to its
    // destination without parsing.
    EXPECT_EQ(w.lbxOutputDestination->item(1)->data(Qt::UserRole).toString(), "ID3");

    QString start = "unset";
    // This wrapper looks at the rule first and only then lets TypeFolder press Save.
    rig.Prompt.OnModal = [&](QDialog& d) {
        // While the dialog is open the rule has no new entry yet.
        EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
        EXPECT_TRUE(rig.Rule->Editing());
        // The folder is typed with blanks around it and without its last slash. The entry expected
        // below has neither blank and ends in a slash, so the dialog has to tidy the input.
        TypeFolder(" " + second.chopped(1) + " ", &start)(d);
    };
    w.KindButtons.at("btnAddWIN")->click();
    EXPECT_EQ(start, GetTempFolder()) << "a new destination starts at the temporary folder";
    // ID2 takes the free number but goes to the end of the list; the entries are not put in order
    // of their ids.
    EXPECT_EQ(Entries(*rig.Rule), QStringList({"ID1[WIN]" + rig.Out, "ID3[WIN]" + third, "ID2[WIN]" + second}));
    ASSERT_EQ(w.lbxOutputDestination->count(), 3);
    EXPECT_EQ(w.lbxOutputDestination->item(2)->data(Qt::UserRole).toString(), "ID2");
    auto* module = dynamic_cast<TDmWINPut*>(rig.Rule->DmRuleOptions->Destinations()->Objects(2));
    ASSERT_TRUE(module);
    // The module's name is the kind's storage name followed by the id, which is also the key its
    // settings are stored under.
    EXPECT_EQ(module->objectName(), "DmWINPutID2");
    EXPECT_EQ(module->Path(), second);
    // The editing mark covers the time the dialog is open and has to be gone afterwards.
    EXPECT_FALSE(rig.Rule->Editing());
    ExpectStoreIsRule(rig);
}

TEST(DestinationList, ClosedOrRefusedNewEntryLeavesStoreAndRuleAlone)
{
    struct TCase {
        const char* What;
        bool Save;            // Save pressed (else Close)
        bool SamePath;        // the folder of ID1
        int Answer;           // to the duplicate question
        bool Kept;
    } cases[] = {
        {"closed", false, false, qbYes, false},
        {"duplicate refused", true, true, qbNo, false},
        {"duplicate accepted", true, true, qbYes, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TEditorRig rig({.Active = false});
        TfrmSelectDestination w(rig.Context);
        w.ShowRule();
        // Taken after the window has been shown and before the button is pressed, so a difference
        // can come only from the add itself.
        const QStringList rows = rig.StoredRows();
        rig.Prompt.Answers = {{"WIN Destination already exists", c.Answer}};
        const QString folder = c.SamePath ? rig.Out : rig.In;
        rig.Prompt.OnModal = [&](QDialog& d) {
            auto* dialog = qobject_cast<TfrmZuraDoAddWin*>(&d);
            dialog->edtDirectory->setText(folder);
            (c.Save ? dialog->btnSave : dialog->btnClose)->click();
            // When the answer to the duplicate question is No, Save leaves the dialog open, and
            // Close then gives up the new entry.
            if (dialog->result() != QDialog::Accepted) dialog->btnClose->click();
        };
        // Agrees to any other doubt the dialog may raise, so that the duplicate question alone
        // decides the case.
        rig.Prompt.Answers << qMakePair(QString("Save anyway"), int(qbYes));
        w.KindButtons.at("btnAddWIN")->click();
        // Closing must not raise the question, and neither must a folder that is not in use yet;
        // it belongs to a Save with the folder of ID1.
        EXPECT_EQ(rig.Prompt.WasAsked("WIN Destination already exists. Are you sure?"), c.Save && c.SamePath);
        // The rig's rule starts with one destination, so 2 means the new one was kept.
        EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), c.Kept ? 2 : 1);
        if (!c.Kept) EXPECT_EQ(rig.StoredRows(), rows);
        ExpectStoreIsRule(rig);
    }
}

TEST(DestinationList, DuplicateQuestionComparesFoldersExactly)
{
    TEditorRig rig({.Active = false});
    // Differs from the folder of ID1 in case alone, so a comparison that ignores case would raise
    // the question.
    const QString upper = rig.Out.toUpper();
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    rig.Prompt.OnModal = TypeFolder(upper);
    w.KindButtons.at("btnAddWIN")->click();
    EXPECT_FALSE(rig.Prompt.WasAsked("already exists")) << "another folder on this system";
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
}

TEST(DestinationList, EditOpensTheKindAfterTheIdAndKeepsIdAndModule)
{
    TEditorRig rig({.Active = false});
    // The folder name holds another kind's tag. Looking for a tag anywhere in the entry would take
    // this WIN destination for FTP; just the tag right behind the id counts.
    const QString odd = rig.Temp.File("a[FTP]b") + "/";
    QDir().mkpath(odd);
    StoreDestinations(rig, {"ID1[WIN]" + odd});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    // Kept to check that the edit changes this very object. A new module in its place would leave
    // anyone who holds the old pointer with a stale one.
    TObject* before = rig.Rule->DmRuleOptions->Destinations()->Objects(0);
    QString start;
    rig.Prompt.OnModal = TypeFolder(rig.Out, &start);
    Select(w, {0});
    w.btnEdit->click();
    EXPECT_FALSE(rig.Prompt.WasAsked("FTP setup is not available yet"));
    // The dialog starts with the complete folder, brackets included, so the entry or its stored
    // path was not cut in the wrong place.
    EXPECT_EQ(start, odd);
    EXPECT_EQ(Entries(*rig.Rule), QStringList({"ID1[WIN]" + rig.Out}));
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Objects(0), before) << "the live module is updated in place";
    ExpectStoreIsRule(rig);
}

TEST(DestinationList, EditNeedsExactlyOneSelectedRow)
{
    TEditorRig rig({.Active = false});
    StoreDestinations(rig, {"ID1[WIN]" + rig.Out, "ID2[WIN]" + rig.In});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    // Setting the current row selects it as well, so the selection is cleared afterwards. What
    // remains is a row with the focus but no selection, which must not count as chosen.
    w.lbxOutputDestination->setCurrentRow(1);  // focused, not selected
    w.lbxOutputDestination->clearSelection();
    w.btnEdit->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("Please select the Destination you want to edit first"));
    Select(w, {0, 1});
    w.btnEdit->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("Please select only one Destination"));
    w.lbxOutputDestinationDblClick();
    // Counts over all the attempts above: Edit with no row, Edit with two rows, and a double click
    // with two rows. None of them may open a setup.
    EXPECT_EQ(rig.Prompt.Modals, 0);
    const QStringList before = Entries(*rig.Rule);
    w.lbxOutputDestination->clearSelection();
    w.UPODClick();
    w.DownODClick();
    EXPECT_EQ(Entries(*rig.Rule), before) << "Up and Down without a selected row move nothing";
}

TEST(DestinationList, DeleteRemovesExactlyTheModulesSection)
{
    TEditorRig rig({.Active = false});
    QStringList entries;
    // The number goes in twice, so entry 3 reads "ID3[WIN]", the rig's output folder and "d3/".
    // Ten entries are needed to have ID1 and ID10 side by side.
    for (int i = 1; i <= 10; ++i) entries << QString("ID%1[WIN]%2d%1/").arg(i).arg(rig.Out);
    StoreDestinations(rig, entries);
    const QString root = rig.Rule->RuleIdPath;
    // Gives the module a nested section, so the deletion has to take what lies below the module's
    // key as well.
    ASSERT_TRUE(rig.Settings().WriteString(root + "DmWINPutID1\\Crypto\\Extention", ".x"));
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    rig.Prompt.Answers = {{"Are you sure you want to delete Destination", qbYes}};
    Select(w, {0});
    w.btnDeleteClick();
    EXPECT_EQ(Entries(*rig.Rule).first(), entries[1]);
    EXPECT_FALSE(rig.Settings().PathExists(root + "DmWINPutID1"));
    EXPECT_FALSE(rig.Settings().PathExists(root + "DmWINPutID1\\Crypto"));
    // "DmWINPutID1" is also the beginning of "DmWINPutID10". A deletion that matched by prefix
    // would take the tenth destination's settings along.
    EXPECT_EQ(rig.Settings().ReadString(root + "DmWINPutID10\\Path"), rig.Out + "d10/") << "ID10 is not ID1";
    ExpectStoreIsRule(rig);

    // Two selected: asked nearer the end first; No skips one.
    rig.Prompt.Asked.clear();
    // With ID1 gone the rows have moved up by one: row 1 is entries[2] and row 8 is entries[9].
    // The answers are matched by entry text, so each row gets its own.
    rig.Prompt.Answers = {{entries[9], qbYes}, {entries[2], qbNo}};
    Select(w, {1, 8});
    w.btnDeleteClick();
    // Going from the end backwards keeps the numbers of the rows still to be handled valid after a
    // removal.
    ASSERT_EQ(rig.Prompt.Asked.size(), 2);
    EXPECT_TRUE(rig.Prompt.Asked[0].endsWith(entries[9]));
    EXPECT_TRUE(rig.Prompt.Asked[1].endsWith(entries[2]));
    EXPECT_TRUE(Entries(*rig.Rule).contains(entries[2]));
    EXPECT_FALSE(Entries(*rig.Rule).contains(entries[9]));
    // The id of the deleted destination is free again, and the lowest free one is handed out.
    EXPECT_EQ(NextDestinationId(*rig.Rule->DmRuleOptions->Destinations()), "ID1");
    ExpectStoreIsRule(rig);
}

TEST(DestinationList, UpDownAndSortMoveEntriesWithTheirModules)
{
    TEditorRig rig({.Active = false});
    const QStringList entries = {"ID2[WIN]" + rig.Out + "b/", "ID10[WIN]" + rig.Out + "a/", "id3[WIN]" + rig.Out + "c/"};
    StoreDestinations(rig, entries);
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    TStringList* dests = rig.Rule->DmRuleOptions->Destinations();
    // Remembers which module belonged to which entry before anything moves. The entry text serves
    // as the key, so the entries have to differ from each other.
    std::map<QString, TObject*> modules;
    for (int i = 0; i < dests->Count(); ++i) modules[dests->Get(i)] = dests->Objects(i);
    // An entry moved without its object would run with another destination's settings, although
    // the texts would still look right.
    auto expectModulesFollow = [&] {
        for (int i = 0; i < dests->Count(); ++i) EXPECT_EQ(dests->Objects(i), modules[dests->Get(i)]);
    };
    Select(w, {0});
    w.UPODClick();
    EXPECT_EQ(Entries(*rig.Rule), entries) << "Up on the first entry";
    Select(w, {0});
    w.DownODClick();
    // Down swaps the first two entries, giving ID10, ID2, id3.
    EXPECT_EQ(Entries(*rig.Rule), QStringList({entries[1], entries[0], entries[2]}));
    EXPECT_TRUE(w.lbxOutputDestination->item(1)->isSelected()) << "the moved entry stays selected";
    expectModulesFollow();
    ExpectStoreIsRule(rig);
    // As text "ID10" comes before "ID2", because "1" sorts before "2", so the order reached by
    // Down stays. Sorting by number would put ID2 first.
    w.SortODClick();
    EXPECT_EQ(Entries(*rig.Rule), QStringList({entries[1], entries[0], entries[2]})) << "as text, ignoring case";
    expectModulesFollow();
    ExpectStoreIsRule(rig);
}

// Every kind opens its setup; closing it adds nothing.
TEST(DestinationList, EveryKindOpensItsSetupAndCloseAddsNothing)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    ASSERT_EQ(w.KindButtons.size(), 10u);
    // The starting count; the loop raises it by one for each kind, so a button that opens nothing,
    // or two dialogs, fails at once.
    int modals = rig.Prompt.Modals;
    for (const TDestinationKind& k : DestinationKinds()) {
        rig.Prompt.Asked.clear();
        w.KindButtons.at(k.Button)->click();
        EXPECT_FALSE(rig.Prompt.WasAsked(QString::fromLatin1(k.KindName) + " setup is not available yet")) << k.Button;
        EXPECT_EQ(rig.Prompt.Modals, ++modals) << k.Button;
    }
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 1);
}

TEST(DestinationList, EnabledRuleIsDisabledFirstOrNothingChanges)
{
    // The rig's rule is active unless told otherwise. The other tests here switch it off so that
    // the question about disabling it does not come up.
    TEditorRig rig;
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    const QStringList rows = rig.StoredRows();
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbNo}};
    w.KindButtons.at("btnAddWIN")->click();
    // The question comes before the setup: after No the dialog is not even opened.
    EXPECT_EQ(rig.Prompt.Modals, 0);
    EXPECT_TRUE(rig.Rule->DmRuleOptions->Active());
    EXPECT_EQ(rig.StoredRows(), rows);
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    rig.Prompt.OnModal = TypeFolder(rig.Temp.File("x") + "/");
    w.KindButtons.at("btnAddWIN")->click();
    // Adding the destination does not switch the rule on again.
    EXPECT_FALSE(rig.Rule->DmRuleOptions->Active());
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
}

TEST(DestinationList, ExportedTemplateImportsAsANewDestinationWithTheSameSetup)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    auto* first = dynamic_cast<TDmWINPut*>(rig.Rule->DmRuleOptions->Destinations()->Objects(0));
    ASSERT_TRUE(first);
    const QString file = ExportFirstDestination(rig, w);
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(w.ImportDestinationTemplate(file));
    ASSERT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
    // The import goes into the same rule, where ID1 is taken, so it gets ID2. The rest of the
    // entry is built from the path in the template.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Get(1), "ID2[WIN]" + rig.Out);
    auto* second = dynamic_cast<TDmWINPut*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectName(), "DmWINPutID2");
    // The names differ because the ids do, but the folder is the same as that of the destination
    // exported.
    EXPECT_EQ(second->Path(), first->Path());
    ExpectStoreIsRule(rig);

    // A template naming a relative folder is refused with its reason.
    const QString bad = rig.Temp.Write("bad.ini", "[Template]\nType=DmWINPut\n[Template\\DmWINPut]\nPath=out/\n");
    // Clears the questions of the successful import, so the check below sees those of this file
    // alone.
    rig.Prompt.Asked.clear();
    EXPECT_FALSE(w.ImportDestinationTemplate(bad));
    EXPECT_TRUE(rig.Prompt.WasAsked("must be a full path"));
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
}

// Template files dropped on the list are imported in turn, each as a new
// destination; a file that is no template gives its message and adds nothing.
TEST(DestinationList, DroppedTemplateFilesImportOneByOne)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    const QString file = ExportFirstDestination(rig, w);
    ASSERT_TRUE(QFileInfo::exists(file));
    const QString notes = rig.Temp.Write("notes.txt", "not a template");

    QMimeData mime;
    // The text file stands between two templates on purpose: it is refused, and the file after it
    // still has to be imported.
    mime.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(notes), QUrl::fromLocalFile(file)});
    // Item views take drag and drop through their viewport, so the events are sent there and not
    // to the list itself. Both events point at the mime data, which therefore has to outlive them.
    QWidget* target = w.lbxOutputDestination->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "files may be dropped on the list";
    rig.Prompt.Asked.clear();
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Two templates among three files give ID2 and ID3; the refused file uses up no id.
    EXPECT_EQ(Entries(*rig.Rule), QStringList({"ID1[WIN]" + rig.Out, "ID2[WIN]" + rig.Out, "ID3[WIN]" + rig.Out}));
    EXPECT_TRUE(rig.Prompt.WasAsked("Extension not allowed"));
    EXPECT_EQ(w.lbxOutputDestination->count(), 3) << "the list shows the rule's destinations";
    ExpectStoreIsRule(rig);
}

// The live rename test of every destination with a Rename tab expands the
// rule's script variables.
TEST(DestinationList, RenameTestOfEveryKindSeesTheRulesVariables)
{
    TEditorRig rig({.Active = false});
    // The value that %VSA has to turn into. It is set on the rule, so a rename dialog that does
    // not know the rule cannot show it.
    rig.Rule->PSCVar()->SetVarStringA(QStringLiteral("north"));
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    int renamed = 0;
    for (const TDestinationKind& k : DestinationKinds()) {
        if (QLatin1String(k.Storage) == QLatin1String("DmPSCPut")) continue;  // its own rename buttons
        SCOPED_TRACE(k.Button);
        QString output = "not run";
        // Entered twice for a kind with a Rename tab: first for the setup, then for the rename
        // dialog opened from it. The rename dialog is therefore tested for first.
        rig.Prompt.OnModal = [&](QDialog& d) {
            if (auto* rename = qobject_cast<TRenameDialog*>(&d)) {
                rename->btnAdd->click();
                rename->Rows->item(0, TRenameDialog::colRegEx)->setText("^(.*)$");
                // The pattern takes the whole name as $1, so "report.pdf" becomes
                // "%VSA_report.pdf" and, with the variable filled in, "north_report.pdf".
                rename->Rows->item(0, TRenameDialog::colReplacement)->setText("%VSA_$1");
                rename->EdtInput->setText("report.pdf");
                output = rename->EdtOutput->text();
                rename->btnClose->click();
                return;
            }
            const QList<TRenamePage*> pages = d.findChildren<TRenamePage*>();
            if (pages.size() == 1) pages.first()->btnRenameFileFilterSetup->click();
            // Runs after the rename dialog has returned and leaves the setup without saving.
            d.reject();
        };
        w.KindButtons.at(k.Button)->click();
        // The text is still the marker when no rename dialog was reached, so this kind is left out
        // of the count.
        if (output == "not run") continue;  // no Rename tab
        ++renamed;
        EXPECT_EQ(output, "north_report.pdf");
    }
    // Ten kinds without the script destination. The exact number keeps the skip above from hiding
    // a kind whose Rename tab can no longer be found.
    EXPECT_EQ(renamed, 9);
}
