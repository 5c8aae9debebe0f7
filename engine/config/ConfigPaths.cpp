/*
 * Finds a folder for the program's data and creates the sub-folders in it. The candidates are
 * tried in order; each is created if needed, tested for a local file system, closed to other users
 * and tested for writing, and the first to pass wins. Trying a candidate thus changes the disk: a
 * folder may be created or have its permissions narrowed even if it is rejected afterwards. Paths
 * are stripped of trailing slashes for comparing and joining and get one back when returned.
 */
#include "ConfigPaths.h"

#include "GlobalPaths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Keeps the root: "/a//" becomes "/a", but "/" stays "/".
QString WithoutSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// The name is copied at once because getpwuid returns storage that a later call may overwrite. An
// id without an account is shown as its number.
QString UserName(uid_t uid)
{
    if (const passwd* pw = ::getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

}  // namespace

QStringList DataFolderCandidates(const QString& baseName)
{
    QStringList out;
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    if (!state.isEmpty()) {
        // systemd lists several state directories separated by ":".
        const QString first = state.section(QLatin1Char(':'), 0, 0);
        if (!first.isEmpty()) out << first;
    }
    out << QStringLiteral("/var/lib/") + baseName;
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an empty one. With HOME "/home/u" and base "app"
    // the candidate becomes "/home/u/.local/share/app"; without HOME either, none is added here.
    if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.isEmpty()) xdg = home + QStringLiteral("/.local/share");
    }
    if (!xdg.isEmpty()) out << WithoutSlash(xdg) + QLatin1Char('/') + baseName;
    out << WithoutSlash(QDir::tempPath()) + QLatin1Char('/') + baseName;
    // A second name in the temporary folder, such as "/tmp/app-1000", for the case that another
    // user already owns the plain one.
    out << WithoutSlash(QDir::tempPath()) + QLatin1Char('/') + baseName + QLatin1Char('-') +
               QString::number(::geteuid());
    return out;
}

bool ForceFolderWithMode(const QString& folder, mode_t mode)
{
    const QString path = WithoutSlash(QDir::cleanPath(folder));
    if (path.isEmpty()) return false;
    QString built;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        // "/a/b" splits into an empty part, "a" and "b", so built grows as "/", "/a/", "/a/b/".
        // The root itself is not passed to mkdir.
        built += part.isEmpty() && built.isEmpty() ? QStringLiteral("/") : part + QLatin1Char('/');
        if (part.isEmpty()) continue;
        const QByteArray p = QFile::encodeName(built);
        // Folders that exist keep their mode; new ones get the given mode less the process umask.
        if (::mkdir(p.constData(), mode) != 0 && errno != EEXIST) return false;
    }
    // mkdir reports EEXIST for a plain file of that name too, so the result has to be checked.
    return QFileInfo(path).isDir();
}

bool IsNetworkFileSystem(const QString& path)
{
    struct statfs fs {};
    // A path that cannot be queried, for example a missing one, counts as not on a network.
    // Callers have to test separately that the folder exists.
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x564CUL:      // NCP
        case 0x5346414FUL:  // AFS
        case 0x73757245UL:  // CODA
        case 0x00C36400UL:  // Ceph
        case 0x01021997UL:  // 9P
            return true;
        default:
            return false;
    }
}

bool IsFolderUsable(const QString& folder, mode_t folderMode, QString* refusal)
{
    // Fails without a refusal text, as do the next two tests; the text is kept for permission
    // problems.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
    if (!ForceFolderWithMode(folder, folderMode)) return false;
    if (IsNetworkFileSystem(folder)) return false;
    // The folder holds the configuration with its stored passwords: a folder
    // that others may enter or change is closed when it is ours, else refused.
    const QByteArray path = QFile::encodeName(WithoutSlash(folder));
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return false;
    // The permission bits beyond the allowed mode: a folder with 0755 and folderMode 0700 gives
    // 0055, and the chmod below then sets 0700. Masking with 07777 there keeps bits such as
    // setgid.
    const mode_t extra = st.st_mode & 0777 & ~folderMode;
    if (extra != 0) {
        const QString shown = WithoutSlash(folder);
        if (st.st_uid != ::geteuid()) {
            if (refusal)
                *refusal = QStringLiteral("The data folder %1 is open to other users and belongs to %2: refused")
                               .arg(shown, UserName(st.st_uid));
            return false;
        }
        if (::chmod(path.constData(), st.st_mode & 07777 & ~extra) != 0) {
            if (refusal)
                *refusal = QStringLiteral("The data folder %1 is open to other users and cannot be closed: %2")
                               .arg(shown, QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
    }
    // Other users can create entries in the temporary folder, so candidates there must pass one
    // more test. The added slash keeps "/tmpdata" from counting as inside "/tmp".
    if (WithoutSlash(folder).startsWith(WithoutSlash(QDir::tempPath()) + QLatin1Char('/')) &&
        !IsOwnPlainFolder(folder))
        return false;
    return IsFolderWritable(folder);
}

QString ResolveDataFolder(const QStringList& candidates, mode_t folderMode, QStringList* refusals)
{
    for (const QString& c : candidates) {
        QString refusal;
        // Returning at the first success leaves the later candidates untouched on disk.
        if (IsFolderUsable(c, folderMode, &refusal)) return WithSlash(WithoutSlash(c));
        if (refusals && !refusal.isEmpty()) refusals->append(refusal);
    }
    return {};
}

TDataFolders DataSubFolders(const QString& dataFolder, mode_t folderMode)
{
    TDataFolders f;
    f.Data = WithSlash(dataFolder);
    // Reads f.Data, so that must be set first. A sub-folder that cannot be made or written falls
    // back to the data folder, each one on its own.
    auto sub = [&](const char* name) {
        const QString path = f.Data + QLatin1String(name) + QLatin1Char('/');
        return ForceFolderWithMode(path, folderMode) && IsFolderWritable(path) ? path : f.Data;
    };
    f.Log = sub("Log");
    f.Bak = sub("Bak");
    f.Www = sub("www");
    f.Template = sub("Template");
    return f;
}

TDataFolders ResolveDataFolders(const QString& baseName, mode_t folderMode)
{
    const QString data = ResolveDataFolder(DataFolderCandidates(baseName), folderMode);
    // Needed because WithSlash turns an empty path into "/", and the sub-folders would then be
    // created in the root. The caller gets a struct with empty paths instead.
    if (data.isEmpty()) return {};
    return DataSubFolders(data, folderMode);
}
