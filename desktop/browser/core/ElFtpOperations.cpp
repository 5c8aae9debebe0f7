/*
 * Ties the general browser operations to an FTP client that this object owns and a connection that
 * borrows it. CheckBeforeConnect validates the settings and copies what the job needs into
 * members; ConnectJob then works from those copies on the worker thread, logs what the server is
 * like and makes the first listing.
 */
#include "ElFtpOperations.h"

#include "FtpsClient.h"

TElFtpOperations::TElFtpOperations(QObject* parent)
    : TElBrowserOperations(std::make_shared<TElFtpConnection>(), parent),
      FClient(std::make_unique<TElSimpleFTPSClient>())
{
    setObjectName(QStringLiteral("TElVisualFTP"));
    // The base holds the connection under its general type. The cast is valid because the
    // constructor has just made it as a TElFtpConnection.
    FFtp = std::static_pointer_cast<TElFtpConnection>(FConnection);
    FFtp->SetElFTP(FClient.get());
}

TElFtpOperations::~TElFtpOperations()
{
    // The worker must end first, as its jobs use the client, and the members are destroyed before
    // the base class is. The connection is shared and may outlive this object, so its plain
    // pointer to the client is cleared.
    StopWorker();
    FFtp->SetElFTP(nullptr);
}

QString TElFtpOperations::HostName() const
{
    return FClient->Address();
}

QString TElFtpOperations::UserName() const
{
    return FClient->Username;
}

QString TElFtpOperations::DisplayName(const QString&, const QString& name) const
{
    return name;
}

// An empty result means go ahead; otherwise it is the message, or "-" when no password was
// obtained.
QString TElFtpOperations::CheckBeforeConnect()
{
    if (FClient->Address().isEmpty()) return QStringLiteral("ElFTP.Address must be specified");
    if (FClient->Username.isEmpty()) return QStringLiteral("ElFTP.Username must be specified");
    // Without ShowPasswordDialog an empty password is passed on as it is. An entered one is kept
    // in the client, so the question comes again only once Password is empty.
    if (FClient->Password.isEmpty() && FBehaviour.ShowPasswordDialog) {
        QString password;
        if (!FView || !FView->AskPassword(QStringLiteral("Login to %1").arg(FClient->Address()),
                                          QStringLiteral("Password for %1").arg(FClient->Username), password))
            return QStringLiteral("-");
        FClient->Password = password;
    }
    if (FClient->AccountInfo.isEmpty()) FClient->AccountInfo = QStringLiteral("TElVisualFTP");
    FConnectDir = FtpRemoteDir;
    FAutoVerify = FBehaviour.AutoVerifyFile;
    return {};
}

TElResult TElFtpOperations::ConnectJob()
{
    // A reconnect starts with a fresh session, as the settings may have changed.
    if (FFtp->Connected()) FFtp->Disconnect();
    QString greeting;
    if (!FFtp->Connect(FConnectDir, greeting))
        return TElResult::Failed(QStringLiteral("Could not connect to %1").arg(FClient->Address()));
    FLogger->Info(greeting);
    FLogger->Info(QStringLiteral("User %1 connected to %2").arg(FClient->Username, FClient->Address()));
    FLogger->Info(QStringLiteral("Server System %1").arg(FClient->GetServerSystem().trimmed()));
    FLogger->Info(QStringLiteral("Transfer type set to %1")
                      .arg(FClient->TransferType == TSBFTPTransferType::ttASCII ? QStringLiteral("ASCII")
                                                                                 : QStringLiteral("Binary")));
    if (FAutoVerify)
        FLogger->Info(FFtp->SupportsVerification()
                          ? QStringLiteral("Server supports transfer integrity verification.")
                          : QStringLiteral("Server does not support transfer integrity verification!"));
    // Connected, whatever the first listing brings (it logs its failure).
    (void)ListJob();
    return TElResult::Done();
}
