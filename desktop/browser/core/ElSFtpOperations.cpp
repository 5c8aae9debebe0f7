/*
 * Ties the SFTP browser's shared operations to one client and one connection object.
 * CheckBeforeConnect validates the settings, asks for a password if needed and copies the starting
 * folder into FConnectDir. ConnectJob then connects with that folder and makes the first listing.
 * The client's info lines fill FSoftwareName along the way.
 */
#include "ElSFtpOperations.h"

TElSFtpOperations::TElSFtpOperations(QObject* parent)
    : TElBrowserOperations(std::make_shared<TElSFtpConnection>(), parent), FClient(std::make_unique<TSftpClient>())
{
    setObjectName(QStringLiteral("TElVisualSFTP"));
    // The base received a TElSFtpConnection from the initializer above, so this downcast is valid,
    // and both pointers share that one object.
    FSftp = std::static_pointer_cast<TElSFtpConnection>(FConnection);
    FSftp->SetElFTP(FClient.get());
    FClient->OnInfo = [this](const QString& line) {
        const QString key = QStringLiteral("Server Software Name = ");
        if (line.startsWith(key)) FSoftwareName = line.mid(key.size()).trimmed();
    };
}

TElSFtpOperations::~TElSFtpOperations()
{
    // The worker must end before the client is detached. The connection is shared and may outlive
    // this object, so its raw pointer is cleared before FClient is destroyed.
    StopWorker();
    FSftp->SetElFTP(nullptr);
}

QString TElSFtpOperations::HostName() const
{
    return QString::fromStdString(FSftp->Options.Host);
}

QString TElSFtpOperations::UserName() const
{
    return QString::fromStdString(FSftp->Options.User);
}

QString TElSFtpOperations::DisplayName(const QString& remotePath, const QString&) const
{
    return remotePath;
}

QString TElSFtpOperations::CheckBeforeConnect()
{
    TSftpOptions& o = FSftp->Options;
    if (o.Host.empty()) return QStringLiteral("ElFTP.Address must be specified");
    if (o.User.empty()) return QStringLiteral("ElFTP.Username must be specified");
    // A stored password or a private key file skips the question.
    if (o.Password.empty() && o.PrivateKeyFile.empty() && FBehaviour.ShowPasswordDialog) {
        QString password;
        if (!FView || !FView->AskPassword(QStringLiteral("Login to %1").arg(HostName()),
                                          QStringLiteral("Password for %1").arg(UserName()), password))
            return QStringLiteral("-");
        o.Password = password.toStdString();
    }
    FConnectDir = FtpRemoteDir;
    return {};
}

TElResult TElSFtpOperations::ConnectJob()
{
    if (FSftp->Connected()) FSftp->Disconnect();
    // Cleared so that a server sending no name is not logged under the previous one's.
    FSoftwareName.clear();
    if (!FSftp->Connect(FConnectDir))
        return TElResult::Failed(QStringLiteral("Could not connect to %1").arg(HostName()));
    FLogger->Info(QStringLiteral("User %1 connected to %2").arg(UserName(), HostName()));
    FLogger->Info(QStringLiteral("Server Software Name %1").arg(FSoftwareName));
    FLogger->Info(QStringLiteral("Transfer type set to Binary"));
    // Connected, whatever the first listing brings (it logs its failure).
    (void)ListJob();
    return TElResult::Done();
}
