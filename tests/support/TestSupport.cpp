/*
 * Gives tests temporary folders, file access, a bounded wait, ports, pids, repeatable data and
 * certificates, using POSIX calls and child processes. TTempDir creates its folder on construction
 * and passes it to RemoveTree on destruction, which walks the tree twice: once to open up folders,
 * once to delete from the bottom up. Failing to get a folder, a writable file or a port throws,
 * while the helpers that run other programs report through their return value.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <stdexcept>

TTempDir::TTempDir()
{
    QByteArray base = qgetenv("CX_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath().toLocal8Bit();
    // mkdtemp replaces the six X in this buffer, so FPath is taken from it only afterwards.
    QByteArray tmpl = base + "/cxtest-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = QString::fromLocal8Bit(tmpl);
}

namespace {

int MakeWritable(const char* path, const struct stat* st, int type, struct FTW*)
{
    // The mask strips the file type bits from st_mode, and the owner gains full access: 0555
    // becomes 0755. Without write and search permission on a folder its entries could not be
    // unlinked.
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    // The depth-first walk reports a folder as FTW_DP after its contents, when rmdir can succeed.
    // Links are not followed, so unlink removes the link and leaves its target alone.
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
        ::rmdir(path);
    else
        ::unlink(path);
    // Zero keeps the walk going, so one entry that cannot be removed does not stop the rest.
    return 0;
}

}  // namespace

void RemoveTree(const QString& path)
{
    if (path.isEmpty()) return;
    // Byte paths: tests make names that are not valid UTF-8 (Latin-1 bytes),
    // which a QString walk cannot name and so would leave behind; folders a
    // test made read-only are opened up first.
    const QByteArray native = QFile::encodeName(path);
    ::nftw(native.constData(), MakeWritable, 32, FTW_PHYS);
    ::nftw(native.constData(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH);
}

TTempDir::~TTempDir()
{
    RemoveTree(FPath);
}

QString TTempDir::File(const QString& name) const
{
    return FPath + QLatin1Char('/') + name;
}

QString TTempDir::Write(const QString& name, const QByteArray& data) const
{
    const QString path = File(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(data);
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!cond()) {
        // One last look, as the condition may have become true between the loop's test and the
        // expiry.
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is queued, so this keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

int FreeTcpPort()
{
    // 20000-32767: under ip_local_port_range's default floor of 32768.
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int p = port(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);  // taken on any address fails this bind too
        a.sin_port = htons(quint16(p));
        // The probe only binds and is closed right away, so the port is not reserved: the caller
        // should open it soon, and a second call may pick the same one until then.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return p;
    }
    throw std::runtime_error("no free TCP port between 20000 and 32767");
}

pid_t DeadPid()
{
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or print twice.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Until waitpid reaps it the child is a zombie whose pid still exists.
    return child;
}

int RunTestAsUser(const QString& testName, uid_t uid, gid_t gid, const QStringList& environment,
                  QString* output)
{
    if (::geteuid() != 0) return -1;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) return -1;
    // Resolved here, because inside setpriv the same link would name setpriv.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Splits at the first "=", so "A=b=c" sets A to "b=c". Entries without a name or without
        // "=" are ignored.
        if (eq > 0) env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"),
                          QString::number(gid), QStringLiteral("--clear-groups"), self,
                          QStringLiteral("--gtest_filter=") + testName});
    if (!child.waitForStarted(30000)) return -1;
    child.waitForFinished(300000);
    // Filled before the exit status is looked at, so the output of a crashed run is kept too.
    if (output) *output = QString::fromLocal8Bit(child.readAll());
    // A run ended by a signal also gives -1.
    if (child.exitStatus() != QProcess::NormalExit) return -1;
    return child.exitCode();
}

QByteArray TestBytes(qsizetype size, unsigned seed)
{
    QByteArray b(size, Qt::Uninitialized);
    // Xorshift stays at zero once its state is zero, so the 1 gives seed 0 a usable start. Seed 0
    // starts at x = 1, the first round makes it 270369 (0x42021), and the first byte is 0x21. For
    // one seed, a shorter result is a prefix of a longer one.
    unsigned x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

bool MakeTestCertificate(const QString& subject, const QString& certFile, const QString& keyFile,
                         const QString& p12, const QString& password)
{
    auto openssl = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // -nodes leaves the key unencrypted, so it loads without a password.
    if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject, "-keyout",
                  keyFile, "-out", certFile}))
        return false;
    // Packs the two files just written, so it has to come second. If it fails, the PEM files stay.
    return p12.isEmpty() || openssl({"pkcs12", "-export", "-in", certFile, "-inkey", keyFile, "-out", p12,
                                     "-passout", QStringLiteral("pass:") + password});
}
