#pragma once

#include "ElBrowserOperations.h"
#include "ElFtpConnection.h"

class TElSimpleFTPSClient;

// The FTP/FTPS browser's operations over its own client (the host copies a
// rule's connection settings into ElFTP while nothing runs).
class TElFtpOperations : public TElBrowserOperations {
    Q_OBJECT
public:
    explicit TElFtpOperations(QObject* parent = nullptr);
    ~TElFtpOperations() override;

    TElSimpleFTPSClient& ElFTP() { return *FClient; }
    std::shared_ptr<IElFTPConnection> Connection() const { return FFtp; }

protected:
    QString CheckBeforeConnect() override;
    TElResult ConnectJob() override;
    QString HostName() const override;
    QString UserName() const override;
    QString DisplayName(const QString& remotePath, const QString& name) const override;

private:
    std::unique_ptr<TElSimpleFTPSClient> FClient;
    std::shared_ptr<TElFtpConnection> FFtp;
    // Taken on the main thread for the connect job.
    QString FConnectDir;
    bool FAutoVerify = false;
};
