#include "ConfigPaths.h"

#include "GlobalPaths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>

namespace {

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString WithoutSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// A shared temporary folder is only ours when we own it and it is no link.
bool OwnedPlainFolder(const QString& folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(WithoutSlash(folder)).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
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
    if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.isEmpty()) xdg = home + QStringLiteral("/.local/share");
    }
    if (!xdg.isEmpty()) out << WithoutSlash(xdg) + QLatin1Char('/') + baseName;
    out << WithoutSlash(QDir::tempPath()) + QLatin1Char('/') + baseName;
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
        built += part.isEmpty() && built.isEmpty() ? QStringLiteral("/") : part + QLatin1Char('/');
        if (part.isEmpty()) continue;
        const QByteArray p = QFile::encodeName(built);
        if (::mkdir(p.constData(), mode) != 0 && errno != EEXIST) return false;
    }
    return QFileInfo(path).isDir();
}

bool IsNetworkFileSystem(const QString& path)
{
    struct statfs fs {};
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

bool IsFolderUsable(const QString& folder, mode_t folderMode)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
    if (!ForceFolderWithMode(folder, folderMode)) return false;
    if (IsNetworkFileSystem(folder)) return false;
    if (WithoutSlash(folder).startsWith(WithoutSlash(QDir::tempPath()) + QLatin1Char('/')) &&
        !OwnedPlainFolder(folder))
        return false;
    return IsFolderWritable(folder);
}

QString ResolveDataFolder(const QStringList& candidates, mode_t folderMode)
{
    for (const QString& c : candidates)
        if (IsFolderUsable(c, folderMode)) return WithSlash(WithoutSlash(c));
    return {};
}

TDataFolders DataSubFolders(const QString& dataFolder, mode_t folderMode)
{
    TDataFolders f;
    f.Data = WithSlash(dataFolder);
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
    if (data.isEmpty()) return {};
    return DataSubFolders(data, folderMode);
}
