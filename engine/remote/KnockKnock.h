#pragma once

#include "Persistent.h"
#include "PortKnock.h"
#include "Proxy.h"
#include "StringList.h"

#include <QString>
#include <QStringList>

#include <memory>

// The SOCKS and web-tunnel settings of a connection, the same in every
// module that offers them and in the port knocks' own proxy. A QObject can
// have one published base only, so the owner inherits these fields beside
// it, publishes them with CX_CONNECTION_PROXY_PROPERTIES in its class body
// and names SocksPassword and WebTunnelPassword among its secrets. The
// stored key of each setting is its name. Both passwords are held scrambled.
class TConnectionProxy {
public:
    TConnectionProxy();
    virtual ~TConnectionProxy();
    TConnectionProxy(const TConnectionProxy&) = delete;
    TConnectionProxy& operator=(const TConnectionProxy&) = delete;

    bool UseSocks = false;
    QString SocksHost;
    int SocksPort = 1080;
    int SocksVersion = 1;         // 0 SOCKS 4, any other SOCKS 5
    int SocksAuthentication = 0;  // 1 user code and password, other none
    QString SocksUserCode;
    QString SocksPassword;  // scrambled
    bool SocksUseResolveAddres = false;
    bool SocksUseIPv6 = false;
    bool UseWebTunneling = false;
    QString WebTunnelAddress;
    int WebTunnelPort = 3128;
    int WebTunnelAuthentication = 0;  // 1 Basic, 2 Digest, 3 NTLM, other none
    QString WebTunnelUserId;
    QString WebTunnelPassword;  // scrambled
    // Extra header lines of the tunnel's CONNECT request.
    TStringList* WebTunnelRequestHeaders() const { return FHeaders.get(); }

    // The plain passwords (empty when one does not unscramble), and the
    // scrambled form of a plain one (false: the stored one is left).
    QString GetDecSocksPassword() const;
    bool SetEncSocksPassword(const QString& plain, QString* error = nullptr);
    QString GetDecWebTunnelPassword() const;
    bool SetEncWebTunnelPassword(const QString& plain, QString* error = nullptr);

    // The proxy the settings name (SOCKS before the web tunnel when both are
    // on), with the plain password; none when neither is on.
    net::TProxySettings Proxy() const;

protected:
    std::unique_ptr<TStringList> FHeaders = std::make_unique<TStringList>();
};

#define CX_CONNECTION_PROXY_PROPERTIES                                          \
    Q_PROPERTY(bool UseSocks MEMBER UseSocks)                                   \
    Q_PROPERTY(QString SocksHost MEMBER SocksHost)                              \
    Q_PROPERTY(int SocksPort MEMBER SocksPort)                                  \
    Q_PROPERTY(int SocksVersion MEMBER SocksVersion)                            \
    Q_PROPERTY(int SocksAuthentication MEMBER SocksAuthentication)              \
    Q_PROPERTY(QString SocksUserCode MEMBER SocksUserCode)                      \
    Q_PROPERTY(QString SocksPassword MEMBER SocksPassword)                      \
    Q_PROPERTY(bool SocksUseResolveAddres MEMBER SocksUseResolveAddres)         \
    Q_PROPERTY(bool SocksUseIPv6 MEMBER SocksUseIPv6)                           \
    Q_PROPERTY(bool UseWebTunneling MEMBER UseWebTunneling)                     \
    Q_PROPERTY(QString WebTunnelAddress MEMBER WebTunnelAddress)                \
    Q_PROPERTY(int WebTunnelPort MEMBER WebTunnelPort)                          \
    Q_PROPERTY(int WebTunnelAuthentication MEMBER WebTunnelAuthentication)      \
    Q_PROPERTY(QString WebTunnelUserId MEMBER WebTunnelUserId)                  \
    Q_PROPERTY(QString WebTunnelPassword MEMBER WebTunnelPassword)              \
    Q_PROPERTY(TStringList* WebTunnelRequestHeaders READ WebTunnelRequestHeaders)

// The port knocks of one connection and the proxy the knocks (and, for the
// owners that hand it on, the connection) go through. Stored as the owner's
// nested object "KnockKnock".
class TdmKnockKnock : public TPersistent, public TConnectionProxy {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "SocksPassword,WebTunnelPassword")
    Q_PROPERTY(QString Address MEMBER Address)
    Q_PROPERTY(QString BeforeConnectRules MEMBER BeforeConnectRules)
    Q_PROPERTY(QString AfterDisconnectRules MEMBER AfterDisconnectRules)
    Q_PROPERTY(bool UseIPv6 MEMBER UseIPv6)
    CX_CONNECTION_PROXY_PROPERTIES
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
public:
    Q_INVOKABLE explicit TdmKnockKnock(QObject* parent = nullptr);

    QString Address;  // empty: the server's own address
    QString BeforeConnectRules, AfterDisconnectRules;
    bool UseIPv6 = false;
    bool UseCtrlInfo = false;

    // Copies the settings into the knock component: false when a sequence
    // text is invalid or a password does not unscramble (the component then
    // stays as it was). Nothing is logged.
    bool AssignSetup(class TPortKnock& knock) const;
};

// The proxy settings with the port knock of a connection module: the
// switch "UsePortKnock" and the knocks' own settings, the nested object
// "KnockKnock" (owned by the module). Published with
// CX_CONNECTION_KNOCK_PROPERTIES.
class TConnectionKnock : public TConnectionProxy {
public:
    // owner: the module, parent of the knock settings.
    explicit TConnectionKnock(QObject* owner);

    bool UsePortKnock = false;
    TdmKnockKnock* KnockKnock() const { return FKnockKnock; }

protected:
    TdmKnockKnock* FKnockKnock;
};

#define CX_CONNECTION_KNOCK_PROPERTIES                  \
    CX_CONNECTION_PROXY_PROPERTIES                      \
    Q_PROPERTY(bool UsePortKnock MEMBER UsePortKnock)   \
    Q_PROPERTY(TdmKnockKnock* KnockKnock READ KnockKnock)
