// Parts of the engine host that need no child process: the state-folder
// checks, the instance lock, the rule status codes and the sort order.

#include "HostEscapes.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvPaths.h"
#include "RtlTypes.h"
#include "RuleObject.h"
#include "ServiceAppLock.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The umask may take bits from a new folder, 0777 becoming 0755 under 022, so the mode is set
// again by chmod.
QString Folder(const TTempDir& t, const QString& name, mode_t mode)
{
    const QString f = t.File(name);
    QDir().mkpath(f);
    ::chmod(QFile::encodeName(f).constData(), mode);
    return f;
}

}  // namespace

TEST(ServiceDataFolder, OnlyAPrivateFolderOfTheServiceUserIsUsed)
{
    TTempDir t;
    // The target has an acceptable mode itself, so the row with the link can fail only for being a
    // link.
    const QString target = Folder(t, "target", 0700);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(t.File("link")).constData()),
              0);
    struct TCase {
        QString Folder;
        bool Ok;
        const char* Reason;
    };
    // Building the table creates the folders, except "made/below", which is merely named: the
    // check has to make it. Group read (0750) passes, while group write (0770) is refused.
    const TCase cases[] = {
        {Folder(t, "private", 0700), true, ""},
        {Folder(t, "groupread", 0750), true, ""},
        {t.File("made/below"), true, ""},  // made with mode 0700
        {Folder(t, "world", 0777), false, "can be written by other users"},
        {Folder(t, "group", 0770), false, "can be written by other users"},
        {t.File("link"), false, "symbolic link"},
        {t.Write("file", "x"), false, "is not a folder"},
        {"relative", false, "not an absolute path"},
    };
    for (const TCase& c : cases) {
        QString error;
        EXPECT_EQ(CheckServiceDataFolder(c.Folder, error), c.Ok) << c.Folder.toStdString();
        EXPECT_TRUE(error.contains(c.Reason)) << error.toStdString();
    }
    // Looks at the folder the loop's third row had the check create; the mask removes the file
    // type bits from st_mode.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(t.File("made/below")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ServiceDataFolder, AnotherUsersFolderIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TTempDir t;
    const QString f = Folder(t, "theirs", 0700);
    // The mode stays 0700, so the owner is the one thing left to object to. Giving a folder away
    // takes root, hence the skip above.
    ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
    QString error;
    EXPECT_FALSE(CheckServiceDataFolder(f, error));
    EXPECT_TRUE(error.contains("belongs to user id 65534")) << error.toStdString();
}

TEST(ServiceDataFolder, StateDirectoryWinsElseVarLib)
{
    // The variable belongs to the whole test process, so its value is put back at the end; one
    // that was unset simply stays unset.
    const QByteArray saved = qgetenv("STATE_DIRECTORY");
    // With a colon-separated list the first entry is taken.
    qputenv("STATE_DIRECTORY", "/run/state/one:/run/state/two");
    EXPECT_EQ(ServiceDataFolderCandidate("CorventaX"), "/run/state/one");
    qunsetenv("STATE_DIRECTORY");
    EXPECT_EQ(ServiceDataFolderCandidate("CorventaX"), "/var/lib/CorventaX");
    if (!saved.isEmpty()) qputenv("STATE_DIRECTORY", saved);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    TTempDir t;
    const QString file = t.File("x.lock");
    TInstanceLock first, second;
    QString error;
    ASSERT_TRUE(first.Acquire(file, error)) << error.toStdString();
    // Starts as the opposite of the expected answer, so the check below proves that Acquire()
    // wrote it. The flag tells a lock held by another from other failures.
    bool held = false;
    EXPECT_FALSE(second.Acquire(file, error, &held));
    EXPECT_TRUE(held);
    first.Release();
    EXPECT_TRUE(second.Acquire(file, error));
}

TEST(InstanceLock, PlantedLinkIsNotFollowed)
{
    TTempDir t;
    // The content is compared at the end: opening the lock through the link must neither empty the
    // file nor write to it.
    const QString victim = t.Write("victim", "keep");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(t.File("x.lock")).constData()), 0);
    TInstanceLock lock;
    QString error;
    // Starts true so that Acquire() has to clear it: a refused link is an error, not a lock in
    // use.
    bool held = true;
    EXPECT_FALSE(lock.Acquire(t.File("x.lock"), error, &held));
    EXPECT_FALSE(held);
    EXPECT_EQ(ReadAll(victim), "keep");
}

TEST(RuleStatus, CodesFollowStateAndFunction)
{
    struct TCase {
        bool Active, Hold, Error, Scanning;
        int Function;
        int Code;
    };
    // Inactive rules give 4, 11 or 9 for functions 0, 1 and 2, and the last row shows hold and
    // error not changing that. Active rules that scan give 3, 10 or 8. For an active rule with
    // function 1, hold gives 6 even together with an error, an error while scanning gives 7, and
    // no scanning gives 1.
    const TCase cases[] = {
        {false, false, false, true, 0, 4}, {false, false, false, true, 1, 11},
        {false, false, false, true, 2, 9}, {true, false, false, true, 0, 3},
        {true, false, false, true, 1, 10}, {true, false, false, true, 2, 8},
        {true, true, false, true, 1, 6},   {true, false, false, false, 1, 1},
        {true, false, true, true, 1, 7},   {true, true, true, false, 1, 6},
        {false, true, true, false, 2, 9},
    };
    for (const TCase& c : cases) {
        // A new rule for each row, so no status or error carries over from the row before.
        TDmRule rule(1);
        rule.DmRuleOptions->SetActive(c.Active);
        rule.DmRuleOptions->SetHoldState(c.Hold);
        rule.DmRuleOptions->SetDestRuleFunction(c.Function);
        rule.RuleError.store(c.Error);
        EXPECT_EQ(TDmMainUnitSrv::RuleStatusCode(rule, c.Scanning), c.Code)
            << c.Active << c.Hold << c.Error << c.Scanning << c.Function;
    }
    // An unknown function keeps the code the rule had.
    TDmRule rule(2);
    rule.DmRuleOptions->SetActive(true);
    rule.DmRuleOptions->SetDestRuleFunction(5);
    // Seeded with 10 because function 5 has no code of its own; getting 10 back shows the earlier
    // status was read.
    rule.RuleStatus.store(10);
    EXPECT_EQ(TDmMainUnitSrv::RuleStatusCode(rule, true), 10);
}

TEST(RuleSort, DisplayNamesCompareWithoutRegardToAsciiCase)
{
    TDmRule a(1), b(2);
    a.DmRuleOptions->SetDisplayName("Alpha");
    b.DmRuleOptions->SetDisplayName("beta");
    // Only the sign counts for unequal names; the exact value is left open.
    EXPECT_LT(TDmMainUnitSrv::CompareRuleDisplayNames(&a, &b), 0);
    EXPECT_GT(TDmMainUnitSrv::CompareRuleDisplayNames(&b, &a), 0);
    b.DmRuleOptions->SetDisplayName("ALPHA");
    EXPECT_EQ(TDmMainUnitSrv::CompareRuleDisplayNames(&a, &b), 0);
    // A missing rule compares as equal instead of being dereferenced.
    EXPECT_EQ(TDmMainUnitSrv::CompareRuleDisplayNames(&a, nullptr), 0);
}

// What escapes an event handler is logged with the handler's class, the
// message and the exception's own class name, also for the run-time
// library's exceptions and for a throw of no exception class at all.
TEST(EscapedException, LineNamesHandlerMessageAndExceptionClass)
{
    QTimer timer;
    struct TCase {
        // Held as a function so that the throw happens inside the try block below, not while the
        // table is built.
        std::function<void()> Throw;
        // Supplies the class name at the start of the line; a null receiver is written as
        // "(none)".
        const QObject* Receiver;
        QString Line;
    } cases[] = {
        {[] { throw EConvertError(QStringLiteral(" 'x' is not a number ")); }, &timer,
         "QTimer Event Handler Exception Message: 'x' is not a number, Class Name: EConvertError"},
        {[] { throw std::runtime_error("disk full"); }, &timer,
         "QTimer Event Handler Exception Message: disk full, Class Name: std::runtime_error"},
        {[] { throw 7; }, nullptr, "(none) Event Handler Exception Message: unknown exception, Class Name: unknown"},
    };
    // The first row's message has a blank at each end, and the expected line shows both trimmed.
    // The thrown int has neither text nor class, so both places fall back to "unknown" wording.
    for (const TCase& c : cases) {
        try {
            c.Throw();
        } catch (...) {
            // current_exception() must be called inside the handler; after it the exception is no
            // longer current and the pointer would be null.
            EXPECT_EQ(EscapedExceptionLine(c.Receiver, std::current_exception()), c.Line);
        }
    }
}
