// The event module's decisions: which actions a call runs, the error-once
// memory, the popup marks, and that no failure of one action stops another
// or leaves the call. Popups go to a recording presenter, event-log entries
// to a datagram socket standing for the system log, sounds to a stand-in
// player that writes down what it was asked to play.

#include "EventLog.h"
#include "RuleList.h"
#include "RulePersistence.h"
#include "support_DmEvent.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <thread>

namespace {

class DmEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().BaseName = QStringLiteral("CorventaX");
        ASSERT_TRUE(Sink.Bound());
        Trigger.AddToList();
        Reset.AddToList();
        Wave = Dir.Write(QStringLiteral("s.wav"), WaveBytes(50, 400));
    }
    void TearDown() override { RulePersistenceEnv().Service = false; }

    // Every action on, the trigger at rule 2 and the timer reset at rule 3.
    std::unique_ptr<TDmEvent> AllActions()
    {
        auto e = std::make_unique<TDmEvent>(R.Rule);
        e->SetUseEvtLog(true);
        e->SetEvtLogInfo(QStringLiteral("File %SFN"));
        e->SetUsePopup(true);
        e->SetPopupInfo(QStringLiteral("Event of %SFN"));
        e->SetUseSound(true);
        e->SetSoundInfo(Wave);
        e->SetUseRuleTrigger(true);
        e->SetRuleTriggerId(2);
        e->SetUseResetRuleScanTimer(true);
        e->SetResetRuleScanTimerId(3);
        return e;
    }
    struct TSeen {
        int Popups, Entries, Sounds, Triggers, Resets;
    };
    TSeen Seen()
    {
        return {int(Popups.Shown().size()), int(Entries.size()), int(Player.Plays().size()),
                R.Log.Count(QStringLiteral(" Trigger RuleId 2")),
                R.Log.Count(QStringLiteral("Reset Rule Scan Timer of RuleId 3"))};
    }
    void Collect() { Entries += Sink.Take(); }

    TTempDir Dir;
    TSyslogSink Sink{Dir.File(QStringLiteral("log.sock"))};
    TFakePresenter Popups;
    TStandInPlayer Player;
    TEventRule R{1};
    TEventRule Trigger{2};
    TEventRule Reset{3};
    QString Wave;
    QStringList Entries;
};

// Which actions run for a kind and outcome: success calls of 7 and 8 only
// clear the memory; error calls never start or reset another rule.
TEST_F(DmEventTest, CategoryAndOutcomeDecideTheActions)
{
    struct TRow {
        int Cat;
        bool Success;
        bool Shows;   // popup, event log, sound
        bool Others;  // trigger and reset
    } rows[] = {
        {1, true, true, true},   {1, false, true, false}, {2, false, true, false}, {2, true, true, true},
        {3, true, true, true},   {4, false, true, false}, {5, true, true, true},   {6, false, true, false},
        {7, true, false, false}, {7, false, true, false}, {8, true, false, false}, {8, false, true, false},
        {9, true, true, true},   {10, true, true, true},  {11, true, true, true},  {12, false, true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "category " << row.Cat << (row.Success ? " success" : " error"));
        auto e = AllActions();
        const TSeen before = Seen();
        Fire(*e, *R, row.Success, row.Cat, QStringLiteral("a.txt"), QStringLiteral("/src/sub/"), 7);
        const QStringList got = Sink.Take();
        Entries += got;
        const TSeen after = Seen();
        EXPECT_EQ(after.Popups - before.Popups, row.Shows ? 1 : 0);
        EXPECT_EQ(after.Entries - before.Entries, row.Shows ? 1 : 0);
        EXPECT_EQ(after.Sounds - before.Sounds, row.Shows ? 1 : 0);
        EXPECT_EQ(after.Triggers - before.Triggers, row.Others ? 1 : 0);
        EXPECT_EQ(after.Resets - before.Resets, row.Others ? 1 : 0);
        if (row.Shows) {
            ASSERT_EQ(got.size(), 1);
            // Priority user.err for an error, user.info for a success; id and category in the line.
            EXPECT_TRUE(got[0].startsWith(row.Success ? "<14>" : "<11>")) << got[0].toStdString();
            EXPECT_TRUE(got[0].contains(QStringLiteral(" CorventaX[")));
            EXPECT_TRUE(got[0].endsWith(QStringLiteral(": [EventID=7 Category=%1] File a.txt").arg(row.Cat)))
                << got[0].toStdString();
            const TRulePopup p = Popups.Shown().back();
            EXPECT_EQ(p.Title, QStringLiteral("Event of a.txt\n") + (row.Success ? "Success" : "Error"));
            EXPECT_EQ(p.Text, QStringLiteral("Directory: \n/src/sub/\nFilename: \na.txt"));
            EXPECT_EQ(p.GradientStart, row.Success ? 0x99CCFFu : 0xF10C1Du);
            EXPECT_EQ(p.GradientEnd, 0xFFFFFFu);
            EXPECT_EQ(p.Error, !row.Success);
        }
        R->MSNPopupClick();
    }
}

// The error actions of a file run once until a success call for it; the
// file is told apart by sub-path and name exactly, as the hand-over list does.
TEST_F(DmEventTest, ErrorOnceReportsEachFileOnceUntilItSucceeds)
{
    auto e = AllActions();
    e->SetUsePopup(false);
    e->SetUseErrorOnce(true);
    struct TStep {
        bool Success;
        const char* Name;
        const char* Sub;
        bool Reported;  // the error actions ran (sound and entry)
    } steps[] = {
        {false, "A.txt", "/src/", true},
        {false, "A.txt", "/src/", false},   // same file: nothing, not even the sound
        {false, "a.txt", "/src/", true},    // another file on this system
        {false, "A.txt", "/src/x/", true},  // same name elsewhere
        {true, "A.txt", "/src/", false},    // success clears the memory of that file only
        {false, "A.txt", "/src/", true},
        {false, "a.txt", "/src/", false},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(testing::Message() << s.Sub << s.Name << (s.Success ? " success" : " error"));
        const int sounds = int(Player.Plays().size());
        Fire(*e, *R, s.Success, 2, QString::fromUtf8(s.Name), QString::fromUtf8(s.Sub));
        const QStringList got = Sink.Take();
        if (s.Success) continue;
        EXPECT_EQ(got.size(), s.Reported ? 1 : 0);
        EXPECT_EQ(int(Player.Plays().size()) - sounds, s.Reported ? 1 : 0);
    }
    QStringList once = e->ErrorOnceList();
    once.sort();
    EXPECT_EQ(once, (QStringList{"/src/A.txt", "/src/a.txt", "/src/x/A.txt"}));
    // A listing without files empties the list; the next error is reported again.
    e->ClearErrorOnceList();
    EXPECT_TRUE(e->ErrorOnceList().isEmpty());
    Fire(*e, *R, false, 2, QStringLiteral("a.txt"), QStringLiteral("/src/"));
    EXPECT_EQ(Sink.Take().size(), 1);
}

// A source without files is reported once until a listing finds files.
TEST_F(DmEventTest, NoFileErrorIsReportedOnceUntilFilesAreFound)
{
    auto e = AllActions();
    e->SetUseErrorOnce(true);
    Fire(*e, *R, false, 8, QString(), QStringLiteral("/src/"));
    R->MSNPopupClick();
    Fire(*e, *R, false, 8, QString(), QStringLiteral("/other/"));
    EXPECT_EQ(Sink.Take().size(), 1);
    EXPECT_TRUE(e->ErrorOnceMem());
    e->ClearErrorOnceList();  // does not touch the category's memory
    Fire(*e, *R, false, 8, QString(), QStringLiteral("/src/"));
    EXPECT_EQ(Sink.Take().size(), 0);
    Fire(*e, *R, true, 8, QString(), QStringLiteral("/src/"));
    EXPECT_EQ(Sink.Take().size(), 0);  // the success call itself shows nothing
    EXPECT_FALSE(e->ErrorOnceMem());
    Fire(*e, *R, false, 8, QString(), QStringLiteral("/src/"));
    EXPECT_EQ(Sink.Take().size(), 1);
}

// Both rule threads call one module: a file failing on both at once is
// still reported exactly once.
TEST_F(DmEventTest, ErrorOnceHoldsWhenBothThreadsReportTheSameFiles)
{
    TDmEvent e(R.Rule);
    e.SetUseErrorOnce(true);
    e.SetUseEvtLog(true);
    constexpr int kFiles = 400;
    std::atomic<int> go{0};
    QStringList got;
    auto body = [&] {
        go.fetch_add(1);
        while (go.load() < 2) {
        }
        for (int i = 0; i < kFiles; ++i) Fire(e, *R, false, 2, QStringLiteral("f%1").arg(i));
    };
    std::atomic<int> finished{0};
    std::thread a([&] {
        body();
        finished.fetch_add(1);
    }),
        b([&] {
            body();
            finished.fetch_add(1);
        });
    while (finished.load() < 2) {
        got += Sink.Take();
        QThread::yieldCurrentThread();
    }
    a.join();
    b.join();
    got += Sink.Take();
    // Each report either reached the log or said it did not (a full queue drops).
    EXPECT_EQ(got.size() + R.Log.Count(QStringLiteral("Event Log entry not written")), kFiles);
    EXPECT_EQ(e.ErrorOnceList().size(), kFiles);
}

// While an error popup of the rule waits for its click, no further popup of
// the rule is shown, whatever the kind; a success popup gives way to the next.
TEST_F(DmEventTest, PendingErrorPopupHoldsBackLaterPopups)
{
    auto e = AllActions();
    TDmEvent other(R.Rule);
    other.SetUsePopup(true);
    Fire(*e, *R, true, 1);
    Fire(*e, *R, true, 1);
    EXPECT_EQ(Popups.Shown().size(), 2u);
    EXPECT_EQ(Popups.Closed(), 1);  // the first success popup was closed for the second
    Fire(*e, *R, false, 2);
    EXPECT_TRUE(R->MSNErrorPopup.load());
    Fire(*e, *R, false, 2);
    Fire(other, *R, true, 9);
    EXPECT_EQ(Popups.Shown().size(), 3u);
    EXPECT_EQ(Sink.Take().size(), 4);  // the entries of the held-back calls still go out
    R->MSNPopupClick();
    EXPECT_FALSE(R->MSNErrorPopup.load());
    EXPECT_FALSE(R->MSNPopupActive.load());
    Fire(other, *R, true, 9);
    EXPECT_EQ(Popups.Shown().size(), 4u);
    // An error popup that could not be shown is not left pending.
    R->MSNPopupClick();
    Popups.Answer = false;
    Fire(*e, *R, false, 2);
    EXPECT_FALSE(R->MSNErrorPopup.load());
    Popups.Answer = true;
    Fire(other, *R, true, 9);
    EXPECT_EQ(Popups.Shown().size(), 6u);
}

// The service shows no popup; everything else still runs.
TEST_F(DmEventTest, ServiceShowsNoPopupButRunsTheRest)
{
    RulePersistenceEnv().Service = true;
    auto e = AllActions();
    Fire(*e, *R, true, 1);
    EXPECT_EQ(Popups.Shown().size(), 0u);
    // One line says so, where the popup would have been shown.
    EXPECT_EQ(R.Log.Count(QStringLiteral(" Popup not shown: the service has no desktop")), 1);
    EXPECT_EQ(Sink.Take().size(), 1);
    EXPECT_EQ(Player.Plays().size(), 1);
    EXPECT_EQ(R.Log.Count(QStringLiteral(" Trigger RuleId 2")), 1);
}

// A popup that fails leaves the call as any other action's failure does:
// logged, and the actions after it still run; nothing leaves the call.
TEST_F(DmEventTest, AFailingPopupStopsNoOtherAction)
{
    auto e = AllActions();
    e->SetUseErrorOnce(true);
    Popups.Throw = true;
    EXPECT_NO_THROW(Fire(*e, *R, false, 2));
    EXPECT_EQ(Sink.Take().size(), 1);
    EXPECT_EQ(Player.Plays().size(), 1);
    EXPECT_TRUE(R.Log.Has(QStringLiteral("no desktop session")));
    EXPECT_FALSE(R->MSNErrorPopup.load());
}

// A popup asked for on a rule thread is shown on the main thread while the
// rule thread waits; the wait is bounded when the main thread is busy.
TEST_F(DmEventTest, PopupOfARuleThreadIsShownOnTheMainThread)
{
    auto e = AllActions();
    e->SetUseSound(false);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Fire(*e, *R, true, 1);
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(Popups.Shown().size(), 1u);
    R->MSNPopupClick();
    // The main thread does not run its queue: the rule thread goes on by itself.
    std::thread blocked([&] { Fire(*e, *R, false, 2); });
    blocked.join();
    EXPECT_TRUE(R.Log.Has(QStringLiteral(" Popup not shown within 5 s")));
    ASSERT_TRUE(WaitFor([&] { return Popups.Shown().size() == 2; }));
}

// A system log that stopped reading drops the entry: the call returns at
// once with a line instead of holding the rule thread.
TEST_F(DmEventTest, StuckSystemLogDropsTheEntry)
{
    TDmEvent e(R.Rule);
    e.SetUseEvtLog(true);
    e.SetEvtLogInfo(QString(2000, QLatin1Char('x')));
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Fill the daemon's queue (bounded, in case the socket never fills), then report.
        while (written.load() < 100000 &&
               WriteSyslog(QStringLiteral("fill"), 4, QString(2000, QLatin1Char('y'))))
            written.fetch_add(1);
        Fire(e, *R, false, 2);
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
    while (!done.load()) Sink.Take();  // frees a blocked writer so the test can end
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_LT(written.load(), 100000);
    bool logged = false;
    for (const TLogLine& l : R.Log.Lines())
        logged = logged || (l.Level == 1 && l.Text.contains("Event Log entry not written"));
    EXPECT_TRUE(logged);
}

// A long sound ends when the rule thread playing it is told to stop.
TEST_F(DmEventTest, SoundEndsWhenTheRuleThreadIsStopped)
{
    TStandInPlayer slow(QStringLiteral("exec sleep 600"));
    TDmEvent e(R.Rule);
    e.SetUseSound(true);
    e.SetSoundInfo(Dir.Write(QStringLiteral("long.wav"), WaveBytes(3600 * 1000)));
    std::atomic<bool> done{false};
    R->DestinationThread.Execute(
        [&] {
            Fire(e, *R, false, 2);
            done = true;
        },
        [] {}, [](const QString&, const QString&) {});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(slow.Marker()); }));
    R->DestinationThread.Terminate();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    R->DestinationThread.StopAndJoin();
}

// Copying one kind's actions to another leaves its own mail module.
TEST_F(DmEventTest, AssignCopiesTheSettingsButNotTheMailModule)
{
    auto e = AllActions();
    e->SetMailInfo(QStringLiteral("M"));
    e->SetUseMailEventAfterScan(true);
    TDmEvent copy(R.Rule);
    copy.Assign(*e);
    QString diff;
    EXPECT_TRUE(Published::Equal(&copy, e.get(), &diff)) << diff.toStdString();
    EXPECT_EQ(copy.DmSMTPevt(), nullptr);
}

}  // namespace
