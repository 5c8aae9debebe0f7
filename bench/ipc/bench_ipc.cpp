// One client asking the IPC server kind 5 (100 rules) and kind 9 (a run-time
// log of 1,000 lines) as fast as it can, then the same client code path
// through socat (UNIX-LISTEN, fork, EXEC:cat) echoing a frame of the reply's
// size for each request. Prints requests/s, the median of the runs, and our
// rate as a multiple of socat's (goal at least 0.5).

#include "IPCServer.h"
#include "IPCWireClient.h"
#include "LogRunTime.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Compares the request rate of the IPC server with a plain echo over the same kind of socket, to
// show how much of the time is the server's own. For each request type main alternates OurRate and
// EchoRate and prints one table row from their medians. OurRate has to come first, because the
// reply size it reports sets the frame size of the echo. The server runs inside this process,
// while the echo partner is a child process that must have created its socket before it is
// measured.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Requests per second of our server for one request.
double OurRate(const QString& path, const TIPCMessage& request, double seconds, qsizetype& replyBytes)
{
    // Connecting happens before the clock starts, so the rate covers requests on an open
    // connection. A failed connection or request makes the whole rate 0, and that 0 takes part in
    // the median.
    TIPCClient client;
    client.SetServerPath(path);
    if (!client.ConnectClient(3000)) return 0;
    TIPCMessage reply;
    QElapsedTimer timer;
    timer.start();
    qint64 n = 0;
    while (timer.elapsed() < seconds * 1000) {
        if (!client.ExecuteRequest(request, reply)) return 0;
        ++n;
    }
    // Taken by encoding the last reply again after the loop, so it costs nothing per request.
    replyBytes = reply.Encode().size();
    // The clock is read again because the last request may run past the limit: 30,000 requests in
    // 2,000 ms give 15,000 per second.
    return n * 1000.0 / timer.elapsed();
}

// A stream socket may accept just part of the data, so the loop goes on from the first unsent
// byte. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
// the program.
bool SendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// One recv may return less than a frame, so it collects until want bytes are there. A result of 0
// means the peer has closed and counts as failure.
bool ReadAll(int fd, QByteArray& buf, qsizetype want)
{
    buf.resize(want);
    qsizetype got = 0;
    while (got < want) {
        const ssize_t n = ::recv(fd, buf.data() + got, static_cast<size_t>(want - got), 0);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

// The same exchange through socat: the frame goes out and comes back whole.
double EchoRate(const QString& path, qsizetype frameBytes, double seconds)
{
    QByteArray frame(frameBytes, 'x');
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure supplies the
    // terminator.
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 0;
    QByteArray back;
    QElapsedTimer timer;
    timer.start();
    qint64 n = 0;
    while (timer.elapsed() < seconds * 1000) {
        // The next frame is not sent until the previous one is back in full, which matches the
        // one-request-at-a-time pattern of OurRate.
        if (!SendAll(fd, frame) || !ReadAll(fd, back, frameBytes)) {
            ::close(fd);
            return 0;
        }
        ++n;
    }
    ::close(fd);
    return n * 1000.0 / timer.elapsed();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 2;
    int runs = 3;
    // Options are read as name and value pairs. A last name without a value is ignored, and so is
    // an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    // Holds the logs and both sockets. It is declared before the server and the socat process, so
    // it is removed after they are destroyed.
    QTemporaryDir temp;
    SrvRegisterEngineModules(temp.path() + "/Log");
    for (int id = 1; id <= 100; ++id) TRuleList::Global().Add(new TDmRule(id));
    // This must be the rule that the kind 9 request names by its RuleID of 1, as no other rule
    // gets a log.
    auto logRule = TRuleList::Global().Find("1");
    logRule->CreateRunTimeLogger(true);
    auto* rtl = logRule->SlotAs<TRunTimeLogger>("RunTimeLogger");
    if (!rtl) {
        std::fprintf(stderr, "no run-time logger\n");
        return 1;
    }
    for (int i = 0; i < 1000; ++i)
        rtl->LogList()->Add(QStringLiteral("16 Dec 2026 10:%1:%2 [WINPUT] Copy File Successful: /srv/in/file%3.dat")
                                .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(i % 60, 2, 10, QLatin1Char('0'))
                                .arg(i));

    TDmIPCServer server;
    server.SetServerName("CorventaXSrv");
    server.SetSocketFolder(temp.path());
    server.SetInstanceLockCheck([] { return true; });
    if (!server.StartIPCServer()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.LastError()));
        return 1;
    }
    const QString echoPath = temp.path() + "/echo.sock";
    QProcess socat;
    // With fork, socat serves each connection in a child and keeps listening. The runs need that,
    // since every EchoRate call connects anew.
    socat.start("socat", {"UNIX-LISTEN:" + echoPath + ",fork", "EXEC:cat"});
    if (!socat.waitForStarted(10000)) {
        std::fprintf(stderr, "socat did not start (apt-get install socat)\n");
        return 1;
    }
    // A started process doesn't yet mean a bound socket, so this looks for the socket file up to
    // 500 times, 10 ms apart, about 5 seconds in total.
    for (int i = 0; i < 500 && !QFile::exists(echoPath); ++i) QThread::msleep(10);

    TIPCMessage kind5("5"), kind9("9");
    kind9.AddInteger("RuleID", 1);
    struct TRow {
        const char* Name;
        const TIPCMessage* Request;
    } rows[] = {{"kind 5, 100 rules", &kind5}, {"kind 9, 1,000 log lines", &kind9}};
    std::printf("| request | reply bytes | ours req/s | socat echo req/s | ours / socat |\n|---|--:|--:|--:|--:|\n");
    for (const TRow& row : rows) {
        std::vector<double> ours, echo;
        qsizetype bytes = 0;
        // With the defaults a row takes about 12 seconds: 3 runs of 2 seconds for each side.
        for (int r = 0; r < runs; ++r) {
            ours.push_back(OurRate(server.SocketPath(), *row.Request, seconds, bytes));
            echo.push_back(EchoRate(echoPath, bytes, seconds));
        }
        const double o = Median(ours), e = Median(echo);
        std::printf("| %s | %lld | %.0f | %.0f | %.2f |\n", row.Name, static_cast<long long>(bytes), o, e,
                    e > 0 ? o / e : 0.0);
        // Shows a finished row at once even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    socat.terminate();
    socat.waitForFinished(5000);
    // The server is stopped before the rules it reports on are cleared.
    server.StopIPCServer();
    TRuleList::Global().Clear();
    return 0;
}
