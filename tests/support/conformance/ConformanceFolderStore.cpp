/*
 * Works on the server's store directly on the local disk: paths are resolved below StoreRoot, and
 * what Put and MakeFolder create passes through Own, so both fail if the ownership cannot be set.
 */
#include "ConformanceKind.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

bool TFolderStoreKind::Own(const QString& path) const
{
    // With no Owner, or when not root, this is true without a chown; false means one was tried and
    // failed.
    return Owner < 0 || ::getuid() != 0 ||
           ::chown(QFile::encodeName(path).constData(), uid_t(Owner), gid_t(Owner)) == 0;
}

bool TFolderStoreKind::Put(const QString& path, const QByteArray& data)
{
    if (!MakeFolder(QFileInfo(path).path())) return false;
    QFile f(Disk(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) return false;
    f.close();
    return Own(Disk(path));
}

std::optional<QByteArray> TFolderStoreKind::Get(const QString& path)
{
    QFile f(Disk(path));
    if (!QFileInfo(Disk(path)).isFile() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

bool TFolderStoreKind::Exists(const QString& path)
{
    return QFileInfo::exists(Disk(path));
}

bool TFolderStoreKind::Remove(const QString& path)
{
    const QString at = Disk(path);
    return QFileInfo(at).isDir() ? QDir(at).removeRecursively() : QFile::remove(at);
}

bool TFolderStoreKind::MakeFolder(const QString& path)
{
    QString at = StoreRoot;
    for (const QString& level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Put("e.dat") arrives here as ".", the path QFileInfo gives a bare name.
        if (level == QLatin1String(".")) continue;
        at += QLatin1Char('/') + level;
        // One level at a time: for "a/b" a single mkpath would leave "a" owned by root.
        if (!QDir().mkpath(at) || !Own(at)) return false;
    }
    return true;
}

QStringList TFolderStoreKind::Files()
{
    QStringList out;
    // Without Hidden, dot files would be missing from the list.
    QDirIterator it(StoreRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(StoreRoot).relativeFilePath(it.next());
    out.sort();
    return out;
}

QDateTime TFolderStoreKind::MTime(const QString& path)
{
    return QFileInfo(Disk(path)).lastModified().toUTC();
}
