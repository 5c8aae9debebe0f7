/*
 * Creates the source's sub-folder below each destination and decides whether a rule's file may be
 * moved natively. CreateSubDir picks a kind from each entry's text and hands folder entries to
 * FolderSubDir, FTP and SFTP entries to RemoteSubDir. Both get the sub-folder from
 * ExpandSubFolder, may rewrite it with the module's regex table and then create the path, on the
 * local disk or through the remote session. No state is kept between calls; problems go to the
 * context's Log where one is set. CheckUseMoveFile stands apart and only weighs the flags and
 * logins it is given.
 */
#include "DestFolders.h"
#include "FileModes.h"
#include "FileNameBytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RtlTypes.h"

namespace {

// Address and user name match without regard to case, the password exactly: "Host" equals "host",
// but ports 21 and 2121 make two servers.
bool SameServer(const TServerLogin& a, const TServerLogin& b)
{
    return a.Address.compare(b.Address, Qt::CaseInsensitive) == 0 &&
           a.UserName.compare(b.UserName, Qt::CaseInsensitive) == 0 && a.Password == b.Password &&
           a.Port == b.Port;
}

QString ExceptionText(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

// The sub-folder the module's setup gives for this file ("" when none).
QString ExpandSubFolder(const TSubDirContext& c, const TSubDirDestination& d, const QString& tag, bool& ok)
{
    // An empty return has two meanings: with ok true no sub-folder is set up, with ok false the
    // expansion threw and was logged here.
    ok = true;
    if (!d.SubDir) return QString();
    try {
        return ExpandPathMacros(d.DestDirSetup, true, c.ReadPath, c.ReadSubPath, c.InputFileName,
                                c.OutputFileName, c.InputFileDateTime, c.PSCVar);
    } catch (const std::exception& e) {
        ok = false;
        if (c.Log) c.Log(1, tag, QStringLiteral("ExpandPathMacros Exception: ") + ExceptionText(e));
        return QString();
    }
}

bool FolderSubDir(const TSubDirContext& c, const TSubDirDestination& d)
{
    const QString tag = QStringLiteral("[WINPUT]");
    const QString step = d.DisplayName + QStringLiteral(" [WINPUT] ");
    // The destination folder comes first, so that it exists even when no sub-folder is set up or
    // its expansion fails.
    ForceFolder(d.Path);
    bool ok = true;
    QString sub = ExpandSubFolder(c, d, tag, ok);
    if (!ok || sub.isEmpty()) return FolderExists(d.Path);
    const QString root = LocalPathWithTrailingDelimiter(d.Path);
    // With RegExDirIfExist the rename applies only when the expanded name already exists as a
    // folder; otherwise the name is used as expanded.
    if (d.RegExDir && d.RegexDir && (!d.RegExDirIfExist || FolderExists(root + sub))) {
        TRegExLogSink sink;
        if (c.Log) sink = [&](int level, const QString& text) { c.Log(level, tag, text); };
        RenamePath(step, c.Debug, true, *d.RegexDir, sub, c.ReadPath, c.ReadSubPath, c.InputFileName,
                   c.InputFileDateTime, c.PSCVar, sink);
        // The renamed sub-folder is joined below the destination path.
        sub = LocalPathNoLeadingDelimiter(sub);
    }
    const QString folder = LocalPathWithTrailingDelimiter(root + sub);
    if (c.Log) c.Log(10, tag, QStringLiteral("Adjusting Destination Path to: ") + folder);
    const bool created = ForceFolder(folder);
    // Permissions are copied before the attributes: CarriedMode then sees the folder's final
    // owner, and the chmod has the last word on the mode bits. A failure in either step is logged
    // but leaves the result true, since the folder itself was made.
    if (created && d.SubDirNTFSSec && c.CopyPermissions) {
        QString error;
        if (!c.CopyPermissions(c.ReadSubPath, folder, error) && c.Log) c.Log(1, tag, error);
    }
    if (created && d.SubDirAttr) {
        struct stat st, made;
        const QByteArray from = NameToBytes(LocalPathNoTrailingDelimiter(c.ReadSubPath));
        const QByteArray to = NameToBytes(LocalPathNoTrailingDelimiter(folder));
        // The made folder belongs to us: no set-id bits of another owner.
        if (::stat(from.constData(), &st) != 0 || ::stat(to.constData(), &made) != 0 ||
            ::chmod(to.constData(), CarriedMode(st, made)) != 0) {
            if (c.Log)
                c.Log(
                    1, tag,
                    QStringLiteral("FileSetAttr Exception: ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return created;
}

bool RemoteSubDir(const TSubDirContext& c, const TSubDirDestination& d, const QString& tag, bool& handled)
{
    // Stays false when the connection fails, which tells CreateSubDir to keep the answer of an
    // earlier destination.
    handled = false;
    QString error;
    if (!d.Remote->CheckConnection(error)) {
        if (c.Log) c.Log(1, tag, error);
        return false;
    }
    handled = true;
    const QString step = d.DisplayName + QLatin1Char(' ') + tag.mid(0) + QLatin1Char(' ');
    bool ok = true;
    QString sub = RemotePathWithTrailingSlash(ExpandSubFolder(c, d, tag, ok));
    // Nothing to create still counts as handled and successful, even after a failed expansion.
    if (!ok || sub.isEmpty()) return true;
    const QString root = RemotePathWithTrailingSlash(d.Remote->RootPath());
    // ChangeDir doubles as the existence test here. The later CreatePath gets the path from the
    // root, so it does not build on the folder entered.
    if (d.RegExDir && d.RegexDir && (!d.RegExDirIfExist || d.Remote->ChangeDir(root + sub))) {
        TRegExLogSink sink;
        if (c.Log) sink = [&](int level, const QString& text) { c.Log(level, tag, text); };
        UnxRenamePath(step, c.Debug, true, *d.RegexDir, sub, c.ReadPath, c.ReadSubPath, c.InputFileName,
                      c.InputFileDateTime, c.PSCVar, sink);
        sub = RemotePathNoLeadingSlash(sub);
    }
    // Each level a plain name: nothing climbs out of the destination folder.
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // This runs after the regex rename, so the final name is checked: "a/../b" is refused at
        // "..", while "a//b" passes as "a" and "b". Control characters and backslashes are refused
        // too.
        bool plain = level != QLatin1String(".") && level != QLatin1String("..");
        for (const QChar ch : level)
            if (ch.unicode() < 0x20 || ch == QLatin1Char('\\')) plain = false;
        if (!plain) {
            if (c.Log)
                c.Log(1, tag,
                      QStringLiteral("Destination outside of the destination folder refused: ") + root + sub);
            // Since handled is already true, a refusal becomes CreateSubDir's result so far.
            return false;
        }
    }
    return d.Remote->CreatePath(root + sub);
}

}  // namespace

bool CheckUseMoveFile(int kind, const TUseMoveInfo& info)
{
    // A native move consumes the source, so it needs a single destination and rule function 0.
    if (info.Destinations.size() != 1 || info.DestRuleFunction != 0) return false;
    const QString& entry = info.Destinations.first();
    const bool plain = info.DestUseMoveFile && !info.DestCryptoActive && !info.DestVerifyActive;
    bool result = false;
    switch (kind) {
        case 0:
            result = IsWIN(entry) && info.DestModuleIsFolder && plain;
            break;
        case 1:
            result =
                IsFTP(info.Source) && IsFTP(entry) && SameServer(info.SourceServer, info.DestServer) && plain;
            break;
        case 2:
            result = IsSFTP(info.Source) && IsSFTP(entry) && SameServer(info.SourceServer, info.DestServer) &&
                     plain;
            break;
        default:
            return false;
    }
    // Applies to every kind, so a kind 0 move from an FTP or SFTP source is also ruled out while a
    // backup is active.
    if ((IsFTP(info.Source) || IsSFTP(info.Source)) && info.BackupActive) result = false;
    return result;
}

bool CreateSubDir(const TSubDirContext& context, const QList<TSubDirDestination>& destinations)
{
    // Stays false for an empty list. Each handled destination overwrites it: a folder made and
    // then a failed SFTP path gives false, but an SFTP server that cannot be reached leaves the
    // folder's true.
    bool exists = false;
    for (const TSubDirDestination& d : destinations) {
        // The last matching tag decides, in the order of the kinds.
        enum { None, Folder, Ftp, Sftp, Other } kind = None;
        if (IsWIN(d.Entry)) kind = Folder;
        if (IsFTP(d.Entry)) kind = Ftp;
        if (IsSFTP(d.Entry)) kind = Sftp;
        if (IsSMTP(d.Entry) || IsPS(d.Entry) || IsZIP(d.Entry) || IsAWSS3(d.Entry) || IsWebDAV(d.Entry))
            kind = Other;
        try {
            // Entries of other kinds, or without their module, are passed over and leave the
            // result unchanged.
            if (kind == Folder && d.IsFolderModule) {
                exists = FolderSubDir(context, d);
            } else if ((kind == Ftp || kind == Sftp) && d.Remote) {
                bool handled = false;
                const bool made = RemoteSubDir(
                    context, d, kind == Ftp ? QStringLiteral("[FTPPUT]") : QStringLiteral("[SFTPPUT]"),
                    handled);
                if (handled) exists = made;
            }
        } catch (const std::exception& e) {
            // One destination never stops the others.
            if (context.Log)
                context.Log(1, QStringLiteral("[DST]"),
                            QStringLiteral("CreateSubDir Exception: ") + ExceptionText(e));
        }
    }
    return exists;
}
