#pragma once

#include "ElConnectionBase.h"

class TElSimpleFTPSClient;

// The FTP/FTPS browser's way to its client: every failure becomes false
// after the server's last reply is logged. Used on the worker thread.
class TElFtpConnection : public TElConnectionBase<IElFTPConnection> {
public:
    void SetElFTP(TElSimpleFTPSClient* client) override;
    TElSimpleFTPSClient* GetElFTP() const override { return FElFTP; }

    bool Connect(const QString& remoteDir, QString& greeting) override;
    bool Connected() const override;
    void Disconnect() override;
    bool SupportsVerification() const override;
    bool SetCurrentDirectory(const QString& remoteDir) override;
    // The folder after the last successful change (PWD is asked then only).
    QString GetCurrentDirectory() const override { return FElFTP ? FCurrentDir : QString(); }
    bool PutFile(const QString& localFile, const QString& remoteFile) override;
    bool GetFile(const QString& remoteFile, const QString& localFile, qint64 remoteFilesize,
                 bool replace = true) override;
    bool DeleteFile(const QString& fileName) override;
    bool CreateDirectory(const QString& dirName) override;
    bool RemoveDirectory(const QString& dirName) override;
    bool RenameFile(const QString& oldFile, const QString& newFile) override;
    void ShowLastResponseInfo() override;
    QString LastResponse() const override;
    bool ListFolder(const QString& path, std::vector<TElExtraFileData>& entries, QString& resolved) override;
    bool RemoteExists(const QString& path, bool& exists) override;

    // The greeting without its reply code.
    static QString StripGreeting(const QString& greeting);

private:
    // Compares the server's checksum of remoteFile with localFile's.
    bool VerifyTransfer(const QString& localFile, const QString& remoteFile);
    void ReadCurrentDirectory(const QString& asked);
    void Failed(const std::exception& e) override;

    TElSimpleFTPSClient* FElFTP = nullptr;
};
