#pragma once

// The settings objects of the mail modules: the content of one mail
// (TDmMailData) and the program's one common mail-server setup
// (TDmSMTPSetup, stored as "Quillorex\Options\DmSMTPSetup").

#include "KnockKnock.h"
#include "MailServerLogin.h"
#include "Persistent.h"
#include "ScrambledSetting.h"
#include "StringList.h"

#include <QString>

#include <memory>
#include <mutex>

class TElSMTPClient;
class TPortKnock;

// A new setup asks for TLS 1.2 or newer (index 6); a stored value keeps
// the meaning of its index.
constexpr int kDefaultMailSSLVersions = 6;

class TDmMailData : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString From MEMBER From)
    Q_PROPERTY(QString Too MEMBER Too)
    Q_PROPERTY(QString Cc MEMBER Cc)
    Q_PROPERTY(QString Bcc MEMBER Bcc)
    Q_PROPERTY(QString Subject MEMBER Subject)
    Q_PROPERTY(TStringList* Body READ Body)
    Q_PROPERTY(bool Attachment MEMBER Attachment)
    Q_PROPERTY(int MaxAttachment MEMBER MaxAttachment)
    Q_PROPERTY(int Priority MEMBER Priority)
public:
    Q_INVOKABLE explicit TDmMailData(QObject* parent = nullptr);
    ~TDmMailData() override;

    QString From, Too, Cc, Bcc, Subject;
    TStringList* Body() const { return FBody.get(); }
    bool Attachment = false;
    int MaxAttachment = 0;  // KiB; 0: no limit
    int Priority = 2;       // 0 lowest .. 4 highest

    // From another mail data: everything but Priority; else every property.
    void Assign(const TPersistent& source) override;

private:
    std::unique_ptr<TStringList> FBody = std::make_unique<TStringList>();
};

// The mail-server values a mail module hands its client, passwords plain
// (they live in memory only).
struct TMailServerValues {
    QString Address, Username, Password, EHLODomain;
    int Port = 25, SSLMode = 0, SSLVersions = kDefaultMailSSLVersions, SASLMechanism = 7;
    bool AllowAuth = true;
    bool AllowAuthWithoutTLS = false;
    net::TProxySettings Proxy;  // the SOCKS or web-tunnel proxy, password plain
    bool UsePortKnock = false;
    bool KnockApplied = false;  // the knock settings were valid and copied into Knock
};

// Copies the values into the client: EHLO name, authentication switch,
// address, port, trimmed credentials, TLS mode and versions, proxy, knock
// and the SASL choice. knock is the module's own knock component.
void ApplyMailServerValues(const TMailServerValues& v, TElSMTPClient& client, TPortKnock* knock);

class TDmSMTPSetup : public TPersistent, public TMailServerLogin, public TConnectionKnock {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,SocksPassword,WebTunnelPassword")
    CX_MAIL_SERVER_LOGIN_PROPERTIES
    Q_PROPERTY(QString EHLODomain MEMBER EHLODomain)
    Q_PROPERTY(bool AllowAuth MEMBER AllowAuth)
    Q_PROPERTY(bool AllowAuthWithoutTLS MEMBER AllowAuthWithoutTLS)
    CX_CONNECTION_KNOCK_PROPERTIES
    Q_PROPERTY(int SASLMechanism MEMBER SASLMechanism)
public:
    Q_INVOKABLE explicit TDmSMTPSetup(QObject* parent = nullptr);
    ~TDmSMTPSetup() override;

    QString EHLODomain;
    bool AllowAuth = true;
    // The login may go over a session that stays plain; off: the client
    // refuses to send credentials in clear.
    bool AllowAuthWithoutTLS = false;
    int SASLMechanism = 7;  // bits: 1 DIGEST-MD5, 2 CRAM-MD5, 4 NTLM

    // Held by every reader that copies the setup into a client and by the
    // editors while they fill or store it.
    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }

    // From another setup, under this setup's lock: address, port, user,
    // password (as stored), TLS mode and versions only. Else every property.
    void Assign(const TPersistent& source) override;

    // The values for a client; the knock settings are applied to knock when
    // knocking is on. Call under LockCS.
    TMailServerValues Values(TPortKnock* knock) const;

private:
    std::recursive_mutex FLock;
};

// The program's common setup: True creates it unless it exists (the answer:
// whether one exists now); False frees it (the answer: whether it is gone).
// Never raises.
bool CreateDmSMTPSetup(bool create);
bool DmSMTPSetupAssigned();
// The common setup, kept alive for the holder (null: none).
std::shared_ptr<TDmSMTPSetup> DmSMTPSetup();
