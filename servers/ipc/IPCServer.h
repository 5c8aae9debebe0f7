#pragma once

// The host's IPC server module: one per host, held in a global. It answers
// the requests of the remote console (and of any allowed local client) about
// the rules of the global rule list. Requests run one at a time under the
// module's lock on the transport's thread; whatever reads or changes a
// rule's options runs on the main thread, which owns them.

#include "IPCTransport.h"
#include "IPCWireMessage.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TDmConfig;
class TDmRule;

// "Result" of the replies of kinds 12, 16, 18 and 20.
enum TIPCResult : int {
    IPCResultDone = 0,
    IPCResultNoRule = 1,       // no rule has the id (kind 12: none of the ids)
    IPCResultBadBody = 2,      // the body does not read onto its object
    IPCResultBusy = 3,         // a cycle runs, the rule reads its settings or a setup dialog edits it
    IPCResultStoreFailed = 4,  // nothing changed: the store refused the write
    IPCResultNoAnswer = 5,     // the host did not take the request in time (or is stopping)
    IPCResultUnknownAction = 6,
    IPCResultNoFilter = 7,     // the rule has no file filter
    IPCResultQueued = 8,       // stored; the rule takes it when its running cycle has ended
};

class TDmIPCServer : public QObject {
    Q_OBJECT
public:
    explicit TDmIPCServer(QObject* parent = nullptr);
    ~TDmIPCServer() override;  // stops listening first

    // The pipe name ("CorventaXSrv", "CorventaXApp") and the socket file it
    // gives in the socket folder (default: the data folder).
    void SetServerName(const QString& name) { FServerName = name; }
    QString ServerName() const { return FServerName; }
    void SetSocketFolder(const QString& folder) { FSocketFolder = folder; }
    QString SocketPath() const;
    // The shared-group set-up: the socket is 0660 and members of the group
    // may connect. Default -1: 0600, our uid and root only.
    void SetSharedGroup(long gid) { FSharedGroup = gid; }
    // Answers whether the host holds its instance lock; without it (or when
    // it answers false) StartIPCServer refuses, since listening replaces a
    // socket file of the same name.
    void SetInstanceLockCheck(std::function<bool()> held) { FLockHeld = std::move(held); }
    // The store the writes go to.
    void SetConfig(TDmConfig* config) { FConfig = config; }
    // Start and stop problems and refused peers.
    void SetLogSink(std::function<void(const QString&)> sink) { FLog = std::move(sink); }
    void SetTransportLimits(const TIPCTransportLimits& limits) { FLimits = limits; }
    // How long a request waits for the main thread.
    void SetMainThreadWait(std::chrono::milliseconds wait) { FMainWait = wait; }

    bool StartIPCServer();
    bool StopIPCServer();
    bool Listening() const { return FTransport.Listening(); }
    QString LastError() const { return FLastError; }
    int ConnectionCount() const { return FTransport.ConnectionCount(); }

    // One request: the reply gets the identifier and, by kind, its values.
    void OnIpcExecuteRequest(const TIPCMessage& request, TIPCMessage& reply);

    void IPCGetAppInfo(TIPCMessage& reply);
    void IPCGetRuleInfo(TIPCMessage& reply);
    void IPCGetRuleStatus(TIPCMessage& reply);
    void IPCGetRuleStatusExt(const TIPCMessage& request, TIPCMessage& reply);
    void IPCGetRuleRTLog(const TIPCMessage& request, TIPCMessage& reply);
    void IPCExecuteAction(const TIPCMessage& request, TIPCMessage& reply);
    void IPCGetRuleReport(const TIPCMessage& request, TIPCMessage& reply);
    void IPCGetRuleInformation(const TIPCMessage& request, TIPCMessage& reply);
    void IPCSetRuleInformation(const TIPCMessage& request, TIPCMessage& reply);
    void IPCGetRuleOptions(const TIPCMessage& request, TIPCMessage& reply);
    void IPCSetRuleOptions(const TIPCMessage& request, TIPCMessage& reply);
    void IPCGetFileFilter(const TIPCMessage& request, TIPCMessage& reply);
    void IPCSetFileFilter(const TIPCMessage& request, TIPCMessage& reply);

private:
    // Runs work on the main thread and waits for it; false (work never
    // runs) when the main thread did not take it within the wait or the
    // server stops meanwhile. Inline when called on the main thread.
    bool OnMainThread(const std::function<void()>& work);
    // Fire and forget (actions whose joins may take long).
    void PostToMainThread(std::function<void()> work);
    std::shared_ptr<TDmRule> FindRule(qint64 ruleId) const;
    bool StoreObject(TDmRule& rule, const QString& name, const QObject& obj, QString& error);
    // Kinds 18 and 20 on the main thread. With mayQueue a running cycle
    // takes the checked and stored change at its end (IPCResultQueued).
    int ApplyRuleOptions(TDmRule& rule, const QString& json, bool mayQueue, QString& error);
    int ApplyFileFilter(TDmRule& rule, const QString& json, bool mayQueue, QString& error);
    // Queues apply (json, not queued again) for the end of the rule's
    // running cycle; a change the rule then cannot take is logged on the rule.
    using TApply = int (TDmIPCServer::*)(TDmRule&, const QString&, bool, QString&);
    void ApplyAfterCycle(TDmRule& rule, const QString& what, TApply apply, const QString& json);
    void Log(const QString& line) const;
    static void SetResult(TIPCMessage& reply, int result, const QString& error = QString());

    QString FServerName;
    QString FSocketFolder;
    long FSharedGroup = -1;
    std::function<bool()> FLockHeld;
    TDmConfig* FConfig = nullptr;
    std::function<void(const QString&)> FLog;
    TIPCTransportLimits FLimits;
    std::chrono::milliseconds FMainWait{10000};
    QString FLastError;
    std::mutex FRequestLock;  // one request at a time
    std::mutex FCallLock;
    std::condition_variable FCallCond;
    bool FStopping = false;
    TIPCTransport FTransport;
};

// The host's one module (nullptr when none).
TDmIPCServer* DmIPCServer();
// true: makes the module unless it exists; false: stops its listening,
// clears the global, then frees it. Whether the requested state holds;
// never raises.
bool CreateDmIPCServer(bool create);
// The pipe name from the program's base name and the host kind ("Srv" for
// the service, "App" for the desktop program); false without a module.
bool SetIPCServerName(bool service);
// The module as both hosts make it while they read the global options,
// unless one exists: with the store its writes go to, the program log and
// the instance-lock check, named for the host kind. Whether this call made
// it; named tells whether its name is set (listening needs it).
bool CreateHostIPCServer(bool service, TDmConfig* config, std::function<void(const QString&)> log,
                         std::function<bool()> lockHeld, bool& named);
