/*
 * Turns dropped local paths into an upload plan, then carries it out over the connection. Prepare
 * expands the paths into two parallel lists, a local source and a remote target under the same
 * index, and a list of remote folders with parents ahead of their children. FindExisting and Skip
 * may then thin out the files before BatchUpload creates the folders and sends what is left.
 * Entries that cannot be taken are gathered as texts along the way and make the final result a
 * failure, even when the rest was sent.
 */
#include "ElFtpBatch.h"
#include "ElLocalFiles.h"

#include "GlobalFilters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

// The masks see the bare file name, never its path, and are not asked about folders.
struct TElFtpFileUploader::TFilter {
    TMaskArray Incl, Excl;
    bool Passes(const QString& name) const { return FileMatchesMasks(name, Incl, Excl); }
};

namespace {

enum class TKind { None, File, Folder, Link, Other };

// With follow unset a link is reported as Link; with it set the link's target decides. None stands
// for every failed stat call, so also for a link whose target is gone when followed.
TKind KindOf(const QString& path, bool follow)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if ((follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) return TKind::None;
    if (S_ISLNK(st.st_mode)) return TKind::Link;
    if (S_ISDIR(st.st_mode)) return TKind::Folder;
    if (S_ISREG(st.st_mode)) return TKind::File;
    return TKind::Other;
}

QString BaseName(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // "/a/b//" gives "b", a name without "/" comes back whole, and "/" gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

void TElFtpFileUploader::AddFile(const QString& local, const QString& remote, const TFilter& filter)
{
    // Both lists grow together or not at all, since BatchUpload pairs them by index. A refused
    // name only sets the flag; it does not make the batch fail.
    if (filter.Passes(BaseName(local))) {
        FSourceFiles << local;
        FRemoteFiles << remote;
    } else {
        FNotAllowed = true;
    }
}

// Files first, in the order the folder hands them out, then the
// sub-folders. Nothing is followed: a link is named and left out, and a
// dot-named folder (a hidden one) is not entered.
void TElFtpFileUploader::Scan(const QString& local, const QString& remote, const TFilter& filter)
{
    // remote must end with "/", as names are appended to it directly.
    DIR* dir = ::opendir(QFile::encodeName(local).constData());
    if (!dir) {
        FLeftOut << QStringLiteral("\"%1\" left out: the folder cannot be read").arg(local);
        return;
    }
    // All names are read and the folder closed before any sub-folder is entered, so the recursion
    // does not hold one open folder per level.
    QStringList names;
    while (const dirent* d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    QStringList folders;
    for (const QString& name : names) {
        const QString path = local + QLatin1Char('/') + name;
        switch (KindOf(path, false)) {
            case TKind::File: AddFile(path, remote + name, filter); break;
            case TKind::Folder:
                // Only folders are held back by the dot; a file such as ".profile" still goes to
                // the filter.
                if (!name.startsWith(QLatin1Char('.'))) folders << name;
                break;
            case TKind::Link: FLeftOut << QStringLiteral("\"%1\" left out: a link is not followed").arg(path); break;
            default: break;
        }
    }
    for (const QString& name : folders) {
        // The folder is listed before its content is scanned, so "/up/a/" precedes "/up/a/b/" and
        // can be created first. Folders are listed even if no file in them passes the filter.
        FRemoteDirectories << remote + name + QLatin1Char('/');
        Scan(local + QLatin1Char('/') + name, remote + name + QLatin1Char('/'), filter);
    }
}

// Starts from empty lists, so a second call replaces the plan. The result is Done even when
// entries were left out; BatchUpload reports those.
TElResult TElFtpFileUploader::Prepare(const QString& files, const QString& inclFilter, const QString& exclFilter,
                                      const QString& remoteBase)
{
    FSourceFiles.clear();
    FRemoteFiles.clear();
    FRemoteDirectories.clear();
    FLeftOut.clear();
    FNotAllowed = false;
    TFilter filter;
    BuildMaskArray(inclFilter, QStringLiteral("*"), filter.Incl);
    BuildMaskArray(exclFilter, QString(), filter.Excl);
    QString base = NormalRemoteFolder(remoteBase);
    // "/up" becomes "/up/", while the root is "/" already and must not turn into "//".
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    for (QString path : TextLines(files)) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        const QString name = BaseName(path);
        // What the user dropped is taken as it is, a link to a file too; a
        // link to a folder is not walked.
        const TKind own = KindOf(path, false);
        // The hidden-folder rule sits in Scan, so a dot-named folder given here directly is
        // entered.
        if (own == TKind::Folder) {
            FRemoteDirectories << base + name + QLatin1Char('/');
            Scan(path, base + name + QLatin1Char('/'), filter);
        } else if (KindOf(path, true) == TKind::File) {
            AddFile(path, base + name, filter);
        } else {
            // own describes the path itself, so a dangling link or a link to a folder gets the
            // second text, not "not found".
            FLeftOut << QStringLiteral("\"%1\" left out: %2").arg(path, own == TKind::None ? QStringLiteral("not found") : QStringLiteral("neither a file nor a folder"));
        }
    }
    return TElResult::Done();
}

// Asks the server once per file. On a failure or an abort, existing holds just the names found up
// to then.
TElResult TElFtpFileUploader::FindExisting(QStringList& existing)
{
    existing.clear();
    for (const QString& remote : FRemoteFiles) {
        if (Connection->Aborted()) return TElResult::Failed(QStringLiteral("Cancelled"));
        bool there = false;
        if (!Connection->RemoteExists(remote, there))
            return TElResult::Failed(QStringLiteral("Could not look for %1").arg(remote));
        if (there) existing << remote;
    }
    return TElResult::Done();
}

void TElFtpFileUploader::Skip(const QStringList& remoteFiles)
{
    for (const QString& remote : remoteFiles) {
        // Removing the same index from both lists keeps the pairs aligned. Each name given removes
        // one pair: if two sources both go to "/up/a.txt", FindExisting lists that name twice, and
        // passing its list on removes both.
        const int at = FRemoteFiles.indexOf(remote);
        if (at < 0) continue;
        FRemoteFiles.removeAt(at);
        FSourceFiles.removeAt(at);
        Info(QStringLiteral("\"%1\" exists, skipped").arg(remote));
    }
}

// Plans and sends in one go, without looking for existing remote files in between.
TElResult TElFtpFileUploader::BatchUpload(const QString& files, const QString& inclFilter, const QString& exclFilter,
                                          const QString& remoteBase)
{
    (void)Prepare(files, inclFilter, exclFilter, remoteBase);
    return BatchUpload();
}

TElResult TElFtpFileUploader::BatchUpload()
{
    // Entries left out while planning already decide the result, but the upload still runs.
    bool failed = !FLeftOut.isEmpty();
    for (const QString& text : FLeftOut) Warn(text);
    if (!FRemoteDirectories.isEmpty()) {
        Info(QStringLiteral("Create %1 directories").arg(FRemoteDirectories.size()));
        for (const QString& dir : FRemoteDirectories) {
            // A folder that is there already is used as it is.
            bool there = false;
            // The plan's folders end with "/", which is cut for the question: "/up/a/" is looked
            // up as "/up/a". If the lookup itself fails, creating the folder is tried anyway.
            if (Connection->RemoteExists(dir.chopped(1), there) && there) continue;
            if (!Connection->CreateDirectory(dir)) {
                Info(QStringLiteral("Failed to create directory \"%1\"").arg(dir));
                failed = true;
                // Later folders may lie inside this one, so no more are created. The files are
                // still tried below.
                break;
            }
        }
    }
    if (!FSourceFiles.isEmpty()) {
        if (FilesProgress) {
            FilesProgress->SetMaximum(FSourceFiles.size());
            FilesProgress->Start();
        }
        Info(QStringLiteral("Start upload of %1 files").arg(FSourceFiles.size()));
        for (int i = 0; i < FSourceFiles.size(); ++i) {
            Info(QStringLiteral("Put %1").arg(FRemoteFiles[i]));
            // The first file that fails, or an abort seen before it, ends the whole batch; files
            // sent earlier stay on the server.
            if (Connection->Aborted() || !Connection->PutFile(FSourceFiles[i], FRemoteFiles[i])) {
                Info(QStringLiteral("Failed to put %1").arg(FRemoteFiles[i]));
                Info(QStringLiteral("Ready"));
                return TElResult::Failed(QStringLiteral("Failed to put %1").arg(FRemoteFiles[i]));
            }
            // Counts finished files: with three files the values are 1, 2 and 3, the last equal to
            // the maximum.
            if (FilesProgress) FilesProgress->SetCurrent(i + 1);
        }
        if (FNotAllowed) Info(QStringLiteral("One or more of these files are not allowed for uploading"));
    } else {
        if (FilesProgress) {
            FilesProgress->SetMaximum(0);
            FilesProgress->Reset();
        }
        Info(QStringLiteral("None of these files are allowed for uploading"));
    }
    Info(QStringLiteral("Ready"));
    return failed ? TElResult::Failed(QStringLiteral("Some entries were left out")) : TElResult::Done();
}
