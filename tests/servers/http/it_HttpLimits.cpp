// Bad input and greedy clients: oversized requests are refused with their
// status, idle and slow-drip clients are dropped at the time-out, the
// connection caps hold per address and in total, and failed logins slow
// their address down. Raw requests come from Python sockets.

#include "support_HttpServer.h"

#include <QProcess>

#include <chrono>

#include <gtest/gtest.h>

namespace {

// Sends the bytes from the source address and prints the status line of
// the answer, or "closed" when the server ends the connection without one.
const QString KRaw = QStringLiteral(R"(
import sys, socket, binascii
port, data, src = int(sys.argv[1]), binascii.unhexlify(sys.argv[2]), sys.argv[3]
s = socket.socket()
s.bind((src, 0))
s.settimeout(60)
s.connect(('127.0.0.1', port))
try:
    s.sendall(data)
except OSError:
    pass
buf = b''
while b'\r\n' not in buf:
    try:
        d = s.recv(4096)
    except OSError:
        break
    if not d:
        break
    buf += d
print(buf.split(b'\r\n')[0].decode('latin-1') if buf else 'closed')
)");

// Passes the request to KRaw as hex, since a process argument cannot carry arbitrary bytes such as
// NUL. When Python fails, the result is a text that equals no status line, so the caller's
// EXPECT_EQ fails and shows what Python printed. The source address matters because the server
// counts connections and failed logins by address.
QString RawStatus(const THttpFixture& f, const QByteArray& request, const QString& source = QStringLiteral("127.0.0.1"))
{
    QByteArray out;
    const int rc = RunPython(KRaw, {QString::number(f.Port()), QString::fromLatin1(request.toHex()), source}, out);
    return rc == 0 ? QString::fromUtf8(out).trimmed() : QStringLiteral("python failed: ") + QString::fromUtf8(out);
}

// Builds the request as raw bytes, so that no HTTP library stands between a test and the limit it
// wants to pass. extraHeaders must be whole lines that each end in CRLF, because the Connection
// line is joined on directly. The credentials have to match the admin and pw given to Start, or
// even a plain request gets 401.
QByteArray Get(const QByteArray& target, const QByteArray& extraHeaders = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           QByteArray("admin:pw").toBase64() + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

// The chunked form carries no Content-Length, so the server cannot tell the size in advance and
// has to count the bytes as they arrive.
QByteArray Post(const QByteArray& contentType, const QByteArray& body, bool chunked = false)
{
    QByteArray r = "POST /log HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + QByteArray("admin:pw").toBase64() +
                   "\r\n";
    // An empty type leaves the header out altogether, which makes the case of a body without
    // content type.
    if (!contentType.isEmpty()) r += "Content-Type: " + contentType + "\r\n";
    if (chunked) {
        r += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // A chunk is its size in hex, its data and CRLF. The 4202-byte body of the size case
        // becomes four chunks headed 3e8 and a last one headed ca (202 bytes): no chunk alone
        // passes 4 KiB, only their sum does.
        for (qsizetype i = 0; i < body.size(); i += 1000) {
            const QByteArray part = body.mid(i, 1000);
            r += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        // The chunk of size zero marks the end of the body; without it the request would be
        // unfinished.
        return r + "0\r\n\r\n";
    }
    return r + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// The rows run one after the other against a single server, so each row also shows that the
// refusals before it left the server able to answer.
TEST(HttpLimits, OversizedOrWrongRequestsGetTheirStatus)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    QByteArray manyHeaders;
    for (int i = 0; i < 90; ++i) manyHeaders += "X-Header-" + QByteArray::number(i) + ": " + QByteArray(90, 'v') + "\r\n";
    struct TCase {
        const char* What;
        QByteArray Request;
        // The whole status line with its reason phrase, as RawStatus returns it.
        const char* Status;
    };
    // The targets try both sides of their limit: "/log?x=" is 7 bytes, so 4096 - 7 letters make
    // exactly 4096, which is accepted, and 4200 letters make 4207, which is not. The PUT row sends
    // no credentials and still expects 405, so the method has to be refused before authentication
    // can answer 401.
    const TCase cases[] = {
        {"a plain request", Get("/log"), "HTTP/1.1 200 OK"},
        {"one header line over 8 KiB", Get("/log", "X-Pad: " + QByteArray(8300, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"headers over 8 KiB together", Get("/log", manyHeaders), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"headers beyond the connection's memory", Get("/log", "X-Pad: " + QByteArray(40000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a target of 4 KiB", Get("/log?x=" + QByteArray(4096 - 7, 'a')), "HTTP/1.1 200 OK"},
        {"a target over 4 KiB", Get("/log?x=" + QByteArray(4200, 'a')), "HTTP/1.1 414 URI Too Long"},
        {"a body over 4 KiB", Post("application/x-www-form-urlencoded", "a=" + QByteArray(4200, 'b')),
         "HTTP/1.1 413 Content Too Large"},
        {"a chunked body over 4 KiB", Post("application/x-www-form-urlencoded", "a=" + QByteArray(4200, 'b'), true),
         "HTTP/1.1 413 Content Too Large"},
        {"a body of multipart form data", Post("multipart/form-data; boundary=x", "--x--"),
         "HTTP/1.1 415 Unsupported Media Type"},
        {"a body without content type", Post(QByteArray(), "token=1"), "HTTP/1.1 415 Unsupported Media Type"},
        {"another method", "PUT /log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"no request at all", "\x01\x02 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const TCase& c : cases) {
        // Adds the row's description to a failure message. The check below is an EXPECT, so the
        // rows after a failed one still run.
        SCOPED_TRACE(c.What);
        EXPECT_EQ(RawStatus(f, c.Request), QString::fromLatin1(c.Status));
    }
}

// The time-out has to bound the whole request and not the silence between two bytes: the drip
// clients keep sending, so an inactivity timer alone would not drop them.
TEST(HttpLimits, IdleAndSlowDripClientsAreDroppedAtTheTimeOutWhileOthersAreServed)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"), [](TDmHTTPSrv& s) {
        // Changes a copy and sets it back, so the other limits keep their values. Start calls this
        // before InitServer. One second is far below the 40 s after which a client gives up and
        // reports "open".
        THttpLimits limits = s.Limits();
        limits.TimeOut = std::chrono::seconds(1);
        s.SetLimits(limits);
    });
    // Eight clients of one address, each its own way of never finishing a
    // request; each prints how it ended. A byte every 200 ms is never idle.
    const QString program = QStringLiteral(R"(
import sys, socket, select, time, threading
port = int(sys.argv[1])
start = b'GET /log HTTP/1.1\r\nHost: 127.0.0.1\r\n'
ways = {'idle': b'', 'drip header': start, 'drip body':
        b'POST /log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n'
        b'Content-Length: 4000\r\n\r\n'}
results = {}
def client(name, first):
    s = socket.create_connection(('127.0.0.1', port))
    t0 = time.monotonic()
    try:
        s.sendall(first)
        while time.monotonic() - t0 < 40:
            if name != 'idle':
                s.sendall(b'X' if name == 'drip header' else b'a')
            r, _, _ = select.select([s], [], [], 0.2)
            if r and not s.recv(100):
                results[name] = 'closed'
                return
        results[name] = 'open'
    except OSError:
        results[name] = 'closed'
threads = [threading.Thread(target=client, args=(n, w)) for n, w in ways.items()]
for t in threads: t.start()
for t in threads: t.join()
print(' '.join('%s=%s' % (k, results[k]) for k in sorted(results)))
)");
    // Started directly because RunPython returns only when its program has ended, and these
    // clients must keep running while curl makes its request. The 0.2 s wait in select sets the
    // pace of the drip: 40 s give about 200 of the 4000 bytes announced, so the body cannot
    // complete. An empty read or a socket error counts as closed, bytes of an answer do not.
    QProcess clients;
    clients.start(QStringLiteral("python3"), {QStringLiteral("-c"), program, QString::number(f.Port())});
    ASSERT_TRUE(clients.waitForStarted(30000));
    // Served meanwhile, from another address.
    const THttpAnswer other =
        f.Curl(QStringLiteral("/log"), {QStringLiteral("--interface"), QStringLiteral("127.0.0.2")},
               QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(other.Status, 200) << other.Output.toStdString();
    // Longer than the 40 s a client lasts, so a server that drops nobody shows up as "open" in the
    // output below and not as a time-out here.
    ASSERT_TRUE(clients.waitForFinished(120000));
    // The program sorts by name, so the text does not depend on which thread ended first.
    EXPECT_EQ(clients.readAllStandardOutput().trimmed(), "drip body=closed drip header=closed idle=closed")
        << clients.readAllStandardError().toStdString();
}

// The held connections send nothing, so a connection has to count without any request on it. The
// program keeps their sockets in a list because Python closes a socket once nothing refers to it,
// which would free its place before the extra request.
TEST(HttpLimits, ConnectionsAreCappedPerAddressAndInTotal)
{
    struct TCase {
        const char* What;
        int MaxCon;
        int Addresses;   // held connections come from 127.0.0.1 .. 127.0.0.N
        // Stays within the cap of 8 per address, so the held connections are not refused
        // themselves.
        int PerAddress;  // held connections per address
        const char* Extra;  // the address of one more request
        const char* Expected;
    };
    const TCase cases[] = {
        {"the ninth of one address", 64, 1, 8, "127.0.0.1", "closed"},
        {"another address beside eight held ones", 64, 1, 8, "127.0.0.2", "HTTP/1.1 200 OK"},
        {"MaxCon 3", 3, 3, 1, "127.0.0.9", "closed"},
        {"MaxCon 0 is 64", 0, 8, 8, "127.0.0.9", "closed"},
        {"MaxCon 0 leaves room below 64", 0, 7, 8, "127.0.0.9", "HTTP/1.1 200 OK"},
    };
    const QString program = QStringLiteral(R"(
import sys, socket
port, addresses, per, extra, request = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
held = []
for a in range(1, addresses + 1):
    for i in range(per):
        s = socket.socket()
        s.bind(('127.0.0.%d' % a, 0))
        s.connect(('127.0.0.1', port))
        held.append(s)
# The server accepts in the order of connecting: the held ones are counted first.
s = socket.socket()
s.bind((extra, 0))
s.settimeout(60)
s.connect(('127.0.0.1', port))
buf = b''
try:
    s.sendall(bytes.fromhex(request))
    while b'\r\n' not in buf:
        d = s.recv(4096)
        if not d:
            break
        buf += d
except OSError:
    pass
print(buf.split(b'\r\n')[0].decode() if buf else 'closed')
)");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new server for each row, since MaxCon is set before the start and no connection count
        // may carry over.
        THttpFixture f;
        f.StoreRule({.Id = 1});
        f.LoadRules();
        f.Start(QStringLiteral("admin"), QStringLiteral("pw"), [&](TDmHTTPSrv& s) { s.SetMaxCon(c.MaxCon); });
        QByteArray out;
        const int rc = RunPython(program,
                                 {QString::number(f.Port()), QString::number(c.Addresses), QString::number(c.PerAddress),
                                  QString::fromLatin1(c.Extra), QString::fromLatin1(Get("/log").toHex())},
                                 out);
        EXPECT_EQ(rc, 0) << out.toStdString();
        // RunPython appends stderr to the output, so a Python warning fails this comparison too.
        EXPECT_EQ(out.trimmed(), QByteArray(c.Expected));
    }
}

TEST(HttpLimits, FailedLoginsDelayTheNextAttemptOfTheirAddress)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    // Each Curl returns before the next one starts, so the failures are counted one by one. Both
    // have to end in 401: a wait would be allowed here, a refusal for too many attempts would not.
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("guess1")).Status, 401);
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("guess2")).Status, 401);
    // Two failures: the next attempt is checked two seconds after the last,
    // also when its password is right.
    const auto t0 = std::chrono::steady_clock::now();
    // Status 200 shows that the attempt was held back and then checked, not refused.
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("pw")).Status, 200);
    // t0 is taken after the second answer has arrived, a little later than the failure the server
    // counts its two seconds from; the 500 ms of slack cover that gap.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // A success forgets the failures; a request without credentials never counts.
    EXPECT_EQ(f.Curl(QStringLiteral("/log")).Status, 401);
    EXPECT_EQ(f.Curl(QStringLiteral("/log")).Status, 401);
}

// Seven wrong passwords of one user name at once from an address, then six
// more beside the right login of another user from the same address: past
// the first failure they are refused at once with Retry-After (no queue
// that holds threads), and the right login neither waits behind them nor is
// refused.
TEST(HttpLimits, FailuresOfOneUserNeitherQueueNorDelayAnotherFromTheAddress)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    // Each request has its own thread, so a burst arrives together. Results are stored under the
    // request's index, so res[6] is the admin login whatever the order of the answers. A socket
    // error or the 20 s time-out is recorded as 'timeout' and not raised, so that request still
    // prints its line.
    static const QString program = QStringLiteral(R"(
import sys, threading, time, http.client, base64
port = int(sys.argv[1])
def req(user, pw, out, key):
    t0 = time.monotonic()
    try:
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
        auth = base64.b64encode(('%s:%s' % (user, pw)).encode()).decode()
        c.request('GET', '/log', headers={'Host': '127.0.0.1', 'Authorization': 'Basic ' + auth})
        r = c.getresponse()
        r.read()
        out[key] = (r.status, r.getheader('Retry-After'), time.monotonic() - t0)
    except OSError:
        out[key] = ('timeout', None, time.monotonic() - t0)
def burst(reqs):
    out = {}
    ts = [threading.Thread(target=req, args=(u, p, out, k)) for k, (u, p) in enumerate(reqs)]
    for t in ts: t.start()
    for t in ts: t.join()
    return [out[k] for k in range(len(reqs))]
for s, ra, dt in burst([('guest', 'no%d' % i) for i in range(7)]):
    print('FIRST', s, 'quick' if dt < 5 else 'slow')
res = burst([('guest', 'again%d' % i) for i in range(6)] + [('admin', 'pw')])
for s, ra, dt in res[:6]:
    print('GUEST', s, ra, 'quick' if dt < 5 else 'slow')
s, ra, dt = res[6]
print('ADMIN', s, 'quick' if dt < 5 else 'slow')
)");
    QByteArray out;
    // Stops the test on failure, since the counts below mean nothing without the program's output.
    ASSERT_EQ(RunPython(program, {QString::number(f.Port())}, out, 120000), 0) << out.toStdString();
    const QString text = QString::fromUtf8(out);
    // The first failure is checked at once; after it at most one attempt
    // of the pair waits its turn, the others are refused.
    EXPECT_GE(text.count(QStringLiteral("FIRST 401")), 1) << text.toStdString();
    // The two counts must add up to all seven requests, which rules out a 'timeout' line or any
    // other status.
    EXPECT_EQ(text.count(QStringLiteral("FIRST 401")) + text.count(QStringLiteral("FIRST 429")), 7) << text.toStdString();
    // Five of the six, because one attempt may wait its turn and be checked.
    EXPECT_GE(text.count(QStringLiteral("GUEST 429 ")), 5) << text.toStdString();
    // Seven FIRST lines, six GUEST lines and one ADMIN line make 14, so a single answer that takes
    // five seconds or more fails the test.
    EXPECT_EQ(text.count(QStringLiteral("quick")), 14) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ADMIN 200 quick"))) << text.toStdString();
    // Field 2 is the Retry-After value: "GUEST 429 3 quick" gives 3. A missing header prints None,
    // which toInt turns into 0, so it fails as well.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("GUEST 429 "))) EXPECT_GE(line.section(' ', 2, 2).toInt(), 1) << line.toStdString();
}
