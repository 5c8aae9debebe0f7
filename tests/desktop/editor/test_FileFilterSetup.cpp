// The file filter setup on a real configuration database and a rule loaded
// by the engine's loader: every property through the controls and back,
// Close keeping only the accepted exclude text and the locked-files choice, bad masks and patterns refused, and
// the live tests agreeing with what the rule's filter then takes.

#include "AppStorage.h"
#include "FilterParts.h"
#include "GlobalFilters.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmAddFileMem.h"
#include "TfrmFileFilterSetup.h"
#include "TfrmSource.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Dates in this test are built as this day plus a property index, so the base must stay whole: a
// fraction would reach the include dates, which count days only.
const TDateTime kDay = 45000;  // a whole day

// A filter with every published property away from its default and within
// the range its control offers.
void FillEveryProperty(TFileFilter& f)
{
    // The walk starts at propertyOffset, so properties inherited from the base class, such as
    // QObject's objectName, stay untouched. A property added to the filter later is picked up here
    // without a change, as long as the value it gets is one its control can hold.
    const QMetaObject* mo = f.metaObject();
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const QString name = QString::fromLatin1(p.name());
        if (!p.isWritable()) continue;
        if (p.metaType().id() == QMetaType::Bool) {
            // Turning the current value round moves a switch away from its default without knowing
            // what that default is.
            p.write(&f, !p.read(&f).toBool());
        } else if (p.metaType().id() == QMetaType::Double) {  // dates
            // Adding the property index gives each date its own day, so two date controls wired to
            // each other's property show up as a difference. The added 0.25 is a quarter of a day,
            // six hours.
            const TDateTime day = kDay + i;
            // The exclude side keeps a time of day; the include side counts days.
            p.write(&f, name.startsWith("Excl") ? day + 0.25 : day);
        } else if (p.metaType().id() == QMetaType::Int) {
            // The index again makes plain numbers differ. The branches below replace it where a
            // control takes a narrower range: minutes stay within 10 to 49 and hours within 1 to
            // 20. The type values are sums of the bits used in the extension list at the end: 66
            // is 2 + 64, for .gif and .pdf, and 5 is 1 + 4.
            int v = 7 + i;
            if (name.endsWith("Minutes")) v = 10 + i % 40;
            else if (name.endsWith("Hours")) v = 1 + i % 20;
            else if (name.endsWith("DateType")) v = 2;
            else if (name.endsWith("DateRef")) v = 1;
            else if (name == "ExtensionFilter") v = 2;
            else if (name.endsWith("FCFileContentsId")) v = name.startsWith("Incl") ? 3 : 5;
            else if (name == "InclTypes") v = 66;
            else if (name == "ExclTypes") v = 5;
            else if (name.endsWith("NameRegExOpt")) v = name.startsWith("Incl") ? 13 : 6;
            else if (name == "AddTypeExtensionId") v = 2;
            else if (name == "ExclLockedDatabase") v = 1;
            p.write(&f, v);
        } else if (p.metaType().id() == QMetaType::QString) {
            // Free text carries the property's own name, so a mix-up can be read straight from the
            // diff. The names replaced below are parsed as masks or patterns, or have a form of
            // their own, and need text that the dialog accepts on Save.
            QString v = "value of " + name;
            if (name == "InclName") v = "a*;[b-d]*.txt;";
            else if (name == "ExclName") v = "*.tmp;~*;";
            else if (name == "PreFixName") v = "pre";
            else if (name == "InclNameRegEx") v = "^inv.*\\.pdf$,\"^\\d+, two\"";
            else if (name == "ExclNameRegEx") v = "\\.bak$";
            p.write(&f, v);
        }
    }
    // Every type has its row; an entry of no type stays as it is.
    for (const char* line : {"1=.jpeg", "2=.gif", "4=.dib", "8=.png", "16=.tiff", "32=.jls", "64=.pdf", "999=.kept"})
        f.TypeExtensionsLst()->Add(line);
}

TFileFilter* LiveFilter(TDmRule& rule)
{
    // The slot name is the same one StoreAndReload writes under. The filter belongs to the rule,
    // so a pointer taken from here must not be used after that rule has been replaced or released.
    return rule.SlotAs<TFileFilter>("DmFF");
}

// Shows the dialog (its first show), runs play, then presses the button.
std::function<void(QDialog&)> Play(std::function<void(TfrmFileFilterSetup&)> play, bool save)
{
    // Both arguments are captured by value because the returned function runs after Play has
    // ended. Whatever the play function itself captured by reference must still live when the
    // panel's button is clicked.
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmFileFilterSetup*>(&d);
        // An ASSERT here leaves only this function, not the test. The test goes on, so its own
        // expectations have to notice that nothing was played.
        ASSERT_TRUE(dialog);
        dialog->show();
        if (play) play(*dialog);
        (save ? dialog->btnSave : dialog->btnClose)->click();
        // A refused Save leaves the dialog open. Pressing Close then ends it, and the refusal
        // shows up in the test's later checks of what was stored.
        if (dialog->isVisible()) dialog->btnClose->click();
    };
}

// Joins the editor rig to the source panel whose button opens the dialog. Tests click that button
// instead of building the dialog, so opening, saving and updating the rule run together.
struct TFilterRig {
    explicit TFilterRig(const TEditorRuleSetup& setup = {.Active = false}) : Rig(setup)
    {
        Panel.SetEditor(&Rig.Context, nullptr);
        Panel.ShowRule();
    }
    // Stores the filter for the rule and loads the rule afresh.
    void StoreAndReload(TFileFilter& filter)
    {
        // The filter goes into the database under the rule's own path, past the dialog. This lets
        // a test start from values that no control has touched yet.
        ASSERT_TRUE(Rig.Settings().WritePersistent(Rig.Rule->RuleIdPath + "DmFF", &filter));
        // The rig takes over ownership of the newly loaded rule. The context and the panel must
        // follow in the next two steps, or the button would still edit the rule loaded before.
        Rig.Rule = std::shared_ptr<TDmRule>(Rig.LoadAfresh().release());
        Rig.Context.SelectedRule = Rig.Rule;
        Panel.ShowRule();
    }
    // The panel holds a pointer to the rig's context. Members are destroyed in reverse order, so
    // the rig has to be declared first to outlive the panel.
    TEditorRig Rig;
    TfrmSource Panel;
};

}  // namespace

TEST(FileFilterSetup, EveryPropertyRoundTripsThroughTheControls)
{
    TFilterRig r;
    TFileFilter reference;
    FillEveryProperty(reference);
    r.StoreAndReload(reference);
    QString diff;
    // Checks storing and loading alone before the dialog opens. A difference found further down
    // must then come from the dialog and not from the database.
    ASSERT_TRUE(Published::Equal(LiveFilter(*r.Rig.Rule), &reference, &diff)) << diff.toStdString();

    bool typesShown = false;
    // The play function changes nothing and only notes whether the tab is shown. Save therefore
    // has to write back exactly what the controls were filled with.
    r.Rig.Prompt.OnModal = Play([&](TfrmFileFilterSetup& d) {
        typesShown = d.pclMain->isTabVisible(d.pclMain->indexOf(d.shtFileTypeFilter));
    }, true);
    r.Panel.btnSourceFileFilter->click();
    ASSERT_EQ(r.Rig.Prompt.Modals, 1);
    EXPECT_TRUE(typesShown) << "a folder source offers the file types";
    EXPECT_FALSE(r.Rig.Prompt.WasAsked("Not saved")) << r.Rig.Prompt.Asked.join("|").toStdString();

    // The rule loaded afresh proves what reached the database, and the rule in the rig proves that
    // the object in memory was updated too. Either one could be right while the other is stale.
    auto fresh = r.Rig.LoadAfresh();
    EXPECT_TRUE(Published::Equal(LiveFilter(*fresh), &reference, &diff)) << diff.toStdString();
    EXPECT_TRUE(Published::Equal(LiveFilter(*r.Rig.Rule), &reference, &diff)) << diff.toStdString();
    // After a save the rule must no longer count as being edited, and its flag for a new HTML view
    // must be set.
    EXPECT_FALSE(r.Rig.Rule->Editing());
    EXPECT_TRUE(r.Rig.Rule->RuleUpdateHtml.load());
}

TEST(FileFilterSetup, ChangesMadeInTheDialogAreWhatTheRuleThenReads)
{
    TFilterRig r;
    r.Rig.Prompt.OnModal = Play([](TfrmFileFilterSetup& d) {
        d.InclFN->edtNewFilter->setText("a*");
        d.InclFN->btnAdd->click();
        d.InclFN->btnAdd->click();  // twice: one entry
        EXPECT_EQ(d.InclFN->edtFilter->text(), "a*;");
        d.ExclFN->edtFilter->setText("*.part;");
        // Rows are found by their label, not their position, so the order of the list does not
        // matter. Ticking these two gives 2 + 64, the 66 expected below.
        for (int i = 0; i < d.lvwInclFileTypes->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = d.lvwInclFileTypes->topLevelItem(i);
            if (item->text(0) == "GIF" || item->text(0) == "PDF") item->setCheckState(0, Qt::Checked);
        }
        // The blanks around the pattern are deliberate: the stored pattern is expected without
        // them.
        d.InclRE.edtAddFilter->setText("  ^a.*\\.txt$ ");
        d.InclRE.btnAdd->click();
        d.InclRE.cbxUngreedy->setChecked(true);
        d.InclFD.rgpDateRef->button(2)->click();
        d.InclFD.dtpOlderAbs->setDate(QDate(2024, 5, 17));
        d.ddInclFSLarger->cbxOn->setChecked(true);
        // 5246976 is 5 * 1048576 + 4 * 1024, so the three size fields must come out as 5 MB, 4 KB
        // and 0 bytes.
        d.ddInclFSLarger->SetSize(5246976);
        // Leading blanks and the closing star are both expected to go, which leaves in_ as the
        // stored prefix.
        d.edtInputPreFixFilter->setText("  in_*");
    }, true);
    r.Panel.btnSourceFileFilter->click();

    auto fresh = r.Rig.LoadAfresh();
    for (TFileFilter* f : {LiveFilter(*fresh), LiveFilter(*r.Rig.Rule)}) {
        EXPECT_EQ(f->InclName(), "a*;");
        EXPECT_EQ(f->ExclName(), "*.part;");
        EXPECT_EQ(f->InclTypes(), 66);
        EXPECT_EQ(f->InclNameRegEx(), "^a.*\\.txt$");
        // Only the ungreedy box is ticked above. It accounts for the 8, while the 3 comes from
        // options that were already on.
        EXPECT_EQ(f->InclNameRegExOpt(), 3 + 8);
        EXPECT_EQ(f->InclDateRef(), 2);
        EXPECT_EQ(f->InclDateOlderAbs(), QDateToDateTime(QDate(2024, 5, 17)));
        EXPECT_TRUE(f->InclSizeLarger());
        EXPECT_EQ(f->InclSizeLargerMB(), 5);
        EXPECT_EQ(f->InclSizeLargerKB(), 4);
        EXPECT_EQ(f->InclSizeLargerB(), 0);
        EXPECT_EQ(f->PreFixName(), "in_");
    }
    // The rule's masks were built again from what was saved.
    const TFileFilter& live = *LiveFilter(*r.Rig.Rule);
    // The three names cover the three outcomes: abc.txt passes a* and no exclude mask, abc.part
    // passes a* but is taken out by *.part, and xyz.txt fails the include mask. Comparing the text
    // properties alone would not show masks left over from before the save.
    EXPECT_TRUE(FileMatchesMasks("abc.txt", live.InclMasks(), live.ExclMasks()));
    EXPECT_FALSE(FileMatchesMasks("abc.part", live.InclMasks(), live.ExclMasks()));
    EXPECT_FALSE(FileMatchesMasks("xyz.txt", live.InclMasks(), live.ExclMasks()));
}

TEST(FileFilterSetup, CloseKeepsOnlyTheAcceptedExcludeTextAndTheLockedFilesChoice)
{
    TFilterRig r;
    TFileFilter before;
    // A copy is needed because the dialog changes the live filter in place. Comparing the filter
    // with itself later would prove nothing.
    Published::Assign(&before, LiveFilter(*r.Rig.Rule));
    const QStringList rows = r.Rig.StoredRows();
    int lockedModals = 0;
    // The locked-files dialog opens while the filter dialog is still being played, so this handler
    // is entered a second time from within itself. It has to tell the two dialogs apart before it
    // hands over to Play.
    r.Rig.Prompt.OnModal = [&](QDialog& d) {
        if (auto* locked = qobject_cast<TfrmAddLockedFiles*>(&d)) {
            ++lockedModals;
            locked->SetChoice(1);
            locked->btnSave->click();
            return;
        }
        Play([](TfrmFileFilterSetup& f) {
            // Five actions follow, of which two may survive Close: this exclude text, which is a
            // valid mask, and the choice saved in the inner dialog. The include text, the ticked
            // locked-files box and the stabilize box must be dropped.
            f.ExclFN->edtFilter->setText("*.log;");
            f.InclFN->edtFilter->setText("z*");
            f.cbxExcludeLockedFiles->click();
            f.btnExcludeLockedFiles->click();
            f.cbxStabilizeFile->setChecked(true);
        }, false)(d);
    };
    r.Panel.btnSourceFileFilter->click();
    EXPECT_EQ(lockedModals, 1);
    EXPECT_TRUE(r.Rig.Prompt.WasAsked("Only enable this option if multiple rules"));
    // Only the accepted exclude text and the locked-files choice stay.
    before.SetExclName("*.log;");
    // The copy taken at the start now becomes the expected result. ExclLocked is left as it was,
    // because the tick in the outer dialog is lost on Close although the choice made behind it is
    // kept.
    before.SetExclLockedDatabase(1);
    const auto fresh = r.Rig.LoadAfresh();
    for (TFileFilter* f : {LiveFilter(*r.Rig.Rule), LiveFilter(*fresh)}) {
        ASSERT_TRUE(f);
        QString diff;
        EXPECT_TRUE(Published::Equal(f, &before, &diff)) << diff.toStdString();
    }
    // The include masks built here take any name, so a false result can only come from the exclude
    // masks.
    EXPECT_FALSE(FileMatchesMasks("a.log", [] { TMaskArray all; BuildMaskArray("*", "*", all); return all; }(),
                                  LiveFilter(*r.Rig.Rule)->ExclMasks()))
        << "the rule's masks follow the kept text";
    EXPECT_FALSE(r.Rig.Rule->Editing());

    // A close that changed neither writes nothing.
    const QStringList rows2 = r.Rig.StoredRows();
    r.Rig.Prompt.OnModal = Play([](TfrmFileFilterSetup& f) { f.InclFN->edtFilter->setText("q*"); }, false);
    r.Panel.btnSourceFileFilter->click();
    EXPECT_EQ(r.Rig.StoredRows(), rows2);
    // Shows that the first Close did write. Without this, rows that never change would also
    // satisfy the comparison above.
    EXPECT_NE(rows2, rows);
}

TEST(FileFilterSetup, TheLockedFilesChoiceTravelsWithTheSave)
{
    TFilterRig r;
    r.Rig.Prompt.OnModal = [&](QDialog& d) {
        if (auto* locked = qobject_cast<TfrmAddLockedFiles*>(&d)) {
            // The choice starts at 0, so the 1 read back at the end must have come from this
            // dialog.
            EXPECT_EQ(locked->Choice(), 0);
            locked->SetChoice(1);
            locked->btnSave->click();
            return;
        }
        Play([](TfrmFileFilterSetup& f) {
            f.cbxExcludeLockedFiles->click();
            f.btnExcludeLockedFiles->click();
        }, true)(d);
    };
    r.Panel.btnSourceFileFilter->click();
    // The freshly loaded rule is a temporary that lives until the end of this statement. The
    // filter has to be read within it and must not be kept in a pointer.
    EXPECT_EQ(LiveFilter(*r.Rig.LoadAfresh())->ExclLockedDatabase(), 1);
    EXPECT_TRUE(LiveFilter(*r.Rig.Rule)->ExclLocked());
}

TEST(FileFilterSetup, BadMasksAndPatternsAreShownAndRefused)
{
    // One row per kind of bad input: how to type it, which message must refuse it and which label
    // must explain it. The message names the field and its tab, so a refusal for the wrong field
    // fails as well.
    struct TCase {
        const char* Name;
        std::function<void(TfrmFileFilterSetup&)> Type;
        const char* Message;   // part of the refusal
        std::function<QLabel*(TfrmFileFilterSetup&)> Reason;  // the red text next to the field
    };
    const TCase cases[] = {
        {"unclosed include set", [](TfrmFileFilterSetup& d) { d.InclFN->edtFilter->setText("*.txt;[a-"); },
         "Include Filename Filter (tab File Name)", [](TfrmFileFilterSetup& d) { return d.InclFN->lblReason; }},
        {"empty exclude set", [](TfrmFileFilterSetup& d) { d.ExclFN->edtFilter->setText("*.tmp;[]"); },
         "Exclude Filename Filter (tab File Name)", [](TfrmFileFilterSetup& d) { return d.ExclFN->lblReason; }},
        {"include pattern",
         [](TfrmFileFilterSetup& d) {
             // Add takes even a broken pattern into the list. The label reports it at once, but
             // the refusal comes only with Save.
             d.InclRE.edtAddFilter->setText("(unclosed");
             d.InclRE.btnAdd->click();
         },
         "Include RegEx Filter (tab RegEx)", [](TfrmFileFilterSetup& d) { return d.InclRE.lblReason; }},
        {"exclude pattern",
         [](TfrmFileFilterSetup& d) {
             // The brackets are balanced here; the range is what makes the pattern invalid, since
             // it runs backwards from z to a.
             d.ExclRE.edtAddFilter->setText("[z-a]");
             d.ExclRE.btnAdd->click();
         },
         "Exclude RegEx Filter (tab RegEx)", [](TfrmFileFilterSetup& d) { return d.ExclRE.lblReason; }},
    };
    for (const TCase& c : cases) {
        // Each case gets its own rig, so neither messages nor stored rows of an earlier case can
        // make a later one pass.
        TFilterRig r;
        const QStringList rows = r.Rig.StoredRows();
        bool refusedOpen = false;
        QString reason;
        // Play would press Close straight after a refused Save. This handler does the steps itself
        // because the state between the two has to be seen.
        r.Rig.Prompt.OnModal = [&](QDialog& d) {
            auto& f = *qobject_cast<TfrmFileFilterSetup*>(&d);
            f.show();
            c.Type(f);
            // Read before Save is pressed, so the text must come from the check made while typing
            // or adding.
            reason = c.Reason(f)->text();
            f.btnSave->click();
            // A refusal means both that the dialog is still open and that its save flag is unset,
            // so the caller cannot take the result as saved.
            refusedOpen = f.isVisible() && !f.ffsSaveSetup;
            f.btnClose->click();
        };
        r.Panel.btnSourceFileFilter->click();
        EXPECT_TRUE(refusedOpen) << c.Name;
        EXPECT_TRUE(r.Rig.Prompt.WasAsked(c.Message)) << c.Name << ": " << r.Rig.Prompt.Asked.join("|").toStdString();
        EXPECT_FALSE(reason.isEmpty()) << c.Name << ": no reason next to the field";
        // Close does keep an accepted exclude text, but the bad one was never accepted. The stored
        // rows must therefore be unchanged in the exclude case too.
        EXPECT_EQ(r.Rig.StoredRows(), rows) << c.Name;
    }
}

TEST(FileFilterSetup, APatternWithMacrosIsOnlyWarnedAbout)
{
    TFilterRig r;
    r.Rig.Prompt.OnModal = Play([](TfrmFileFilterSetup& d) {
        // The open bracket would be refused in a plain pattern. With a macro in it the final text
        // is not known yet, so the save goes through with a warning and the macro is stored
        // unexpanded.
        d.InclRE.edtAddFilter->setText("^%VSA(");
        d.InclRE.btnAdd->click();
    }, true);
    r.Panel.btnSourceFileFilter->click();
    EXPECT_TRUE(r.Rig.Prompt.WasAsked("checked with the macros' current values"));
    EXPECT_EQ(LiveFilter(*r.Rig.LoadAfresh())->InclNameRegEx(), "^%VSA(");
}

TEST(FileFilterSetup, LiveTestsAgreeWithTheSavedFilter)
{
    // The names are chosen to split the tests. ~lock.pdf is both included and excluded, e.txt
    // passes the pattern but no include mask, b1.txt passes a mask but not the pattern, and c has
    // no dot at all.
    const char* names[] = {"Invoice.PDF", "invoice.tmp", "a.txt", "b1.txt", "e.txt", "~lock.pdf", "report.pdf",
                           "A.TXT.bak", "c", "[x].pdf"};
    TFilterRig r;
    QList<QPair<int, int>> shown;  // include and exclude colours per name
    // Filled with a running index that is not checked, so the size must grow together with the
    // list of names.
    int regexShown[10] = {};
    r.Rig.Prompt.OnModal = Play([&](TfrmFileFilterSetup& d) {
        d.InclFN->edtFilter->setText("*.pdf;[a-b]*.txt;");
        d.ExclFN->edtFilter->setText("*.tmp;~*;");
        d.InclRE.edtAddFilter->setText("^[a-z]+\\.");
        d.InclRE.btnAdd->click();
        d.InclRE.cbxCaseLess->setChecked(false);
        int i = 0;
        for (const char* n : names) {
            // Setting the text runs the live test, so the colours can be read right after. 1
            // stands for a match and 2 for no match.
            d.InclFN->edtCheck->setText(n);
            d.ExclFN->edtCheck->setText(n);
            d.InclRE.edtCheckFile->setText(n);
            shown.append({MatchColour(d.InclFN->edtCheck), MatchColour(d.ExclFN->edtCheck)});
            regexShown[i++] = MatchColour(d.InclRE.edtCheckFile);
        }
    }, true);
    r.Panel.btnSourceFileFilter->click();
    const TFileFilter& live = *LiveFilter(*r.Rig.Rule);
    // An empty exclude list, and below it an include list that takes any name, let each side of
    // the saved filter be tested on its own. The dialog's two check fields also judge one side
    // each.
    const TMaskArray none;
    TMaskArray all;
    BuildMaskArray("*", "*", all);
    int i = 0;
    for (const char* n : names) {
        const bool included = FileMatchesMasks(n, live.InclMasks(), none);
        const bool excluded = !FileMatchesMasks(n, all, live.ExclMasks());
        EXPECT_EQ(shown[i].first, included ? 1 : 2) << n;
        EXPECT_EQ(shown[i].second, excluded ? 1 : 2) << n;
        // Uses the saved pattern together with the saved options, so a case setting lost on the
        // way would show as a disagreement with the colours.
        const bool rx = RegExNameFilterMatches(true, nullptr, n, live.InclNameRegEx(), live.InclNameRegExOpt(), nullptr);
        EXPECT_EQ(regexShown[i], rx ? 1 : 2) << n;
        ++i;
    }
    EXPECT_EQ(shown[0].first, 1) << "masks ignore case";
    EXPECT_EQ(regexShown[0], 2) << "a case-sensitive pattern";
}

TEST(FileFilterSetup, EmptyListsGiveTheirDefaults)
{
    TFilterRig r;
    r.Rig.Prompt.OnModal = Play([](TfrmFileFilterSetup& d) {
        d.InclFN->edtFilter->setText("");
        d.ExclFN->edtFilter->setText("");
        for (const char* n : {"x", "any.thing"}) {
            d.InclFN->edtCheck->setText(n);
            d.ExclFN->edtCheck->setText(n);
            d.InclRE.edtCheckFile->setText(n);
            // An empty include list takes any name, while an empty exclude list takes none. The
            // name without a dot makes sure that the default does not ask for an extension.
            EXPECT_EQ(MatchColour(d.InclFN->edtCheck), 1) << n;
            EXPECT_EQ(MatchColour(d.ExclFN->edtCheck), 2) << n;
            EXPECT_EQ(MatchColour(d.InclRE.edtCheckFile), 1) << n;
        }
    }, false);
    r.Panel.btnSourceFileFilter->click();
}

TEST(FileFilterSetup, ARemoteSourceFixesTheDateTypeAndHidesFileTypes)
{
    TFilterRig r({.Source = "[FTP]user@host:21/in/", .Active = false});
    TFileFilter stored;
    // Both date types are stored with values other than 0, so the zeros found after the save can
    // only have been put there by the dialog.
    stored.SetInclDateType(2);
    stored.SetExclDateType(3);
    r.StoreAndReload(stored);
    // Both start as true, the opposite of what is expected, so the test fails if the dialog never
    // opened.
    bool typesShown = true, typeEnabled = true;
    r.Rig.Prompt.OnModal = Play([&](TfrmFileFilterSetup& d) {
        typesShown = d.pclMain->isTabVisible(d.pclMain->indexOf(d.shtFileTypeFilter));
        typeEnabled = d.InclFD.boxDateType->isEnabled();
        EXPECT_EQ(d.InclFD.rgpDateType->checkedId(), 0);
    }, true);
    r.Panel.btnSourceFileFilter->click();
    EXPECT_FALSE(typesShown);
    EXPECT_FALSE(typeEnabled);
    auto fresh = r.Rig.LoadAfresh();
    EXPECT_EQ(LiveFilter(*fresh)->InclDateType(), 0);
    EXPECT_EQ(LiveFilter(*fresh)->ExclDateType(), 0);
}

TEST(FileFilterSetup, TheChecksumMaskCannotLeaveTheExcludeText)
{
    TFilterRig r;
    // The destination list hands out a more general type, so the object is first cast to QObject
    // and from there to the folder destination. A failure in either step ends as null and is
    // caught below.
    auto* put = qobject_cast<TDmWINPut*>(dynamic_cast<QObject*>(r.Rig.Rule->DmRuleOptions->Destinations()->Objects(0)));
    ASSERT_TRUE(put) << "the rule's folder destination";
    TDmVerify* verify = put->Verify();
    ASSERT_TRUE(verify);
    // Reading a checksum file with algorithm 0 is what makes *.sha1 a required exclude mask. It is
    // set on the live rule only, which is enough because nothing here loads the rule again.
    verify->SetReadCRCFile(true);
    verify->SetAlgorithm(0);
    QString kept, later;
    r.Rig.Prompt.OnModal = Play([&](TfrmFileFilterSetup& d) {
        // The order matters: the first text is accepted and remembered, the second lacks the mask
        // and must be turned back into the first, and the third keeps the mask and drops *.tmp,
        // which is allowed.
        d.ExclFN->edtFilter->setText("*.sha1;*.tmp;");
        d.ExclFN->edtFilter->setText("*.tmp;");
        kept = d.ExclFN->edtFilter->text();
        d.ExclFN->edtFilter->setText("*.sha1;");
        later = d.ExclFN->edtFilter->text();
    }, false);
    r.Panel.btnSourceFileFilter->click();
    EXPECT_TRUE(r.Rig.Prompt.WasAsked("You can't remove  *.sha1  from Exclude Filename Filter"));
    EXPECT_EQ(kept, "*.sha1;*.tmp;") << "the text last accepted comes back";
    EXPECT_EQ(later, "*.sha1;");
    EXPECT_EQ(LiveFilter(*r.Rig.Rule)->ExclName(), "*.sha1;") << "the text last accepted, also on Close";
}

// One broken pattern does not hide a match of another.
TEST(FileFilterSetup, RegExLiveTestIsGreenWhenAnyPatternMatches)
{
    TFilterRig r;
    int withMatch = 0, without = 0;
    r.Rig.Prompt.OnModal = Play([&](TfrmFileFilterSetup& d) {
        // The broken pattern goes in first, so a check that stops at the first error would never
        // reach ^inv.
        for (const char* p : {"(unclosed", "^inv"}) {
            d.InclRE.edtAddFilter->setText(p);
            d.InclRE.btnAdd->click();
        }
        d.InclRE.edtCheckFile->setText("invoice.pdf");
        withMatch = MatchColour(d.InclRE.edtCheckFile);
        // The second name matches neither pattern, which shows that the match found before is not
        // left standing.
        d.InclRE.edtCheckFile->setText("report.pdf");
        without = MatchColour(d.InclRE.edtCheckFile);
    }, false);
    r.Panel.btnSourceFileFilter->click();
    EXPECT_EQ(withMatch, 1);
    EXPECT_EQ(without, 2);
}

TEST(FileFilterSetup, DroppedFilesFillTheSizeOrSayWhyNot)
{
    TEditorRig rig({.Active = false});
    TFileFilter copy;
    // Built directly on a rule and a loose filter, without the panel, because only the size fields
    // are tried and nothing is saved.
    TfrmFileFilterSetup d(*rig.Rule, copy);
    const QString file = rig.Temp.File("sized.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without any data being written by the test.
        f.resize(5246976);
    }
    d.ddExclFSSmaller->DropNames({file});
    EXPECT_EQ(d.ddExclFSSmaller->edtMB->value(), 5);
    EXPECT_EQ(d.ddExclFSSmaller->edtKB->value(), 4);
    EXPECT_EQ(d.ddExclFSSmaller->edtB->value(), 0);
    // The fields still hold 5 and 4 from the drop before. They must fall back to 0, so a file that
    // cannot be read never leaves the size of another one standing.
    d.ddExclFSSmaller->DropNames({rig.Temp.File("missing.bin")});
    EXPECT_EQ(d.ddExclFSSmaller->edtMB->value(), 0);
    EXPECT_EQ(d.ddExclFSSmaller->edtKB->value(), 0);
    EXPECT_TRUE(d.ddExclFSSmaller->lblNote->text().contains("cannot be read"));
}
