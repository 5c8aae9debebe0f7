// The main window's start-up on a real configuration database: which rules
// load (bad ids, doubles), their groups, the common cycle time's bounds, a
// database that will not open, and the window naming its data folder.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

namespace {

// Takes the first part of every snapshot entry in the order the snapshot gives, so a comparison
// with a list checks order and number as well as membership.
QStringList LoadedIds()
{
    QStringList ids;
    for (const auto& e : TRuleList::Global().Snapshot()) ids << e.first;
    return ids;
}

}  // namespace

TEST(MainFormStartup, LoadsEachListedRuleOnceInItsGroup)
{
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    StoreRules(rig.Data(), {{3, "Three", "Invoices", box, box}, {7, "Seven", "", box, box}});
    {
        // The block ends this config object and its list before the window starts, so the window
        // reads what was really stored.
        auto config = OpenDesktopConfig(rig.Data());
        TStringList ids;
        // Of the five entries, x is no number, 0 is no valid id and the second 3 is a double,
        // which leaves 3 and 7.
        for (const char* id : {"3", "x", "0", "7", "3"}) ids.Add(id);
        ASSERT_TRUE(config->AppDBStore().WriteStringList("Quillorex\\RuleIDList", ids));
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    EXPECT_EQ(LoadedIds(), QStringList({"3", "7"}));
    QAbstractItemModel* list = rig.Main()->lstbxMovingRule->model();
    ASSERT_EQ(list->rowCount(), 2);
    // The default group is expected in the first row, although its rule 7 comes after rule 3 in
    // the stored list.
    const QModelIndex first = list->index(0, 0), second = list->index(1, 0);
    EXPECT_EQ(first.data().toString(), "Default Group");
    EXPECT_EQ(list->rowCount(first), 1);
    EXPECT_EQ(list->index(0, 0, first).data().toString(), "Seven");
    EXPECT_EQ(second.data().toString(), "Invoices");
    EXPECT_EQ(list->index(0, 0, second).data().toString(), "Three");
    EXPECT_TRUE(rig.Main()->lblDataFolder->text().contains(rig.Data())) << "the window names its data folder";
    EXPECT_EQ(rig.Main()->windowTitle(), " CorventaX Quillorex v1.0.0.0");
    ASSERT_TRUE(rig.Stop());
    // The stored list is as it was: nothing of the start-up rewrote it.
    auto config = OpenDesktopConfig(rig.Data());
    TStringList ids;
    config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
    // Five counts the bad ids and the double too: loading skips them but must not clean up the
    // stored list.
    EXPECT_EQ(ids.Count(), 5);
}

TEST(MainFormStartup, FirstStartStoresRuleOneAndSwitchesAreReadInAnyCase)
{
    TDesktopRig rig;
    // No rules are stored beforehand, so rule 1 has to come from the start-up itself. The two
    // switches are written in different case on purpose of the check below.
    ASSERT_TRUE(rig.Start({"CorventaX", "/memleak", "/Expert"})) << rig.Error.toStdString();
    EXPECT_EQ(LoadedIds(), QStringList({"1"}));
    EXPECT_TRUE(rig.Main()->MemLeak());
    EXPECT_TRUE(rig.Main()->Expert());
    EXPECT_TRUE(rig.Main()->windowTitle().endsWith(" (Memleak Mode)"));
    auto config = OpenDesktopConfig(rig.Data());
    TStringList ids;
    config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
    ASSERT_EQ(ids.Count(), 1);
    EXPECT_EQ(ids.Get(0), "1");
}

TEST(MainFormStartup, CommonCycleTimeBelowOneIsTheDefault)
{
    const struct {
        // Pairs of stored value and value in use: 0 and -20 fall back to 5000, while 1 is the
        // lowest value that is kept as it is.
        int stored, used;
    } cases[] = {{0, 5000}, {-20, 5000}, {1, 1}, {250, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TDesktopRig rig;
        StoreRules(rig.Data(), {}, c.stored);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        EXPECT_EQ(rig.Main()->CyclusTime(), c.used);
        // The timer must have taken over the corrected value as well, since a stored 0 or -20 is
        // no usable cycle.
        EXPECT_EQ(rig.Main()->tmrCyclus->interval(), c.used);
        ASSERT_TRUE(rig.Stop());
    }
}

TEST(MainFormStartup, DatabaseThatWillNotOpenIsAClearErrorAndNothingIsWritten)
{
    TDesktopRig rig;
    // A folder where the database file should be.
    ASSERT_TRUE(QDir().mkpath(rig.Data() + "/CorventaX.sqlite"));
    // A directory at the path of the database file cannot be opened as a file, whatever rights the
    // user has, so the start must fail.
    EXPECT_FALSE(rig.Start());
    EXPECT_TRUE(rig.Error.contains("CorventaX.sqlite")) << rig.Error.toStdString();
    EXPECT_TRUE(rig.Error.contains("cannot be opened")) << rig.Error.toStdString();
    EXPECT_FALSE(rig.Main()->StartupComplete());
    // A failed start leaves the status timer off and the global list empty, so nothing works on
    // half-loaded rules.
    EXPECT_FALSE(rig.Main()->tmrStatusUpd->isActive());
    EXPECT_EQ(TRuleList::Global().Count(), 0);
}
