// The precondition module's own tests: space windows, own addresses and
// ping lists, over stand-ins for the volume, the interfaces and the ping.
#include "DmPrecondition.h"
#include "NetError.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitPing.h"
#include "support_Precondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

// Stands in for the ping: answers by host, records what it was asked.
struct TFakePing {
    // Hosts in the order they were asked, kept apart by socket kind so a test can tell whether the
    // raw fallback was used.
    QStringList Asked, AskedRaw;
    // By default each host answers, with result 3 and status 0.
    std::function<int(const QString&, int&)> Answer = [](const QString&, int& status) {
        status = 0;
        return 3;
    };
    // By default the raw ping is refused, so a test that wants the fallback to work has to replace
    // this.
    std::function<int(const QString&, int&)> AnswerRaw = [](const QString&, int& status) {
        status = kPingStatusNotPermitted;
        return kPingFailed;
    };
    // The installed functions hold a pointer to this object, so it must outlive the module's
    // pings. They look up Answer and AnswerRaw at each call, so these may be replaced before or
    // after Install.
    void Install(TDmPrecondition& m)
    {
        m.Ping = [this](const QString& host, int, int& status, const TProcessStop*) {
            Asked.append(host);
            return Answer(host, status);
        };
        m.PingRaw = [this](const QString& host, int, int& status, const TProcessStop*) {
            AskedRaw.append(host);
            return AnswerRaw(host, status);
        };
    }
};

}  // namespace

TEST(DmPrecondition, SettingsInTheirStoredOrderWithTheirDefaults)
{
    TDmPrecondition m;
    QStringList names;
    // The names are compared as one joined string, so a setting that is added, missing or moved
    // fails the test just as a renamed one does.
    for (const TPropInfo& p : Published::Properties(&m)) names.append(p.Name);
    EXPECT_EQ(names.join(','),
              "UseRuleIdNotRunning,RuleIdNotRunning,UseExcludeDates,ExcludeDates,UseIncludeIP,IncludeIP,"
              "UseIncludePing,IncludePing,UseIncludePingFail,IncludePingFail,UseFreeDiskSpace,FreeDiskSpaceDir,"
              "FreeDiskSpaceStart,FreeDiskSpaceStop,UseUsedDiskSpace,UsedDiskSpaceDir,UsedDiskSpaceStart,"
              "UsedDiskSpaceStop,UseFileExists,FileExists,FileExistsDelAfterSuccess,FileExistsDelAfterTransfer,"
              "UseFileNotExists,FileNotExists");
    EXPECT_EQ(m.IncludeIP(), "127.0.0.1");
    EXPECT_EQ(m.IncludePing(), "127.0.0.1");
    EXPECT_EQ(m.IncludePingFail(), "127.0.0.1");
    // The list is the module's own: assigning copies.
    TStringList dates;
    dates.Add("1514764800");
    m.SetExcludeDates(dates);
    dates.Clear();
    EXPECT_EQ(m.ExcludeDates(), QStringList{"1514764800"});
    // Assign has to carry the date list across to another module as well.
    TDmPrecondition copy;
    copy.Assign(m);
    EXPECT_EQ(copy.ExcludeDates(), QStringList{"1514764800"});
}

// The window opens above start and closes at or below stop.
TEST(DmPrecondition, SpaceWindows)
{
    // Each row is a sequence of readings on one module. With 20/10, 15 does not open the window,
    // 25 does, 15 keeps it open because it is above 10, 10 closes it, and the last 15 fails
    // because reopening takes more than 20. With equal limits, as in 50/50, there is no band
    // between them: 51 passes and 50 does not.
    const struct {
        qint64 Start, Stop;
        std::vector<int> Readings;
        std::vector<bool> Passes;
    } cases[] = {
        {20, 10, {15, 25, 15, 10, 15}, {false, true, true, false, false}},
        {30, 10, {25, 31, 15, 10, 25, 31}, {false, true, true, false, false, true}},
        {0, 0, {0, 1, 0}, {false, true, false}},
        {50, 50, {50, 51, 50}, {false, true, false}},
    };
    // Free and used space follow the same window rule, so one table serves both.
    for (const bool used : {false, true}) {
        for (const auto& c : cases) {
            // One module lives through all readings of a row, because the open or closed state is
            // kept in it between checks.
            TDmPrecondition m;
            size_t at = 0;
            // Captures at by reference, so the loop below moves the measured value on.
            auto reading = [&](const QString&) { return c.Readings[at]; };
            if (used) {
                m.UsedPercentOf = reading;
                m.SetUsedDiskSpaceStart(c.Start);
                m.SetUsedDiskSpaceStop(c.Stop);
            } else {
                m.FreePercentOf = reading;
                m.SetFreeDiskSpaceStart(c.Start);
                m.SetFreeDiskSpaceStop(c.Stop);
            }
            for (; at < c.Readings.size(); ++at) {
                // Starts at a value no reading has, so the comparison below shows that the check
                // really wrote the percentage.
                qint64 percent = -5;
                QString error;
                const bool pass = used ? m.CheckUsedDiskSpace(percent, error) : m.CheckFreeDiskSpace(percent, error);
                EXPECT_EQ(pass, c.Passes[at]) << (used ? "used " : "free ") << c.Start << "/" << c.Stop
                                              << " reading " << at;
                EXPECT_EQ(percent, c.Readings[at]);
                EXPECT_TRUE(error.isEmpty());
            }
        }
    }
}

// A volume that cannot be read fails the test and says so; the window keeps its state.
TEST(DmPrecondition, UnreadableVolumeFailsWithoutMovingTheWindow)
{
    TDmPrecondition m;
    // One reading per check: 25 opens the window, -1 stands for an unreadable volume, and 15 can
    // pass only if the window is still open, since it is below the start of 20.
    std::vector<int> readings = {25, -1, 15};
    size_t at = 0;
    m.FreePercentOf = [&](const QString&) { return readings[at++]; };
    m.UsedPercentOf = [](const QString&) { return -1; };
    m.SetFreeDiskSpaceStart(20);
    m.SetFreeDiskSpaceStop(10);
    m.SetFreeDiskSpaceDir("/gone");
    m.SetUsedDiskSpaceDir("/gone");
    qint64 percent = 0;
    QString error;
    EXPECT_TRUE(m.CheckFreeDiskSpace(percent, error));
    EXPECT_FALSE(m.CheckFreeDiskSpace(percent, error));
    EXPECT_EQ(error, "Free disk space of \"/gone\" cannot be measured");
    // A failed measurement reports the value least in favour of free space: 0 percent free here,
    // 100 percent used further down.
    EXPECT_EQ(percent, 0);
    EXPECT_TRUE(m.FreeDiskSpaceMemory);
    error.clear();
    EXPECT_TRUE(m.CheckFreeDiskSpace(percent, error));  // 15: still open
    // Used space of an unreadable volume never passes, even with a window at 0.
    m.SetUsedDiskSpaceStart(0);
    // Opened by hand, so the failure below comes from the unreadable volume and not from a closed
    // window.
    m.UsedDiskSpaceMemory = true;
    EXPECT_FALSE(m.CheckUsedDiskSpace(percent, error));
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(error, "Used disk space of \"/gone\" cannot be measured");
    EXPECT_TRUE(m.UsedDiskSpaceMemory);

    // The real measurement: a folder here is readable, a missing one is not.
    TDmPrecondition real;
    TTempDir dir;
    real.SetFreeDiskSpaceDir(dir.Path());
    error.clear();
    percent = -1;
    // The result is ignored because it depends on how full the disk is; only the error and the
    // range of the percentage can be relied on.
    real.CheckFreeDiskSpace(percent, error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    // Neither the folder nor its parent exists, so the measurement has to fail with a reason.
    real.SetUsedDiskSpaceDir(dir.File("missing/below"));
    EXPECT_FALSE(real.CheckUsedDiskSpace(percent, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DmPrecondition, EditorResetClosesTheWindows)
{
    TDmPrecondition m;
    // Everything is set to a non-default value first, so the checks below can tell what was reset.
    // The ping text is no part of the space windows and has to survive.
    m.FreeDiskSpaceMemory = m.UsedDiskSpaceMemory = true;
    m.FreeDiskSpaceMem = "free";
    m.UsedDiskSpaceMem = "used";
    m.IncludePingMem = "ping";
    m.ResetSpaceWindows();
    EXPECT_FALSE(m.FreeDiskSpaceMemory);
    EXPECT_FALSE(m.UsedDiskSpaceMemory);
    EXPECT_TRUE(m.FreeDiskSpaceMem.isEmpty());
    EXPECT_TRUE(m.UsedDiskSpaceMem.isEmpty());
    EXPECT_EQ(m.IncludePingMem, "ping");
}

namespace {

QList<net::TAddress> Addresses(std::initializer_list<const char*> texts)
{
    QList<net::TAddress> out;
    // Takes the first address of each result, so each text must resolve to at least one.
    for (const char* t : texts) out.append(net::Resolve(t, 0, true, net::TDeadline::After(5000)).front());
    return out;
}

}  // namespace

// Addresses compare as addresses (IPv4 and IPv6), not as text; a name is the
// machine's when one of its addresses is.
TEST(DmPrecondition, OwnAddress)
{
    // The scoped address is there to show that the part after '%' counts: fe80::1%1 matches and
    // fe80::1%2 does not.
    const QList<net::TAddress> own = Addresses({"10.1.2.3", "2001:db8::5", "fe80::1%1"});
    const struct {
        const char* Setting;
        bool Passes;
    } cases[] = {
        {"10.1.2.3", true},
        {"  10.1.2.3\t", true},
        {"10.1.2.4", false},
        {"010.1.2.3", false},
        {"2001:db8::5", true},
        {"2001:DB8:0:0:0:0:0:5", true},
        {"2001:db8::6", false},
        {"::ffff:10.1.2.3", true},
        {"127.0.0.1", true},
        // A host name is not looked up: it passes as it stands.
        {"localhost", true},
        {"elsewhere.invalid", true},
        {"host.example\t", true},
        {"fe80::1%1", true},
        {"fe80::1%2", false},
        {"10.1.2.3;2001:db8::5", false},
        {"", true},
    };
    for (const auto& c : cases) {
        TDmPrecondition m;
        // Replaces the machine's real list, so the outcomes do not depend on where the test runs.
        m.OwnAddresses = [&](QList<net::TAddress>& a, QString&) {
            a = own;
            return true;
        };
        m.SetIncludeIP(c.Setting);
        QString error;
        EXPECT_EQ(m.CheckIncludeIP(error), c.Passes) << c.Setting;
        EXPECT_TRUE(error.isEmpty()) << c.Setting << ": " << error.toStdString();
    }
}

TEST(DmPrecondition, OwnAddressThatCannotBeTold)
{
    TDmPrecondition m;
    // Returning false with a reason is how the listing reports failure.
    m.OwnAddresses = [](QList<net::TAddress>&, QString& error) {
        error = "Local addresses cannot be listed: no memory";
        return false;
    };
    // The machine cannot tell its addresses: the test passes with the reason.
    QString error;
    EXPECT_TRUE(m.CheckIncludeIP(error));
    EXPECT_EQ(error, "Local addresses cannot be listed: no memory");
    // The trailing newline must not turn the address into a host name: a name would pass without
    // an error, while here the listing's error has to appear.
    m.SetIncludeIP(QStringLiteral("10.0.0.1\n"));
    error.clear();
    EXPECT_TRUE(m.CheckIncludeIP(error));
    EXPECT_FALSE(error.isEmpty());
    // A host name needs no list at all.
    m.SetIncludeIP(QStringLiteral("fileserver"));
    error.clear();
    EXPECT_TRUE(m.CheckIncludeIP(error));
    EXPECT_TRUE(error.isEmpty());

    // The machine's own list holds its loopback addresses.
    QList<net::TAddress> real;
    ASSERT_TRUE(ListOwnAddresses(real, error));
    // Only loopback is looked for, because the other addresses differ from machine to machine.
    bool loopback = false;
    for (const net::TAddress& a : real) loopback = loopback || a.IsLoopback();
    EXPECT_TRUE(loopback);
}

// Items are trimmed and blank ones dropped; host names are not pinged and
// count as answering; the first address that does not answer ends the list.
TEST(DmPrecondition, PingLists)
{
    const struct {
        const char* List;
        const char* Down;  // the host that does not answer
        bool Passes;
        const char* Asked;
    } cases[] = {
        {"", "", true, ""},
        {" ; ;", "", true, ""},
        {" 127.0.0.1 ;; ::1 ", "", true, "127.0.0.1,::1"},
        {"localhost;127.0.0.1", "", true, "127.0.0.1"},
        {"127.0.0.1;127.0.0.2;127.0.0.3", "127.0.0.2", false, "127.0.0.1,127.0.0.2"},
        {"nowhere.invalid; 127.0.0.1", "nowhere.invalid", true, "127.0.0.1"},
        {"nowhere.invalid;backup", "", true, ""},
        {"bad\x01host;127.0.0.2", "127.0.0.2", false, "127.0.0.2"},
    };
    // Both checks return true when no pinged address stays silent, so the expected values are the
    // same for either list. For the "must not answer" list, true therefore means that the
    // condition is not met, and it is up to the caller to read it that way.
    for (const bool failList : {false, true}) {
        for (const auto& c : cases) {
            TDmPrecondition m;
            TFakePing fake;
            fake.Answer = [&](const QString& host, int& status) {
                if (host == QLatin1String(c.Down)) {
                    status = kPingStatusTimedOut;
                    return kPingNoAnswer;
                }
                status = 0;
                return 2;
            };
            fake.Install(m);
            QString error;
            bool passes;
            if (failList) {
                m.SetIncludePingFail(c.List);
                passes = m.CheckIncludePingFail(error);
            } else {
                m.SetIncludePing(c.List);
                passes = m.CheckIncludePing(error);
            }
            EXPECT_EQ(passes, c.Passes) << c.List;
            EXPECT_EQ(fake.Asked.join(','), QString::fromLatin1(c.Asked)) << c.List;
            EXPECT_TRUE(error.isEmpty()) << c.List;
            // The raw ping is a fallback for a failed datagram ping; a host that merely does not
            // answer must not trigger it.
            EXPECT_TRUE(fake.AskedRaw.isEmpty());
        }
    }
}

TEST(DmPrecondition, PingOutcomesAndTheirLines)
{
    // Result -1 means that no answer came, and it settles the verdict at once. Result -2 means
    // that the ping itself failed, and the raw ping then decides: 1 gives Answered, -1 gives
    // NoAnswer, and a second -2 gives CannotPing. An outcome is either logged or handed back as an
    // error, never both.
    const struct {
        const char* What;
        int Result, Status;       // of the datagram ping
        int RawResult, RawStatus;  // of the raw one, when asked
        TPingVerdict Verdict;
        const char* Line;   // logged (empty: none)
        const char* Error;  // handed back (empty: none)
    } cases[] = {
        {"reply", 12, 0, 0, 0, TPingVerdict::Answered, "Check Ping Result: OK", ""},
        {"time-out", -1, 11010, 0, 0, TPingVerdict::NoAnswer, "Check Ping Result: -1, IP_REQ_TIMED_OUT", ""},
        {"unknown host", -1, 11001, 0, 0, TPingVerdict::NoAnswer, "Check Ping Result: -1, WSAHOST_NOT_FOUND", ""},
        {"unreachable", -1, 0x20000000 + 11003, 0, 0, TPingVerdict::NoAnswer,
         "Check Ping Result: -1, IP_DEST_HOST_UNREACHABLE", ""},
        {"datagram refused, raw answers", -2, kPingStatusNotPermitted, 1, 0, TPingVerdict::Answered,
         "Check Ping using Raw Socket Result: True", ""},
        {"datagram refused, raw times out", -2, kPingStatusNotPermitted, -1, 11010, TPingVerdict::NoAnswer,
         "Check Ping using Raw Socket Result: False", ""},
        {"both refused", -2, kPingStatusNotPermitted, -2, kPingStatusNotPermitted, TPingVerdict::CannotPing, "",
         "pinging is not permitted"},
        {"raw fails otherwise", -2, kPingStatusGeneralError, -2, 11050, TPingVerdict::CannotPing, "",
         "Ping failed: IP_GENERAL_FAILURE"},
    };
    for (const auto& c : cases) {
        TDmPrecondition m;
        TLines lines;
        // These lines are expected at log level 2, whatever the outcome.
        m.OnLog = [&](int level, const QString& text) {
            EXPECT_EQ(level, 2) << c.What;
            lines.Add(text);
        };
        TFakePing fake;
        fake.Answer = [&](const QString&, int& status) {
            status = c.Status;
            return c.Result;
        };
        fake.AnswerRaw = [&](const QString&, int& status) {
            status = c.RawStatus;
            return c.RawResult;
        };
        fake.Install(m);
        QString error;
        EXPECT_EQ(int(m.CheckPing("127.0.0.1", error)), int(c.Verdict)) << c.What;
        if (*c.Line) {
            // Compares the whole log, so a second line would fail as well.
            EXPECT_EQ(lines.All(), QStringList{c.Line}) << c.What;
        } else {
            EXPECT_TRUE(lines.All().isEmpty()) << c.What;
        }
        if (*c.Error) {
            // Only the beginning is compared, because the text may go on with further advice.
            EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.Error))) << c.What << ": " << error.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << c.What << ": " << error.toStdString();
        }
        // The raw ping is asked exactly once after a -2, even where the status is not the "not
        // permitted" one, and not at all otherwise.
        EXPECT_EQ(fake.AskedRaw.size(), c.Result == -2 ? 1 : 0) << c.What;
    }
    EXPECT_TRUE(PingNotPermittedText().contains("net.ipv4.ping_group_range"));
    EXPECT_TRUE(PingNotPermittedText().contains("CAP_NET_RAW"));
}

// "Cannot ping" is not "host down": both lists fail with the reason.
TEST(DmPrecondition, CannotPingFailsBothLists)
{
    // Each list holds one address that gets pinged, alone or beside an item with a control
    // character. That item must neither hide the failure nor carry its character into the error
    // text.
    for (const QString& list : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1;") + QChar(0) + "x",
                                QStringLiteral("bad\x01host;::1")}) {
        TDmPrecondition m;
        TFakePing fake;
        fake.Answer = [](const QString&, int& status) {
            status = kPingStatusNotPermitted;
            return kPingFailed;
        };
        // The raw ping keeps its default refusal, so neither socket kind can ping.
        fake.Install(m);
        m.SetIncludePing(list);
        m.SetIncludePingFail(list);
        QString error, errorFail;
        EXPECT_FALSE(m.CheckIncludePing(error));
        EXPECT_FALSE(m.CheckIncludePingFail(errorFail));
        EXPECT_FALSE(error.isEmpty()) << list.toStdString();
        // Both lists give the same reason, so the text does not depend on which setting was
        // checked.
        EXPECT_EQ(error, errorFail);
        EXPECT_FALSE(error.contains(QChar(0)));
        EXPECT_FALSE(error.contains(QChar(1)));
    }
}

// The rule's stop ends the wait of a ping and the rest of the list.
TEST(DmPrecondition, StopOfTheSourceThreadEndsTheList)
{
    // A complete rule is needed here, because the stop object handed to the ping has to follow the
    // rule's own source thread.
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    TFakePing fake;
    std::mutex lock;
    std::condition_variable cv;
    bool waiting = false;
    // Set directly instead of through Install, since this ping has to see the stop object; fake
    // only records the hosts.
    t.Module->Ping = [&](const QString& host, int, int& status, const TProcessStop* stop) {
        fake.Asked.append(host);
        {
            std::lock_guard g(lock);
            waiting = true;
        }
        cv.notify_all();
        // Waits as a ping does: until the stop or a deadline.
        const bool stopped = WaitFor([&] { return stop && stop->Stopped(); }, std::chrono::seconds(60));
        status = stopped ? kPingStatusInterrupted : kPingStatusTimedOut;
        return kPingNoAnswer;
    };
    t.Module->SetIncludePing("127.0.0.1;127.0.0.2");
    // Waits until the ping is under way, so the stop arrives during the wait and not before the
    // list is started. The flag covers a notification sent before this thread begins to wait.
    std::thread stopper([&] {
        std::unique_lock g(lock);
        cv.wait(g, [&] { return waiting; });
        g.unlock();
        t.Rule->SourceThread.Terminate();
    });
    QString error;
    EXPECT_FALSE(t.Module->CheckIncludePing(error));
    // Joined before the rule and the locals that the thread refers to go out of scope.
    stopper.join();
    EXPECT_EQ(error, "Ping stopped");
    // The second address was never asked: the stop ended the list and not just the current ping.
    EXPECT_EQ(fake.Asked, QStringList{"127.0.0.1"});
}
