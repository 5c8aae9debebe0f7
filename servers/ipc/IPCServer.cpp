/*
 * Keeps the host's one request module in a process global, starts and stops its transport, and
 * hands each incoming request to the handler of its kind. The host makes and configures the
 * module, names it and only then starts it, since a start without a name or without the held
 * instance lock is refused. Requests enter at OnIpcExecuteRequest, and handlers that need rule
 * options cross to the module's own thread through OnMainThread or PostToMainThread. FStopping,
 * under FCallLock, ties the waiting crossings to StopIPCServer.
 */
#include "IPCServer.h"

#include "Config.h"
#include "IPCWireSocket.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleList.h"
#include "RuleObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <exception>

namespace {
TDmIPCServer* GIPCServer = nullptr;
}

TDmIPCServer* DmIPCServer()
{
    return GIPCServer;
}

bool CreateDmIPCServer(bool create)
{
    try {
        if (create) {
            if (!GIPCServer) GIPCServer = new TDmIPCServer;
            return GIPCServer != nullptr;
        }
        TDmIPCServer* server = GIPCServer;
        if (server) server->StopIPCServer();
        // Cleared before the delete, so DmIPCServer() does not hand out a module that is being
        // destroyed.
        GIPCServer = nullptr;
        delete server;
        return true;
    } catch (...) {
        return false;
    }
}

bool SetIPCServerName(bool service)
{
    if (!GIPCServer) return false;
    GIPCServer->SetServerName(ProgramBaseName() + (service ? QStringLiteral("Srv") : QStringLiteral("App")));
    return true;
}

bool CreateHostIPCServer(bool service, TDmConfig* config, std::function<void(const QString&)> log,
                         std::function<bool()> lockHeld, bool& named)
{
    named = false;
    // An existing module is left exactly as it is: the call returns false and the store, log and
    // lock check passed in are dropped.
    if (DmIPCServer() || !CreateDmIPCServer(true)) return false;
    TDmIPCServer* ipc = DmIPCServer();
    ipc->SetConfig(config);
    ipc->SetLogSink(std::move(log));
    ipc->SetInstanceLockCheck(std::move(lockHeld));
    named = SetIPCServerName(service);
    return true;
}

TDmIPCServer::TDmIPCServer(QObject* parent) : QObject(parent) {}

TDmIPCServer::~TDmIPCServer()
{
    StopIPCServer();
}

// Empty without a server name, which StartIPCServer takes as a reason to refuse.
QString TDmIPCServer::SocketPath() const
{
    if (FServerName.isEmpty()) return QString();
    return IPCSocketPath(FSocketFolder.isEmpty() ? DataFolder() : FSocketFolder, FServerName);
}

void TDmIPCServer::Log(const QString& line) const
{
    if (FLog) FLog(line);
}

bool TDmIPCServer::StartIPCServer()
{
    try {
        if (Listening()) return true;
        FLastError.clear();
        {
            std::lock_guard lock(FCallLock);
            // A stop leaves this flag set; without the reset, requests after a restart would give
            // up on the main thread at once.
            FStopping = false;
        }
        const QString path = SocketPath();
        if (path.isEmpty())
            FLastError = QStringLiteral("no server name set");
        else if (QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() ==
                 QFileInfo(QDir::tempPath()).canonicalFilePath())
            // Anyone may make names there: the socket lives in the data folder.
            FLastError = QStringLiteral("the socket is never made in the temp folder: ") + path;
        else if (!FLockHeld || !FLockHeld())
            FLastError = QStringLiteral("the host does not hold its instance lock");
        else
            FTransport.Start(
                path, FSharedGroup, [this](const TIPCMessage& rq, TIPCMessage& rp) { OnIpcExecuteRequest(rq, rp); },
                FLog, FLimits, FLastError);
        if (!Listening()) Log(QStringLiteral("IPC server not started: ") + FLastError);
        return Listening();
    } catch (const std::exception& e) {
        FLastError = QString::fromLocal8Bit(e.what());
    } catch (...) {
        FLastError = QStringLiteral("unknown exception");
    }
    // Reached only after an exception; ordinary refusals are logged and returned inside the try.
    Log(QStringLiteral("IPC server not started: ") + FLastError);
    return false;
}

bool TDmIPCServer::StopIPCServer()
{
    try {
        {
            // A request waiting for the main thread gives up: the main thread is here.
            std::lock_guard lock(FCallLock);
            // Set under FCallLock, not FRequestLock: a request waiting in OnMainThread still holds
            // FRequestLock, so taking that one here would block.
            FStopping = true;
        }
        FCallCond.notify_all();
        FTransport.Stop();
    } catch (...) {
    }
    return !Listening();
}

void TDmIPCServer::SetResult(TIPCMessage& reply, int result, const QString& error)
{
    reply.AddInteger(QStringLiteral("Result"), result);
    reply.AddString(QStringLiteral("Error"), error);
}

std::shared_ptr<TDmRule> TDmIPCServer::FindRule(qint64 ruleId) const
{
    if (ruleId == 0) return nullptr;
    return TRuleList::Global().Find(QString::number(ruleId));
}

// Writes obj under the rule's path plus name. A failure goes to both the rule's log and the
// program log, and error carries the reason back for the reply.
bool TDmIPCServer::StoreObject(TDmRule& rule, const QString& name, const QObject& obj, QString& error)
{
    const auto* persistent = dynamic_cast<const TPersistent*>(&obj);
    if (!FConfig || !persistent) {
        error = QStringLiteral("no settings store");
    } else if (FConfig->WriteObj2DBConfig(rule.RuleIdPath + name, persistent, &error)) {
        return true;
    }
    const QString line = QStringLiteral("IPC: storing ") + name + QStringLiteral(" failed: ") + error;
    rule.UpdateLogging(0, 1, QStringLiteral("[IPC]"), line);
    Log(QStringLiteral("RuleId ") + QString::number(rule.RuleID) + QStringLiteral(" ") + line);
    return false;
}

namespace {
// State of one crossing, guarded by FCallLock. It is shared by pointer because the queued call may
// run after its requester has given up and returned.
struct TMainCall {
    enum TState { Pending, Running, Done, Abandoned } State = Pending;
};
}  // namespace

bool TDmIPCServer::OnMainThread(const std::function<void()>& work)
{
    // Queuing and then waiting on the module's own thread would block the very loop that has to
    // run the work.
    if (!QCoreApplication::instance() || QThread::currentThread() == thread()) {
        work();
        return true;
    }
    auto call = std::make_shared<TMainCall>();
    QMetaObject::invokeMethod(
        this,
        [this, call, &work] {
            {
                std::lock_guard lock(FCallLock);
                // The requester has returned, so the work reference is dangling and must not be
                // touched.
                if (call->State == TMainCall::Abandoned) return;
                call->State = TMainCall::Running;
            }
            try {
                // An exception here still ends as Done, so true means the work was run, not that
                // it succeeded.
                work();
            } catch (...) {
            }
            {
                std::lock_guard lock(FCallLock);
                call->State = TMainCall::Done;
            }
            FCallCond.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(FCallLock);
    FCallCond.wait_for(lock, FMainWait, [&] { return call->State == TMainCall::Done || FStopping; });
    // With a 10 s wait, work not begun by then is abandoned and false returned; work begun at 9 s
    // that takes 3 s is waited for and returns true at 12 s.
    if (call->State == TMainCall::Pending) {
        call->State = TMainCall::Abandoned;
        return false;
    }
    // Once begun, the work ends: it runs on the main thread, which is not waiting for us.
    FCallCond.wait(lock, [&] { return call->State == TMainCall::Done; });
    return true;
}

// The closure owns the work, so the caller may return at once; whatever the work captures must
// stay valid until it runs.
void TDmIPCServer::PostToMainThread(std::function<void()> work)
{
    if (!QCoreApplication::instance() || QThread::currentThread() == thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [work = std::move(work)] {
            try {
                work();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void TDmIPCServer::OnIpcExecuteRequest(const TIPCMessage& request, TIPCMessage& reply)
{
    bool numeric = false;
    const int kind = request.Id().trimmed().toInt(&numeric);
    reply.Clear();
    // An identifier that is no number, or 0, gets an empty reply without an identifier. An
    // unlisted kind such as 2 gets the identifier alone.
    if (!numeric || kind == 0) return;
    std::lock_guard lock(FRequestLock);
    reply.SetId(request.Id());
    try {
        switch (kind) {
        case 1: IPCGetAppInfo(reply); break;
        case 3: IPCGetRuleInfo(reply); break;
        case 5: IPCGetRuleStatus(reply); break;
        case 7: IPCGetRuleStatusExt(request, reply); break;
        case 9: IPCGetRuleRTLog(request, reply); break;
        case 12: IPCExecuteAction(request, reply); break;
        case 13: IPCGetRuleReport(request, reply); break;
        case 15: IPCGetRuleInformation(request, reply); break;
        case 16: IPCSetRuleInformation(request, reply); break;
        case 17: IPCGetRuleOptions(request, reply); break;
        case 18: IPCSetRuleOptions(request, reply); break;
        case 19: IPCGetFileFilter(request, reply); break;
        case 20: IPCSetFileFilter(request, reply); break;
        default: break;
        }
    } catch (...) {
        // Drops values a handler added before it threw, so no half-filled reply goes out.
        reply = TIPCMessage(request.Id());
    }
}
