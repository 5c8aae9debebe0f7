#pragma once

// The mail module of a rule: one per mail destination ("DmSMTPPut" + id)
// and one in each event. One SendSMTPMsg is one whole session: connect,
// greet, log in, send, quit; nothing stays open between calls.

#include "Connector.h"
#include "Crypto.h"
#include "DeliverySettings.h"
#include "KnockKnock.h"
#include "MailSettings.h"
#include "Persistent.h"
#include "SmtpClient.h"
#include "StringList.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class TDmPSCVar;

class TDmSMTP : public TDmDeliverySettings, public TMailServerLogin, public TConnectionKnock, public TConnectorModule {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,SocksPassword,WebTunnelPassword")
    CX_MAIL_SERVER_LOGIN_PROPERTIES
    Q_PROPERTY(QString EHLODomain MEMBER EHLODomain)
    Q_PROPERTY(bool AllowAuth MEMBER AllowAuth)
    Q_PROPERTY(bool AllowAuthWithoutTLS MEMBER AllowAuthWithoutTLS)
    Q_PROPERTY(TDmMailData* MailData READ MailData)
    Q_PROPERTY(bool RegExDirIfExist MEMBER RegExDirIfExist)
    Q_PROPERTY(bool UseCommonSetup MEMBER UseCommonSetup)
    Q_PROPERTY(bool UseDebug MEMBER UseDebug)
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
    CX_CONNECTION_KNOCK_PROPERTIES
    Q_PROPERTY(int SASLMechanism MEMBER SASLMechanism)
public:
    Q_INVOKABLE explicit TDmSMTP(QObject* parent = nullptr);
    ~TDmSMTP() override;

    QString EHLODomain;
    bool AllowAuth = true;
    bool AllowAuthWithoutTLS = false;  // see TDmSMTPSetup
    TDmMailData* MailData() const { return FMailData; }
    bool RegExDirIfExist = false;
    bool UseCommonSetup = true;
    bool UseDebug = false;
    bool UseCtrlInfo = false;
    int SASLMechanism = 7;

    // --- run-time ---
    // Copy the server settings into the client again before the next mail.
    std::atomic<bool> DmSMTPSetupUpdate{false};
    // A mail whose file is to be attached is not sent without it (a mail
    // destination: the file must reach the recipients). Event mails go out
    // without an attachment that failed.
    bool RequireAttachment = false;
    TElSMTPClient ElSMTP;
    TPortKnock ElPortKnock;
    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }

    // From another mail module: the server, rename, retry, TLS, common-setup
    // and debug settings; not the mail data, encryption, control
    // information, proxy, tunnel, knock and SASL settings.
    void Assign(const TPersistent& source) override;

    // Copies the server settings into the client: the common setup (under
    // its lock) when UseCommonSetup is on and it exists, else this module's.
    bool AssignSMTPSetup();

    // Composes and sends one mail. True only when the server accepted the
    // whole message (250 after its data). Never raises: every failure is
    // False with CR LF and the trimmed text per failed step in Info.
    // attachmentFd: the file to attach, open (-1: open _AttachmentFileName).
    bool SendSMTPMsg(const QString& _StepInfo, bool _Mail, const QString& _RuleName, TDmMailData* _MailData,
                     const QString& _FileName, const QString& _ReadPath, const QString& _ReadSubPath,
                     const QString& _WritePath, const QString& _FileChecksum, qint64 _FileSize,
                     const QDateTime& _FileDateTime, const QString& _AttachmentFileName,
                     const QString& _AttachmentFileNameRenamed, const QString& _RunTimeLog,
                     quint32 _CounterValue, const TDmPSCVar* _PSCVar, const QString& _CtrlInfo,
                     QString& _Info, int attachmentFd = -1);

    // The rename tables of the destination stage, loaded or closed by their switches.
    bool InitTables(QString& error);

protected:
    void DoConnect() override {}
    bool DoDisconnect() override;

private:
    TMailServerValues OwnValues();
    void Debug(const QString& text) const;

    std::recursive_mutex FLock;
    TDmMailData* FMailData;
};
