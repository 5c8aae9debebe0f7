#include "FtpsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

const QString kPartSuffix = QStringLiteral(".tmpdwnld");
const QString kMetaSuffix = QStringLiteral(".tmpdwnld.meta");

// What a partial download was started from: the remote size and time.
QByteArray MetaOf(qint64 size, const QDateTime& time)
{
    return QByteArray::number(size) + ' ' + (time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs).toLatin1() : QByteArray("-"));
}

[[noreturn]] void LocalError(const QString& what, const QFileDevice& f)
{
    throw EElFTPSError(what + QStringLiteral(" ") + f.fileName() + QStringLiteral(": ") + f.errorString());
}

constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

void FlushToDisk(QFile& f)
{
    if (!f.flush() || ::fdatasync(f.handle()) != 0) LocalError(QStringLiteral("Cannot write"), f);
}

// A new or renamed name is on the disk only once its folder is flushed.
void SyncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int r = fd < 0 ? -1 : ::fsync(fd);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (r != 0)
        throw EElFTPSError(QStringLiteral("Cannot flush the folder of ") + path + QStringLiteral(": ") +
                           QString::fromLocal8Bit(::strerror(err)));
}

bool IsNewNameMode(TSBFileTransferMode mode)
{
    return mode == TSBFileTransferMode::ftmSaveWithNewName || mode == TSBFileTransferMode::ftmRenameExistingTarget;
}

// Asks the handler for another name for an existing target until it names
// one that does not exist or forces it. False: leave the file out.
bool AskNewName(const std::function<void(QString&, bool&)>& handler, QString& name, bool& force,
                const std::function<bool(const QString&)>& exists)
{
    if (!handler) return false;
    QString candidate = name;
    // A handler that keeps naming taken files would keep us here for ever.
    for (int i = 0; i < 100; ++i) {
        bool f = false;
        handler(candidate, f);
        if (candidate.isEmpty()) return false;
        if (f || !exists(candidate)) {
            name = candidate;
            force = f;
            return true;
        }
    }
    throw EElFTPSError(QStringLiteral("No free name was given for ") + name);
}

// Moves a local file to a new name; without force an existing file there
// is never replaced.
void MoveLocal(const QString& from, const QString& to, bool force)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    int r = force ? ::rename(a.constData(), b.constData())
                  : ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
    // Without the no-replace rename in the file system (FUSE, some network
    // ones): a hard link never replaces either.
    if (r != 0 && !force && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        r = ::link(a.constData(), b.constData());
        if (r == 0) ::unlink(a.constData());
    }
    if (r != 0)
        throw EElFTPSError(QStringLiteral("Cannot rename ") + from + QStringLiteral(" to ") + to +
                           QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno)));
}

}  // namespace

void TElSimpleFTPSClient::Rename(const QString& sourceFile, const QString& destFile)
{
    SendCmd(QStringLiteral("RNFR ") + QuoteParameter(sourceFile), {350});
    SendCmd(QStringLiteral("RNTO ") + QuoteParameter(destFile), {250});
}

void TElSimpleFTPSClient::RemoveDir(const QString& path)
{
    SendCmd(QStringLiteral("RMD ") + QuoteParameter(path), {250});
}

// The file's data first, then its name, then the folder entry that holds
// the name: a power cut never leaves the name over missing data, and what
// is reported done stays.
void TDownloadFinish::Commit()
{
    FlushToDisk(*FPart);
    const qint64 got = FPart->size();
    const QString part = FPart->fileName();
    FPart->close();
    if (FSizeCheck >= 0 && got != FSizeCheck)
        throw EElFTPSError(QStringLiteral("Downloaded size %1 differs from the server's size %2 of %3")
                               .arg(got)
                               .arg(FSizeCheck)
                               .arg(FRemote));
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(FLocal).constData()) != 0)
        throw EElFTPSError(QStringLiteral("Cannot rename ") + part + QStringLiteral(" to ") + FLocal);
    SyncFolderOf(FLocal);
    if (FRemoveMeta) QFile::remove(FMeta);
}

bool TElSimpleFTPSClient::DownloadFile(const QString& remoteFileName, const QString& localName,
                                       TSBFileTransferMode mode)
{
    return DownloadFile(remoteFileName, localName, mode, nullptr);
}

bool TElSimpleFTPSClient::DownloadFile(const QString& remoteFileName, const QString& localName,
                                       TSBFileTransferMode mode, std::unique_ptr<TDownloadFinish>* later)
{
    QString localFileName = localName;
    if (IsNewNameMode(mode) && QFileInfo::exists(localName)) {
        QString other = localName;
        bool force = false;
        if (!AskNewName(OnFileNameChangeNeeded, other, force, [](const QString& n) { return QFileInfo::exists(n); }))
            return false;
        if (mode == TSBFileTransferMode::ftmSaveWithNewName) {
            localFileName = other;
        } else if (QFileInfo(other).absoluteFilePath() != QFileInfo(localName).absoluteFilePath()) {
            MoveLocal(localName, other, force);
        }
        mode = TSBFileTransferMode::ftmOverwrite;
    }
    const QFileInfo local(localFileName);
    if (mode == TSBFileTransferMode::ftmSkip && local.exists()) return false;
    qint64 remoteSize = -1;
    try {
        remoteSize = GetFileSize(remoteFileName);
    } catch (const EElFTPSError&) {
    }
    if (mode == TSBFileTransferMode::ftmOverwriteIfDiffSize && local.exists() && remoteSize >= 0) {
        if (!local.isFile())
            throw EElFTPSError(QStringLiteral("Destination entry exists and is not a file - can not override"), 116738);
        if (local.size() == remoteSize) return false;
    }
    QDir().mkpath(local.absolutePath());
    // In ASCII type the server converts line ends: its size (taken in
    // binary) says nothing about the length that arrives.
    const qint64 sizeCheck = TransferType == TSBFTPTransferType::ttBinary ? remoteSize : -1;

    if (mode == TSBFileTransferMode::ftmAppendToEnd) {
        // The remote file is added to what is there: written in place.
        QFile f(localFileName);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) LocalError(QStringLiteral("Cannot open"), f);
        const qint64 before = f.size();
        Receive(remoteFileName, [&](const char* d, size_t n) {
            if (f.write(d, qint64(n)) != qint64(n)) LocalError(QStringLiteral("Cannot write"), f);
        }, 0, sizeCheck);
        FlushToDisk(f);
        if (sizeCheck >= 0 && f.size() != before + sizeCheck)
            throw EElFTPSError(QStringLiteral("Downloaded size differs from the server's size of ") + remoteFileName);
        return true;
    }

    // Everything else goes to the partial file first. The remote size (and
    // time, where the server tells it) is written beside it for a resume to
    // check: asked to resume, always; otherwise only for a file large enough
    // to be worth resuming (an MDTM and a side file less for each small
    // one). A partial file without them is fetched again from the start.
    const bool resume = mode == TSBFileTransferMode::ftmResume;
    const QString part = localFileName + kPartSuffix;
    const QString metaPath = localFileName + kMetaSuffix;
    const bool binary = TransferType == TSBFTPTransferType::ttBinary;
    const bool resumable = binary && remoteSize >= 0 && (resume || remoteSize >= ResumableMinSize);
    QDateTime remoteTime;
    if (resumable) {
        try {
            if (ExtMDTMSupported || ExtMLSTSupported) remoteTime = GetFileTime(remoteFileName);
        } catch (const EElFTPSError&) {
        }
    }
    const bool keepMeta = resumable && (resume || remoteTime.isValid());
    const QByteArray meta = MetaOf(remoteSize, remoteTime);
    qint64 start = 0;
    if (resume && keepMeta) {
        QFile m(metaPath);
        const QFileInfo have(part);
        if (have.exists() && have.size() > 0 && have.size() < remoteSize && m.open(QIODevice::ReadOnly) &&
            m.readAll() == meta)
            start = have.size();
    }
    if (resume && start == 0 && local.exists() && remoteSize >= 0) {
        if (local.size() == remoteSize) return false;  // already complete
        // A shorter file under the name itself is continued where it ends,
        // in binary type only: in ASCII its length is not an offset of the
        // server's file.
        if (binary && local.isFile() && local.size() > 0 && local.size() < remoteSize) {
            QFile f(localFileName);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) LocalError(QStringLiteral("Cannot open"), f);
            const qint64 from = f.size();
            Receive(remoteFileName, [&](const char* d, size_t n) {
                if (f.write(d, qint64(n)) != qint64(n)) LocalError(QStringLiteral("Cannot write"), f);
            }, from, remoteSize);
            FlushToDisk(f);
            if (f.size() != remoteSize)
                throw EElFTPSError(QStringLiteral("Downloaded size differs from the server's size of ") + remoteFileName);
            return true;
        }
    }
    auto writeMeta = [&] {
        QSaveFile m(metaPath);
        if (!m.open(QIODevice::WriteOnly) || m.write(meta) != meta.size() || !m.commit())
            throw EElFTPSError(QStringLiteral("Cannot write ") + metaPath);
    };
    const bool segmented = ConcurrentConnections > 1 && TransferType == TSBFTPTransferType::ttBinary &&
                           remoteSize >= 0 && remoteSize - start >= MinSizeForConcurrentDownload;
    // A segmented partial file has holes until every range arrived: it has
    // no side file meanwhile, so it is never resumed as it stands.
    if (segmented)
        QFile::remove(metaPath);
    else if (keepMeta)
        writeMeta();
    auto file = std::make_unique<QFile>(part);
    QFile& f = *file;
    const QIODevice::OpenMode openMode = start == 0 ? (QIODevice::WriteOnly | QIODevice::Truncate)
                                         : segmented ? QIODevice::ReadWrite
                                                     : (QIODevice::WriteOnly | QIODevice::Append);
    if (!f.open(openMode)) LocalError(QStringLiteral("Cannot open"), f);
    if (start > 0 && f.size() != start) LocalError(QStringLiteral("Cannot resume"), f);
    if (segmented) {
        try {
            ReceiveSegments(remoteFileName, f.handle(), start, remoteSize);
        } catch (...) {
            // What is left is the part that arrived in order.
            if (keepMeta && f.size() > 0) {
                try {
                    writeMeta();
                } catch (const EElFTPSError&) {
                }
            }
            throw;
        }
    } else {
        // Large files start their writeback while they arrive, so the
        // flush at the end does not have it all still to do.
        qint64 written = start, kicked = start;
        const int fd = f.handle();
        Receive(remoteFileName, [&](const char* d, size_t n) {
            if (f.write(d, qint64(n)) != qint64(n)) LocalError(QStringLiteral("Cannot write"), f);
            written += qint64(n);
            if (written - kicked >= kWritebackStep) {
                f.flush();
                ::sync_file_range(fd, kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
                kicked = written;
            }
        }, start, sizeCheck);
    }
    auto finish = std::make_unique<TDownloadFinish>(std::move(file), localFileName, metaPath, remoteFileName, sizeCheck,
                                                    keepMeta || mode == TSBFileTransferMode::ftmResume);
    if (later)
        *later = std::move(finish);
    else
        finish->Commit();
    return true;
}

bool TElSimpleFTPSClient::UploadFile(const QString& localFileName, const QString& remoteName,
                                     TSBFileTransferMode mode)
{
    QString remoteFileName = remoteName;
    QFile f(localFileName);
    if (!f.open(QIODevice::ReadOnly)) LocalError(QStringLiteral("Cannot open"), f);
    const qint64 size = f.size();
    qint64 remoteSize = -1;
    if (mode != TSBFileTransferMode::ftmOverwrite) {
        try {
            remoteSize = GetFileSize(remoteFileName);
        } catch (const EElFTPSError&) {
        }
    }
    if (mode == TSBFileTransferMode::ftmSkip && remoteSize >= 0) return false;
    if (mode == TSBFileTransferMode::ftmOverwriteIfDiffSize && remoteSize == size) return false;
    if (IsNewNameMode(mode) && remoteSize >= 0) {
        QString other = remoteName;
        bool force = false;
        if (!AskNewName(OnFileNameChangeNeeded, other, force, [this](const QString& n) { return FileExists(n); }))
            return false;
        if (mode == TSBFileTransferMode::ftmSaveWithNewName) {
            remoteFileName = other;
        } else if (other != remoteName) {
            if (force && FileExists(other)) Delete(other);
            Rename(remoteName, other);
        }
    }
    auto source = [&](char* buf, size_t n) {
        const qint64 r = f.read(buf, qint64(n));
        if (r < 0) LocalError(QStringLiteral("Cannot read"), f);
        return size_t(r);
    };
    if (mode == TSBFileTransferMode::ftmAppendToEnd) {
        Send(remoteFileName, source, true, 0, size);
        return true;
    }
    if (mode == TSBFileTransferMode::ftmResume && remoteSize >= 0) {
        if (remoteSize >= size) return false;
        if (!f.seek(remoteSize)) LocalError(QStringLiteral("Cannot read"), f);
        Send(remoteFileName, source, false, remoteSize, size - remoteSize);
    } else {
        const QString target = UploadTempSuffix.isEmpty() ? remoteFileName : remoteFileName + UploadTempSuffix;
        Send(target, source, false, 0, size);
        if (target != remoteFileName) {
            const qint64 stored = GetFileSize(target);
            if (stored >= 0 && stored != size)
                throw EElFTPSError(QStringLiteral("Uploaded size %1 differs from the local size %2 of %3")
                                       .arg(stored)
                                       .arg(size)
                                       .arg(localFileName));
            Rename(target, remoteFileName);
        }
    }
    const qint64 stored = GetFileSize(remoteFileName);
    if (stored >= 0 && stored != size)
        throw EElFTPSError(QStringLiteral("Uploaded size %1 differs from the local size %2 of %3")
                               .arg(stored)
                               .arg(size)
                               .arg(localFileName));
    return true;
}
