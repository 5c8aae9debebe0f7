#pragma once

// The interfaces through which a browser's parts hold each other. The
// connection and the batch workers run on the browser's worker thread; only
// Abort may be called from another thread.

#include "ElExtraFileData.h"
#include "ElLogger.h"
#include "ElProgressIndicator.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TElSimpleFTPSClient;
class TSftpClient;

// The outcome of one browser job: whether it worked and, when not, why.
struct [[nodiscard]] TElResult {
    bool Ok = false;
    QString Text;
    static TElResult Done() { return {true, {}}; }
    static TElResult Failed(const QString& text) { return {false, text}; }
};

// What the batch workers and the operations need of either connection.
// Remote paths are absolute ("/a/b"); folders carry no trailing "/" except
// the root.
class IElRemoteConnection {
public:
    virtual ~IElRemoteConnection() = default;

    virtual TElLogger* GetLogger() const = 0;
    virtual void SetLogger(TElLogger* logger) = 0;
    virtual bool Connected() const = 0;
    virtual void Disconnect() = 0;
    virtual bool SetCurrentDirectory(const QString& remoteDir) = 0;
    // The folder after the last successful change, kept by the connection.
    virtual QString CurrentFolder() const = 0;

    // Any thread: stops the running transfer (and the batch around it) at
    // its next block.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
    virtual void ResetAbort() = 0;

    virtual bool PutFile(const QString& localFile, const QString& remoteFile) = 0;
    // Downloads to a new file beside localFile and gives it that name only
    // once it is whole (and checked where the server can): an existing
    // localFile stays until then, and is replaced only with replace set.
    virtual bool GetFile(const QString& remoteFile, const QString& localFile, qint64 remoteFilesize,
                         bool replace = true) = 0;
    virtual bool DeleteFile(const QString& fileName) = 0;
    virtual bool CreateDirectory(const QString& dirName) = 0;
    virtual bool RemoveDirectory(const QString& dirName) = 0;
    virtual bool RenameFile(const QString& oldFile, const QString& newFile) = 0;
    virtual void ShowLastResponseInfo() = 0;
    // The server's last reply (FTP) or failure text (SFTP), trimmed.
    virtual QString LastResponse() const = 0;

    // Lists a folder; the connection's folder is the same afterwards.
    // resolved: where the server says the listing was made (a link's target
    // when path is one). Names as listed, "." and ".." included.
    virtual bool ListFolder(const QString& path, std::vector<TElExtraFileData>& entries, QString& resolved) = 0;
    // Whether something of that name is there (not followed when a link).
    virtual bool RemoteExists(const QString& path, bool& exists) = 0;

    // Bytes of the running transfer: done of total (total 0: unknown).
    std::function<void(qint64 done, qint64 total)> OnTransferProgress;
};

class IElFTPConnection : public IElRemoteConnection {
public:
    virtual void SetElFTP(TElSimpleFTPSClient* client) = 0;
    virtual TElSimpleFTPSClient* GetElFTP() const = 0;
    virtual bool Connect(const QString& remoteDir, QString& greeting) = 0;
    virtual bool SupportsVerification() const = 0;
    virtual QString GetCurrentDirectory() const = 0;
};

class IElSFTPConnection : public IElRemoteConnection {
public:
    virtual void SetElFTP(TSftpClient* client) = 0;
    virtual TSftpClient* GetElFTP() const = 0;
    virtual bool GetEmulateCurDir() const = 0;
    virtual void SetEmulateCurDir(bool on) = 0;
    virtual bool Connect(const QString& remoteDir) = 0;
    // The current folder ending with "/".
    virtual QString GetCurrentPath() const = 0;
};

// A remote selection expanded into every file and folder below it.
class IElFtpFileCollector {
public:
    virtual ~IElFtpFileCollector() = default;
    virtual qint64 GetKiloBytes() const = 0;
    virtual void SetKiloBytes(qint64 kiloBytes) = 0;
    virtual const QStringList& GetRemoteDirectories() const = 0;
    virtual const QStringList& GetRemoteFiles() const = 0;
    // Links met below (and in) the selection: never entered; deleted as
    // themselves, not downloaded.
    virtual const QStringList& GetRemoteLinks() const = 0;
    // Entries left out, each with the reason (hostile names, folders that
    // could not be listed or that lead outside the selection).
    virtual const QStringList& GetRefused() const = 0;
    // Directories, Files, Links: names of the current folder, one per line.
    // currentPath: the folder they are in.
    virtual TElResult Collect(const QString& currentPath, const QString& directories, const QString& files,
                              const QString& links = QString()) = 0;
};

class IElFtpFileDownloader {
public:
    virtual ~IElFtpFileDownloader() = default;
    virtual QString GetTargetDir() const = 0;
    virtual void SetTargetDir(const QString& dir) = 0;
    // The local path each remote file of the collector goes to; empty for a
    // file whose path would not stay inside TargetDir (then named in why).
    virtual QString LocalPathFor(const QString& base, const QString& remote, QString& why) const = 0;
    // Local files that would be replaced, asked about before: true to
    // replace, false to leave (skipped). Files not in the table and found
    // at the end are never replaced.
    virtual void SetReplace(const std::vector<std::pair<QString, bool>>& answers) = 0;
    virtual TElResult BatchDownload(const IElFtpFileCollector& collector, const QString& base) = 0;
};

class IElFtpFileUploader {
public:
    virtual ~IElFtpFileUploader() = default;
    // Scans the local side of an upload: Files one path per line, into the
    // folder remoteBase. Nothing is sent.
    virtual TElResult Prepare(const QString& files, const QString& inclFilter, const QString& exclFilter,
                              const QString& remoteBase) = 0;
    virtual const QStringList& SourceFiles() const = 0;
    virtual const QStringList& RemoteFiles() const = 0;
    virtual const QStringList& RemoteDirectories() const = 0;
    // Remote files of the plan that exist already.
    virtual TElResult FindExisting(QStringList& existing) = 0;
    // Leaves out the remote files named (refused overwrites).
    virtual void Skip(const QStringList& remoteFiles) = 0;
    virtual TElResult BatchUpload() = 0;
};

class IElFtpFileDeleter {
public:
    virtual ~IElFtpFileDeleter() = default;
    virtual TElResult BatchDelete(const IElFtpFileCollector& collector) = 0;
};

// The SFTP twins share the interfaces; their names stay.
using IElSFtpFileCollector = IElFtpFileCollector;
using IElSFtpFileDownloader = IElFtpFileDownloader;
using IElSFtpFileUploader = IElFtpFileUploader;
using IElSFtpFileDeleter = IElFtpFileDeleter;
