/*
 * Gives the service tests a child process to drive, a socket that hears its readiness messages, a
 * seeded configuration database and checks on moved files. A test typically makes a state folder,
 * stores a rule through an opened configuration, then starts the child with that folder and
 * perhaps a notify socket in its environment. Socket messages and process output are drained on
 * reading and appended to a member, so the waits poll a growing history and also match text that
 * arrived earlier. The file checks compare inbox and archive on disk with the hashes of a move
 * set.
 */
#include "support_Service.h"

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TNotifySocket::TNotifySocket(const QString& path) : FPath(path)
{
    // Non-blocking, so that recv returns -1 on an empty queue and ends the loop in Messages()
    // instead of hanging the test. Close-on-exec keeps the descriptor out of the started service.
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::strncpy(addr.sun_path, p.constData(), sizeof(addr.sun_path) - 1);
    ::unlink(p.constData());
    // A failed bind leaves FFd at -1 and is not reported here: Messages() then stays empty and
    // WaitFor() runs into its timeout.
    if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(FFd);
        FFd = -1;
    }
}

TNotifySocket::~TNotifySocket()
{
    if (FFd >= 0) ::close(FFd);
    ::unlink(QFile::encodeName(FPath).constData());
}

QStringList TNotifySocket::Messages()
{
    char buf[4096];
    for (;;) {
        // One recv takes one datagram, so each list entry is one message; bytes beyond the
        // buffer's 4096 are dropped by the kernel.
        const ssize_t n = FFd >= 0 ? ::recv(FFd, buf, sizeof(buf), 0) : -1;
        if (n <= 0) break;
        FMessages << QString::fromUtf8(buf, static_cast<int>(n));
    }
    return FMessages;
}

bool TNotifySocket::WaitFor(const QString& part, std::chrono::milliseconds timeout)
{
    // The leading :: picks the free polling function; without it the name would resolve to this
    // member.
    return ::WaitFor([&] { return Messages().join(QLatin1Char('\n')).contains(part); }, timeout);
}

TServiceProcess::TServiceProcess(const QString& dataFolder, const QString& notifySocket)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATE_DIRECTORY"), dataFolder);
    // An inherited NOTIFY_SOCKET would send the child's messages to whatever supervises the test
    // run, so it goes even when no replacement is given.
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    if (!notifySocket.isEmpty()) env.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
    Process.setProcessEnvironment(env);
    Process.setProcessChannelMode(QProcess::MergedChannels);
}

TServiceProcess::~TServiceProcess()
{
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(60000);
    }
}

QString TServiceProcess::Binary()
{
    // build/tests/service/<test> -> build/service/CorventaXSrv
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../../service/CorventaXSrv"));
}

bool TServiceProcess::Start(const QStringList& arguments)
{
    Process.start(Binary(), arguments);
    return Process.waitForStarted(60000);
}

void TServiceProcess::Signal(int signalNumber)
{
    // processId() is 0 when no child runs, and kill(0, ...) would signal the test's own process
    // group.
    if (Process.processId() > 0) ::kill(static_cast<pid_t>(Process.processId()), signalNumber);
}

bool TServiceProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const bool done = ::WaitFor([&] { return Process.state() == QProcess::NotRunning; }, timeout);
    // Collects what the child wrote just before it ended, and does so after a timeout too.
    Output();
    return done;
}

bool TServiceProcess::Exited() const
{
    return Process.state() == QProcess::NotRunning;
}

int TServiceProcess::ExitCode() const
{
    // Meaningful once the child has ended normally; after a crash or a signal the value is not
    // valid, so look at CrashedOrSignalled() first.
    return Process.exitCode();
}

bool TServiceProcess::CrashedOrSignalled() const
{
    return Process.exitStatus() != QProcess::NormalExit;
}

QString TServiceProcess::Output()
{
    // readAll() empties the process buffer, so the text must be kept here or a later call would
    // miss it.
    FOutput += QString::fromLocal8Bit(Process.readAll());
    return FOutput;
}

bool TServiceProcess::WaitForOutput(const QString& part, std::chrono::milliseconds timeout)
{
    return ::WaitFor([&] { return Output().contains(part); }, timeout);
}

QString MakeStateFolder(const TTempDir& temp, const QString& name)
{
    const QString path = temp.File(name);
    // mkpath leaves the mode to the umask; the chmod after it makes the mode exact.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

std::unique_ptr<TDmConfig> OpenConfig(const QString& dataFolder)
{
    auto config = std::make_unique<TDmConfig>();
    config->SetBackupFolder(dataFolder + QStringLiteral("/Bak"));
    if (!config->OpenDBConfig(QString(), false, dataFolder + QStringLiteral("/CorventaX.sqlite")))
        return nullptr;
    return config;
}

void WriteOnlyRule(TJvCustomAppStorage& s, int id, const QString& displayName, const QString& source,
                   const QString& destination)
{
    TStringList ids;
    ids.Add(QString::number(id));
    // Replaces the id list but deletes no keys of rules stored earlier. A failed ASSERT leaves
    // just this function, so the caller runs on unless it checks for a fatal failure.
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName(displayName);
    o.SetSource(source);
    // The identifier is put directly before the path: "/out" is stored as "ID1/out".
    o.Destinations()->Add(QStringLiteral("ID1") + destination);
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    ASSERT_TRUE(s.WritePersistent(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id), &o));
}

bool ServiceBuilt()
{
    return QFileInfo(TServiceProcess::Binary()).isExecutable();
}

QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray RandomContent(std::mt19937& rng, int size)
{
    QByteArray data(size, '\0');
    // Takes the low eight bits of each draw. The generator moves on by one draw per byte, so the
    // same seed gives the same contents only with the same order and sizes of calls.
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>(rng() & 0xff);
    return data;
}

QStringList FinalNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files);
}

QStringList AllNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

bool TemporaryName(const QString& name)
{
    return name.endsWith(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".tmpdwnld"));
}

QStringList KeptNames(const QString& folder, const QString& suffix)
{
    // Without a suffix hidden files are left out; with one they are looked at as well. For the
    // suffix ".obj", "a.txt.obj" becomes "a.txt" and "meta" is skipped.
    if (suffix.isEmpty()) return FinalNames(folder);
    QStringList out;
    for (const QString& name : AllNames(folder))
        if (name.endsWith(suffix)) out << name.chopped(suffix.size());
    return out;
}

void ExpectNothingLost(const TMoveSet& e, const std::string& when)
{
    // The content as it is now, or none: a peer may still finish a removal
    // its client asked for before it died.
    const auto content = [](const QString& path) -> std::optional<QByteArray> {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    };
    for (const auto& [name, hash] : e.Hashes) {
        // The source first: a copy is complete before its source goes.
        const std::optional<QByteArray> waiting = content(e.Inbox + "/" + name + e.InboxSuffix);
        // Read in the other order, a move finishing between the two reads would look like a loss:
        // not yet in the archive, no longer in the inbox.
        const std::optional<QByteArray> archived = content(e.Archive + "/" + name + e.ArchiveSuffix);
        EXPECT_TRUE(archived || waiting) << when << ": " << name.toStdString() << " is lost";
        // The archive copy goes unchecked in one case: its source still waits and the set allows a
        // cut file. Once the source is gone, the hash must match.
        if (archived && !(waiting && e.ArchiveMayBeCut)) {
            EXPECT_EQ(Sha256(*archived), hash) << when << ": " << name.toStdString() << " in the archive";
        }
        if (waiting) {
            EXPECT_EQ(Sha256(*waiting), hash) << when << ": " << name.toStdString() << " in the inbox";
        }
    }
    // The loop above starts from the expected names; this one starts from the folder, to find
    // files nobody expected.
    for (const QString& name : KeptNames(e.Archive, e.ArchiveSuffix))
        EXPECT_TRUE(e.Hashes.count(name) || TemporaryName(name))
            << when << ": unknown file " << name.toStdString() << " in the archive";
}

bool AllArchived(const TMoveSet& e)
{
    for (const QString& name : KeptNames(e.Inbox, e.InboxSuffix))
        if (!TemporaryName(name)) return false;
    // Tests for existence alone; the contents are compared in ExpectNothingLost().
    for (const auto& entry : e.Hashes)
        if (!QFileInfo::exists(e.Archive + "/" + entry.first + e.ArchiveSuffix)) return false;
    return true;
}
