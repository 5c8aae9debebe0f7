/*
 * Builds the host the IPC tests talk to, fills it with rules and carries the requests. The server
 * works on the configuration through a plain pointer, so the database is opened first and released
 * last. A rule is written to the database and read back through SrvReadRule, so the tests see what
 * the loader makes of stored data. Requests leave from a second thread while the calling thread
 * waits in WaitFor.
 */
#include "support_IPCTest.h"

#include "AppStorage.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>

#include <atomic>
#include <thread>

void IPCHost::SetUp()
{
    Config = std::make_unique<TDmConfig>();
    Config->SetBackupFolder(Temp.File("Bak"));
    ASSERT_TRUE(Config->OpenDBConfig(QString(), false, Temp.File("CorventaX.sqlite")));
    SrvRegisterEngineModules(Temp.File("Log"));
    Server = std::make_unique<TDmIPCServer>();
    Server->SetServerName(QStringLiteral("CorventaXSrv"));
    Server->SetSocketFolder(Temp.Path());
    Server->SetConfig(Config.get());
    Server->SetInstanceLockCheck([] { return true; });
    ASSERT_TRUE(Server->StartIPCServer()) << Server->LastError().toStdString();
}

void IPCHost::TearDown()
{
    // Server is still null when SetUp stopped at a failed database open, since TearDown runs even
    // then.
    if (Server) Server->StopIPCServer();
    // The list is global and outlives the fixture; without this, rules of one test would still be
    // there in the next.
    TRuleList::Global().Clear();
    Server.reset();
    Config.reset();
}

TDmRule* IPCHost::AddRule(int id, const QString& name)
{
    TJvCustomAppStorage& s = Config->AppDBStore();
    const QString from = Temp.File(QStringLiteral("in%1").arg(id)), to = Temp.File(QStringLiteral("out%1").arg(id));
    QDir().mkpath(from);
    QDir().mkpath(to);
    TRuleOptions o;
    o.SetDisplayName(name);
    o.SetSource("[WIN]" + from);
    // The ID1 here is the same as in the key DmWINPutID1 below, which holds this destination's
    // path. For id 3 the folder is out3 and the keys start with Quillorex\RuleID3\.
    o.Destinations()->Add("ID1[WIN]" + to);
    o.SetActive(false);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
    EXPECT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    EXPECT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
    EXPECT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
    auto* rule = new TDmRule(id);
    bool stored = false;
    SrvReadRule(*rule, s, nullptr, stored);
    EXPECT_TRUE(TRuleList::Global().Add(rule));
    return rule;
}

std::unique_ptr<TIPCClient> ConnectTo(const QString& path, int timeoutMs)
{
    auto client = std::make_unique<TIPCClient>();
    client->SetServerPath(path);
    if (!client->ConnectClient(timeoutMs)) return nullptr;
    return client;
}

// The thread sets done whether or not it could connect, so the wait ends in both cases, and ok
// stays false without a connection. Only the join makes it right to read ok and reply, which the
// thread writes without a lock.
bool IPCHost::Ask(const TIPCMessage& request, TIPCMessage& reply)
{
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread t([&] {
        if (auto client = ConnectTo(Server->SocketPath())) ok = client->ExecuteRequest(request, reply);
        done.store(true);
    });
    WaitFor([&] { return done.load(); }, std::chrono::seconds(60));
    t.join();
    return ok;
}

// Without withRuleId the RuleID value is left out altogether, not sent as 0. A null json, the
// default, adds no JSON value. A failed exchange is recorded as a test failure, and the reply is
// returned all the same.
TIPCMessage IPCHost::Ask(const QString& kind, qint64 ruleId, const QString& json, bool withRuleId)
{
    TIPCMessage request(kind), reply;
    if (withRuleId) request.AddInteger(QStringLiteral("RuleID"), ruleId);
    if (!json.isNull()) request.AddString(QStringLiteral("JSON"), json);
    EXPECT_TRUE(Ask(request, reply)) << "kind " << kind.toStdString();
    return reply;
}
