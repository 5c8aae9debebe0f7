#pragma once

// The fake Drive service of tests/peers/drive_peer.py and its control
// requests (files put in place, the tree read back, faults queued). Header
// only: the tests that use it link the HTTP layer anyway.

#include "HttpClient.h"
#include "PeerScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <map>

class TDrivePeer {
public:
    explicit TDrivePeer(const QStringList& args = {}) : Peer(QStringLiteral("drive_peer.py"), args)
    {
        if (Peer.Started()) {
            THttpOptions o;
            o.SocketTimeoutMs = 30000;
            Http.SetOptions(o);
        }
    }
    bool Started() const { return Peer.Started(); }
    QString Error() const { return Peer.Error(); }
    // The address a module's RootURL names.
    QString Url() const { return Peer.ReadyValue(QStringLiteral("url")); }
    QString RootUrl() const { return Url() + QStringLiteral("/drive/v3"); }
    QString Cert() const { return Peer.ReadyValue(QStringLiteral("cert")); }
    QString RootId() const { return Peer.ReadyValue(QStringLiteral("root")); }
    QString Work() const { return Peer.Work(); }

    QByteArray Control(const std::string& method, const QString& path, const QJsonObject& body = {})
    {
        THttpRequest r;
        r.Method = method;
        r.Url = (ControlBase() + path).toStdString();
        r.MaxBody = int64_t(1) << 31;
        if (method == "POST") {
            r.Body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
            r.Headers = {"Content-Type: application/json"};
        }
        try {
            const THttpResponse a = Http.Perform(r);
            return a.Code == 200 ? QByteArray::fromStdString(a.Body) : QByteArray();
        } catch (const std::exception&) {
            return QByteArray();
        }
    }
    // A file (its folders made on the way); extra sets mimeType, trashed...
    QString Put(const QString& path, const QByteArray& data, QJsonObject extra = {})
    {
        extra.insert(QStringLiteral("path"), path);
        extra.insert(QStringLiteral("data"), QString::fromLatin1(data));
        return QJsonDocument::fromJson(Control("POST", QStringLiteral("/_ctl/put"), extra))
            .object()
            .value(QStringLiteral("id"))
            .toString();
    }
    QString PutFile(const QString& path, const QString& localFile)
    {
        QJsonObject o{{QStringLiteral("path"), path}, {QStringLiteral("file"), localFile}};
        return QJsonDocument::fromJson(Control("POST", QStringLiteral("/_ctl/put"), o))
            .object()
            .value(QStringLiteral("id"))
            .toString();
    }
    QString Folder(const QString& path, bool trashed = false)
    {
        QJsonObject o{{QStringLiteral("path"), path}, {QStringLiteral("trashed"), trashed}};
        return QJsonDocument::fromJson(Control("POST", QStringLiteral("/_ctl/folder"), o))
            .object()
            .value(QStringLiteral("id"))
            .toString();
    }
    QJsonArray Tree()
    {
        return QJsonDocument::fromJson(Control("GET", QStringLiteral("/_ctl/tree"))).array();
    }
    // Path -> content of the files not in the trash (folders left out).
    std::map<QString, QByteArray> Files()
    {
        std::map<QString, QByteArray> out;
        for (const QJsonValue& v : Tree()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("folder")).toBool() || o.value(QStringLiteral("trashed")).toBool())
                continue;
            out[o.value(QStringLiteral("path")).toString()] =
                Content(o.value(QStringLiteral("id")).toString());
        }
        return out;
    }
    QByteArray Content(const QString& id) { return Control("GET", QStringLiteral("/_ctl/content?id=") + id); }
    void Fault(const QJsonObject& fault) { Control("POST", QStringLiteral("/_ctl/fault"), fault); }
    QJsonObject Stats()
    {
        return QJsonDocument::fromJson(Control("GET", QStringLiteral("/_ctl/stats"))).object();
    }
    void ResetStats() { Control("POST", QStringLiteral("/_ctl/stats")); }
    QJsonArray Log() { return QJsonDocument::fromJson(Control("GET", QStringLiteral("/_ctl/log"))).array(); }
    // Every access token the service handed out.
    QStringList Tokens()
    {
        QStringList out;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(Control("GET", QStringLiteral("/_ctl/tokens"))).array())
            out << v.toString();
        return out;
    }

    static inline const char* kClientId = "cx-client.apps.example";
    static inline const char* kClientSecret = "cx-client-secret";
    static inline const char* kRefreshToken = "1//cx-refresh-token";

private:
    // Control requests go over plain HTTP to the same port only when the
    // peer speaks it; a TLS peer is reached with its own certificate.
    QString ControlBase() const { return Url(); }

    TPeerScript Peer;
    THttpSession Http;
};
