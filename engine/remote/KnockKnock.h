#pragma once

#include "Persistent.h"
#include "PortKnock.h"
#include "Proxy.h"
#include "StringList.h"

#include <QString>
#include <QStringList>

#include <memory>

// The port knocks of one connection and the proxy the knocks (and, for the
// owners that hand it on, the connection) go through. Stored as the owner's
// nested object "KnockKnock"; both passwords are held scrambled.
class TdmKnockKnock : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "SocksPassword,WebTunnelPassword")
    Q_PROPERTY(QString Address MEMBER Address)
    Q_PROPERTY(QString BeforeConnectRules MEMBER BeforeConnectRules)
    Q_PROPERTY(QString AfterDisconnectRules MEMBER AfterDisconnectRules)
    Q_PROPERTY(bool UseIPv6 MEMBER UseIPv6)
    Q_PROPERTY(bool UseSocks MEMBER UseSocks)
    Q_PROPERTY(QString SocksHost MEMBER SocksHost)
    Q_PROPERTY(int SocksPort MEMBER SocksPort)
    Q_PROPERTY(int SocksVersion MEMBER SocksVersion)
    Q_PROPERTY(int SocksAuthentication MEMBER SocksAuthentication)
    Q_PROPERTY(QString SocksUserCode MEMBER SocksUserCode)
    Q_PROPERTY(QString SocksPassword MEMBER SocksPassword)
    Q_PROPERTY(bool SocksUseResolveAddres MEMBER SocksUseResolveAddres)
    Q_PROPERTY(bool SocksUseIPv6 MEMBER SocksUseIPv6)
    Q_PROPERTY(bool UseWebTunneling MEMBER UseWebTunneling)
    Q_PROPERTY(QString WebTunnelAddress MEMBER WebTunnelAddress)
    Q_PROPERTY(int WebTunnelPort MEMBER WebTunnelPort)
    Q_PROPERTY(int WebTunnelAuthentication MEMBER WebTunnelAuthentication)
    Q_PROPERTY(QString WebTunnelUserId MEMBER WebTunnelUserId)
    Q_PROPERTY(QString WebTunnelPassword MEMBER WebTunnelPassword)
    Q_PROPERTY(TStringList* WebTunnelRequestHeaders READ Headers)
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
public:
    Q_INVOKABLE explicit TdmKnockKnock(QObject* parent = nullptr);

    QString Address;  // empty: the server's own address
    QString BeforeConnectRules, AfterDisconnectRules;
    bool UseIPv6 = false;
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
    TStringList* Headers() const { return FHeaders.get(); }
    bool UseCtrlInfo = false;

    QString GetDecSocksPassword() const;
    bool SetEncSocksPassword(const QString& plain, QString* error = nullptr);
    QString GetDecWebTunnelPassword() const;
    bool SetEncWebTunnelPassword(const QString& plain, QString* error = nullptr);

    // The proxy the settings name (SOCKS before the web tunnel when both are
    // on), with the plain password; none when neither is on.
    net::TProxySettings Proxy() const;
    // Copies the settings into the knock component: false when a sequence
    // text is invalid or a password does not unscramble (the component then
    // stays as it was). Nothing is logged.
    bool AssignSetup(class TPortKnock& knock) const;

private:
    std::unique_ptr<TStringList> FHeaders = std::make_unique<TStringList>();
};
