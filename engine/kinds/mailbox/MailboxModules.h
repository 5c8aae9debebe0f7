#pragma once

// The worker modules of the mailbox sources: "DmPOP3" (TDmPOP3) and
// "DmIMAP4" (TDmIMAP4). Each holds its stored settings (the password
// scrambled), its protocol client and the session operations; fetching,
// saving and removing messages is the source cycle's.

#include "Connector.h"
#include "Imap4Client.h"
#include "KnockKnock.h"
#include "MailServerLogin.h"
#include "Persistent.h"
#include "Pop3Client.h"
#include "StringList.h"

#include <QString>

#include <functional>
#include <memory>

class TPortKnock;

// The TLS versions of a stored SSLVersions value: TLS 1.2 and 1.3 whatever
// the index (the older versions it once named are not offered any more).
net::TTlsSettings MailboxTlsSettings(int sslVersions);

class TDmPOP3 : public TPersistent, public TMailServerLogin, public TConnectionKnock, public TConnectorModule {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,SocksPassword,WebTunnelPassword")
    CX_MAIL_SERVER_LOGIN_PROPERTIES
    Q_PROPERTY(bool SaveTextBody MEMBER SaveTextBody)
    Q_PROPERTY(bool SaveHtmlBody MEMBER SaveHtmlBody)
    Q_PROPERTY(bool SaveMsgParts MEMBER SaveMsgParts)
    Q_PROPERTY(bool SaveAttachments MEMBER SaveAttachments)
    Q_PROPERTY(bool AddAttMsgPrefix MEMBER AddAttMsgPrefix)
    Q_PROPERTY(bool CopySenderToPSVarA MEMBER CopySenderToPSVarA)
    Q_PROPERTY(bool AddSenderToBodyFilename MEMBER AddSenderToBodyFilename)
    Q_PROPERTY(bool AddSenderToMsgPartsFilename MEMBER AddSenderToMsgPartsFilename)
    Q_PROPERTY(bool AddSenderToAttFilename MEMBER AddSenderToAttFilename)
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
    Q_PROPERTY(int SocketTimeout MEMBER SocketTimeout)
    Q_PROPERTY(bool UseIPv6 MEMBER UseIPv6)
    Q_PROPERTY(int IncomingSpeedLimit MEMBER IncomingSpeedLimit)
    Q_PROPERTY(int OutgoingSpeedLimit MEMBER OutgoingSpeedLimit)
    CX_CONNECTION_KNOCK_PROPERTIES
public:
    Q_INVOKABLE explicit TDmPOP3(QObject* parent = nullptr);
    ~TDmPOP3() override;

    bool SaveTextBody = false;
    bool SaveHtmlBody = false;
    bool SaveMsgParts = true;
    bool SaveAttachments = true;
    bool AddAttMsgPrefix = false;
    bool CopySenderToPSVarA = false;
    bool AddSenderToBodyFilename = false;
    bool AddSenderToMsgPartsFilename = false;
    bool AddSenderToAttFilename = false;
    bool UseCtrlInfo = false;
    int SocketTimeout = 60000;
    bool UseIPv6 = false;
    int IncomingSpeedLimit = 0;
    int OutgoingSpeedLimit = 0;

    // The Init step: settings into a fresh client; false with the reason
    // when they cannot make a session (a secret that does not unscramble,
    // a bad knock sequence): no connection is then tried. An unknown TLS
    // mode keeps the one in use.
    bool AssignPOP3(QString& error);
    // Never raise; ResultStr empty on success.
    bool ConnectPOP3(QString& ResultStr);
    bool DisconnectPOP3(QString& ResultStr);

    net::TPop3Client* Client() const { return FClient.get(); }
    std::function<bool()> IsTerminated;
    // The last disconnect ended with QUIT taken: the session's deletions are done.
    bool QuitTaken = false;

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    std::unique_ptr<net::TPop3Client> FClient;
    std::unique_ptr<TPortKnock> FPortKnock;
    QString FInitError;
    int FTlsModeInUse = 0;
};

// The start of an IMAP4 status line for the client's status.
QString IMAP4StatusPrefix(net::TImap4Client::TStatus status);

class TDmIMAP4 : public TPersistent, public TMailServerLogin, public TConnectorModule {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    CX_MAIL_SERVER_LOGIN_PROPERTIES
    Q_PROPERTY(int SSLIOMode MEMBER SSLIOMode)
    Q_PROPERTY(int AuthType MEMBER AuthType)
    Q_PROPERTY(bool SaveTextBody MEMBER SaveTextBody)
    Q_PROPERTY(bool SaveHtmlBody MEMBER SaveHtmlBody)
    Q_PROPERTY(bool AddAttMsgPrefix MEMBER AddAttMsgPrefix)
    Q_PROPERTY(QString MailBox MEMBER MailBox)
    Q_PROPERTY(QString MailBoxOnSuccess MEMBER MailBoxOnSuccess)
    Q_PROPERTY(bool UseMoveToMailBoxOnSuccess MEMBER UseMoveToMailBoxOnSuccess)
    Q_PROPERTY(bool CopySenderToPSVarA MEMBER CopySenderToPSVarA)
    Q_PROPERTY(bool AddSenderToBodyFilename MEMBER AddSenderToBodyFilename)
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
public:
    Q_INVOKABLE explicit TDmIMAP4(QObject* parent = nullptr);
    ~TDmIMAP4() override;

    int SSLIOMode = 0;
    int AuthType = 0;  // 1 SASL, other user name and password
    bool SaveTextBody = false;
    bool SaveHtmlBody = false;
    bool AddAttMsgPrefix = false;
    QString MailBox = QStringLiteral("INBOX");
    QString MailBoxOnSuccess;
    bool UseMoveToMailBoxOnSuccess = false;
    bool CopySenderToPSVarA = false;
    bool AddSenderToBodyFilename = false;
    bool UseCtrlInfo = false;

    bool AssignIMAP4(QString& error);
    bool ConnectIMAP4(QString& ResultStr);
    bool DisconnectIMAP4(QString& ResultStr);

    net::TImap4Client* Client() const { return FClient.get(); }

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    std::unique_ptr<net::TImap4Client> FClient;
    QString FInitError;
};
