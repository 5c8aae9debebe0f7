/*
 * Drives an SFTP client, which reports trouble by exceptions, and turns these into false results
 * with a logged text. The current folder is kept here in FCurrentDir, and relative names are
 * resolved against it before the client sees them. The client is a plain pointer set from outside;
 * without one the operations return false. Transfers run between a local descriptor and the
 * client, with a stop flag that carries an abort into the running call.
 */
#include "ElSFtpConnection.h"

#include "ElLocalFiles.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

void TElSFtpConnection::SetElFTP(TSftpClient* client)
{
    FElFTP = client;
}

void TElSFtpConnection::Failed(const std::exception& e)
{
    FLastResponse = QString::fromUtf8(e.what()).trimmed();
    ShowLastResponseInfo();
}

void TElSFtpConnection::ShowLastResponseInfo()
{
    if (!FLastResponse.isEmpty()) Info(FLastResponse);
}

bool TElSFtpConnection::Connect(const QString& remoteDir)
{
    if (!FElFTP) return false;
    // -1 stands for no error; the handlers below replace it with the kind of failure.
    FLastConnectError = -1;
    try {
        FElFTP->Connect(Options);
        FActive.store(true);
        // The login folder must be known before the change of folder, which resolves a relative or
        // empty remoteDir against it. If that change fails, the session stays in the login folder
        // and still counts as connected.
        FCurrentDir = NormalRemoteFolder(FElFTP->RealPath(QStringLiteral(".")));
        (void)SetCurrentDirectory(remoteDir);
        return true;
    } catch (const ESftpError& e) {
        // This handler comes before the general one because only ESftpError carries a Kind to
        // keep.
        FLastConnectError = e.Kind;
        LogError(QString::fromUtf8(e.what()));
        Disconnect();
        return false;
    } catch (const std::exception& e) {
        FLastConnectError = ESftpError::General;
        LogError(QString::fromUtf8(e.what()));
        Disconnect();
        return false;
    }
}

bool TElSFtpConnection::Connected() const
{
    return FElFTP && FElFTP->Connected();
}

void TElSFtpConnection::Disconnect()
{
    FActive.store(false);
    if (!FElFTP) return;
    try {
        FElFTP->Disconnect();
    } catch (const std::exception& e) {
        // Nothing derived from std::exception gets out, so Connect can call this from its own
        // handlers.
        Warn(QString::fromUtf8(e.what()));
    }
}

// With "/a/b" as current folder, an empty name gives "/a/b", ".." gives "/a", "c/../d" gives
// "/a/b/d" and "/x/" gives "/x". The cleaning is textual and knows nothing of links.
QString TElSFtpConnection::TargetOf(const QString& remoteDir) const
{
    const QString dir = remoteDir.trimmed();
    if (dir.isEmpty()) return FCurrentDir;
    if (dir == QLatin1String("..")) return RemoteParent(FCurrentDir);
    const QString full = dir.startsWith(QLatin1Char('/')) ? dir : JoinRemote(FCurrentDir, dir);
    return NormalRemoteFolder(QDir::cleanPath(full));
}

bool TElSFtpConnection::SetCurrentDirectory(const QString& remoteDir)
{
    if (!FElFTP) return false;
    if (remoteDir == QLatin1String(".."))
        Info(QStringLiteral("Returning to parent directory"));
    else
        Info(QStringLiteral("Setting working directory to %1").arg(remoteDir));
    const QString target = TargetOf(remoteDir);
    try {
        TSftpEntry e;
        // Thrown to the handler below, so that a missing folder is reported the same way as an
        // error from the client.
        if (!FElFTP->Stat(target, e)) throw ESftpError(ESftpError::NotFound, "no such folder: " + target.toStdString());
        if (!e.Directory) throw ESftpError(ESftpError::General, "not a folder: " + target.toStdString());
        // Assigned only after all checks, so a failed change keeps the old folder. With emulation
        // the path stays as entered: after entering a link "/a/l" that the server resolves to
        // "/data/x", ".." leads to "/a"; without emulation it leads to "/data".
        FCurrentDir = FEmulateCurDir && !remoteDir.isEmpty() ? target : NormalRemoteFolder(FElFTP->RealPath(target));
        return true;
    } catch (const std::exception& e) {
        Failed(e);
        return false;
    }
}

QString TElSFtpConnection::GetCurrentPath() const
{
    const QString dir = FCurrentDir.trimmed();
    // "/a" becomes "/a/", the root stays "/", and an empty folder stays empty rather than turning
    // into the root.
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))) return dir;
    return dir + QLatin1Char('/');
}

bool TElSFtpConnection::GetFile(const QString& remoteFile, const QString& localFile, qint64, bool replace)
{
    if (!FElFTP) return false;
    // Its destructor removes the partial file on each return that comes before a successful
    // commit.
    TElLocalPart part;
    if (!BeginGet(remoteFile, localFile, part)) return false;
    // The client looks at stop between blocks; the progress callback sets it.
    bool stop = false;
    // The callback refers to the local stop, so it must be taken off the client before this method
    // returns, on the failure path too.
    FElFTP->OnProgress = [this, &stop](qint64 done, qint64 total) { Progress(done, total, stop); };
    try {
        // Takes over an abort that was requested before the transfer began, without waiting for
        // the first progress call.
        stop = FAbort.load();
        FElFTP->Download(remoteFile, part.Fd(), 0, &stop);
    } catch (const std::exception& e) {
        FElFTP->OnProgress = nullptr;
        Failed(e);
        TransferFailed(QString());
        return false;
    }
    FElFTP->OnProgress = nullptr;
    return EndGet(part, replace);
}

bool TElSFtpConnection::PutFile(const QString& localFile, const QString& remoteFile)
{
    if (!FElFTP) return false;
    // Opened before the client is called, so an unreadable local file leaves the server untouched.
    const int fd = ::open(QFile::encodeName(localFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogError(QStringLiteral("Cannot open %1").arg(localFile));
        return false;
    }
    bool stop = false;
    FElFTP->OnProgress = [this, &stop](qint64 done, qint64 total) { Progress(done, total, stop); };
    bool ok = true;
    try {
        stop = FAbort.load();
        FElFTP->Upload(fd, remoteFile, false, &stop);
    } catch (const std::exception& e) {
        Failed(e);
        TransferFailed(QString());
        // No return here: the callback and the descriptor are cleaned up below in either case.
        ok = false;
    }
    FElFTP->OnProgress = nullptr;
    ::close(fd);
    return ok;
}

bool TElSFtpConnection::DeleteFile(const QString& fileName)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->RemoveFile(fileName); });
}

bool TElSFtpConnection::CreateDirectory(const QString& dirName)
{
    if (!FElFTP) return false;
    // The uploader passes folders as "/up/a/"; the client gets "/up/a".
    QString name = dirName;
    while (name.endsWith(QLatin1Char('/'))) name.chop(1);
    return Guard([&] { FElFTP->MakeDir(name); });
}

bool TElSFtpConnection::RemoveDirectory(const QString& dirName)
{
    if (!FElFTP) return false;
    // The reverse of CreateDirectory: the client gets the name with a closing "/", so "/a" becomes
    // "/a/".
    QString name = dirName.trimmed();
    if (!name.isEmpty() && !name.endsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('\\')))
        name += QLatin1Char('/');
    return Guard([&] { FElFTP->RemoveDir(name); });
}

bool TElSFtpConnection::RenameFile(const QString& oldFile, const QString& newFile)
{
    if (!FElFTP) return false;
    return Guard([&] { FElFTP->Rename(oldFile, newFile, false); });
}

bool TElSFtpConnection::ListFolder(const QString& path, std::vector<TElExtraFileData>& entries, QString& resolved)
{
    if (!FElFTP) return false;
    return Guard([&] {
        // Entries are added to what the caller's list already holds. resolved is set before the
        // listing, so it may be filled even if the listing then fails. FCurrentDir is not touched.
        resolved = NormalRemoteFolder(FElFTP->RealPath(path));
        for (const TSftpEntry& e : FElFTP->List(path)) entries.push_back(TElExtraFileData::FromSftp(e));
    });
}

bool TElSFtpConnection::RemoteExists(const QString& path, bool& exists)
{
    // The return value tells whether the question could be asked, exists the answer. Callers must
    // check the first, as exists is also false when there is no client.
    exists = false;
    if (!FElFTP) return false;
    return Guard([&] {
        TSftpEntry e;
        exists = FElFTP->Stat(path, e);
    });
}
