// The directory filter setup on a real configuration database and a loaded
// rule: every property round trip, Close changing nothing, masks with "/"
// matching as the rule's masks then do, bad masks refused, and folder sizes
// counted without following links.

#include "AppStorage.h"
#include "FilterParts.h"
#include "GlobalFilters.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmDirFilterSetup.h"
#include "TfrmSource.h"
#include "UnitFiltersDir.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Looks the filter up by slot name on the given rule. The rule keeps it, so fetch it again after
// StoreAndReload, which swaps Rig.Rule for a newly loaded one.
TDmDirFilter* LiveFilter(TDmRule& rule)
{
    return rule.SlotAs<TDmDirFilter>("DmDF");
}

// Every property with a control away from its default, within its range.
void FillEveryProperty(TDmDirFilter& f)
{
    const QMetaObject* mo = f.metaObject();
    // Starting at propertyOffset() leaves out inherited properties such as QObject's objectName;
    // only those the filter class declares itself are changed.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const QString name = QString::fromLatin1(p.name());
        if (name == "ExclInUse" || name == "ExclLocked" || name == "ExclLockedDatabase") continue;  // no control
        if (p.metaType().id() == QMetaType::Bool) {
            p.write(&f, !p.read(&f).toBool());
        } else if (p.metaType().id() == QMetaType::Int) {
            // Adding the index gives neighbouring numbers different values, so two controls wired
            // to each other's property show up in the comparison. Names with a narrower range get
            // their own formula: with i = 45 a plain number becomes 48, a "Minutes" one 10 + 5 =
            // 15 and an "Hours" one 1 + 5 = 6.
            int v = 3 + i;
            if (name.endsWith("Minutes")) v = 10 + i % 40;
            else if (name.endsWith("Hours")) v = 1 + i % 20;
            else if (name.endsWith("DateType")) v = 3;
            else if (name.endsWith("DateRef")) v = 1;
            else if (name == "SubDirSearchMode") v = 1;
            p.write(&f, v);
        } else if (p.metaType().id() == QMetaType::QString) {
            // The text carries the property's own name, so a value that lands in the wrong
            // property is seen. The two name filters need real mask lists instead, because Save
            // checks them.
            QString v = "check of " + name;
            if (name == "InclName") v = "*/IncludeDir/*;2024*;";
            else if (name == "ExclName") v = "tmp;*/cache;";
            p.write(&f, v);
        }
    }
}

// Builds the handler for one modal run: show the dialog, let play work on it, then press Save or
// Close. An empty play just opens and leaves.
std::function<void(QDialog&)> Play(std::function<void(TfrmDirFilterSetup&)> play, bool save)
{
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmDirFilterSetup*>(&d);
        ASSERT_TRUE(dialog);
        dialog->show();
        if (play) play(*dialog);
        (save ? dialog->btnSave : dialog->btnClose)->click();
        // A refused Save keeps the dialog visible; Close then ends the run, and the test fails on
        // its expectations instead of on a dialog left open.
        if (dialog->isVisible()) dialog->btnClose->click();
    };
}

struct TDirRig {
    TDirRig() : Rig({.Active = false}) {
        Panel.SetEditor(&Rig.Context, nullptr);
        Panel.ShowRule();
    }
    // Puts a filter into the rule the way a user's database would hold it: written under the
    // rule's path, then read by loading the rule anew. Context and panel must both be moved to the
    // new rule, or the button would still edit the old one. A failed ASSERT leaves only this
    // method, not the test that called it.
    void StoreAndReload(TDmDirFilter& filter)
    {
        ASSERT_TRUE(Rig.Settings().WritePersistent(Rig.Rule->RuleIdPath + "DmDF", &filter));
        Rig.Rule = std::shared_ptr<TDmRule>(Rig.LoadAfresh().release());
        Rig.Context.SelectedRule = Rig.Rule;
        Panel.ShowRule();
    }
    // Declared before Panel, so it is destroyed after it: the panel is given the address of
    // Rig.Context.
    TEditorRig Rig;
    TfrmSource Panel;
};

// Makes the parent folders as needed and sets the length with resize(), so a file of 1 MB needs no
// data written.
void Write(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

}  // namespace

TEST(DirFilterSetup, EveryPropertyRoundTripsThroughTheControls)
{
    TDirRig r;
    TDmDirFilter reference;
    FillEveryProperty(reference);
    r.StoreAndReload(reference);
    QString diff;
    // Proves that storing and loading alone keep each value, so a difference found after the
    // dialog has run comes from the dialog.
    ASSERT_TRUE(Published::Equal(LiveFilter(*r.Rig.Rule), &reference, &diff)) << diff.toStdString();
    r.Rig.Prompt.OnModal = Play({}, true);
    r.Panel.btnSourceDirFilter->click();
    ASSERT_EQ(r.Rig.Prompt.Modals, 1);
    auto fresh = r.Rig.LoadAfresh();
    EXPECT_TRUE(Published::Equal(LiveFilter(*fresh), &reference, &diff)) << diff.toStdString();
    EXPECT_TRUE(Published::Equal(LiveFilter(*r.Rig.Rule), &reference, &diff)) << diff.toStdString();
    // Saving puts the running counter back to the full RescanAfter value; the counter is checked
    // apart from the published properties.
    EXPECT_EQ(LiveFilter(*r.Rig.Rule)->RescanAfterValue(), reference.RescanAfter()) << "the counter starts again";
}

TEST(DirFilterSetup, CloseLeavesStoreRuleAndCounterAlone)
{
    TDirRig r;
    TDmDirFilter* live = LiveFilter(*r.Rig.Rule);
    // A value set on the live filter only, so a Close that restarted the counter would be noticed.
    live->SetRescanAfterValue(7);
    TDmDirFilter before;
    // The snapshot is taken from the live filter itself, because Close has to leave that object as
    // it was, not just the rows in the store.
    Published::Assign(&before, live);
    const QStringList rows = r.Rig.StoredRows();
    r.Rig.Prompt.OnModal = Play([](TfrmDirFilterSetup& d) {
        d.InclDN->edtFilter->setText("only*;");
        d.cbxIncludeSubDirectories->click();
        d.edtInputSubDirRescanAfter->setValue(40);
    }, false);
    r.Panel.btnSourceDirFilter->click();
    EXPECT_TRUE(r.Rig.Prompt.WasAsked("Please have a look at the Destination Create Subdir options."));
    EXPECT_EQ(r.Rig.StoredRows(), rows);
    QString diff;
    EXPECT_TRUE(Published::Equal(live, &before, &diff)) << diff.toStdString();
    EXPECT_EQ(live->RescanAfterValue(), 7);
}

TEST(DirFilterSetup, IncludeEmptyFollowsIncludeSubdirectories)
{
    TDirRig r;
    TDmDirFilter stored;
    // An unusual pair on purpose: the box for empty subdirectories is disabled while its value is
    // true, and Save must still write that true.
    stored.SetIncSub(false);
    stored.SetInclEmptySub(true);
    r.StoreAndReload(stored);
    // Starts as true so that the check below fails if the dialog never opens.
    bool enabled = true;
    r.Rig.Prompt.OnModal = Play([&](TfrmDirFilterSetup& d) { enabled = d.cbxIncludeEmptySubDir->isEnabled(); }, true);
    r.Panel.btnSourceDirFilter->click();
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(LiveFilter(*r.Rig.LoadAfresh())->InclEmptySub()) << "kept as shown";
}

TEST(DirFilterSetup, LiveTestsKeepSlashesAndAgreeWithTheRulesMasks)
{
    struct TCase {
        const char* Folder;
        bool Included;
        bool Excluded;
    };
    const TCase cases[] = {
        {"a/IncludeDir/b", true, false}, {"IncludeDir", false, false}, {"2024-05", true, false},
        {"x/cache", false, true},        {"tmp", false, true},         {"x/cache/", false, true},
        {"a\\IncludeDir\\b", false, false},
    };
    TDirRig r;
    QList<QPair<int, int>> shown;
    r.Rig.Prompt.OnModal = Play([&](TfrmDirFilterSetup& d) {
        d.InclDN->edtFilter->setText("*/IncludeDir/*;2024*;");
        d.ExclDN->edtFilter->setText("tmp;*/cache;");
        for (const TCase& c : cases) {
            d.InclDN->edtCheck->setText(c.Folder);
            d.ExclDN->edtCheck->setText(c.Folder);
            shown.append({MatchColour(d.InclDN->edtCheck), MatchColour(d.ExclDN->edtCheck)});
        }
    }, true);
    r.Panel.btnSourceDirFilter->click();
    const TDmDirFilter& live = *LiveFilter(*r.Rig.Rule);
    // DirMatchesMasks needs both lists, so each is tried with a neutral partner: the include masks
    // with no exclusions, the exclude masks with "*" as include. In the second call false can then
    // only mean excluded, hence the negation.
    const TMaskArray none;
    TMaskArray all;
    BuildMaskArray("*", "*", all);
    int i = 0;
    for (const TCase& c : cases) {
        // MatchColour gives 1 for the colour of a match and 2 for that of no match.
        EXPECT_EQ(shown[i].first, c.Included ? 1 : 2) << c.Folder;
        EXPECT_EQ(shown[i].second, c.Excluded ? 1 : 2) << c.Folder;
        EXPECT_EQ(DirMatchesMasks("", "", c.Folder, live.InclMasks(), none), c.Included) << c.Folder;
        EXPECT_EQ(!DirMatchesMasks("", "", c.Folder, all, live.ExclMasks()), c.Excluded) << c.Folder;
        ++i;
    }
}

TEST(DirFilterSetup, BadMasksAreRefusedNamingTheirTab)
{
    for (bool include : {true, false}) {
        TDirRig r;
        const QStringList rows = r.Rig.StoredRows();
        QString reason;
        bool refused = false;
        // Play is not used here, since the test must see whether the dialog is still visible
        // between Save and Close.
        r.Rig.Prompt.OnModal = [&](QDialog& dialog) {
            auto& d = *qobject_cast<TfrmDirFilterSetup*>(&dialog);
            d.show();
            (include ? d.InclDN : d.ExclDN)->edtFilter->setText("ok;[a-");
            // Read before Save: the reason appears as soon as the text changes. One good mask
            // ahead of the unfinished "[a-" does not rescue the list.
            reason = (include ? d.InclDN : d.ExclDN)->lblReason->text();
            d.btnSave->click();
            refused = d.isVisible();
            d.btnClose->click();
        };
        r.Panel.btnSourceDirFilter->click();
        EXPECT_TRUE(refused);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(r.Rig.Prompt.WasAsked(include ? "Include Directory Filter (tab Dir Name)"
                                                  : "Exclude Directory Filter (tab Dir Name)"))
            << r.Rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(r.Rig.StoredRows(), rows);
    }
}

TEST(DirFilterSetup, CheckTextsKeepWhatLinuxNamesMayHold)
{
    TEditorRig rig({.Active = false});
    // The dialog is built on this object directly, without a rule or panel; it is declared first
    // so that it outlives the dialog.
    TDmDirFilter copy;
    TfrmDirFilterSetup d(copy, nullptr);
    d.show();
    d.InclDN->edtCheck->setText("a|b*?\"<>");
    EXPECT_EQ(d.InclDN->edtCheck->text(), "a|b*?\"<>");
    EXPECT_FALSE(rig.Prompt.WasAsked("cannot contain"));
    // The NUL is added as a QChar because a plain literal would end at it. It alone is dropped
    // from the text, and the rest is kept.
    d.InclDN->edtCheck->setText(QString("a") + QChar(0) + "b");
    EXPECT_EQ(d.InclDN->edtCheck->text(), "ab");
    EXPECT_TRUE(rig.Prompt.WasAsked("cannot contain the NUL character"));
}

TEST(FolderSize, LinksAreNotFollowedAndEachFileCountsOnce)
{
    TTempDir temp;
    const QString root = temp.File("tree");
    Write(root + "/a.bin", 1048576);
    Write(root + "/sub/b.bin", 1024);
    Write(root + "/sub/deeper/c.bin", 0);
    // The link lies in sub, so ".." leads back to the root; a walk that followed it would go round
    // in circles.
    ASSERT_EQ(::symlink("..", (root + "/sub/loop").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink((root + "/a.bin").toLocal8Bit().constData(), (root + "/alias.bin").toLocal8Bit().constData()), 0);
    // A second name for the same file, not a link to a path. Counting it again would give 1050624
    // instead of 1048576 + 1024 + 0 = 1049600.
    ASSERT_EQ(::link((root + "/sub/b.bin").toLocal8Bit().constData(), (root + "/hard.bin").toLocal8Bit().constData()), 0);
    std::atomic<bool> cancel{false};
    qint64 size = -1;
    QString error;
    ASSERT_TRUE(FolderTreeSize(root, cancel, size, error)) << error.toStdString();
    EXPECT_EQ(size, 1049600);
    // The flag is already set when the call begins, and the count must report failure rather than
    // a partial size.
    cancel = true;
    EXPECT_FALSE(FolderTreeSize(root, cancel, size, error));
    EXPECT_FALSE(FolderTreeSize(temp.File("missing"), std::atomic<bool>{false}, size, error));
}

TEST(FolderSize, ADroppedFolderFillsItsGroupFromAWorker)
{
    TEditorRig rig({.Active = false});
    const QString root = rig.Temp.File("dropped");
    Write(root + "/a.bin", 1048576);
    Write(root + "/x/b.bin", 1024);
    ASSERT_EQ(::symlink(root.toLocal8Bit().constData(), (root + "/x/up").toLocal8Bit().constData()), 0);
    TDmDirFilter copy;
    TfrmDirFilterSetup d(copy, nullptr);
    // DropNames only starts the count; the boxes may be read once Counting() is false again.
    d.ddInclDSLarger->DropNames({root});
    ASSERT_TRUE(WaitFor([&] { return !d.ddInclDSLarger->Counting(); }));
    // 1049600 bytes split into 1 x 1048576, 1 x 1024 and 0 left over.
    EXPECT_EQ(d.ddInclDSLarger->edtMB->value(), 1);
    EXPECT_EQ(d.ddInclDSLarger->edtKB->value(), 1);
    EXPECT_EQ(d.ddInclDSLarger->edtB->value(), 0);
    EXPECT_EQ(d.ddInclDSLarger->toolTip(), "Size = 1049600");
    // Dropping a missing folder after a good one shows that the old size is cleared and not left
    // standing beside the note.
    d.ddInclDSLarger->DropNames({rig.Temp.File("nothing-here")});
    ASSERT_TRUE(WaitFor([&] { return !d.ddInclDSLarger->Counting(); }));
    EXPECT_EQ(d.ddInclDSLarger->edtMB->value(), 0);
    EXPECT_TRUE(d.ddInclDSLarger->lblNote->text().contains("cannot be computed"));
}
