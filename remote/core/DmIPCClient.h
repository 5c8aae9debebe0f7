#pragma once

// The console's one channel to a running host: the host's socket in its
// data folder, one request at a time, each answer read into the console's
// message objects. Before anything is sent the socket is checked: a socket
// file (not a link), whose peer is this user, root or the owner of the
// folder it lies in. Every request has a time-out; a failed exchange closes
// the connection, so the caller sees it as disconnected.

#include "IPCMessages.h"
#include "IPCWireClient.h"
#include "JSON.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TFileFilter;
class TRuleOptions;

// Action ids of kind 12.
enum TRmtAction : int {
    raResetCounter = 1,
    raExecute = 2,
    raEnable = 3,
    raDisable = 4,
    raResetInfo = 5,
    raHold = 6,
    raRelease = 7,
    raClearLog = 8,
};

class TDmIPCClient : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int IPCDestinationID READ IPCDestinationID WRITE SetIPCDestinationID)
public:
    Q_INVOKABLE explicit TDmIPCClient(QObject* parent = nullptr);
    ~TDmIPCClient() override;  // disconnects

    // 0 the service, 1 the desktop program.
    int IPCDestinationID() const { return FDestination; }
    void SetIPCDestinationID(int value) { FDestination = value; }

    // The folders looked in for the host's socket, in order (the hosts'
    // data folder candidates); the first that holds it is used.
    void SetSocketFolders(const QStringList& folders) { FFolders = folders; }
    QStringList SocketFolders() const { return FFolders; }
    // The pipe name: ServerName + "Srv" or "App"; empty for another id.
    QString PipeName(const QString& serverName) const;
    void SetServerName(const QString& pipeName) { FPipe = pipeName; }
    QString ServerName() const { return FPipe; }
    // The socket file the next connect uses (empty when no folder holds one).
    QString SocketPath() const;

    // Milliseconds each request may take before the connection is dropped.
    void SetRequestTimeoutMs(int ms) { FRequestTimeoutMs = ms; }
    int RequestTimeoutMs() const { return FRequestTimeoutMs; }

    bool Connect(int timeoutMs, QString& aInfo);
    void Disconnect();
    bool Connected() const { return FClient.Connected(); }
    // The last exchange was lost (time-out, closed socket, malformed reply).
    bool ConnectionLost() const { return FLost; }
    int LastError() const { return FLastError; }
    QString ErrorDesc() const { return FErrorDesc; }

    // False without sending when not connected; else the answer-valid flag.
    bool ExecuteRequest(const TIPCMessage& request, TIPCMessage& reply);
    // Requests of a kind sent so far (what the console asked the host for).
    int SentCount(const QString& kind) const { return FSent.value(kind); }

    std::unique_ptr<TIPCAppInfo> GetAppInfo(QString& aInfo);
    bool GetRuleInfo(QString& aInfo);
    bool GetRuleStatus(QString& aInfo);
    bool GetRuleStatusExt(int aRuleID, QString& aInfo);
    bool GetRuleLog(int aRuleID, QString& aInfo);
    bool SetExecuteAction(const QString& aRuleIDs, int aActionID, QString& aInfo);
    bool GetRuleReport(int aRuleID, QString& aInfo);
    std::unique_ptr<TIPCRuleInformation> GetRuleInformation(int aRuleID, QString& aInfo);
    bool SetRuleInformation(std::unique_ptr<TIPCRuleInformation> aRuleInformation, int aRuleID, QString& aInfo);
    std::unique_ptr<TRuleOptions> GetRuleOptions(int aRuleID, QString& aInfo);
    bool SetRuleOptions(std::unique_ptr<TRuleOptions> aRuleOptions, int aRuleID, QString& aInfo);
    std::unique_ptr<TFileFilter> GetFileFilter(int aRuleID, QString& aInfo);

private:
    // One request; false with aInfo = name + ", Answer Not Valid" when the
    // exchange failed, or with the host's reason when it refused a write.
    bool Exchange(const QString& name, int kind, const TIPCMessage& request, TIPCMessage& reply, QString& aInfo,
                  bool readsResult);
    bool ReadInto(const QString& name, int kind, int ruleId, QObject& target, QString& aInfo);
    // A read of kind (with "RuleID" when ruleId >= 0): its "JSON" text, or
    // false with aInfo set.
    bool AskJSON(const QString& name, int kind, int ruleId, QString& json, QString& aInfo);
    // A read that makes a new object: null with aInfo = the text when it does not read.
    template <class T>
    std::unique_ptr<T> AskNew(const QString& name, int kind, int ruleId, bool wholeMessage, QString& aInfo);
    // A write of kind: obj as "JSON" with "RuleID"; the host's result decides.
    bool SendObject(const QString& name, int kind, int ruleId, const QObject& obj, QString& aInfo);
    void NoteFailure();

    TIPCClient FClient;
    int FDestination = 1;
    QStringList FFolders;
    QString FPipe;
    int FRequestTimeoutMs = 5000;
    bool FLost = false;
    int FLastError = 0;
    QString FErrorDesc;
    QHash<QString, int> FSent;
};

// Reads a list answer: a JSON array of itemClass objects, every element
// read or none. False (items untouched) for a text that is no array, or an
// element that does not read.
template <class T>
bool JSONToObjectList(const QString& json, std::vector<std::unique_ptr<T>>& items, QString* error = nullptr)
{
    std::vector<std::unique_ptr<QObject>> read;
    if (!ReadObjectListFromJSON(T::staticMetaObject, json, read, error)) return false;
    std::vector<std::unique_ptr<T>> typed;
    typed.reserve(read.size());
    for (auto& o : read) {
        T* t = qobject_cast<T*>(o.get());
        if (!t) return false;
        o.release();
        typed.emplace_back(t);
    }
    items = std::move(typed);
    return true;
}

// The global client and its life (see the main window).
TDmIPCClient* DmIPCClient();
bool CreateDmIPCClient(bool create);
bool SetIPCClientServerName();
bool StartIPCClient(QString& aInfo);
bool StopIPCClient(QString& aInfo);
bool IsIPCClientConnected();

// Who may answer on a host's socket: ourselves, root, or the owner of the
// folder that holds the socket. The path must be a socket, not a link.
bool CheckHostSocketFile(const QString& path, uid_t& folderOwner, QString& error);
bool PeerMayAnswer(uid_t peer, uid_t self, uid_t folderOwner);
