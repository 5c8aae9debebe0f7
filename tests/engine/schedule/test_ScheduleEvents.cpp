/*
 * Tests the event scheduler in two layers: how events go from waiting to queued to handled, and
 * how they are saved and loaded. Most cases set an injected clock, call Pass to queue what is due,
 * then call Drain, which runs OnStartEvent through the Qt event queue and leaves each event
 * waiting again or ended. Keeping the two steps apart lets a test stop or delete an event while it
 * is queued. The storage cases add a SQLite store to the same fixture and inspect its paths as
 * well as loading them into a second list. One case uses the real clock and polling thread.
 */
#include "AppStorageDB.h"
#include "ScheduleEvents.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <stdexcept>

namespace {

// Milliseconds per hour and per minute: 8 * H is 28800000 for 08:00 and 10 * M is 600000 for ten
// minutes.
constexpr int H = 3600000, M = 60000;

// Drives passes by hand with a clock of its own.
class ScheduleEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FNow = MakeStamp(2024, 5, 6, 8, 0);  // a Monday
        // The lambda reads FNow on each call, so assigning to FNow is all a test does to move
        // time.
        SetScheduleClock([this] { return FNow; });
        FEvents.SetLogSink([this](const QString& line) { FLog << line; });
        FEvents.OnStartEvent = [this](TJvEventCollectionItem& e) {
            // The name is recorded before the throw, so FStarted also lists handlers that failed.
            FStarted << e.Name();
            if (ThrowInStart) throw std::runtime_error("start failed");
        };
    }
    void TearDown() override
    {
        // The clock lambda reads a member of this fixture, so it is taken out while the fixture
        // still exists.
        SetScheduleClock({});
        TScheduleThread::Instance().SetPolling(true);
    }
    // A daily event every 10 minutes from 08:00.
    TJvEventCollectionItem* AddEvent(const QString& name)
    {
        TJvEventCollectionItem* e = FEvents.Add();
        e->SetName(name);
        IJclSchedule& s = *e->Schedule;
        s.SetRecurringType(srkDaily);
        s.SetStartDate(MakeStamp(2024, 1, 1));
        s.Daily().SetInterval(1);
        // A slot equal to the current time is not taken: an event started at exactly 08:00 first
        // fires at 08:10.
        s.DayFrequency().SetStartTime(8 * H);
        s.DayFrequency().SetInterval(10 * M);
        return e;
    }
    void Pass() { TScheduleThread::Instance().PollPass(); }
    void Drain() { QCoreApplication::processEvents(); }

    // Before the scheduler registers: no pass of the thread runs meanwhile.
    struct TNoPolling {
        // Members are built in declaration order and before SetUp, so polling is already off when
        // FEvents is constructed.
        TNoPolling() { TScheduleThread::Instance().SetPolling(false); }
    } FNoPolling;
    TTimeStamp FNow;
    TJvScheduledEvents FEvents;
    QStringList FStarted;
    QStringList FLog;
    bool ThrowInStart = false;
};

TEST_F(ScheduleEventsTest, TwoDueEventsAreHandledByOneHandOverInListOrder)
{
    AddEvent("a");
    AddEvent("b");
    FEvents.StartAll();
    EXPECT_EQ(FEvents.Event(0)->State(), sesWaiting);
    EXPECT_EQ(StampToText(FEvents.Event(0)->ScheduleFire()), StampToText(MakeStamp(2024, 5, 6, 8, 10)));
    Pass();
    EXPECT_TRUE(FStarted.isEmpty());
    // Three milliseconds late on purpose. The next fire time asserted below is still 08:20:00, so
    // lateness does not shift the ten-minute grid.
    FNow = MakeStamp(2024, 5, 6, 8, 10, 0, 3);
    Pass();
    Pass();  // already triggered: not queued twice
    EXPECT_EQ(FEvents.QueuedCount(), 2);
    Drain();
    EXPECT_EQ(FStarted, (QStringList{"a", "b"}));
    EXPECT_EQ(FEvents.Event(0)->State(), sesWaiting);
    EXPECT_EQ(StampToText(FEvents.Event(1)->ScheduleFire()), StampToText(MakeStamp(2024, 5, 6, 8, 20)));
}

TEST_F(ScheduleEventsTest, EventStoppedAfterItWasQueuedDoesNotStartTheRule)
{
    AddEvent("a");
    AddEvent("b");
    FEvents.StartAll();
    FNow = MakeStamp(2024, 5, 6, 8, 10);
    Pass();
    // Stopping lowers the queued count at once, from 2 to 1 here and to 0 with StopAll. Whatever
    // hand-over was already posted must then find nothing to start when Drain runs.
    FEvents.Event(0)->Stop();
    EXPECT_EQ(FEvents.QueuedCount(), 1);
    FEvents.StopAll();  // scanning switched off
    EXPECT_EQ(FEvents.QueuedCount(), 0);
    Drain();
    EXPECT_TRUE(FStarted.isEmpty());
}

TEST_F(ScheduleEventsTest, DeletedWhileQueuedRunsNoHandler)
{
    AddEvent("a");
    AddEvent("b");
    FEvents.StartAll();
    FNow = MakeStamp(2024, 5, 6, 8, 10);
    Pass();
    // The queue has to let go of the deleted event, or the hand-over in Drain would reach an item
    // that no longer exists.
    FEvents.Delete(0);
    Drain();
    EXPECT_EQ(FStarted, QStringList{"b"});
}

TEST_F(ScheduleEventsTest, AnErrorInAHandlerIsLoggedAndTheQueueGoesOn)
{
    AddEvent("a");
    AddEvent("b");
    FEvents.StartAll();
    // Stays on for the whole test. Each handler throws, yet both names and two log lines appear,
    // so the first error does not cost the second event its turn.
    ThrowInStart = true;
    FNow = MakeStamp(2024, 5, 6, 8, 10);
    Pass();
    Drain();
    EXPECT_EQ(FStarted, (QStringList{"a", "b"}));
    EXPECT_EQ(FLog.size(), 2);
    EXPECT_TRUE(FLog.value(0).contains("start failed"));
    // Both settled their next fire time and keep firing.
    EXPECT_EQ(FEvents.Event(0)->State(), sesWaiting);
    // Both events moved on to 08:20 in spite of the error, so this pass takes FStarted from 2 to
    // 4.
    FNow = MakeStamp(2024, 5, 6, 8, 20);
    Pass();
    Drain();
    EXPECT_EQ(FStarted.size(), 4);
}

TEST_F(ScheduleEventsTest, OneShotInThePastEndsAtOnceAndStaysEnded)
{
    TJvEventCollectionItem* e = FEvents.Add();
    e->SetName("once");
    // No recurring type is set, and the schedule then acts as a one-shot. Its 07:00 lies before
    // the clock's 08:00, so StartAll ends it without firing, and a later stop and start does not
    // revive it.
    e->Schedule->SetStartDate(MakeStamp(2024, 5, 6, 7, 0));
    FEvents.StartAll();
    EXPECT_EQ(e->State(), sesEnded);
    FEvents.StopAll();
    FEvents.StartAll();
    EXPECT_EQ(e->State(), sesEnded);
}

TEST_F(ScheduleEventsTest, OneShotLaterFiresOnceThenEnds)
{
    TJvEventCollectionItem* e = FEvents.Add();
    e->SetName("once");
    e->Schedule->SetStartDate(MakeStamp(2024, 5, 6, 9, 0));
    FEvents.StartAll();
    EXPECT_EQ(e->State(), sesWaiting);
    // The clock is set to exactly the fire time, which already counts as due.
    FNow = MakeStamp(2024, 5, 6, 9, 0);
    Pass();
    Drain();
    EXPECT_EQ(FStarted, QStringList{"once"});
    EXPECT_EQ(e->State(), sesEnded);
    // The clock still stands at the fire time; only the ended state keeps the event from being
    // queued again.
    Pass();
    Drain();
    EXPECT_EQ(FStarted.size(), 1);
}

TEST_F(ScheduleEventsTest, ClockSetBackFiresWhenTheClockReachesTheFireTimeAgain)
{
    AddEvent("a");
    FEvents.StartAll();
    FNow = MakeStamp(2024, 5, 6, 7, 10);  // back an hour: the waiting event keeps 08:10
    Pass();
    Drain();
    EXPECT_TRUE(FStarted.isEmpty());
    // A pass only compares the kept fire time with the clock, so the event becomes due at 08:10 as
    // first planned. New fire times after a clock change come from HandleClockChange, as in the
    // next case.
    FNow = MakeStamp(2024, 5, 6, 8, 10);
    Pass();
    Drain();
    EXPECT_EQ(FStarted.size(), 1);
}

TEST_F(ScheduleEventsTest, ClockChangeRestartsPausedEventsFromTheNewTime)
{
    TJvEventCollectionItem* e = AddEvent("a");
    FEvents.StartAll();
    e->Pause();
    // The slots run from 08:00 in steps of ten minutes, so from 12:05 the next one is 12:10, 250
    // minutes or 25 steps after 08:00. The old fire time on the 6th is dropped, and the paused
    // event is waiting again.
    FNow = MakeStamp(2024, 5, 7, 12, 5);
    FEvents.HandleClockChange();
    EXPECT_EQ(e->State(), sesWaiting);
    EXPECT_EQ(StampToText(e->ScheduleFire()), StampToText(MakeStamp(2024, 5, 7, 12, 10)));
}

TEST_F(ScheduleEventsTest, InvalidScheduleEndsInsteadOfFiringInALoop)
{
    TJvEventCollectionItem* e = AddEvent("bad");
    // A stamp with a negative part gives no valid start, so the event ends in StartAll and the
    // pass finds nothing to fire.
    e->Schedule->SetStartDate(TTimeStamp{5, -3});
    FEvents.StartAll();
    EXPECT_EQ(e->State(), sesEnded);
    Pass();
    Drain();
    EXPECT_TRUE(FStarted.isEmpty());
}

TEST(ScheduleThread, PollingThreadFiresDueEventsOnItsOwn)
{
    TJvScheduledEvents events;
    int started = 0;
    // A plain int is enough because handlers run from the event loop of this thread, not on the
    // polling thread.
    events.OnStartEvent = [&](TJvEventCollectionItem&) { ++started; };
    TJvEventCollectionItem* e = events.Add();
    e->SetName("soon");
    const TTimeStamp now = ScheduleNow();
    // One-shot a little ahead (stays on today's date); far enough that a
    // busy machine still starts the events before that time has passed.
    TTimeStamp at = now;
    at.Time += 500;
    // The time must stay within today. At 23:59:59.600 the value is 86399600, and adding 500 gives
    // 86400100, beyond the 86400000 ms of a day, so the case is skipped.
    if (at.Time >= MSecsPerDayInt) GTEST_SKIP() << "too close to midnight";
    e->Schedule->SetStartDate(at);
    events.StartAll();
    EXPECT_TRUE(WaitFor([&] { return started == 1; }));
    EXPECT_EQ(e->State(), sesEnded);
}

// ---------------------------------------------------------------- storage

class ScheduleStorageTest : public ScheduleEventsTest {
protected:
    void SetUp() override
    {
        // The base part comes first, since it installs the clock and the log sink. The store is
        // then attached without loading, so each test begins with an empty list.
        ScheduleEventsTest::SetUp();
        QString why;
        ASSERT_TRUE(FDb.Open(FDir.File(QStringLiteral("c.sqlite")), {}, &why)) << why.toStdString();
        ASSERT_TRUE(TJvAppDBStorage::CreateTable(FDb, QStringLiteral("tblConfiguration"), &why));
        FStore.SetDatabase(&FDb);
        FStore.SetTableName(QStringLiteral("tblConfiguration"));
        FEvents.SetAppStorage(&FStore);
        FEvents.SetAppStoragePath(P);
    }
    void TearDown() override
    {
        // FStore and FDb belong to this derived class and are destroyed before FEvents in the
        // base. The links are cut here so that neither FEvents nor FStore is left pointing at
        // something already gone.
        FEvents.SetAppStorage(nullptr);
        FStore.SetDatabase(nullptr);
        ScheduleEventsTest::TearDown();
    }
    // Below this path the list stores a Count value and one group per event, numbered Event 0,
    // Event 1 and so on.
    const QString P = QStringLiteral("Quillorex\\RuleID5\\ScheduledEvents");
    TTempDir FDir;
    TSqliteDb FDb;
    TJvAppDBStorage FStore;
};

TEST_F(ScheduleStorageTest, SaveDeleteSaveRenumbersAndRemovesTheLastGroup)
{
    AddEvent("one");
    AddEvent("two");
    AddEvent("three");
    FEvents.SaveEventStates();
    EXPECT_EQ(FStore.ReadInteger(P + "\\Count"), 3);
    // Removing index 1 moves "three" from 2 to 1. The next save must rewrite Event 1 and also
    // remove the Event 2 group, or the old copy of "three" would stay in the store.
    FEvents.Delete(1);
    FEvents.SaveEventStates();
    EXPECT_EQ(FStore.ReadInteger(P + "\\Count"), 2);
    EXPECT_EQ(FStore.ReadString(P + "\\Event 1\\Eventname"), "three");
    EXPECT_FALSE(FStore.ValueStored(P + "\\Event 2\\Eventname"));
}

TEST_F(ScheduleStorageTest, KindsRoundTripAsStored)
{
    TJvEventCollectionItem* weekly = FEvents.Add();
    weekly->SetName("weekly");
    weekly->Schedule->SetRecurringType(srkWeekly);
    weekly->Schedule->Weekly().SetDaysOfWeek(WeekDayBit(swdMonday) | WeekDayBit(swdFriday));
    weekly->Schedule->Weekly().SetInterval(2);
    TJvEventCollectionItem* daily = FEvents.Add();
    daily->SetName("daily");
    daily->Schedule->SetRecurringType(srkDaily);
    daily->Schedule->Daily().SetEveryWeekDay(true);
    TJvEventCollectionItem* once = FEvents.Add();
    once->SetName("once");
    once->Schedule->SetStartDate(MakeStamp(2024, 7, 1, 10, 30));
    // This end kind does not survive: the one-shot is loaded with sekDate and an end date equal to
    // its start, 1 July 10:30.
    once->Schedule->SetEndType(sekTriggerCount);
    TJvEventCollectionItem* monthly = FEvents.Add();
    monthly->SetName("monthly");
    monthly->Schedule->SetRecurringType(srkMonthly);
    monthly->Schedule->Monthly().SetIndexKind(sikWeekDay);
    monthly->Schedule->Monthly().SetIndexValue(-2);
    monthly->CountMissedEvents = true;
    FEvents.SaveEventStates();

    EXPECT_TRUE(FStore.ReadBoolean(P + "\\Event 0\\WeekDaysOfWeek\\swdMonday"));
    EXPECT_TRUE(FStore.ReadBoolean(P + "\\Event 0\\WeekDaysOfWeek\\swdFriday"));
    // The default passed is true, so a false result proves that the unset day was stored and is
    // not just absent.
    EXPECT_FALSE(FStore.ReadBoolean(P + "\\Event 0\\WeekDaysOfWeek\\swdTuesday", true));
    // "Every week day" is stored as a day interval of 0. The default of -1 tells that value from a
    // missing one.
    EXPECT_EQ(FStore.ReadInteger(P + "\\Event 1\\DayInterval", -1), 0);
    // The key is spelled MothIndexKind in the store, and the check depends on that spelling.
    EXPECT_EQ(FStore.ReadInteger(P + "\\Event 3\\MothIndexKind"), int(sikWeekDay));

    TJvScheduledEvents loaded;
    loaded.SetAppStorage(&FStore);
    loaded.SetAppStoragePath(P);
    ASSERT_TRUE(loaded.LoadEventStates(true));
    ASSERT_EQ(loaded.Count(), 4);
    EXPECT_EQ(loaded.Event(0)->Schedule->Weekly().DaysOfWeek(),
              WeekDayBit(swdMonday) | WeekDayBit(swdFriday));
    EXPECT_EQ(loaded.Event(0)->Schedule->Weekly().Interval(), 2u);
    EXPECT_TRUE(loaded.Event(1)->Schedule->Daily().EveryWeekDay());
    IJclSchedule& o = *loaded.Event(2)->Schedule;
    EXPECT_EQ(o.EndType(), sekDate);
    EXPECT_EQ(StampToText(o.EndDate()), StampToText(MakeStamp(2024, 7, 1, 10, 30)));
    EXPECT_EQ(loaded.Event(3)->Schedule->Monthly().IndexValue(), -2);
    // It was set to true before saving, so the false here shows that the flag is not carried
    // through the store.
    EXPECT_FALSE(loaded.Event(3)->CountMissedEvents);
    // Loading does not start anything; the events stay uninitialized until StartAll.
    EXPECT_EQ(loaded.Event(3)->State(), sesNotInitialized);
}

TEST_F(ScheduleStorageTest, ABadGroupIsSkippedLoggedAndKeptForTheNextSave)
{
    AddEvent("one");
    TJvEventCollectionItem* w = FEvents.Add();
    w->SetName("broken");
    w->Schedule->SetRecurringType(srkWeekly);
    AddEvent("three");
    FEvents.SaveEventStates();
    // An empty set of week days breaks a setter on load.
    for (const char* day : {"swdMonday", "swdTuesday"})
        FStore.WriteBoolean(P + "\\Event 1\\WeekDaysOfWeek\\" + day, false);
    FStore.WriteString(P + "\\Event 3\\Eventname", QString());  // an empty name is skipped
    // Raised from 3 to 4 so that the loader also reaches the Event 3 group written by hand.
    FStore.WriteInteger(P + "\\Count", 4);

    TJvScheduledEvents loaded;
    loaded.SetAppStorage(&FStore);
    loaded.SetAppStoragePath(P);
    QStringList log;
    loaded.SetLogSink([&](const QString& line) { log << line; });
    // One broken group makes the result false, but the good ones are still loaded and close up, so
    // "three" moves from index 2 to 1. The single log line is for "broken"; the empty name is
    // passed over without one.
    EXPECT_FALSE(loaded.LoadEventStates(true));
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Event(1)->Name(), "three");
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("broken")) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains("At least one day of the week should be specified"));

    loaded.SaveEventStates();
    // Two loaded events plus the kept broken group make 3. The broken one is written after the
    // good ones, as Event 2, and the nameless Event 3 is gone.
    EXPECT_EQ(FStore.ReadInteger(P + "\\Count"), 3);
    EXPECT_EQ(FStore.ReadString(P + "\\Event 2\\Eventname"), "broken");
    EXPECT_EQ(FStore.ReadInteger(P + "\\Event 2\\RecurringType"), int(srkWeekly));
    EXPECT_FALSE(FStore.ValueStored(P + "\\Event 3\\Eventname"));
}

TEST_F(ScheduleStorageTest, LoadingClearsAndWithoutStorageNothingHappens)
{
    AddEvent("old");
    FEvents.SetAppStorage(nullptr);
    FEvents.SaveEventStates();
    EXPECT_FALSE(FStore.PathExists(P));
    FEvents.SetAppStorage(&FStore);
    // Loading from a path that does not exist counts as success and still clears the list, so
    // "old" is dropped.
    EXPECT_TRUE(FEvents.LoadEventStates(true));
    EXPECT_EQ(FEvents.Count(), 0);
}

}  // namespace
