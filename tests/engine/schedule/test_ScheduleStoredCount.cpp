// A schedule's stored "Count" is outside input like a list's: loading and
// saving walk the event groups that exist, not the count.

#include "AppStorageDB.h"
#include "ScheduleEvents.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QString P = QStringLiteral("Quillorex\\RuleID5\\ScheduledEvents");

// Gives each test a database of its own in a temporary folder, with the event list writing through
// the store into one table under the path P.
class ScheduleStoredCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(FDb.Open(FDir.File(QStringLiteral("c.sqlite")), {}, &why)) << why.toStdString();
        ASSERT_TRUE(TJvAppDBStorage::CreateTable(FDb, QStringLiteral("tblConfiguration"), &why));
        FStore.SetDatabase(&FDb);
        FStore.SetTableName(QStringLiteral("tblConfiguration"));
        FEvents.SetAppStorage(&FStore);
        FEvents.SetAppStoragePath(P);
        FEvents.SetLogSink([this](const QString& line) { FLog << line; });
    }
    // Undoes the links of SetUp in reverse: the events let go of the store before the store lets
    // go of the database.
    void TearDown() override
    {
        FEvents.SetAppStorage(nullptr);
        FStore.SetDatabase(nullptr);
    }
    void AddEvent(const QString& name)
    {
        TJvEventCollectionItem* e = FEvents.Add();
        e->SetName(name);
        e->Schedule->SetRecurringType(srkDaily);
        e->Schedule->SetStartDate(MakeStamp(2024, 1, 1));
        e->Schedule->Daily().SetInterval(1);
    }
    // Writes the count straight into the table, past the event list, so that it disagrees with the
    // groups beside it. The events must have been saved first: UPDATE adds no row, and the check
    // on Changes would fail.
    void SetCount(const QString& text)
    {
        TSqliteStatement st = FDb.Prepare(
            QStringLiteral("UPDATE tblConfiguration SET Value = ?1 WHERE Section = ?2 AND Key = 'Count'"));
        st.BindText(1, text).BindText(2, P);
        ASSERT_TRUE(st.Run());
        ASSERT_EQ(FDb.Changes(), 1);
    }
    TTempDir FDir;
    TSqliteDb FDb;
    TJvAppDBStorage FStore;
    TJvScheduledEvents FEvents;
    QStringList FLog;
};

}  // namespace

TEST_F(ScheduleStoredCountTest, AHugeCountLoadsTheStoredEventsAtOnceAndSaysSo)
{
    AddEvent("one");
    AddEvent("two");
    FEvents.SaveEventStates();
    SetCount(QStringLiteral("2000000000"));

    // A second, empty list does the loading, so what it holds can only have come from the
    // database.
    TJvScheduledEvents loaded;
    loaded.SetAppStorage(&FStore);
    loaded.SetAppStoragePath(P);
    QStringList log;
    loaded.SetLogSink([&](const QString& line) { log << line; });
    ASSERT_TRUE(loaded.LoadEventStates(true));
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Event(1)->Name(), QStringLiteral("two"));
    // Comparing the whole log also proves that the damaged count is reported once and nothing else
    // is.
    EXPECT_EQ(log, QStringList{"Scheduled events: the stored count 2000000000 is damaged, 2 groups read"});
    loaded.SetAppStorage(nullptr);
}

TEST_F(ScheduleStoredCountTest, SavingOverAHugeCountRemovesTheStoredGroupsBeyondTheList)
{
    for (const char* name : {"a", "b", "c", "d"}) AddEvent(QString::fromLatin1(name));
    FEvents.SaveEventStates();
    SetCount(QStringLiteral("2000000000"));
    // Deleting from the end leaves "a" and "b" at 0 and 1. The groups Event 2 and Event 3 are now
    // stored without a matching item, and the next save has to remove them.
    FEvents.Delete(3);
    FEvents.Delete(2);
    FEvents.SaveEventStates();
    EXPECT_EQ(FStore.ReadInteger(P + "\\Count"), 2);
    EXPECT_TRUE(FStore.ValueStored(P + "\\Event 1\\Eventname"));
    EXPECT_FALSE(FStore.PathExists(P + "\\Event 2"));
    EXPECT_FALSE(FStore.PathExists(P + "\\Event 3"));
    // Checks a value inside the group as well, since a removed group must not leave single
    // settings behind.
    EXPECT_FALSE(FStore.PathExists(P + "\\Event 3\\WeekDaysOfWeek"));
    EXPECT_EQ(FStore.StoredChildSections(P), (QStringList{"Event 0", "Event 1"}));
}
