#pragma once

#include "ElBrowserOperations.h"
#include "ElSFtpConnection.h"

// The SFTP browser's operations over its own client; the twin of
// TElFtpOperations. Session settings go into Options while nothing runs.
class TElSFtpOperations : public TElBrowserOperations {
    Q_OBJECT
public:
    explicit TElSFtpOperations(QObject* parent = nullptr);
    ~TElSFtpOperations() override;

    TSftpClient& ElFTP() { return *FClient; }
    TSftpOptions& Options() { return FSftp->Options; }
    std::shared_ptr<IElSFTPConnection> Connection() const { return FSftp; }
    // Why the last connect failed (ESftpError's kind, -1 when it did not).
    int LastConnectError() const { return FSftp->LastConnectError(); }
    bool FtpEmulateCurDir() const { return FSftp->GetEmulateCurDir(); }
    void SetFtpEmulateCurDir(bool on) { FSftp->SetEmulateCurDir(on); }

protected:
    QString CheckBeforeConnect() override;
    TElResult ConnectJob() override;
    QString HostName() const override;
    QString UserName() const override;
    QString DisplayName(const QString& remotePath, const QString& name) const override;

private:
    std::unique_ptr<TSftpClient> FClient;
    std::shared_ptr<TElSFtpConnection> FSftp;
    QString FConnectDir;
    QString FSoftwareName;  // from the session's info lines (worker side)
};
