/*
 * Declares the parts of a batch and how they hand work on. A collector's Collect fills lists of
 * folders, files, links and refused entries, and the downloader and the deleter read those lists
 * through the collector interface. The uploader keeps lists of its own, which a caller can read
 * and thin out between Prepare and BatchUpload. Results come back as a TElResult, while the
 * details go to the connection's logger.
 */
#pragma once

// The batch workers of the browsers: the collector that expands a remote
// selection, and the downloader, uploader and deleter that act on it. One
// implementation serves FTP and SFTP; they reach the server only through
// the connection, with absolute paths built from the folders they queued.

#include "ElFtpInterfaces.h"

#include <memory>
#include <utility>
#include <vector>

class TElFtpFileCollector : public IElFtpFileCollector {
public:
    explicit TElFtpFileCollector(std::shared_ptr<IElRemoteConnection> connection);

    // Collect zeroes this sum and adds the files it finds inside walked folders, each rounded up
    // to a whole KB: files of 1 and 1025 bytes give 1 + 2 = 3. Files selected directly come in as
    // names without sizes and are not counted, so a caller that wants them in must set the sum
    // after Collect.
    qint64 GetKiloBytes() const override { return FKiloBytes; }
    void SetKiloBytes(qint64 kiloBytes) override { FKiloBytes = kiloBytes; }
    const QStringList& GetRemoteDirectories() const override { return FDirectories; }
    const QStringList& GetRemoteFiles() const override { return FFiles; }
    const QStringList& GetRemoteLinks() const override { return FLinks; }
    const QStringList& GetRefused() const override { return FRefused; }
    // The selections are names, one per line, joined to currentPath. A folder that cannot be
    // listed or leads elsewhere is refused and the walk goes on, so Done can come with refused
    // entries. An abort or a lost connection gives a failure and leaves the lists partly filled.
    TElResult Collect(const QString& currentPath, const QString& directories, const QString& files,
                      const QString& links = QString()) override;

private:
    // Logs the entry at once and keeps the text; the downloader and the deleter later end with a
    // failure if there is any.
    void Refuse(const QString& path, const QString& why);

    std::shared_ptr<IElRemoteConnection> FConnection;
    qint64 FKiloBytes = 0;
    // The first three hold absolute remote paths, FRefused holds finished messages.
    QStringList FDirectories, FFiles, FLinks, FRefused;
};

// Base of the three workers: the connection and the two indicators.
class TElFtpFileTransporter {
public:
    // Must be set before a batch runs: the log helpers accept a null connection, but the batch
    // loops call it directly.
    std::shared_ptr<IElRemoteConnection> Connection;
    std::shared_ptr<IElProgressIndicator> FileProgress, FilesProgress;

protected:
    void Info(const QString& text) const;
    void Warn(const QString& text) const;
    void Debug(const QString& text) const;
};

class TElFtpFileDownloader : public TElFtpFileTransporter, public IElFtpFileDownloader {
public:
    QString GetTargetDir() const override { return FTargetDir; }
    void SetTargetDir(const QString& dir) override { FTargetDir = dir; }
    QString LocalPathFor(const QString& base, const QString& remote, QString& why) const override;
    // The answers are matched by the exact string LocalPathFor returns, so ask and download with
    // the same target folder and base.
    void SetReplace(const std::vector<std::pair<QString, bool>>& answers) override { FReplace = answers; }
    TElResult BatchDownload(const IElFtpFileCollector& collector, const QString& base) override;

private:
    // -1: not asked, 0: keep, 1: replace.
    int ReplaceAnswer(const QString& local) const;

    QString FTargetDir;
    std::vector<std::pair<QString, bool>> FReplace;
};

class TElFtpFileUploader : public TElFtpFileTransporter, public IElFtpFileUploader {
public:
    TElResult Prepare(const QString& files, const QString& inclFilter, const QString& exclFilter,
                      const QString& remoteBase) override;
    const QStringList& SourceFiles() const override { return FSourceFiles; }
    const QStringList& RemoteFiles() const override { return FRemoteFiles; }
    const QStringList& RemoteDirectories() const override { return FRemoteDirectories; }
    TElResult FindExisting(QStringList& existing) override;
    void Skip(const QStringList& remoteFiles) override;
    TElResult BatchUpload() override;
    // Prepare and BatchUpload in one, asking nothing.
    TElResult BatchUpload(const QString& files, const QString& inclFilter, const QString& exclFilter,
                          const QString& remoteBase);

private:
    struct TFilter;
    void Scan(const QString& local, const QString& remote, const TFilter& filter);
    void AddFile(const QString& local, const QString& remote, const TFilter& filter);

    QStringList FSourceFiles, FRemoteFiles, FRemoteDirectories, FLeftOut;
    bool FNotAllowed = false;
};

class TElFtpFileDeleter : public TElFtpFileTransporter, public IElFtpFileDeleter {
public:
    TElResult BatchDelete(const IElFtpFileCollector& collector) override;
};

using TElSFtpFileCollector = TElFtpFileCollector;
using TElSFtpFileTransporter = TElFtpFileTransporter;
using TElSFtpFileDownloader = TElFtpFileDownloader;
using TElSFtpFileUploader = TElFtpFileUploader;
using TElSFtpFileDeleter = TElFtpFileDeleter;
