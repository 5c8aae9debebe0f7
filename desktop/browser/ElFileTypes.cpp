/*
 * Gives each listed name a type text and an icon worked out from its extension alone. Icons take
 * two steps: FileIconIndex, callable from a worker, records theme icon names under a small index,
 * and FileIcon later turns that index into a QIcon on the main thread. Both share one table behind
 * a mutex, and an index stays valid because entries are only appended. GetFileType keeps its own
 * cache outside that lock, so it must stay on the main thread.
 */
#include "ElFileTypes.h"

#include "ElExtraFileData.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

#include <mutex>
#include <vector>

namespace {

// Icon names by index; the icons themselves are made on the main thread.
struct TIconTable {
    std::mutex Lock;
    QHash<QString, int> ByKey;  // "d" for folders, else "f" + lower-case extension
    std::vector<QString> Names, Generic;
    std::vector<QIcon> Icons;   // main thread only, filled on first use
};

TIconTable& Table()
{
    static TIconTable t;
    return t;
}

QMimeType MimeOf(const QString& fileName)
{
    static const QMimeDatabase db;
    return db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

}  // namespace

QString FileExtension(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Catches both -1 (no dot) and 0 (a leading dot only).
    if (dot <= 0) return QString();
    return fileName.mid(dot);
}

QString GetFileType(const QString& fileName, bool isFolder)
{
    // Keyed by kind and extension: a folder and a file without extension
    // get their own texts whichever comes first.
    static QHash<QString, QString> cache;
    const QString ext = isFolder ? QString() : FileExtension(fileName);
    const QString key = (isFolder ? QStringLiteral("d") : QStringLiteral("f")) + ext.toLower();
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) return *hit;
    QString text;
    if (isFolder) {
        text = QStringLiteral("File folder");
    } else if (!ext.isEmpty()) {
        const QMimeType mime = MimeOf(QStringLiteral("x") + ext);
        // The default type says nothing about the name, so text stays empty and the fallback below
        // builds one from the extension.
        if (mime.isValid() && !mime.isDefault()) text = mime.comment();
    }
    if (text.isEmpty()) {
        QString upper = ext.mid(1);
        for (QChar& c : upper)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
        text = (upper + QStringLiteral(" File")).trimmed();
    }
    cache.insert(key, text);
    return text;
}

int FileIconIndex(const QString& fileName, bool isFolder)
{
    TIconTable& t = Table();
    const QString ext = isFolder ? QString() : FileExtension(fileName).toLower();
    const QString key = isFolder ? QStringLiteral("d") : QStringLiteral("f") + ext;
    std::lock_guard<std::mutex> lock(t.Lock);
    const auto hit = t.ByKey.constFind(key);
    if (hit != t.ByKey.constEnd()) return *hit;
    QString name, generic;
    if (isFolder) {
        name = generic = QStringLiteral("folder");
    } else {
        const QMimeType mime = MimeOf(QStringLiteral("x") + ext);
        name = mime.iconName();
        generic = mime.genericIconName();
    }
    // Taken before the push: with three entries stored, the new one gets index 3. Names and
    // Generic must grow together, as FileIcon reads both at the same index.
    const int index = int(t.Names.size());
    t.Names.push_back(name);
    t.Generic.push_back(generic);
    t.ByKey.insert(key, index);
    return index;
}

QIcon FileIcon(int index)
{
    TIconTable& t = Table();
    // The names are copied out so that the lock is free while the icon is made; a slow theme
    // look-up then does not hold up workers in FileIconIndex.
    QString name, generic;
    {
        std::lock_guard<std::mutex> lock(t.Lock);
        if (index < 0 || index >= int(t.Names.size())) return QIcon();
        if (index < int(t.Icons.size()) && !t.Icons[size_t(index)].isNull()) return t.Icons[size_t(index)];
        name = t.Names[size_t(index)];
        generic = t.Generic[size_t(index)];
    }
    const bool folder = name == QLatin1String("folder");
    // The theme's icon where there is a theme, else the style's plain ones.
    const QIcon plain = QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    QIcon icon = QIcon::fromTheme(name, QIcon::fromTheme(generic, plain));
    if (icon.isNull()) icon = plain;
    std::lock_guard<std::mutex> lock(t.Lock);
    // Icons may lag behind Names: with two icons held, index 5 grows the vector to six, and the
    // null icons in between count as not made yet.
    if (int(t.Icons.size()) <= index) t.Icons.resize(size_t(index) + 1);
    t.Icons[size_t(index)] = icon;
    return icon;
}

void InstallFileIconLookup()
{
    static std::once_flag once;
    std::call_once(once, [] { TElExtraFileData::ImageLookup() = &FileIconIndex; });
}
