/*
 * Counts the files on an FTP server that match a mask, in one folder or in the tree below it.
 * CountDestinationFiles hands its module to FTPCountFiles, which connects or reuses the module's
 * session, settles the start folder, gathers the folder paths first and only then lists each one
 * with the mask. Both passes move the session's single working folder, so each path is built from
 * the start folder down. Folders that cannot be entered or listed are logged and passed over, so
 * the count can be lower than what the server holds.
 */
#include "FtpSession.h"
#include "UnitFTP.h"

#include "GlobalDebug.h"
#include "GlobalPaths.h"

#include <QSet>

#include <exception>

namespace {

QString Message(const std::exception& e)
{
    return QString::fromUtf8(e.what()).trimmed();
}

// Appends the folders below path to paths, parents before children; path itself is left to the
// caller. visited holds the server's own names of the folders walked, paths the names by which
// they were reached.
void Collect(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path, QStringList& paths,
             int depth, int maxDepth, QSet<QString>& visited)
{
    const QString dir = RemotePathWithTrailingSlash(path);
    if (!FTPChangePath(prefix, debug, client, path)) return;
    // The server's own name for the folder: a link back up the tree is met
    // as a folder already walked (where the server resolves links; the depth
    // limit ends the walk where it does not).
    try {
        const QString real = RemotePathWithTrailingSlash(RemotePathSingleSlashes(client.GetCurrentDir()));
        if (visited.contains(real)) return;
        visited.insert(real);
    } catch (const std::exception& e) {
        DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, PWD Exception: ") + Message(e));
        return;
    }
    DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, Search for SubDirectories in: ") + dir);
    DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, List ") + dir);
    TElFTPFileInfoList listing;
    try {
        client.ListDirectory(QString(), listing, QStringLiteral("*"), false, false, true);
    } catch (const std::exception& e) {
        DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, List Exception: ") + Message(e));
    }
    for (const TElFTPFileInfo& e : listing) {
        if (e.FileType != TSBFileEntryType::fetDirectory || e.Name == QLatin1String(".") || e.Name == QLatin1String(".."))
            continue;
        const QString sub = dir + RemotePathWithTrailingSlash(e.Name);
        // With maxDepth 2 and a start at /a/, depth 0 adds /a/b/ and depth 1 adds /a/b/c/; at
        // depth 2 a folder /a/b/c/d/ is only logged.
        if (depth >= maxDepth) {
            DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, Depth limit reached, not walked: ") + sub);
            continue;
        }
        if (paths.contains(sub)) continue;
        DebugLog(debug, prefix + QStringLiteral("FTPCountFiles, Found SubPath: ") + sub);
        paths.append(sub);
        // The recursion leaves the working folder somewhere below, but the listing is already in
        // memory and sub is built from dir, so the next entry does not depend on it.
        Collect(prefix, debug, client, sub, paths, depth + 1, maxDepth, visited);
    }
}

}  // namespace

void FTPCountFilesSearchSubPaths(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                                 QStringList& paths, int maxDepth)
{
    QSet<QString> visited;
    Collect(prefix, debug, client, path, paths, 0, maxDepth, visited);
}

void FTPCountFiles(int& count, TdmFTP* module, const QString& mask, bool recursive, bool* reached)
{
    count = 0;
    if (reached) *reached = false;
    if (!module) return;
    const QString prefix;
    const bool debug = false;
    TElSimpleFTPSClient& client = module->ElFTPS;
    client.Username = module->Username;
    client.Password = module->GetDecUserPassword();
    client.SetAddress(module->Address);
    client.Port = module->Port;
    DebugLog(debug, QStringLiteral("FTPCountFiles, Connecting Host ") + module->Address);
    // Must be read before the connection check, which may open the client.
    const bool wasInactive = !client.Active();
    // A kept session starts at its known folder; a new one resolves the
    // configured folder once.
    QString errorText, current = module->RootPath;
    if (!CheckFTPSConnected(prefix + QStringLiteral("FTPCountFiles "), debug, client, true, errorText,
                            module->Directory, current, &module->LoginPath)) {
        DebugLog(debug, prefix + errorText);
        return;
    }
    // A session that passed its probe leaves current as it was, possibly empty. The configured
    // folder is then resolved here: with login folder /home/u/ and Directory "in" the server is
    // asked for /home/u/in.
    if (current.isEmpty()) {
        bool ok = false;
        const QString p = module->Directory.trimmed();
        current = FTPRetrieveCurrentPath(prefix, debug, client,
                                         p.startsWith(QLatin1Char('/')) || module->LoginPath.isEmpty()
                                             ? p
                                             : RemotePathWithTrailingSlash(module->LoginPath) + p,
                                         &ok);
        if (!ok) return;
    }
    // Set before the first listing: from here on a folder that fails lowers the count but no
    // longer turns the result into "not reached".
    if (reached) *reached = true;
    QStringList paths{current};
    if (recursive) FTPCountFilesSearchSubPaths(prefix, debug, client, current, paths, TdmFTP::kMaxScanDepth);
    for (const QString& p : paths) {
        DebugLog(debug, QStringLiteral("FTPCountFiles, Searching for files in: ") + p);
        if (!FTPChangePath(prefix, debug, client, p)) continue;
        DebugLog(debug, QStringLiteral("FTPCountFiles, List.."));
        TElFTPFileInfoList listing;
        try {
            client.ListDirectory(QString(), listing, mask, false, true, false);
        } catch (const std::exception& e) {
            DebugLog(debug, QStringLiteral("FTPCountFiles, List Exception: ") + Message(e));
            continue;
        }
        for (const TElFTPFileInfo& e : listing) {
            if (e.FileType == TSBFileEntryType::fetDirectory || e.Name == QLatin1String(".") || e.Name == QLatin1String(".."))
                continue;
            ++count;
            DebugLog(debug, QStringLiteral("FTPCountFiles, Found File No ") + QString::number(count) +
                                QStringLiteral(" , ") + e.Name);
        }
    }
    // A session that was already open stays open, with its working folder wherever the last folder
    // change left it.
    if (wasInactive) {
        DebugLog(debug, QStringLiteral("FTPCountFiles, Disconnect Host ") + module->Address);
        try {
            client.Close(false);
        } catch (const std::exception& e) {
            DebugLog(debug, QStringLiteral("FTPCountFiles, Disconnect Exception Error ") + Message(e));
        }
    }
}

// A false result comes with a count of 0, which is thus told apart from a folder that holds no
// match; error is written only in that case.
bool TdmFTP::CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error)
{
    bool reached = false;
    FTPCountFiles(count, this, mask, incSubDir, &reached);
    if (!reached) error = QStringLiteral("FTPCountFiles, ") + Address + QStringLiteral(" not reached");
    return reached;
}
