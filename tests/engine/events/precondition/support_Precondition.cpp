/*
 * Gives the precondition tests a line log usable from several threads, a rule with the
 * precondition module in its slot, and a network namespace of their own. The namespace belongs to
 * a peer script's process and is reached through that process's /proc entry, either by a thread of
 * this process or by a child started through nsenter. Problem() has to come back empty before
 * anything is run inside, since the path is built from the pid the peer reports.
 */
#include "support_Precondition.h"

#include "RuleObject.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

void TLines::RuleLog(int, int, const QString&, const QString& text)
{
    Add(text);
}

void TLines::Add(const QString& text)
{
    std::lock_guard lock(FLock);
    FLines.append(text);
}

int TLines::Count(const QString& text) const
{
    // Counts whole lines equal to text, not lines that merely contain it.
    std::lock_guard lock(FLock);
    return int(FLines.count(text));
}

QStringList TLines::All() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

void TLines::Clear()
{
    std::lock_guard lock(FLock);
    FLines.clear();
}

TPreconditionRule::TPreconditionRule(int id)
{
    RegisterPreconditionModule();
    Rule = std::make_unique<TDmRule>(id);
    Rule->SetExtraLogger(&Log);
    // Module stays null when the precondition cannot be created, so a test checks it before use.
    if (Rule->CreatePrecondition(true)) Module = Rule->SlotAs<TDmPrecondition>(QStringLiteral("DmPrecondition"));
    // Drops whatever was logged during set-up, so a test counts its own lines only.
    Log.Clear();
}

TPreconditionRule::~TPreconditionRule()
{
    // The rule holds a pointer to Log, and Log is declared after Rule, so it would be destroyed
    // first. Stopping the threads and freeing the rule here keeps Log alive until nothing can
    // write to it.
    Rule->StopThreads();
    Rule.reset();
}

TPrivateNet::TPrivateNet(const QStringList& peerArgs) : FPeer(QStringLiteral("netns_peer.py"), peerArgs) {}

QString TPrivateNet::Problem() const
{
    if (::geteuid() != 0) return QStringLiteral("needs root to make a private network namespace");
    return FPeer.Started() ? QString() : FPeer.Error();
}

bool TPrivateNet::Refused() const
{
    // Not being root counts as refused too, so callers can skip instead of failing.
    return ::geteuid() != 0 || FPeer.Error().contains(QStringLiteral("NAMESPACE REFUSED"));
}

QString TPrivateNet::NsPath() const
{
    return QStringLiteral("/proc/") + FPeer.ReadyValue(QStringLiteral("pid")) + QStringLiteral("/ns/net");
}

void TPrivateNet::Run(const std::function<void()>& work) const
{
    const QByteArray path = QFile::encodeName(NsPath());
    // setns moves only the calling thread, so a thread of its own leaves the caller in its old
    // network.
    std::thread t([&] {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        // Never run outside: the work would ping the machine's own network.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "cannot enter " << path.constData();
            return;
        }
        ::close(fd);
        work();
    });
    t.join();
}

int TPrivateNet::Command(const QStringList& args, QString* output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--net=") + NsPath(), QStringLiteral("--")} + args);
    if (!p.waitForStarted(30000)) return -1;
    p.waitForFinished(120000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int TPrivateNet::RunTestAsUser(const QString& testName, uid_t uid, const QStringList& environment,
                               QString* output) const
{
    // Resolved here, because /proc/self/exe read by the child would name nsenter or setpriv
    // instead of this test binary.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Splits at the first '=', so a value may contain more of them; an entry without a name is
        // ignored.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0) env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The namespace is entered first, while still root; only then does setpriv give up the user,
    // the group and the extra groups.
    p.start(QStringLiteral("nsenter"),
            {QStringLiteral("--net=") + NsPath(), QStringLiteral("--"), QStringLiteral("setpriv"),
             QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"), QString::number(uid),
             QStringLiteral("--clear-groups"), self, QStringLiteral("--gtest_filter=") + testName});
    if (!p.waitForStarted(30000)) return -1;
    p.waitForFinished(300000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
