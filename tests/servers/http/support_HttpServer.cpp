/*
 * Runs the HTTP server inside the test process, on a temporary data folder and with real rules,
 * and gives the tests clients to talk to it. A test first writes rules to the settings store, then
 * loads them into the global rule list, then starts the server, and after that sends requests
 * through curl or Python. The rule list, the program name and the data folder belong to the whole
 * process, so only one fixture may live at a time, and its destructor empties the list for the
 * next one. Both clients turn what they receive into the same answer type, with header names in
 * lower case.
 */
#include "support_HttpServer.h"

#include "AppStorage.h"
#include "GlobalProgram.h"
#include "LogRunTime.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleInterfaces.h"
#include "RuleList.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Collects what a rule logs so that a test can read it. The mutex allows a rule to log from
// another thread while the test reads.
class TLineLog : public IRuleLogger {
public:
    // Stores "level tag text" as one line and drops the first number.
    void RuleLog(int, int level, const QString& tag, const QString& text) override
    {
        QMutexLocker lock(&FLock);
        FLines << QString::number(level) + QLatin1Char(' ') + tag + QLatin1Char(' ') + text;
    }

    // Returns a copy made under the lock, so the caller can go through it while more lines arrive.
    QStringList Lines() const
    {
        QMutexLocker lock(&FLock);
        return FLines;
    }

private:
    mutable QMutex FLock;
    QStringList FLines;
};

// The program name and the folders are set first because the steps after them build on these
// paths. The checks are EXPECTs, since a fatal ASSERT cannot be used in a constructor.
THttpFixture::THttpFixture()
{
    SetProgramBaseName(QStringLiteral("CorventaX"));
    Data = Temp.File(QStringLiteral("data"));
    SetDataFolder(Data);
    for (const QString& f : {Data, Data + QStringLiteral("/Log"), Temp.File(QStringLiteral("tmp"))}) QDir().mkpath(f);
    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    Config.SetBackupFolder(Data + QStringLiteral("/Bak"));
    EXPECT_TRUE(Config.OpenDBConfig(QString(), false, Data + QStringLiteral("/CorventaX.sqlite")));
    SrvRegisterEngineModules(Data + QStringLiteral("/Log/"), true);
}

// The order matters. The server goes first, so that no request still reads the rules. Then the
// loggers are detached, because FLogs owns them and a rule kept alive elsewhere would point at a
// deleted one. Clearing the list comes last, as the loop needs its entries.
THttpFixture::~THttpFixture()
{
    if (Server) Server->CloseServer();
    Server.reset();
    for (const auto& e : TRuleList::Global().Snapshot())
        if (e.second) e.second->SetExtraLogger(nullptr);
    TRuleList::Global().Clear();
}

// An id that was not loaded gives an empty list, the same as a rule that logged nothing.
QStringList THttpFixture::RuleLog(int id) const
{
    auto it = FLogs.find(id);
    return it == FLogs.end() ? QStringList() : it->second->Lines();
}

QString THttpFixture::Src(int id) const
{
    return Temp.File(QStringLiteral("src%1").arg(id)) + QLatin1Char('/');
}

QString THttpFixture::Dst(int id) const
{
    return Temp.File(QStringLiteral("dst%1").arg(id)) + QLatin1Char('/');
}

// Writes a rule under the keys that SrvReadRule later reads, so the tests go through the real
// loading code. Use each id once: it is appended to StoredIds, and LoadRules makes one rule for
// each entry. A failed ASSERT leaves only this function, not the test that called it.
void THttpFixture::StoreRule(const TWebRule& spec)
{
    TJvCustomAppStorage& s = Config.AppDBStore();
    QDir().mkpath(Src(spec.Id));
    QDir().mkpath(Dst(spec.Id));
    StoredIds << spec.Id;
    TStringList ids;
    for (int id : StoredIds) ids.Add(QString::number(id));
    // Writes the whole id list anew each time: after rules 1 and 5 it holds both.
    ASSERT_TRUE(s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids));
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(spec.Id);
    TRuleOptions o;
    o.SetDisplayName(spec.Name.isEmpty() ? QStringLiteral("Rule %1").arg(spec.Id) : spec.Name);
    o.SetSource(QStringLiteral("[WIN]") + Src(spec.Id));
    // The ID1 here and the ID1 in the key DmWINPutID1 below name the same destination; change them
    // together.
    o.Destinations()->Add(QStringLiteral("ID1[WIN]"));
    o.SetDestRuleFunction(1);
    o.SetScanTimeFunction(2);
    o.SetActive(spec.Active);
    o.SetHoldState(spec.OnHold);
    ASSERT_TRUE(s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o));
    ASSERT_TRUE(s.WriteString(root + QStringLiteral("DmWINGet\\Path"), Src(spec.Id)));
    ASSERT_TRUE(s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), Dst(spec.Id)));
    TDmHTTPUser user;
    user.SetUsername(spec.User);
    ASSERT_TRUE(user.SetEncUserPassword(spec.Password));
    user.SetEnaClearRTLog(spec.EnaClearRTLog);
    user.SetEnaClearRTLogs(spec.EnaClearRTLogs);
    user.SetEnaHold(spec.EnaHold);
    user.SetEnaExecute(spec.EnaExecute);
    user.SetHideRule(spec.HideRule);
    ASSERT_TRUE(s.WritePersistent(root + QStringLiteral("DmHTTPUser"), &user));
}

// Call it once, after the last StoreRule. A second run would make new rules for the same ids and
// replace the loggers that the earlier rules still point at.
void THttpFixture::LoadRules()
{
    for (int id : StoredIds) {
        auto* rule = new TDmRule(id);
        auto& log = FLogs[id];
        log = std::make_unique<TLineLog>();
        // Attached before the rule is read, so that messages logged while reading are collected
        // too.
        rule->SetExtraLogger(log.get());
        bool stored = false;
        // Both results count: the read has to succeed, and it has to have found a stored rule.
        ASSERT_TRUE(SrvReadRule(*rule, Config.AppDBStore(), &Config.RunTimeDBStore(), stored) && stored)
            << "rule " << id;
        // From here on the global list holds the rule; the fixture keeps only the logger.
        ASSERT_TRUE(TRuleList::Global().Add(rule));
    }
}

// The reference stays valid after the local pointer is gone because the list holds the rule too,
// so do not keep it past the end of the fixture. An unknown id throws, as there is no rule to
// return.
TDmRule& THttpFixture::Rule(int id) const
{
    std::shared_ptr<TDmRule> r = TRuleList::Global().Find(QString::number(id));
    if (!r) throw std::runtime_error("no rule " + std::to_string(id));
    return *r;
}

// Puts the line straight into the rule's run-time log, the one the page shows, without running the
// rule.
void THttpFixture::AddLog(int id, const QString& line)
{
    auto* log = Rule(id).SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    ASSERT_NE(log, nullptr);
    log->AddLine(line);
}

// A rule without a run-time logger gives an empty list.
QStringList THttpFixture::RunTimeLog(int id) const
{
    auto* log = Rule(id).SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    return log ? log->LogList()->Snapshot() : QStringList();
}

// configure runs before InitServer because the server takes its settings at that point; a later
// change needs ApplySettings. The returned reference is valid until the fixture ends or Start is
// called again.
TDmHTTPSrv& THttpFixture::Start(const QString& user, const QString& password,
                                const std::function<void(TDmHTTPSrv&)>& configure)
{
    Server = std::make_unique<TDmHTTPSrv>();
    // Port 0 lets the system choose a free port, so test runs do not collide. The real number is
    // known only after OpenServer.
    Server->SetPort(0);
    Server->SetUsername(user);
    EXPECT_TRUE(Server->SetEncUserPassword(password));
    Server->SetSettingsStore(&Config.AppDBStore());
    if (configure) configure(*Server);
    EXPECT_TRUE(Server->InitServer());
    EXPECT_TRUE(Server->OpenServer());
    EXPECT_NE(Server->ListeningPort(), 0);
    return *Server;
}

// The path must start with a slash and be encoded already. It is filled in last, so a "%3C" in it
// is not taken for a placeholder.
QString THttpFixture::Url(const QString& pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(pathAndQuery);
}

namespace {

THttpAnswer ParseHeadersAndBody(const QByteArray& headers, const QByteArray& body)
{
    THttpAnswer a;
    a.Body = body;
    // With several answers (a 100 Continue first) the last one counts.
    QList<QByteArray> lines = headers.split('\n');
    for (QByteArray line : lines) {
        // Also removes the carriage return that the split at "\n" leaves at the end.
        line = line.trimmed();
        if (line.startsWith("HTTP/")) {
            // Drops the headers of an earlier answer, so that they do not mix with those of the
            // last one.
            a.Headers.clear();
            const QList<QByteArray> parts = line.split(' ');
            a.Status = parts.size() > 1 ? parts[1].toInt() : 0;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Splits at the first colon only, so a value may contain more of them. Blank lines have no
        // colon and are skipped.
        if (colon > 0) a.Headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return a;
}

}  // namespace

// Headers and body go to files of their own, so the merged output of the process holds only curl's
// messages, which end up in Output. The extra arguments stand after the defaults and before the
// URL.
THttpAnswer THttpFixture::Curl(const QString& pathAndQuery, const QStringList& args, const QString& user,
                               const QString& password) const
{
    static int counter = 0;
    const int n = ++counter;
    const QString headers = Temp.File(QStringLiteral("curl%1.headers").arg(n));
    const QString body = Temp.File(QStringLiteral("curl%1.body").arg(n));
    QStringList all{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("-D"),
                    headers, QStringLiteral("-o"), body};
    // With both parts empty no -u is given, and the request goes out without credentials.
    if (!user.isEmpty() || !password.isEmpty()) all << QStringLiteral("-u") << user + QLatin1Char(':') + password;
    all << args << Url(pathAndQuery);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("curl"), all);
    THttpAnswer a;
    // The 90 s are more than curl's own --max-time of 60, so a server that hangs is reported by
    // curl itself.
    if (!p.waitForStarted(30000) || !p.waitForFinished(90000)) {
        a.Output = QStringLiteral("curl did not run");
        return a;
    }
    a = ParseHeadersAndBody(ReadAll(headers), ReadAll(body));
    a.Output = QString::fromUtf8(p.readAll());
    QFile::remove(headers);
    QFile::remove(body);
    return a;
}

// Returns the program's exit code, -1 when Python did not start and -2 when it ran too long; in
// these two cases "out" keeps its old content. Anything on stderr is appended to "out" even after
// a success, which makes it visible to callers that compare the exact text.
int RunPython(const QString& program, const QStringList& args, QByteArray& out, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), program} + args);
    if (!p.waitForStarted(30000)) return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        p.waitForFinished(10000);
        return -2;
    }
    out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (!err.isEmpty()) out += "\nstderr: " + err;
    return p.exitCode();
}

THttpAnswer THttpFixture::PyRequest(const QByteArray& method, const QByteArray& target,
                                    const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                                    const QString& user, const QString& password) const
{
    // Arguments: port, method, target, body (hex), then name/value pairs.
    static const QString program = QStringLiteral(R"(
import sys, http.client, binascii
port, method, target, body = int(sys.argv[1]), sys.argv[2], sys.argv[3], binascii.unhexlify(sys.argv[4])
c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
c.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
names = set()
for i in range(5, len(sys.argv), 2):
    c.putheader(sys.argv[i], sys.argv[i + 1])
    names.add(sys.argv[i].lower())
if 'host' not in names:
    c.putheader('Host', '127.0.0.1:%d' % port)
if body or method == 'POST':
    c.putheader('Content-Length', str(len(body)))
c.endheaders(body if body else None)
r = c.getresponse()
data = r.read()
out = sys.stdout.buffer
out.write(b'%d\n' % r.status)
for k, v in r.getheaders():
    out.write(('%s: %s\n' % (k, v)).encode('latin-1'))
out.write(b'\n')
out.write(data)
)");
    // The program reads the first four arguments by position, so their order must match it. The
    // body goes as hex because it may contain bytes an argument cannot carry.
    QStringList args{QString::number(Port()), QString::fromLatin1(method), QString::fromLatin1(target),
                     QString::fromLatin1(body.toHex())};
    QList<QPair<QByteArray, QByteArray>> all = headers;
    // Works on a copy of the caller's headers, and adds the login as a header like the others.
    if (!user.isEmpty() || !password.isEmpty())
        all.append(qMakePair(QByteArray("Authorization"), Basic(user, password).toLatin1()));
    for (const auto& h : all) args << QString::fromLatin1(h.first) << QString::fromLatin1(h.second);
    QByteArray out;
    THttpAnswer a;
    const int rc = RunPython(program, args, out);
    if (rc != 0) {
        a.Output = QString::fromUtf8(out);
        return a;
    }
    // The program prints the status, the headers and a blank line before the body. Cutting at the
    // first blank line leaves later ones in the body untouched.
    const qsizetype end = out.indexOf("\n\n");
    const QByteArray head = out.left(end);
    a.Body = out.mid(end + 2);
    const QList<QByteArray> lines = head.split('\n');
    a.Status = lines.value(0).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) a.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return a;
}

// Returns the first token in the page, or an empty array when there is none. Only lower-case hex
// digits match.
QByteArray THttpFixture::TokenOf(const QByteArray& page)
{
    static const QRegularExpression re(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(page));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// Encodes "admin:pw" as "Basic YWRtaW46cHc=". The user name must not contain a colon, because the
// server takes the first one as the separator.
QString THttpFixture::Basic(const QString& user, const QString& password)
{
    return QStringLiteral("Basic ") + QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
}
