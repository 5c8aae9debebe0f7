// The rule's check over the real precondition module: the exclude date by
// the module's clock, ping outcomes as the rule logs them, unreadable
// volumes, and the trigger file deleted after the cycle.
#include "DmPrecondition.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitPing.h"
#include "support_Precondition.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The entry is the number of seconds from 1970-01-01 to the start of the given day, as decimal
// text. It counts calendar days, so no time zone or clock change can shift it: 2018-01-01 is day
// 17532, and 17532 * 86400 gives "1514764800".
QString DayEntry(const QDate& day)
{
    // The cast makes the product 64-bit. Day 24856, in January 2038, already gives 2147558400,
    // more than a 32-bit int holds.
    return QString::number(qint64(QDate(1970, 1, 1).daysTo(day)) * 86400);
}

}  // namespace

// Besides the registration, this pins the baseline for the tests below: no condition is switched
// on here and the check passes, so a stop seen later comes from the condition that test enables.
TEST(PreconditionRule, ModuleIsRegisteredUnderItsClassName)
{
    TPreconditionRule t;
    // Fatal on purpose: the next lines dereference the module, so a null pointer has to end the
    // test here.
    ASSERT_NE(t.Module, nullptr);
    EXPECT_EQ(t.Module->objectName(), "DmPrecondition");
    EXPECT_TRUE(t.Rule->CheckPreCondition());
}

// An entry for tomorrow lets today's cycles run; at midnight the first
// check stops the rule and logs that once.
TEST(PreconditionRule, ExcludeDateAtMidnight)
{
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    QDate today(2018, 1, 1);
    // The lambda holds a reference to today, so moving the variable on changes the module's date
    // without setting the clock again.
    t.Module->Clock = [&] { return today; };
    EXPECT_EQ(DayEntry(today), "1514764800");
    TStringList dates;
    dates.Add(DayEntry(QDate(2018, 1, 2)));
    t.Module->SetExcludeDates(dates);
    t.Module->SetUseExcludeDates(true);
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    // Two checks with the same outcome leave one line, because the outcome is logged when it
    // changes, not per cycle.
    EXPECT_EQ(t.Log.Count("Current Date not in Exlude List, Continue"), 1);
    today = today.addDays(1);
    EXPECT_FALSE(t.Rule->CheckPreCondition());
    EXPECT_FALSE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Current Date in Exlude List, Exit"), 1);
    // January 3 is not in the list, so the rule runs again. The outcome has changed back, which is
    // why the "Continue" line now stands twice: once for January 1 and once for today.
    today = today.addDays(1);
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Current Date not in Exlude List, Continue"), 2);
}

// The padded list has two addresses and "Check Ping Result: OK" is expected twice, so both entries
// are pinged and the spaces around them do no harm.
TEST(PreconditionRule, ReplyOf12msPassesThePing)
{
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    // The stub takes the place of the network. A ping reports in two ways: the return value is the
    // reply time, here 12, and status carries the reason, 0 for OK. The expectation inside holds
    // the timeout the module passes when the test sets none.
    t.Module->Ping = [](const QString&, int timeoutMs, int& status, const TProcessStop*) {
        EXPECT_EQ(timeoutMs, 1000);
        status = 0;
        return 12;
    };
    t.Module->SetUseIncludePing(true);
    t.Module->SetIncludePing(" 127.0.0.1 ; ::1 ");
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Check Ping Result: OK"), 2);
    // The outcome line quotes the list exactly as it was set, spaces included, and not the trimmed
    // addresses.
    EXPECT_TRUE(t.Log.Has("Ping to address \" 127.0.0.1 ; ::1 \" Successful, Continue"));
}

// Neither socket kind allowed: both ping tests stop the rule with the reason;
// the "must not answer" test does not claim the hosts answered.
TEST(PreconditionRule, NotPermittedStopsBothPingTests)
{
    for (const bool failTest : {false, true}) {
        TPreconditionRule t;
        ASSERT_NE(t.Module, nullptr);
        auto refused = [](const QString&, int, int& status, const TProcessStop*) {
            status = kPingStatusNotPermitted;
            return kPingFailed;
        };
        // Both hooks have to refuse. If just one did, the other could still reach the real network
        // and decide the outcome.
        t.Module->Ping = refused;
        t.Module->PingRaw = refused;
        if (failTest)
            t.Module->SetUseIncludePingFail(true);
        else
            t.Module->SetUseIncludePing(true);
        EXPECT_FALSE(t.Rule->CheckPreCondition());
        EXPECT_TRUE(t.Log.Has(PingNotPermittedText())) << t.Log.All().join('\n').toStdString();
        // A refused ping is no proof that the host is down. The plain test can call it "Failed",
        // but the "must not answer" test needs its own wording, since a failed ping is what lets
        // that rule continue.
        EXPECT_TRUE(t.Log.Has(failTest ? "Ping to address \"127.0.0.1\" cannot be checked, Exit"
                                       : "Ping to address \"127.0.0.1\" Failed, Exit"));
        EXPECT_FALSE(t.Log.Has("Ping to address \"127.0.0.1\" Successful, Exit"));
        // Cycle after cycle the reason and the outcome stand once.
        EXPECT_FALSE(t.Rule->CheckPreCondition());
        EXPECT_FALSE(t.Rule->CheckPreCondition());
        EXPECT_EQ(t.Log.Count(PingNotPermittedText()), 1) << t.Log.All().join('\n').toStdString();
        EXPECT_EQ(t.Log.Count(failTest ? "Ping to address \"127.0.0.1\" cannot be checked, Exit"
                                        : "Ping to address \"127.0.0.1\" Failed, Exit"),
                  1);
    }
}

// A list of host names only has nothing to ping: every host counts as
// answering, so the "must not answer" test keeps the rule waiting.
TEST(PreconditionRule, HostNamesAreNotPinged)
{
    for (const bool failTest : {false, true}) {
        TPreconditionRule t;
        ASSERT_NE(t.Module, nullptr);
        int asked = 0;
        // The stub counts its calls and reports a time-out. Were a name pinged after all, asked
        // would rise and both expected outcomes would turn round.
        t.Module->Ping = [&](const QString&, int, int& status, const TProcessStop*) {
            ++asked;
            status = kPingStatusTimedOut;
            return kPingNoAnswer;
        };
        // The copy refers to the same counter, so a call through either hook is seen.
        t.Module->PingRaw = t.Module->Ping;
        const QString list = QStringLiteral("backup.invalid; fileserver");
        if (failTest) {
            t.Module->SetUseIncludePingFail(true);
            t.Module->SetIncludePingFail(list);
        } else {
            t.Module->SetUseIncludePing(true);
            t.Module->SetIncludePing(list);
        }
        // With names counting as answering, the plain test passes (true) and the "must not answer"
        // test stops the rule (false).
        EXPECT_EQ(t.Rule->CheckPreCondition(), !failTest);
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(t.Log.Has("Ping to address \"" + list + (failTest ? "\" Successful, Exit" : "\" Successful, Continue")))
            << t.Log.All().join('\n').toStdString();
    }
}

// A host name as the machine's address passes without a look-up; a machine
// that cannot list its addresses passes and says why, once.
TEST(PreconditionRule, OwnAddressNameAndUnlistableAddresses)
{
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    int listed = 0;
    // Listing fails on each call and the counter shows whether it was tried. It stays 0 for the
    // host name, so that entry passes before the addresses are asked for.
    t.Module->OwnAddresses = [&](QList<net::TAddress>&, QString& error) {
        ++listed;
        error = "Local addresses cannot be listed: no memory";
        return false;
    };
    t.Module->SetUseIncludeIP(true);
    t.Module->SetIncludeIP("nas.invalid");
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_EQ(listed, 0);
    EXPECT_TRUE(t.Log.Has("IP address \"nas.invalid\" Valid, Continue"));
    t.Module->SetIncludeIP("10.9.8.7");
    // Three cycles with the same failure let the rule run each time, yet leave one reason and one
    // outcome in the log.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Local addresses cannot be listed: no memory"), 1) << t.Log.All().join('\n').toStdString();
    EXPECT_EQ(t.Log.Count("IP address \"10.9.8.7\" Valid, Continue"), 1);
}

// A host that does not answer lets a rule with the "must not answer" test run.
TEST(PreconditionRule, HostDownLetsThePingFailTestContinue)
{
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    // A time-out counts as evidence that the host is down, unlike a refused ping, which stops the
    // same test.
    t.Module->Ping = [](const QString&, int, int& status, const TProcessStop*) {
        status = kPingStatusTimedOut;
        return kPingNoAnswer;
    };
    t.Module->SetUseIncludePingFail(true);
    t.Module->SetIncludePingFail("127.0.0.2");
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    EXPECT_TRUE(t.Log.Has("Check Ping Result: -1, IP_REQ_TIMED_OUT"));
    EXPECT_TRUE(t.Log.Has("Ping to address \"127.0.0.2\" Failed, Continue"));
}

TEST(PreconditionRule, UnreadableVolumeStopsTheRuleWithTheReason)
{
    TPreconditionRule t;
    ASSERT_NE(t.Module, nullptr);
    TTempDir dir;
    // This is only a path inside the temporary directory. Nothing creates it yet, so there is no
    // volume to measure.
    const QString gone = dir.File("gone");
    t.Module->SetUseUsedDiskSpace(true);
    t.Module->SetUsedDiskSpaceDir(gone);
    EXPECT_FALSE(t.Rule->CheckPreCondition());
    EXPECT_FALSE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Used disk space of \"" + gone + "\" cannot be measured"), 1);
    // A volume that cannot be measured is reported as 100% used and fails the condition, so the
    // rule does not run on an unknown value.
    EXPECT_EQ(t.Log.Count("Check Used Disk Space of \"" + gone + "\" 100% Failed, Exit"), 1);
    // Back, then gone again: the reason is told again.
    QDir().mkpath(gone);
    // This limit stays in force to the end, so the last failure comes from the removed directory
    // and not from a changed limit. The successful check in between is what makes the reason due
    // for logging again.
    t.Module->SetUsedDiskSpaceStart(-1);
    EXPECT_TRUE(t.Rule->CheckPreCondition());
    QDir(gone).removeRecursively();
    EXPECT_FALSE(t.Rule->CheckPreCondition());
    EXPECT_EQ(t.Log.Count("Used disk space of \"" + gone + "\" cannot be measured"), 2);
}

namespace {

// Sets up a trigger file and a rule that waits for it and deletes it afterwards. The tests depend
// on the order of two calls: CheckPreCondition notes the file it saw, and RemoveFileExistsTrigger
// deletes that file only if it is still the same.
struct PreconditionTrigger : ::testing::Test {
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use
        // T.Module without checking it.
        ASSERT_NE(T.Module, nullptr);
        Flag = Dir.Write("ready.flag", "batch 1");
        T.Module->SetUseFileExists(true);
        T.Module->SetFileExists(Flag);
        T.Module->SetFileExistsDelAfterTransfer(true);
    }
    // Declared before the rule and so destroyed after it: the directory object outlives the rule
    // that points into it.
    TTempDir Dir;
    TPreconditionRule T;
    QString Flag;
};

}  // namespace

TEST_F(PreconditionTrigger, TheFileTheCheckSawIsDeleted)
{
    ASSERT_TRUE(T.Rule->CheckPreCondition());
    T.Rule->RemoveFileExistsTrigger(*T.Module);
    EXPECT_FALSE(QFile::exists(Flag));
    // Hidden entries are listed too, so a file merely renamed or set aside would show up here.
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A trigger written again while the cycle ran is the next cycle's: kept.
TEST_F(PreconditionTrigger, ATriggerWrittenDuringTheCycleIsKept)
{
    // Each case leaves a different trace: a new file of 21 bytes instead of 7, the same file grown
    // from 7 to 13 bytes, and the same content with only a later modification time. Comparing one
    // property alone would not be enough for all three.
    const struct {
        const char* How;
        std::function<void(const QString&)> Rewrite;
    } cases[] = {
        {"replaced by a new file",
         [](const QString& f) {
             QFile::remove(f);
             QFile n(f);
             // Inside a lambda a failed ASSERT leaves only the lambda. The loop goes on, and the
             // failure is still recorded.
             ASSERT_TRUE(n.open(QIODevice::WriteOnly));
             n.write("batch 2, written anew");
         }},
        {"written over in place",
         [](const QString& f) {
             QFile n(f);
             ASSERT_TRUE(n.open(QIODevice::Append));
             n.write(" and 2");
         }},
        {"touched",
         [](const QString& f) {
             struct stat st;
             ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
             // The access time is kept and the modification time moves by 5 whole seconds, enough
             // to show on file systems with coarse time stamps.
             const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        // Each round starts from the original content and an empty log. Otherwise the "written
        // again" line of the previous round would satisfy this one.
        Dir.Write("ready.flag", "batch 1");
        T.Log.Clear();
        ASSERT_TRUE(T.Rule->CheckPreCondition()) << c.How;
        c.Rewrite(Flag);
        T.Rule->RemoveFileExistsTrigger(*T.Module);
        EXPECT_TRUE(QFile::exists(Flag)) << c.How;
        EXPECT_TRUE(T.Log.Has("Check File Exists \"" + Flag + "\" was written again during the cycle, not deleted"))
            << c.How;
        EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"ready.flag"})
            << c.How;
    }
}

// Only a cycle whose check saw the file deletes it.
TEST_F(PreconditionTrigger, NothingSeenNothingDeleted)
{
    // No check has run yet, so there is no noted file to delete, although the trigger exists and
    // deletion is switched on.
    T.Rule->RemoveFileExistsTrigger(*T.Module);
    EXPECT_TRUE(QFile::exists(Flag));
    ASSERT_TRUE(T.Rule->CheckPreCondition());
    T.Rule->RemoveFileExistsTrigger(*T.Module);
    EXPECT_FALSE(QFile::exists(Flag));
    Dir.Write("ready.flag", "batch 2");
    // The deletion above used up what the check had noted. The new file has the same path, but no
    // check has seen it, so it waits for the next cycle.
    T.Rule->RemoveFileExistsTrigger(*T.Module);
    EXPECT_TRUE(QFile::exists(Flag));
}
