/*
 * Exercises the helpers that reach into the system: deleting files, disk figures, the debug log,
 * network mounts, autostart entries, waiting and version reporting. Real effects are kept inside
 * temporary folders by redirecting environment variables, mount commands and autostart folders.
 * These settings, like the debug sink, belong to the whole process, so a test that changes one
 * sets it back or clears it before it ends. Results are read back from disk, from the sink or from
 * a script's log, not just from return values.
 */
#include "Autostart.h"
#include "Cipher.h"
#include "GlobalDebug.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "NetworkMount.h"
#include "StringList.h"
#include "TestSupport.h"
#include "ThreadStringList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <ctime>

#include <gtest/gtest.h>

TEST(GlobalSystem, DeleteFileByMethod)
{
    TTempDir dir;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    // Moves the desktop trash into the temporary folder, so the test can look for the trashed file
    // there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File("data")));
    const QString f = dir.Write("f", "x");
    // With the first argument false nothing is deleted, and that counts as success.
    EXPECT_TRUE(DeleteFileByMethod(false, f, 0));
    EXPECT_TRUE(QFileInfo::exists(f));
    // The file is written anew for each method. The unknown number 99 must still remove it.
    for (int method : {0, 1, 2, 3, 4, 99}) {
        const QString g = dir.Write("g", QByteArray(5000, 'x'));
        // On Unix removing a file needs write access to its folder, not to the file itself.
        QFile::setPermissions(g, QFile::ReadOwner);  // read-only files go too
        EXPECT_TRUE(DeleteFileByMethod(true, g, method)) << method;
        EXPECT_FALSE(QFileInfo::exists(g)) << method;
    }
    EXPECT_TRUE(QFileInfo::exists(dir.File("data/Trash/files/g")));
    EXPECT_FALSE(DeleteFileByMethod(true, dir.File("missing"), 0));
    // An unset variable reads as empty, so it is unset again rather than left behind with an empty
    // value.
    if (oldHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldHome);
}

TEST(GlobalSystem, DiskPercentsFailInsteadOfGuessing)
{
    TTempDir dir;
    const int free = GetDiskFreePercent(dir.Path());
    EXPECT_GE(free, 0);
    EXPECT_LE(free, 100);
    // Both figures must come from the same rounding: rounded separately, the two could add up to
    // 99 or 101.
    EXPECT_EQ(GetDiskUsedPercent(dir.Path()), 100 - free);
    EXPECT_EQ(GetDiskFreePercent(dir.File("no/such/volume")), -1);
    EXPECT_EQ(GetDiskUsedPercent(dir.File("no/such/volume")), -1);
}

TEST(GlobalSystem, LogNameExist)
{
    TStringList names;
    // An entry is the rule's number, a semicolon and its log name.
    names.Add("0;/var/log/CorventaX.log");
    names.Add("5;/logs/rule.log");
    QStringList trace;
    // The sink holds a reference to the local list, so it has to be cleared before the test
    // returns.
    SetDebugSink([&](const QString& line) { trace.append(line); });
    EXPECT_TRUE(LogNameExist("R: ", true, 7, "  ", &names));
    EXPECT_FALSE(LogNameExist("R: ", true, 5, "/logs/rule.log", &names));  // the same rule
    EXPECT_EQ(names.Count(), 3);
    // Rule 5 already holds this name in other case. The comparison ignores case, so rule 6 is told
    // that the name exists, and the list does not grow.
    EXPECT_TRUE(LogNameExist("R: ", true, 6, "/LOGS/Rule.log", &names));
    EXPECT_EQ(names.Count(), 3);
    SetDebugSink({});
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_TRUE(trace.first().contains(": R: LogNameExist, LogName to check")) << trace.first().toStdString();
    EXPECT_TRUE(trace.contains(ProgramBaseName() + " v" + ProgramVersion() +
                               ": R: LogNameExist, LogName already exists"));
}

TEST(GlobalSystem, DebugLogTurnsLineFeedsIntoBlanks)
{
    QString got;
    SetDebugSink([&](const QString& line) { got = line; });
    DebugLog(false, "x");
    // A switched-off call must not reach the sink at all, so the text stays as it was.
    EXPECT_EQ(got, "");
    DebugLog(true, "a\r\nb");
    // Only the line feed becomes a blank; the carriage return before it stays.
    EXPECT_TRUE(got.endsWith(": a\r b"));
    SetDebugSink({});
}

TEST(GlobalSystem, ConnectNetworkDrivesReportsEveryFailureInOrder)
{
    TTempDir dir;
    const TMountCommands old = MountCommands();
    // Stands in for the mount program: it logs its arguments and the PASSWD variable, then exits
    // with 32 if its first argument contains "bad". The resource is that first argument, so the
    // resource's name decides the outcome.
    const QString script = dir.Write("m",
                                     "#!/bin/sh\n"
                                     "printf '%s|%s\\n' \"$*\" \"$PASSWD\" >> \"$LOGFILE\"\n"
                                     "case \"$1\" in *bad*) exit 32;; esac\nexit 0\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
    qputenv("LOGFILE", QFile::encodeName(dir.File("log")));
    TMountCommands c;
    c.Mount = QStringList{script, "%RESOURCE%", "%MOUNTPOINT%", "%USER%"};
    c.Unmount = QStringList{script, "umount", "%MOUNTPOINT%"};
    c.MountTable = dir.Write("mounts", "");
    SetMountCommands(c);

    // A password whose scrambled form starts with a blank: "\xE8" + '8' = 0x20.
    const QString plain = QString::fromUtf8("\u00E8pw ");
    const QString scrambled = EncodePassword(plain, ScramblerKey());
    // Without the leading blank the test would no longer show that such a password survives the
    // trip through the list, so this is checked first.
    ASSERT_TRUE(scrambled.startsWith(' '));
    TStringList entry;
    // The fields are resource, user, scrambled password and mount point. CommaText does the
    // quoting, which keeps the leading blank of the third field.
    entry.AddStrings(QStringList{"//h/good", "bob", scrambled, "/mnt/g"});
    TThreadStringList drives;
    drives.Add(entry.CommaText());
    drives.Add("//h/bad1,,,/mnt/b1");
    // An entry without a resource is skipped and leaves no trace in the report.
    drives.Add(",nobody");
    drives.Add("\\\\h\\bad2,,,/mnt/b2");
    const QString report = ConnectNetworkDrives(drives, true);
    // Failures are listed in the order of the drives, with the resource spelled as it was entered,
    // and one failure does not stop the entries after it.
    EXPECT_EQ(report,
              "//h/bad1 [DriveLetter: /mnt/b1, Error: 32];\\\\h\\bad2 [DriveLetter: /mnt/b2, Error: 32];");
    const QByteArray log = ReadAll(dir.File("log"));
    // The password arrives through the environment, not among the arguments, and without the blank
    // that ended the plain text.
    EXPECT_TRUE(
        log.startsWith(QString("//h/good /mnt/g bob|" + QString::fromUtf8("\u00E8pw") + "\n").toUtf8()))
        << log.constData();
    SetMountCommands(old);
}

namespace {

// The program an autostart entry runs, read as a desktop session reads it:
// the file's string escapes first, then the Exec quoting and "%%".
QStringList ExecArguments(const QString& entryFile)
{
    QString line;
    for (const QString& l : QString::fromUtf8(ReadAll(entryFile)).split('\n'))
        if (l.startsWith("Exec=")) line = l.mid(5);
    QString unescaped;
    for (int i = 0; i < line.size(); ++i) {
        // First layer: a doubled backslash in the file stands for one. Doing both layers in one
        // pass would misread a backslash that the Exec quoting itself needs.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
        unescaped += line[i];
    }
    QStringList args;
    QString cur;
    // The second flag tells that an argument has begun, so an empty pair of quotes yields an empty
    // argument while a run of blanks yields none.
    bool quoted = false, any = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not close the argument.
            cur += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            cur += '%';
            ++i;
        } else if (c == '%') {
            // A single "%" starts a field code that a desktop would replace. The marker equals
            // none of the test paths, so the comparison fails visibly.
            return {"<field code>"};
        } else if (c == ' ' && !quoted) {
            if (any) args << cur;
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args << cur;
    return args;
}

}  // namespace

TEST(GlobalSystem, RunAtStartupWritesOnlyTheUsersQuotedEntry)
{
    TTempDir dir;
    const QString sys = dir.File("sys");
    const QString user = dir.File("user");
    QDir().mkpath(sys);  // writable, and still never used for the entry
    SetAutostartFolders(sys, user);
    const QString paths[] = {
        "/opt/cx/CorventaX",
        "/opt/Corventa X/Corventa X",  // blanks
        "/opt/100%/cx%u",              // a "%" that is no field code
        "/opt/a\"b$c`d\\e/cx",         // what a shell or the entry file would take apart
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(SetRunAtStartup("CorventaX", path, 1));
        // Getting back exactly one argument equal to the path proves both layers: "/opt/100%/cx%u"
        // has to be stored with each "%" doubled, and the blanks must not split it.
        EXPECT_EQ(ExecArguments(user + "/CorventaX.desktop"), QStringList{path});
        EXPECT_FALSE(AutostartEntryExists(sys, "CorventaX"));
    }
    // Not written: a control character, an empty path.
    EXPECT_FALSE(SetRunAtStartup("Other", "/opt/a\tb", 1));
    EXPECT_FALSE(SetRunAtStartup("Other", "", 1));
    EXPECT_FALSE(AutostartEntryExists(user, "Other"));
    SetAutostartFolders("", "");
}

TEST(GlobalSystem, RunAtStartupIsTrueOnlyForWhatIsThere)
{
    TTempDir dir;
    const QString sys = dir.File("sys");
    const QString user = dir.File("user");
    SetAutostartFolders(sys, user);
    // Removal takes the user's entry and an older machine-wide one.
    ASSERT_TRUE(WriteAutostartEntry(sys, "CorventaX", "x", true));
    // The last argument selects the action: 1 writes the entry, 0 removes it. Both folders now
    // hold one, so the removal below has two to take.
    ASSERT_TRUE(SetRunAtStartup("CorventaX", "/opt/cx/CorventaX", 1));
    EXPECT_TRUE(SetRunAtStartup("CorventaX", "", 0));
    EXPECT_FALSE(AutostartEntryExists(user, "CorventaX"));
    EXPECT_FALSE(AutostartEntryExists(sys, "CorventaX"));
    // Nothing there: removal succeeds silently.
    EXPECT_TRUE(SetRunAtStartup("CorventaX", "", 0));
    // A user folder that cannot be made (a file stands there): no entry, false.
    const QString blocked = dir.Write("blocked", "file");
    // The parent is a plain file, so creating a folder beneath it fails whatever rights the user
    // has, root included.
    SetAutostartFolders(sys, blocked + "/autostart");
    EXPECT_FALSE(SetRunAtStartup("CorventaX", "/opt/cx/CorventaX", 1));
    // An entry that stays (its name is a folder, which no removal takes) is reported.
    SetAutostartFolders(sys, user);
    QDir().mkpath(user + "/CorventaX.desktop/x");
    EXPECT_FALSE(SetRunAtStartup("CorventaX", "", 0));
    SetAutostartFolders("", "");
}

TEST(GlobalSystem, AddressesAndStubs)
{
    const std::pair<QString, bool> cases[] = {
        {"192.168.1.10", false}, {"::1", false},  {"fe80::1", false}, {"host.example", true}, {"", true},
        {"256.1.1.1", true},     {"1.2.3", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNotIPAddress(c.first), c.second) << c.first.toStdString();
    EXPECT_FALSE(RunElevated(0, "/bin/true", ""));
    EXPECT_FALSE(WriteToEventLog("m", "otherhost.example", "src", 4, 1, 0));
    EXPECT_FALSE(GetPhysicalDnsHostName().isEmpty());
    // Three dots mean four number parts.
    EXPECT_EQ(GetAppFileVersion().count('.'), 3);
    EXPECT_TRUE(ResetArchiveBit("/nonexistent").endsWith(";-1"));
}

TEST(GlobalSystem, WaitProcessingMessagesHandlesEventsWithoutSpinning)
{
    bool fired = false;
    // The timer can fire only if the wait runs the event loop, so a plain sleep would leave the
    // flag false.
    QTimer::singleShot(20, [&] { fired = true; });
    QElapsedTimer wall;
    wall.start();
    // std::clock counts processor time, not elapsed time, which is what separates a sleeping wait
    // from a busy one.
    const std::clock_t cpu0 = std::clock();
    WaitProcessingMessages(300);
    const double cpuMs = double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC;
    EXPECT_TRUE(fired);
    // Ten milliseconds of slack allow for timer granularity.
    EXPECT_GE(wall.elapsed(), 290);
    EXPECT_LT(cpuMs, 150.0);  // a spinning wait would burn the whole 300 ms
}

// Every program, whether or not it names a version of its own, reports the
// build's version, never the placeholder.
TEST(GlobalSystem, AppFileVersionIsTheBuilds)
{
    // The build's version is the fallback for a program that sets none, so the checks below mean
    // something only while this is empty.
    ASSERT_TRUE(QCoreApplication::applicationVersion().isEmpty());
    EXPECT_EQ(GetAppFileVersion(), QStringLiteral(CX_VERSION_TEXT));
    EXPECT_NE(GetAppFileVersion(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(ProgramVersion(), QStringLiteral(CX_VERSION_TEXT));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5"));
    // A short version is filled up with zeros to four parts.
    EXPECT_EQ(GetAppFileVersion(), QStringLiteral("2.5.0.0"));
    // The application version is process-wide; left set, it would change what later tests read.
    QCoreApplication::setApplicationVersion(QString());
}
