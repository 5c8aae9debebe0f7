#pragma once

// The built-in HTTP status and control server: a page with the rules, their
// state and the run-time log of one rule, from which a web user may hold,
// release or execute a rule and clear run-time logs, and optionally the
// files of a root folder. Access is for the global web user and, rule by
// rule, for the rule's own web user (TDmHTTPUser) with the rights it grants.
//
// Settings are published (stored as "Quillorex\DmHTTPSrv"); the connection
// threads never read them: InitServer and ApplySettings take an immutable
// snapshot that the requests share.

#include "DmServerModule.h"
#include "HttpDaemon.h"
#include "HttpGuards.h"
#include "StringList.h"
#include "DateUtils.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class TDmRule;
class TJvCustomAppStorage;

class TDmHTTPSrv : public TDmServerModule {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)
    Q_PROPERTY(TStringList* BodyBottom READ BodyBottom)
    Q_PROPERTY(TStringList* BodyTop READ BodyTop)
    Q_PROPERTY(TStringList* Head READ Head)
    Q_PROPERTY(int MaxCon READ MaxCon WRITE SetMaxCon)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(QString RootPath READ RootPath WRITE SetRootPath)
    Q_PROPERTY(bool UseDebug READ UseDebug WRITE SetUseDebug)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(bool UseRootPath READ UseRootPath WRITE SetUseRootPath)
public:
    static constexpr int DefaultMaxCon = 64;

    Q_INVOKABLE explicit TDmHTTPSrv(QObject* parent = nullptr);
    ~TDmHTTPSrv() override;

    // Closes the server, then takes the snapshot of the settings (a new form
    // key with it). False when the close fails or a setting cannot be used.
    bool InitServer() override;
    // Binds and serves with the snapshot InitServer took.
    bool OpenServer() override;
    bool CloseServer() override;
    // Replaces the snapshot the requests read (templates, users, root
    // folder) while the server runs; address, port and MaxCon wait for the
    // next InitServer.
    void ApplySettings();
    bool Active() const;
    // The port the server listens on (the bound one when Port is 0).
    quint16 ListeningPort() const;

    // One request, on a connection thread.
    void IdHTTPSrvCommandGet(const THttpServerRequest& request, THttpReply& reply);

    // Where a hold or release is stored at once (the configuration's
    // settings store); without one it is stored when the host stops.
    void SetSettingsStore(TJvCustomAppStorage* store);
    // Limits other than MaxCon (per address, time-outs, sizes); taken at
    // the next OpenServer.
    void SetLimits(const THttpLimits& limits);
    THttpLimits Limits() const;
    const TLoginList& LoginList() const { return FLoginList; }

    QString Address() const;
    void SetAddress(const QString& value);
    // Refilled with its default when read empty.
    TStringList* BodyBottom() const;
    TStringList* BodyTop() const;
    TStringList* Head() const;
    int MaxCon() const;
    void SetMaxCon(int value);
    QString Password() const;  // scrambled, as stored
    void SetPassword(const QString& value);
    int Port() const;
    void SetPort(int value);
    QString RootPath() const;
    void SetRootPath(const QString& value);
    bool UseDebug() const;
    void SetUseDebug(bool value);
    QString Username() const;
    void SetUsername(const QString& value);
    bool UseRootPath() const;
    void SetUseRootPath(bool value);

    QString GetDecUserPassword() const;
    // False (the stored password kept) when the text holds a character the
    // stored form cannot carry.
    bool SetEncUserPassword(const QString& value, QString* error = nullptr);

private:
    struct TSession;
    struct TAuth;
    std::shared_ptr<const TSession> Session() const;
    std::shared_ptr<const TSession> MakeSession(const TFormTokens* keepTokens) const;
    void Debug(const QString& text) const;

    bool Authenticate(const THttpServerRequest& request, const TSession& session, TAuth& auth);
    void BuildPage(const THttpServerRequest& request, const TSession& session, const TAuth& auth,
                   const THttpFields* form, THttpReply& reply);
    void StoreHoldState(TDmRule& rule, bool hold);

    mutable std::mutex FLock;  // the published settings
    QString FAddress = QStringLiteral("127.0.0.1");
    std::unique_ptr<TStringList> FBodyBottom, FBodyTop, FHead;
    int FMaxCon = DefaultMaxCon;
    QString FPassword;
    int FPort = 8080;
    QString FRootPath;
    bool FUseDebug = false;
    QString FUsername;
    bool FUseRootPath = false;
    THttpLimits FLimits;
    std::atomic<TJvCustomAppStorage*> FStore{nullptr};

    mutable std::mutex FSessionLock;
    std::shared_ptr<const TSession> FSession;
    TFormatSettings FFormat;

    TLoginList FLoginList;
    TLoginThrottle FThrottle;
    std::unique_ptr<THttpDaemon> FDaemon;
};
