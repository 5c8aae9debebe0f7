/*
 * Carries out the FTP browser's remote operations on an FTPS client and turns the client's
 * exceptions into false and log lines. Connect opens the session, logs in, agrees on UTF-8 where
 * the server offers it and reads the working folder. FCurrentDir then follows each successful
 * folder change, and ListFolder relies on it to find its way back. Transfers report through the
 * progress callback, which also hands the abort flag to the client, and must pass VerifyTransfer
 * to count as done. The client is borrowed: it is set from outside and not deleted here.
 */
#include "ElFtpConnection.h"

#include "ElLocalFiles.h"
#include "FtpsClient.h"
#include "GlobalChecksums.h"

#include <QFile>

#include <unistd.h>

namespace {

QString What(const std::exception& e)
{
    // The client's own exception carries its text as a QString; the text of others is read as
    // local 8-bit.
    if (const auto* f = dynamic_cast<const EElFTPSError*>(&e)) return f->Message();
    return QString::fromLocal8Bit(e.what());
}

bool Cancelled(const std::exception& e)
{
    // The pointer cast gives null for a foreign exception, which then counts as not cancelled.
    const auto* f = dynamic_cast<const EElFTPSError*>(&e);
    return f && f->ErrorCode() == kFtpsCancelled;
}

}  // namespace

void TElFtpConnection::SetElFTP(TElSimpleFTPSClient* client)
{
    FElFTP = client;
    if (!client) return;
    // The client passes the total first, Progress takes the done count first, hence the swap. The
    // callback holds this, so the connection must outlive the client's transfers.
    client->OnProgress = [this](qint64 total, qint64 current, bool& cancel) { Progress(current, total, cancel); };
}

QString TElFtpConnection::StripGreeting(const QString& greeting)
{
    QString g = greeting.trimmed();
    // The forms with a separator are tried before the bare code, so that the separator goes too.
    // Each form is removed once: "220-Hi", then "220 Ready" on the next line, become "Hi" and
    // "Ready".
    for (const char* code : {"220-", "220 ", "220"}) {
        const int at = g.indexOf(QLatin1String(code));
        if (at >= 0) g.remove(at, int(qstrlen(code)));
    }
    return g;
}

void TElFtpConnection::Failed(const std::exception& e)
{
    ShowLastResponseInfo();
    // A cancelled call is no error: the reply above is still logged, and TransferFailed tells the
    // user that the transfer has stopped.
    if (!Cancelled(e)) LogError(What(e));
}

bool TElFtpConnection::Connect(const QString& remoteDir, QString& greeting)
{
    if (!FElFTP) return false;
    try {
        FElFTP->Open();
        greeting = StripGreeting(FElFTP->Login());
        // Abort does nothing until this is set, so it has no effect on a login still under way.
        FActive.store(true);
        if (FElFTP->ExtOPTSUTF8Supported) {
            // A refused OPTS is logged and the session goes on. The charset is switched only after
            // the server has accepted with 200 or 202, otherwise the two sides would disagree on
            // names.
            try {
                FElFTP->SendCmd(QStringLiteral("OPTS UTF8 ON"), {200, 202});
                FElFTP->SetRemoteCharset(QStringLiteral("utf-8"));
            } catch (const std::exception& e) {
                LogError(What(e));
            }
        }
        ReadCurrentDirectory(QStringLiteral("/"));
        // A start folder that cannot be entered does not fail the connection; the session stays in
        // the folder read above.
        if (!remoteDir.isEmpty()) (void)SetCurrentDirectory(remoteDir);
        return true;
    } catch (const std::exception& e) {
        LogError(What(e));
        Disconnect();
        // Disconnect swallows a failing Close(false), so a client still active after it is closed
        // with true.
        if (FElFTP->Active()) FElFTP->Close(true);
        FActive.store(false);
        return false;
    }
}

bool TElFtpConnection::Connected() const
{
    return FElFTP && FElFTP->Active();
}

void TElFtpConnection::Disconnect()
{
    if (!Connected()) {
        FActive.store(false);
        return;
    }
    try {
        FElFTP->Close(false);
    } catch (const std::exception& e) {
        LogError(What(e));
    }
    FActive.store(false);
}

bool TElFtpConnection::SupportsVerification() const
{
    return FElFTP && (FElFTP->ExtXCRCSupported || FElFTP->ExtXMD5Supported || FElFTP->ExtXSHA1Supported);
}

// An exception and an empty answer both fall through to the computed folder. From "/pub", ".."
// means its parent, "/a" replaces it and "a" is joined to it.
void TElFtpConnection::ReadCurrentDirectory(const QString& asked)
{
    try {
        const QString pwd = FElFTP->GetCurrentDir();
        if (!pwd.isEmpty()) {
            FCurrentDir = NormalRemoteFolder(pwd);
            return;
        }
    } catch (const std::exception&) {
    }
    // Without an answer to PWD the folder is worked out here.
    if (asked == QLatin1String(".."))
        FCurrentDir = RemoteParent(FCurrentDir);
    else if (asked.startsWith(QLatin1Char('/')))
        FCurrentDir = NormalRemoteFolder(asked);
    else
        FCurrentDir = JoinRemote(FCurrentDir, asked);
}

bool TElFtpConnection::SetCurrentDirectory(const QString& remoteDir)
{
    if (!FElFTP) return false;
    if (remoteDir == QLatin1String(".."))
        Info(QStringLiteral("Returning to parent directory"));
    else
        Info(QStringLiteral("Setting working directory to %1").arg(remoteDir));
    return Guard([&] {
        FElFTP->Cwd(remoteDir);
        // Reached only when Cwd has succeeded, so a refused change leaves FCurrentDir as it was.
        ReadCurrentDirectory(remoteDir);
    });
}

bool TElFtpConnection::VerifyTransfer(const QString& localFile, const QString& remoteFile)
{
    // Without a checksum command on the server nothing is compared and the transfer counts as
    // done.
    if (!SupportsVerification()) return true;
    Info(QStringLiteral("Verifying transfer integrity ..."));
    // method and localIndex must stand for the same algorithm, or the two sums could not match.
    // SHA1 is taken first, then MD5; CRC remains when the server has neither.
    TSBFTPCheckMethod method = TSBFTPCheckMethod::cmCRC;
    int localIndex = 9;
    if (FElFTP->ExtXSHA1Supported) {
        method = TSBFTPCheckMethod::cmSHA1;
        localIndex = 0;
    } else if (FElFTP->ExtXMD5Supported) {
        method = TSBFTPCheckMethod::cmMD5;
        localIndex = 5;
    }
    bool error = false;
    QString algName;
    const QString local = GetCrcFromFile(false, localFile, localIndex, error, algName);
    if (error) {
        LogError(QStringLiteral("Transfer integrity not verified: no checksum of %1").arg(localFile));
        return false;
    }
    QString remote;
    try {
        remote = FElFTP->GetRemoteChecksum(remoteFile, method);
    } catch (const std::exception& e) {
        Failed(e);
        LogError(QStringLiteral("Transfer integrity not verified: no checksum of %1").arg(remoteFile));
        return false;
    }
    bool same = remote.compare(local, Qt::CaseInsensitive) == 0;
    // CRCs are also compared as numbers, since one side may drop leading zeros: "0A1B2C3D" and
    // "a1b2c3d" differ as text but are equal in value. The flags a and b keep two unreadable sums,
    // both parsed as 0, from passing as equal.
    if (!same && method == TSBFTPCheckMethod::cmCRC) {
        bool a = false, b = false;
        same = remote.toULongLong(&a, 16) == local.toULongLong(&b, 16) && a && b;
    }
    if (!same)
        LogError(QStringLiteral("Transfer integrity check failed for %1 (%2: %3 here, %4 on the server)")
                     .arg(remoteFile, algName, local, remote));
    return same;
}

bool TElFtpConnection::GetFile(const QString& remoteFile, const QString& localFile, qint64, bool replace)
{
    if (!FElFTP) return false;
    TElLocalPart part;
    if (!BeginGet(remoteFile, localFile, part)) return false;
    try {
        const int fd = part.Fd();
        FElFTP->Receive(remoteFile, [&](const char* data, size_t n) {
            // write may take less than it was given: of 8192 bytes it may store 5000, and the next
            // round offers the other 3192.
            while (n > 0) {
                const ssize_t w = ::write(fd, data, n);
                if (w < 0) throw EElFTPSError(QStringLiteral("Cannot write %1").arg(part.Path()));
                data += w;
                n -= size_t(w);
            }
        });
    } catch (const std::exception& e) {
        Failed(e);
        // Failed has already logged the reason, so the empty text leaves only the "Ready." line
        // after an abort.
        TransferFailed(QString());
        return false;
    }
    // The part is checked before it is committed; on a mismatch EndGet is not reached.
    if (!VerifyTransfer(part.Path(), remoteFile)) return false;
    return EndGet(part, replace);
}

bool TElFtpConnection::PutFile(const QString& localFile, const QString& remoteFile)
{
    if (!FElFTP) return false;
    try {
        if (!FElFTP->UploadFile(localFile, remoteFile, TSBFileTransferMode::ftmOverwrite)) return false;
    } catch (const std::exception& e) {
        Failed(e);
        TransferFailed(QString());
        return false;
    }
    return VerifyTransfer(localFile, remoteFile);
}

bool TElFtpConnection::DeleteFile(const QString& fileName)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->Delete(fileName); });
}

bool TElFtpConnection::CreateDirectory(const QString& dirName)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->MakeDir(dirName); });
}

bool TElFtpConnection::RemoveDirectory(const QString& dirName)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->RemoveDir(dirName); });
}

bool TElFtpConnection::RenameFile(const QString& oldFile, const QString& newFile)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->Rename(oldFile, newFile); });
}

QString TElFtpConnection::LastResponse() const
{
    return FElFTP ? FElFTP->LastReceivedReply().trimmed() : QString();
}

void TElFtpConnection::ShowLastResponseInfo()
{
    const QString reply = LastResponse();
    if (!reply.isEmpty()) Info(reply);
}

bool TElFtpConnection::ListFolder(const QString& path, std::vector<TElExtraFileData>& entries, QString& resolved)
{
    if (!FElFTP) return false;
    const QString folder = NormalRemoteFolder(path);
    // Both listing calls work on the server's working folder, so listing another one means moving
    // there and back.
    const bool move = folder != FCurrentDir;
    bool ok = true;
    try {
        if (move) {
            FElFTP->Cwd(folder);
            // The server's own name for the folder lets the collector notice a link: "/pub/x" that
            // resolves to "/data" is not walked.
            resolved = NormalRemoteFolder(FElFTP->GetCurrentDir());
        } else {
            resolved = FCurrentDir;
        }
        const bool mlsd = FElFTP->ExtMLSTSupported;
        QStringList lines;
        if (mlsd)
            FElFTP->MLSD(lines);
        else
            FElFTP->GetFileList(lines);
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString& line : lines) {
            TElFTPFileInfo e;
            try {
                if (mlsd)
                    ParseMLSDEntry(line, e);
                else
                    ParseFileListEntry(line, e, now);
            } catch (const std::exception&) {
                // An unreadable line costs only its own entry; the listing still succeeds.
                Warn(QStringLiteral("Listing line left out: %1").arg(line));
                continue;
            }
            entries.push_back(TElExtraFileData::FromFtp(e));
        }
    } catch (const std::exception& e) {
        Failed(e);
        ok = false;
    }
    // The connection stays in its folder, whatever happened above.
    if (move && FElFTP->Active()) {
        try {
            FElFTP->Cwd(FCurrentDir);
        } catch (const std::exception& e) {
            Failed(e);
            // Even a complete listing counts as failed when the way back fails, because
            // FCurrentDir no longer matches the server's folder.
            ok = false;
        }
    }
    return ok;
}

bool TElFtpConnection::RemoteExists(const QString& path, bool& exists)
{
    exists = false;
    if (!FElFTP) return false;
    try {
        if (FElFTP->ExtMLSTSupported) {
            TElFTPFileInfo info;
            try {
                exists = FElFTP->MLST(path, info);
            } catch (const EElFTPSError&) {
                // An MLST error on a live session is taken as "not there". If the session has
                // gone, the outer handler returns false, which means that the question was not
                // answered.
                if (!FElFTP->Active()) throw;
                exists = false;
            }
        } else {
            exists = FElFTP->GetFileSize(path) >= 0;
        }
        return true;
    } catch (const std::exception& e) {
        Failed(e);
        return false;
    }
}
