#pragma once

// The status server hosted with real rules: folder rules stored in a
// configuration database and loaded by the service's loader into the global
// rule list, a TDmHTTPSrv on a free loopback port, and curl and Python's
// http.client as the clients, each run as a process of its own.

#include "Config.h"
#include "DmHTTPSrv.h"
#include "RuleObject.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class TDmRule;

struct TWebRule {
    int Id = 1;
    QString Name;
    QString User, Password;  // the rule's web user
    bool EnaClearRTLog = true, EnaClearRTLogs = false, EnaHold = false, EnaExecute = true, HideRule = false;
    bool Active = true;
    bool OnHold = false;
};

struct THttpAnswer {
    int Status = 0;  // 0: no HTTP answer (connection refused, closed, timed out)
    QMap<QByteArray, QByteArray> Headers;  // names in lower case
    QByteArray Body;
    QString Output;  // what the client printed on failure
    QByteArray Header(const char* name) const { return Headers.value(QByteArray(name).toLower()); }
    QString Text() const { return QString::fromUtf8(Body); }
};

class THttpFixture {
public:
    THttpFixture();
    ~THttpFixture();

    // Stores the rule (source folder Src<id>, one folder destination Dst<id>,
    // copy) with its web user.
    void StoreRule(const TWebRule& spec);
    // Loads every stored rule into the global rule list, in the order stored.
    void LoadRules();
    TDmRule& Rule(int id) const;
    // A line of the rule's run-time log (newest first).
    void AddLog(int id, const QString& line);
    QStringList RunTimeLog(int id) const;
    // Every line the rule logged, as "level tag text".
    QStringList RuleLog(int id) const;
    QString Src(int id) const;
    QString Dst(int id) const;

    // Makes the server with the global user (empty: none), lets configure
    // change settings, then runs InitServer and OpenServer on port 0.
    TDmHTTPSrv& Start(const QString& user, const QString& password,
                      const std::function<void(TDmHTTPSrv&)>& configure = {});
    quint16 Port() const { return Server->ListeningPort(); }
    QString Url(const QString& pathAndQuery) const;

    // curl with the arguments before the URL; -u user:password when user is set.
    THttpAnswer Curl(const QString& pathAndQuery, const QStringList& args = {}, const QString& user = QString(),
                     const QString& password = QString()) const;
    // Python's http.client: one request with the given headers and body.
    THttpAnswer PyRequest(const QByteArray& method, const QByteArray& target,
                          const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body = QByteArray(),
                          const QString& user = QString(), const QString& password = QString()) const;
    // The form token in a page.
    static QByteArray TokenOf(const QByteArray& page);
    static QString Basic(const QString& user, const QString& password);

    TTempDir Temp;
    QString Data;
    TDmConfig Config;
    std::unique_ptr<TDmHTTPSrv> Server;
    QList<int> StoredIds;

private:
    mutable std::map<int, std::unique_ptr<class TLineLog>> FLogs;
};

// Runs a Python program (given as text) with the arguments; its exit code,
// standard output in out. Waits up to timeoutMs.
int RunPython(const QString& program, const QStringList& args, QByteArray& out, int timeoutMs = 60000);
