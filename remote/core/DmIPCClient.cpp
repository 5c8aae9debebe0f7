/*
 * Turns the console's questions and orders into numbered request messages for the host, and the
 * JSON in its answers into objects. SetIPCClientServerName has to choose the pipe name before
 * StartIPCClient connects, and Connect checks who serves the socket before a request can leave.
 * Requests then pass through ExecuteRequest, which counts them and records failures and a lost
 * link. Answers end up either in new objects owned by the caller or in the global object, whose
 * old contents stay until the new answer has been read completely.
 */
#include "DmIPCClient.h"

#include "DmGlobalRmt.h"
#include "IPCWireSocket.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::unique_ptr<TDmIPCClient> GClient;

const QString KJSON = QStringLiteral("JSON");
const QString KRuleID = QStringLiteral("RuleID");
const QString KResult = QStringLiteral("Result");

QString NotValid(const QString& name)
{
    return name + QStringLiteral(", Answer Not Valid");
}

// The host writes every property of a message: an answer that lacks one is
// of another shape, not a message whose missing values are zero.
bool HasEveryProperty(const QString& json, const QMetaObject& meta, QString& error)
{
    TJSONVariantData data;
    if (!data.FromJSON(json, KJSONDefaultMaxLength, &error)) return false;
    QStringList names;
    for (int i = 0; i < data.VCount(); ++i) names << data.Name(i);
    // Counting starts after QObject's own properties, so the answer need not carry objectName.
    // Names match in any case, and presence alone is tested here, not the value.
    for (int p = QObject::staticMetaObject.propertyCount(); p < meta.propertyCount(); ++p) {
        const QString name = QString::fromLatin1(meta.property(p).name());
        if (!names.contains(name, Qt::CaseInsensitive)) {
            error = QStringLiteral("the answer has no ") + name;
            return false;
        }
    }
    return true;
}

// Replaces target's published properties with those of a fresh object read
// from json: the target changes only when the whole text read.
bool ReadWhole(QObject& target, const QString& json, QString& error)
{
    // The meta-object can build the instance only if the class has a Q_INVOKABLE constructor;
    // without one this gives null and the read fails.
    std::unique_ptr<QObject> fresh(target.metaObject()->newInstance());
    if (!fresh) {
        error = QStringLiteral("no object");
        return false;
    }
    if (json.trimmed().isEmpty() || !HasEveryProperty(json, *target.metaObject(), error) ||
        !ReadObjectFromJSON(fresh.get(), json, &error))
        return false;
    // Both sides must be TPersistent, because Assign does the copying. It is reached only after
    // the fresh object was read without error.
    auto* from = dynamic_cast<TPersistent*>(fresh.get());
    auto* to = dynamic_cast<TPersistent*>(&target);
    if (!from || !to) return false;
    to->Assign(*from);
    return true;
}

// wholeMessage: every property must be there (the IPC messages; the rule's
// options and filter are read as far as they go).
template <class T>
std::unique_ptr<T> ReadNew(const QString& json, bool wholeMessage = true)
{
    // Blank text, a missing property and a failed read all end in nullptr. The error text is
    // dropped, and AskNew hands the raw answer to its caller instead.
    auto obj = std::make_unique<T>();
    QString error;
    if (json.trimmed().isEmpty()) return nullptr;
    if (wholeMessage && !HasEveryProperty(json, T::staticMetaObject, error)) return nullptr;
    if (!ReadObjectFromJSON(obj.get(), json, &error)) return nullptr;
    return obj;
}

}  // namespace

TDmIPCClient::TDmIPCClient(QObject* parent) : TPersistent(parent) {}

TDmIPCClient::~TDmIPCClient()
{
    FClient.DisconnectClient();
}

// For the base name "CorventaX", destination 0 gives "CorventaXSrv" and 1 gives "CorventaXApp".
// Other values give an empty name, which SetIPCClientServerName reports as failure.
QString TDmIPCClient::PipeName(const QString& serverName) const
{
    if (FDestination == 0) return serverName + QStringLiteral("Srv");
    if (FDestination == 1) return serverName + QStringLiteral("App");
    return QString();
}

QString TDmIPCClient::SocketPath() const
{
    if (FPipe.isEmpty() || FFolders.isEmpty()) return QString();
    // The first folder with an entry of that name wins, so the order of FFolders matters. lstat
    // looks at the entry itself: a link counts as found here and is turned down later by
    // CheckHostSocketFile. If no folder has one, the first folder's path is returned so that
    // Connect still has a path to try.
    for (const QString& folder : FFolders) {
        const QString path = IPCSocketPath(folder, FPipe);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) return path;
    }
    return IPCSocketPath(FFolders.first(), FPipe);
}

// Checks that the path itself is a socket and reports the owner of its folder, which PeerMayAnswer
// needs. The socket is examined with lstat, as stat would follow a link and hide it; the folder
// may be reached through links. folderOwner is set only on success.
bool CheckHostSocketFile(const QString& path, uid_t& folderOwner, QString& error)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        error = QStringLiteral("no host socket at ") + path;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = QStringLiteral("the host socket is a link: ") + path;
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = QStringLiteral("not a socket: ") + path;
        return false;
    }
    struct stat dir {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &dir) != 0) {
        error = QStringLiteral("the folder of the host socket cannot be read: ") + path;
        return false;
    }
    folderOwner = dir.st_uid;
    return true;
}

// With self 1000 and a folder owned by 990, peers 1000, 0 and 990 are accepted and 1001 is
// refused.
bool PeerMayAnswer(uid_t peer, uid_t self, uid_t folderOwner)
{
    return peer == self || peer == 0 || peer == folderOwner;
}

bool TDmIPCClient::Connect(int timeoutMs, QString& aInfo)
{
    aInfo.clear();
    // An earlier link is dropped and the lost mark cleared first, so a new attempt does not
    // inherit the state of the old one.
    FClient.DisconnectClient();
    FLost = false;
    const QString path = SocketPath();
    FClient.SetServerPath(path);
    bool ok = false;
    // An exception counts as an ordinary failed connection; the error details are still taken from
    // FClient below.
    try {
        ok = FClient.ConnectClient(timeoutMs);
    } catch (...) {
        ok = false;
    }
    FLastError = FClient.LastError();
    FErrorDesc = FClient.ErrorDesc();
    if (ok) {
        // Nothing goes out before we know who is listening.
        uid_t owner = 0;
        QString why;
        TIPCPeer peer;
        if (!CheckHostSocketFile(path, owner, why)) {
            ok = false;
        } else if (!IPCPeerOf(FClient.Descriptor(), peer)) {
            // The user is asked of the open connection, not of the socket file, so it tells who is
            // at the other end of this link.
            why = QStringLiteral("the peer of the host socket cannot be told");
            ok = false;
        } else if (!PeerMayAnswer(peer.Uid, ::geteuid(), owner)) {
            why = QStringLiteral("the host socket is served by user %1, who is neither us, root nor the owner "
                                 "of its folder")
                      .arg(peer.Uid);
            ok = false;
        }
        // The link is already open when a check fails, so it has to be closed here. FClient knows
        // of no error at this point, hence EPERM and the reason replace its values; on Linux aInfo
        // then starts with "Error 1, ".
        if (!ok) {
            FClient.DisconnectClient();
            FLastError = EPERM;
            FErrorDesc = why;
        }
    }
    if (!ok) aInfo = QStringLiteral("Error %1, %2").arg(FLastError).arg(FErrorDesc);
    return ok;
}

void TDmIPCClient::Disconnect()
{
    FClient.DisconnectClient();
}

// A failed request marks the link as lost only if FClient is no longer connected. A failure on a
// link that is still up just leaves its error behind, and later requests can go on.
void TDmIPCClient::NoteFailure()
{
    FLastError = FClient.LastError();
    FErrorDesc = FClient.ErrorDesc();
    if (!FClient.Connected()) FLost = true;
}

// The reply is cleared first, so a failed call cannot leave an earlier answer in it. Without a
// connection nothing is counted and the stored error stays as it was. An answer that arrives but
// is not valid also returns false, without being noted as a link failure.
bool TDmIPCClient::ExecuteRequest(const TIPCMessage& request, TIPCMessage& reply)
{
    reply.Clear();
    if (!FClient.Connected()) return false;
    ++FSent[request.Id()];
    const bool ok = FClient.ExecuteRequest(request, reply, FRequestTimeoutMs);
    if (!ok) NoteFailure();
    return ok && FClient.AnswerValid();
}

bool TDmIPCClient::Exchange(const QString& name, int kind, const TIPCMessage& request, TIPCMessage& reply,
                            QString& aInfo, bool readsResult)
{
    if (!ExecuteRequest(request, reply)) {
        aInfo = NotValid(name);
        return false;
    }
    // The answer must bear the number of the question; one of another kind is refused before its
    // fields are read.
    if (reply.Id() != QString::number(kind)) {
        aInfo = NotValid(name);
        return false;
    }
    if (readsResult) {
        // Result must be present before its value counts, so an answer without it is not taken for
        // success. A result of 5 with no error text gives "SetRuleOptions, Refused: result 5".
        if (!reply.Has(KResult)) {
            aInfo = NotValid(name);
            return false;
        }
        const qint64 result = reply.Integer(KResult);
        if (result != 0) {
            const QString why = reply.String(QStringLiteral("Error"));
            aInfo = name + QStringLiteral(", Refused: ") +
                    (why.isEmpty() ? QStringLiteral("result %1").arg(result) : why);
            return false;
        }
    }
    return true;
}

bool TDmIPCClient::AskJSON(const QString& name, int kind, int ruleId, QString& json, QString& aInfo)
{
    aInfo.clear();
    TIPCMessage request(QString::number(kind));
    // A negative id means the request concerns no single rule and goes out without "RuleID"; 0 is
    // still sent.
    if (ruleId >= 0) request.AddInteger(KRuleID, ruleId);
    TIPCMessage reply;
    if (!Exchange(name, kind, request, reply, aInfo, false)) return false;
    // json is written last and on success only. ReadInto depends on this order, because it passes
    // one string as both json and aInfo.
    json = reply.String(KJSON);
    return true;
}

template <class T>
std::unique_ptr<T> TDmIPCClient::AskNew(const QString& name, int kind, int ruleId, bool wholeMessage, QString& aInfo)
{
    QString text;
    if (!AskJSON(name, kind, ruleId, text, aInfo)) return nullptr;
    auto made = ReadNew<T>(text, wholeMessage);
    // On success aInfo stays empty. If the answer came but could not be read, it holds the raw
    // text; if the exchange failed, it holds the reason from Exchange.
    if (!made) aInfo = text;
    return made;
}

// Sends an object as JSON text inside the request. True means the host answered with Result 0, not
// merely that the message went out.
bool TDmIPCClient::SendObject(const QString& name, int kind, int ruleId, const QObject& obj, QString& aInfo)
{
    aInfo.clear();
    TIPCMessage request(QString::number(kind));
    if (ruleId >= 0) request.AddInteger(KRuleID, ruleId);
    request.AddString(KJSON, WriteObjectAsJSON(&obj));
    TIPCMessage reply;
    return Exchange(name, kind, request, reply, aInfo, true);
}

bool TDmIPCClient::ReadInto(const QString& name, int kind, int ruleId, QObject& target, QString& aInfo)
{
    // The same string takes the answer or the reason for failure. Once an answer has come it holds
    // the JSON, even when the read below fails, and the parse error is dropped.
    if (!AskJSON(name, kind, ruleId, aInfo, aInfo)) return false;
    QString error;
    return ReadWhole(target, aInfo, error);
}

std::unique_ptr<TIPCAppInfo> TDmIPCClient::GetAppInfo(QString& aInfo)
{
    return AskNew<TIPCAppInfo>(QStringLiteral("GetAppInfo"), 1, -1, true, aInfo);
}

// Shared by the two list questions. It reads into a separate list and replaces the old one at the
// end; on success aInfo holds the raw JSON.
template <class T>
static bool ReadListAnswer(TDmIPCClient& client, const QString& name, int kind,
                           std::unique_ptr<std::vector<std::unique_ptr<T>>>& into, QString& aInfo)
{
    aInfo.clear();
    TIPCMessage request(QString::number(kind));
    TIPCMessage reply;
    if (!client.ExecuteRequest(request, reply) || reply.Id() != QString::number(kind)) {
        aInfo = NotValid(name);
        return false;
    }
    aInfo = reply.String(KJSON);
    auto items = std::make_unique<std::vector<std::unique_ptr<T>>>();
    QString error;
    if (!JSONToObjectList(aInfo, *items, &error)) {
        // The old list stays: a wrong answer must not read as "no rules".
        aInfo = name + QStringLiteral(", JSONToObjectList Error: ") + error.trimmed();
        return false;
    }
    // This frees the old list with its items, so pointers into it must not be kept across a poll.
    into = std::move(items);
    return true;
}

bool TDmIPCClient::GetRuleInfo(QString& aInfo)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    // Without the global object the call fails and leaves aInfo unchanged. The list itself starts
    // out null, so readers must allow for that before the first good answer.
    if (!g) return false;
    return ReadListAnswer(*this, QStringLiteral("GetRuleInfo"), 3, g->RuleInfoList, aInfo);
}

bool TDmIPCClient::GetRuleStatus(QString& aInfo)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return false;
    return ReadListAnswer(*this, QStringLiteral("GetRuleStatus"), 5, g->RuleStatusList, aInfo);
}

bool TDmIPCClient::GetRuleStatusExt(int aRuleID, QString& aInfo)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return false;
    // The target can be dereferenced because the global object's constructor creates it; it is
    // refilled in place, not exchanged for another object.
    return ReadInto(QStringLiteral("GetRuleStatusExt"), 7, aRuleID, *g->RuleStatusExt, aInfo);
}

bool TDmIPCClient::GetRuleLog(int aRuleID, QString& aInfo)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return false;
    return ReadInto(QStringLiteral("GetRuleLog"), 9, aRuleID, *g->RuleLog, aInfo);
}

bool TDmIPCClient::GetRuleReport(int aRuleID, QString& aInfo)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return false;
    return ReadInto(QStringLiteral("GetRuleReport"), 13, aRuleID, *g->RuleReport, aInfo);
}

// One request covers several rules, their ids joined by ";" as in "3;7", and one result answers
// for them all.
bool TDmIPCClient::SetExecuteAction(const QString& aRuleIDs, int aActionID, QString& aInfo)
{
    TIPCRuleAction action;
    action.SetRuleIDS(aRuleIDs);
    action.SetActionID(aActionID);
    // The ids travel inside the action, not as "RuleID".
    return SendObject(QStringLiteral("SetExecuteAction"), 12, -1, action, aInfo);
}

std::unique_ptr<TIPCRuleInformation> TDmIPCClient::GetRuleInformation(int aRuleID, QString& aInfo)
{
    return AskNew<TIPCRuleInformation>(QStringLiteral("GetRuleInformation"), 15, aRuleID, true, aInfo);
}

bool TDmIPCClient::SetRuleInformation(std::unique_ptr<TIPCRuleInformation> aRuleInformation, int aRuleID,
                                      QString& aInfo)
{
    aInfo.clear();
    if (!aRuleInformation) return false;
    // The object is freed on return whether or not the host accepted it, so a caller who wants to
    // try again needs its own copy.
    const std::unique_ptr<TIPCRuleInformation> gone = std::move(aRuleInformation);
    return SendObject(QStringLiteral("SetRuleInformation"), 16, aRuleID, *gone, aInfo);
}

std::unique_ptr<TRuleOptions> TDmIPCClient::GetRuleOptions(int aRuleID, QString& aInfo)
{
    // The false accepts an answer lacking some properties, unlike the IPC messages, where one
    // missing property rejects the whole answer.
    return AskNew<TRuleOptions>(QStringLiteral("GetRuleOptions"), 17, aRuleID, false, aInfo);
}

bool TDmIPCClient::SetRuleOptions(std::unique_ptr<TRuleOptions> aRuleOptions, int aRuleID, QString& aInfo)
{
    aInfo.clear();
    if (!aRuleOptions) return false;
    // Ownership ends here as in SetRuleInformation, also when the host refuses.
    const std::unique_ptr<TRuleOptions> gone = std::move(aRuleOptions);
    return SendObject(QStringLiteral("SetRuleOptions"), 18, aRuleID, *gone, aInfo);
}

std::unique_ptr<TFileFilter> TDmIPCClient::GetFileFilter(int aRuleID, QString& aInfo)
{
    return AskNew<TFileFilter>(QStringLiteral("GetFileFilter"), 19, aRuleID, false, aInfo);
}

// ---------------------------------------------------------------- the global

TDmIPCClient* DmIPCClient()
{
    return GClient.get();
}

bool CreateDmIPCClient(bool create)
{
    try {
        if (create) {
            // An existing client is kept along with its connection, so a repeated call changes
            // nothing and returns true.
            if (!GClient) GClient = std::make_unique<TDmIPCClient>();
            return GClient != nullptr;
        }
        // The global pointer is emptied before the client is destroyed, so DmIPCClient already
        // returns nullptr while the connection is being closed.
        std::unique_ptr<TDmIPCClient> gone = std::move(GClient);
        gone.reset();
        return true;
    } catch (...) {
        return !create && !GClient;
    }
}

bool SetIPCClientServerName()
{
    TDmIPCClient* c = DmIPCClient();
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!c) return false;
    const QString pipe = c->PipeName(g ? g->ServerName : QString());
    // With no usable destination the client keeps the name it had.
    if (pipe.isEmpty()) return false;
    c->SetServerName(pipe);
    return true;
}

bool StartIPCClient(QString& aInfo)
{
    aInfo.clear();
    TDmIPCClient* c = DmIPCClient();
    if (!c) return false;
    // The connection attempt is given 3000 ms.
    return c->Connect(3000, aInfo);
}

bool StopIPCClient(QString& aInfo)
{
    aInfo.clear();
    TDmIPCClient* c = DmIPCClient();
    // No client means nothing to stop, which counts as success.
    if (!c) return true;
    c->Disconnect();
    if (c->Connected()) {
        aInfo = QStringLiteral("Error %1, %2").arg(c->LastError()).arg(c->ErrorDesc());
        return false;
    }
    return true;
}

bool IsIPCClientConnected()
{
    TDmIPCClient* c = DmIPCClient();
    return c && c->Connected();
}
