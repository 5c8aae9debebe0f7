/*
 * Runs a TDmFTPSrv on loopback and drives it from outside: with Python and lftp child processes,
 * with a raw socket, and with throwaway certificates made by openssl. The fixture's constructor
 * only configures the server; Start must succeed before a client can use the port it reports.
 * Trace lines go from the server's sink into a locked list shared with the fixture, and tests get
 * a copy. The raw connection collects received bytes in one buffer, from which replies are cut one
 * at a time.
 */
#include "support_FtpSrv.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Shared by the fixture and the server's trace sink. Both take Lock around Lines, so a line may
// come in on another thread while a test reads.
struct TTraceLines {
    std::mutex Lock;
    QStringList Lines;
};

namespace {

// True only for a normal exit with code 0 within 60 seconds. An openssl that cannot be started
// also gives false, because waitForFinished fails then.
bool RunOpenssl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes a self-signed authority. cert and key receive file paths, not contents; -nodes leaves the
// key unencrypted, so signing with it later asks for no passphrase.
void MakeCa(const QString& dir, const QString& name, QString& cert, QString& key)
{
    cert = dir + "/" + name + ".crt";
    key = dir + "/" + name + ".key";
    RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", key,
                "-out", cert, "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"});
}

// Works in two steps: a new key with a signing request, then a certificate issued from that
// request by the given authority. For the name "server" the folder gets server.key, server.csr,
// server.ext and server.crt.
void MakeSigned(const QString& dir, const QString& name, const QString& caCert, const QString& caKey,
                const QString& ext, QString& cert, QString& key)
{
    cert = dir + "/" + name + ".crt";
    key = dir + "/" + name + ".key";
    const QString csr = dir + "/" + name + ".csr";
    const QString extFile = dir + "/" + name + ".ext";
    QFile f(extFile);
    f.open(QIODevice::WriteOnly);
    f.write(ext.toUtf8());
    // Closing flushes the extensions to disk before openssl reads them through -extfile.
    f.close();
    RunOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", key, "-out", csr});
    RunOpenssl({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-days", "2", "-out",
                cert, "-extfile", extFile});
}

}  // namespace

const TFtpSrvTestPki& FtpSrvTestPki()
{
    // Static, because the returned paths are used long after this call; call_once makes concurrent
    // first callers wait until the files are made.
    static TTempDir dir;
    static TFtpSrvTestPki pki;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString d = dir.Path();
        QString caKey, otherCaKey;
        MakeCa(d, "testca", pki.Ca, caKey);
        MakeSigned(d, "server", pki.Ca, caKey, "subjectAltName=DNS:localhost,IP:127.0.0.1\n", pki.ServerCert,
                   pki.ServerKey);
        MakeSigned(d, "client", pki.Ca, caKey, "extendedKeyUsage=clientAuth\n", pki.ClientCert, pki.ClientKey);
        MakeCa(d, "otherca", pki.OtherCa, otherCaKey);
        // Has the same clientAuth usage as the good client certificate but comes from the other
        // authority, so a server that trusts only pki.Ca can refuse it for its issuer.
        MakeSigned(d, "intruder", pki.OtherCa, otherCaKey, "extendedKeyUsage=clientAuth\n", pki.OtherClientCert,
                   pki.OtherClientKey);
    });
    return pki;
}

// The code goes to the script's standard input; port, mode and extra arguments go on its command
// line. Code stays -1 after a timeout or a crash.
TClientRun RunFtplib(int port, const QString& mode, const QString& code, const QStringList& extraArgs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral(CX_TEST_SOURCE_DIR "/ftp_client.py"), QString::number(port), mode};
    args += extraArgs;
    p.start(QStringLiteral("python3"), args);
    p.waitForStarted();
    p.write(code.toUtf8());
    // Gives the script the end of its input; one that reads to the end would otherwise hang until
    // the timeout.
    p.closeWriteChannel();
    TClientRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to end, so that the output it left can be read in full.
        p.waitForFinished();
        r.Out = QString::fromUtf8(p.readAll()) + "\n(timed out)";
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAll());
    return r;
}

TClientRun RunLftp(const QString& commands, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // lftp looks for its settings under HOME, so the settings of whoever runs the tests stay out
    // of play.
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("lftp"), {QStringLiteral("-c"), commands});
    TClientRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.Out = QString::fromUtf8(p.readAll()) + "\n(timed out)";
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAll());
    return r;
}

TFtpSrvFixture::TFtpSrvFixture() : FTrace(std::make_shared<TTraceLines>())
{
    FHome = FTemp.Path() + "/home";
    // Beside the home folder, not below it: a client that reaches it has left its home.
    FOutside = FTemp.Path() + "/outside";
    QDir().mkpath(FHome);
    QDir().mkpath(FOutside);
    FSrv = std::make_unique<TDmFTPSrv>();
    // Port 0 lets the system pick a free port, so the real number is known only once the server
    // listens.
    FSrv->SetPort(0);
    FSrv->SetAddress("127.0.0.1");
    FSrv->SetHomePath(FHome);
    FSrv->SetUsername("cx");
    FSrv->SetEncUserPassword("secret");
    FSrv->SetKeyFolder(FTemp.Path());
    FSrv->SetLoginDelayMs(10);
    // The sink holds its own reference to the list instead of the fixture, so the list lives as
    // long as the sink does.
    auto trace = FTrace;
    FSrv->SetTraceSink([trace](const QString& line) {
        std::lock_guard<std::mutex> lock(trace->Lock);
        trace->Lines << line;
    });
}

TFtpSrvFixture::~TFtpSrvFixture()
{
    // Ends the server first, while its folders and the trace list still exist.
    FSrv.reset();
}

bool TFtpSrvFixture::Start()
{
    return FSrv->InitServer() && FSrv->OpenServer();
}

QStringList TFtpSrvFixture::Trace() const
{
    std::lock_guard<std::mutex> lock(FTrace->Lock);
    return FTrace->Lines;
}

TRawFtp::TRawFtp(int port)
{
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(FFd);
        FFd = -1;
    }
}

TRawFtp::~TRawFtp()
{
    if (FFd >= 0) ::close(FFd);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the test binary; the rest is then dropped.
void TRawFtp::Send(const QByteArray& bytes)
{
    qsizetype off = 0;
    while (FFd >= 0 && off < bytes.size()) {
        const ssize_t n = ::send(FFd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0) return;
        off += n;
    }
}

// Searches the buffer before it waits, so replies that arrived together come out one per call.
// With "220-Hi", "220 Ready" and "331 Next" buffered, the dash moves the search on, the space ends
// the reply after "Ready", and the 331 line stays for the next call.
QString TRawFtp::Reply(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A complete reply: a line "NNN text" after any "NNN-" lines.
        qsizetype start = 0;
        while (true) {
            const qsizetype nl = FBuf.indexOf('\n', start);
            if (nl < 0) break;
            const QByteArray line = FBuf.mid(start, nl - start);
            if (line.size() >= 4 && line[3] == ' ' && std::isdigit(static_cast<unsigned char>(line[0]))) {
                const QString out = QString::fromUtf8(FBuf.left(nl + 1));
                FBuf.remove(0, nl + 1);
                return out.trimmed();
            }
            start = nl + 1;
        }
        // Worked out anew each round, so bytes that trickle in do not extend the deadline.
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || FFd < 0) return QString();
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return QString();
        char buf[4096];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return QString();
        FBuf.append(buf, n);
    }
}

// What arrives before the end is kept in the buffer, so Reply can still return a farewell
// afterwards. A reset connection counts as closed too.
bool TRawFtp::ClosedByServer(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        FBuf.append(buf, n);
    }
}
