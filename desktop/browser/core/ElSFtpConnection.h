#pragma once

#include "ElConnectionBase.h"
#include "SftpClient.h"

// The SFTP browser's way to its client; the twin of TElFtpConnection. The
// current folder is kept here, worked out on this side for "..".
class TElSFtpConnection : public TElConnectionBase<IElSFTPConnection> {
public:
    // The session's settings (host, user, keys, known hosts), set by the
    // browser before Connect.
    TSftpOptions Options;

    void SetElFTP(TSftpClient* client) override;
    TSftpClient* GetElFTP() const override { return FElFTP; }
    bool GetEmulateCurDir() const override { return FEmulateCurDir; }
    void SetEmulateCurDir(bool on) override { FEmulateCurDir = on; }

    bool Connect(const QString& remoteDir) override;
    bool Connected() const override;
    void Disconnect() override;
    bool SetCurrentDirectory(const QString& remoteDir) override;
    QString GetCurrentPath() const override;
    bool PutFile(const QString& localFile, const QString& remoteFile) override;
    bool GetFile(const QString& remoteFile, const QString& localFile, qint64 remoteFilesize,
                 bool replace = true) override;
    bool DeleteFile(const QString& fileName) override;
    bool CreateDirectory(const QString& dirName) override;
    bool RemoveDirectory(const QString& dirName) override;
    bool RenameFile(const QString& oldFile, const QString& newFile) override;
    void ShowLastResponseInfo() override;
    QString LastResponse() const override { return FLastResponse; }
    bool ListFolder(const QString& path, std::vector<TElExtraFileData>& entries, QString& resolved) override;
    bool RemoteExists(const QString& path, bool& exists) override;

    // Why the last Connect failed (ESftpError's kind; General for others).
    int LastConnectError() const { return FLastConnectError; }

    // The absolute folder a change to remoteDir leads to, from the current one.
    QString TargetOf(const QString& remoteDir) const;

private:
    void Failed(const std::exception& e) override;

    TSftpClient* FElFTP = nullptr;
    bool FEmulateCurDir = false;
    QString FLastResponse;
    int FLastConnectError = -1;
};
