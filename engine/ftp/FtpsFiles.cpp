/*
 * Moves whole files between the local disk and an FTPS server, and sends the rename and
 * remove-folder commands. Except in append mode, a download is written to a partial file beside
 * the target, flushed, compared with the server's size and then renamed into place. A companion
 * file records the remote size and time behind the partial data, which a later resume must match.
 * Uploads can likewise go to a suffixed remote name first. Both transfers return false when the
 * mode leaves nothing to do, and throw EElFTPSError on failure.
 */
#include "FtpsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace {

const QString kPartSuffix = QStringLiteral(".tmpdwnld");
const QString kMetaSuffix = QStringLiteral(".tmpdwnld.meta");

// What a partial download was started from: the remote size and time.
QByteArray MetaOf(qint64 size, const QDateTime& time)
{
    // UTC gives the same text for the same moment in any local zone, as resume compares these
    // bytes exactly. With size and time both unknown the result is "-1 -".
    return QByteArray::number(size) + ' ' + (time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs).toLatin1() : QByteArray("-"));
}

[[noreturn]] void LocalError(const QString& what, const QFileDevice& f)
{
    throw EElFTPSError(what + QStringLiteral(" ") + f.fileName() + QStringLiteral(": ") + f.errorString());
}

void FlushToDisk(QFile& f)
{
    // The order matters: flush hands Qt's buffer to the system, and fsync then puts it on the
    // disk.
    if (!f.flush() || ::fsync(f.handle()) != 0) LocalError(QStringLiteral("Cannot write"), f);
}

}  // namespace

void TElSimpleFTPSClient::Rename(const QString& sourceFile, const QString& destFile)
{
    // Reply 350 means the server holds the source name and waits for RNTO, so no other command may
    // come between the two.
    SendCmd(QStringLiteral("RNFR ") + QuoteParameter(sourceFile), {350});
    SendCmd(QStringLiteral("RNTO ") + QuoteParameter(destFile), {250});
}

void TElSimpleFTPSClient::RemoveDir(const QString& path)
{
    SendCmd(QStringLiteral("RMD ") + QuoteParameter(path), {250});
}

bool TElSimpleFTPSClient::DownloadFile(const QString& remoteFileName, const QString& localFileName,
                                       TSBFileTransferMode mode)
{
    const QFileInfo local(localFileName);
    if (mode == TSBFileTransferMode::ftmSkip && local.exists()) return false;
    qint64 remoteSize = -1;
    // A failed size query is not fatal: remoteSize stays -1, which switches off the size
    // comparisons below and rules out resuming.
    try {
        remoteSize = GetFileSize(remoteFileName);
    } catch (const EElFTPSError&) {
    }
    if (mode == TSBFileTransferMode::ftmOverwriteIfDiffSize && local.exists() && remoteSize >= 0) {
        if (!local.isFile())
            throw EElFTPSError(QStringLiteral("Destination entry exists and is not a file - can not override"), 116738);
        if (local.size() == remoteSize) return false;
    }
    if (mode == TSBFileTransferMode::ftmSaveWithNewName || mode == TSBFileTransferMode::ftmRenameExistingTarget)
        throw EElFTPSError(QStringLiteral("Transfer mode not supported by this client yet"));
    QDir().mkpath(local.absolutePath());

    if (mode == TSBFileTransferMode::ftmAppendToEnd) {
        // The remote file is added to what is there: written in place.
        QFile f(localFileName);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) LocalError(QStringLiteral("Cannot open"), f);
        // The old length is needed for the check: 100 bytes before and a remote size of 40 must
        // end at 140.
        const qint64 before = f.size();
        Receive(remoteFileName, [&](const char* d, size_t n) {
            if (f.write(d, qint64(n)) != qint64(n)) LocalError(QStringLiteral("Cannot write"), f);
        }, 0, remoteSize);
        FlushToDisk(f);
        if (remoteSize >= 0 && f.size() != before + remoteSize)
            throw EElFTPSError(QStringLiteral("Downloaded size differs from the server's size of ") + remoteFileName);
        return true;
    }

    // Everything else goes to the partial file first.
    const QString part = localFileName + kPartSuffix;
    const QString metaPath = localFileName + kMetaSuffix;
    QDateTime remoteTime;
    try {
        if (ExtMDTMSupported || ExtMLSTSupported) remoteTime = GetFileTime(remoteFileName);
    } catch (const EElFTPSError&) {
    }
    const QByteArray meta = MetaOf(remoteSize, remoteTime);
    qint64 start = 0;
    // A local length is a valid remote offset only in binary mode, since text transfers may
    // convert line ends. With a matching record, 300 bytes of 1000 resume at 300; an empty or
    // full-length partial starts again at 0.
    if (mode == TSBFileTransferMode::ftmResume && TransferType == TSBFTPTransferType::ttBinary && remoteSize >= 0 &&
        remoteTime.isValid()) {
        QFile m(metaPath);
        const qint64 have = QFileInfo(part).exists() ? QFileInfo(part).size() : -1;
        if (m.open(QIODevice::ReadOnly) && m.readAll() == meta && have > 0 && have < remoteSize) start = have;
    }
    if (mode == TSBFileTransferMode::ftmResume && start == 0 && local.exists() && remoteSize >= 0 &&
        local.size() == remoteSize) {
        return false;  // already complete
    }
    {
        // The record is written before data arrives, so an interrupted transfer leaves something
        // to compare with. QSaveFile replaces the old record only on commit.
        QSaveFile m(metaPath);
        if (!m.open(QIODevice::WriteOnly) || m.write(meta) != meta.size() || !m.commit())
            throw EElFTPSError(QStringLiteral("Cannot write ") + metaPath);
    }
    QFile f(part);
    if (!f.open(start > 0 ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate)))
        LocalError(QStringLiteral("Cannot open"), f);
    // The server is asked to continue at start, so the partial file must still have exactly that
    // length.
    if (start > 0 && f.size() != start) LocalError(QStringLiteral("Cannot resume"), f);
    // An exception here leaves the partial file and its record in place for a later ftmResume.
    Receive(remoteFileName, [&](const char* d, size_t n) {
        if (f.write(d, qint64(n)) != qint64(n)) LocalError(QStringLiteral("Cannot write"), f);
    }, start, remoteSize);
    FlushToDisk(f);
    // This counts resumed bytes too: 300 kept plus 700 received is compared with the full 1000.
    const qint64 got = f.size();
    f.close();
    if (remoteSize >= 0 && got != remoteSize)
        throw EElFTPSError(QStringLiteral("Downloaded size %1 differs from the server's size %2 of %3")
                               .arg(got)
                               .arg(remoteSize)
                               .arg(remoteFileName));
    // Both names are in one folder, and rename replaces an existing target in one step.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(localFileName).constData()) != 0)
        throw EElFTPSError(QStringLiteral("Cannot rename ") + part + QStringLiteral(" to ") + localFileName);
    QFile::remove(metaPath);
    return true;
}

bool TElSimpleFTPSClient::UploadFile(const QString& localFileName, const QString& remoteFileName,
                                     TSBFileTransferMode mode)
{
    QFile f(localFileName);
    if (!f.open(QIODevice::ReadOnly)) LocalError(QStringLiteral("Cannot open"), f);
    const qint64 size = f.size();
    qint64 remoteSize = -1;
    // Plain overwrite does not depend on the remote size, so the query is saved. Elsewhere -1
    // counts as no remote file.
    if (mode != TSBFileTransferMode::ftmOverwrite) {
        try {
            remoteSize = GetFileSize(remoteFileName);
        } catch (const EElFTPSError&) {
        }
    }
    if (mode == TSBFileTransferMode::ftmSkip && remoteSize >= 0) return false;
    if (mode == TSBFileTransferMode::ftmOverwriteIfDiffSize && remoteSize == size) return false;
    if (mode == TSBFileTransferMode::ftmSaveWithNewName || mode == TSBFileTransferMode::ftmRenameExistingTarget)
        throw EElFTPSError(QStringLiteral("Transfer mode not supported by this client yet"));
    auto source = [&](char* buf, size_t n) {
        const qint64 r = f.read(buf, qint64(n));
        // A negative count must not reach the cast, where it would become a huge size.
        if (r < 0) LocalError(QStringLiteral("Cannot read"), f);
        return size_t(r);
    };
    // Returns before the final size check, because the stored file may also hold earlier content.
    if (mode == TSBFileTransferMode::ftmAppendToEnd) {
        Send(remoteFileName, source, true, 0, size);
        return true;
    }
    if (mode == TSBFileTransferMode::ftmResume && remoteSize >= 0) {
        if (remoteSize >= size) return false;
        // With 400 of 1000 bytes stored, reading starts at 400 and 600 are sent, straight to the
        // final name.
        if (!f.seek(remoteSize)) LocalError(QStringLiteral("Cannot read"), f);
        Send(remoteFileName, source, false, remoteSize, size - remoteSize);
    } else {
        const QString target = UploadTempSuffix.isEmpty() ? remoteFileName : remoteFileName + UploadTempSuffix;
        Send(target, source, false, 0, size);
        if (target != remoteFileName) {
            // Checked before the rename, so an upload with a differing reported size does not take
            // the final name.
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
