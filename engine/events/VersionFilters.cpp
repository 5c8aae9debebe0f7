/*
 * Walks a folder tree and appends to a text, separated by semicolons, the versioned folders or
 * files that are older than the newest few. The two exported psCustom functions normalise the
 * path, raise a negative count to zero and start a recursive walker, DirFilter or FileFilter. Both
 * walkers read a folder through List and have its names judged by a Classify function, which rests
 * on TagNumber. Nothing is kept between calls: the path with its trailing slash and the caller's
 * text are handed down the recursion.
 */
#include "VersionFilters.h"

#include "StrCmpLogical.h"
#include "SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// At the tag's first occurrence in lower: the longest of the next 4, 3, 2 or
// 1 characters that reads as an integer other than -1.
bool TagNumber(const QString& lower, QLatin1String tag, qsizetype& at, qsizetype& length, int& number)
{
    at = lower.indexOf(tag);
    if (at < 0) return false;
    const qsizetype after = at + tag.size();
    // Longest first, so that 12 is not read as 1: after the tag in "v12.3" the tries "12.3" and
    // "12." fail and "12" gives length 2. Near the end mid returns fewer characters than asked
    // for, so "v7" succeeds at once with length 4, which points past the end of the name.
    for (qsizetype n = 4; n >= 1; --n) {
        const int v = StrToIntDef(lower.mid(after, n), -1);
        if (v != -1) {
            length = n;
            number = v;
            return true;
        }
    }
    return false;
}

// An empty path stays empty instead of becoming "/", which lets the callers skip the walk rather
// than start it at the root.
QString WithTrailingSlash(const QString& path)
{
    const QString s = Trim(path);
    return s.isEmpty() || s.endsWith(QLatin1Char('/')) ? s : s + QLatin1Char('/');
}

struct TEntry {
    QString Name;
    bool Folder;  // a real folder (a link to one is neither folder nor file here)
};

// The folder's entries by name; links to folders left out.
std::vector<TEntry> List(const QString& folder)
{
    std::vector<TEntry> out;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : infos) {
        // isDir follows links, so the link test has to come first. Leaving linked folders out
        // keeps the walk from running in circles; a link to a file, or to nothing, is listed as a
        // file.
        if (fi.isSymLink()) {
            if (fi.isDir()) continue;
            out.push_back({fi.fileName(), false});
        } else {
            out.push_back({fi.fileName(), fi.isDir()});
        }
    }
    return out;
}

void Append(QString& text, const QStringList& entries, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        text += entries[i];
        text += QLatin1Char(';');
    }
}

struct TVersionFolder {
    int Number;
    QString Name;
    QString Entry;
};

// Takes the older ones from the front of the sorted list: with 5 folders and versions 2, indexes 0
// to 2 are written. The count is added to i rather than subtracted from the unsigned size, which
// would wrap when there are fewer folders than versions.
void AppendOlder(QString& text, std::vector<TVersionFolder>& list, int versions)
{
    // By number: text order would put v10, the newest, before v9.
    std::sort(list.begin(), list.end(), [](const TVersionFolder& a, const TVersionFolder& b) {
        if (a.Number != b.Number) return a.Number < b.Number;
        const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    for (size_t i = 0; i + size_t(versions) < list.size(); ++i) {
        text += list[i].Entry;
        text += QLatin1Char(';');
    }
}

// The folder must end with a slash. Deeper results come first in the text, because the recursion
// runs inside the loop and this folder's own versions are appended after it.
void DirFilter(const QString& folder, QString& text, int versions)
{
    std::vector<TVersionFolder> ip, v;
    for (const TEntry& e : List(folder)) {
        if (!e.Folder) continue;
        int number = 0;
        const int style = ClassifyVersionFolderName(e.Name, &number);
        const QString path = folder + e.Name;
        if (style == 1)
            ip.push_back({number, e.Name, path + QStringLiteral("/*")});
        else if (style == 2)
            v.push_back({number, e.Name, path + QStringLiteral("/*")});
        else
            DirFilter(path + QLatin1Char('/'), text, versions);
    }
    AppendOlder(text, ip, versions);
    AppendOlder(text, v, versions);
}

// For "report|.txt|/d/Report_v3.TXT" this is "report|.txt|/d/": key and folder together, so equal
// keys in different folders stay apart.
QString GroupOf(const QString& entry)
{
    return entry.left(entry.lastIndexOf(QLatin1Char('/')) + 1);
}

void FileFilter(const QString& folder, QString& text, int versions)
{
    QStringList list;
    for (const TEntry& e : List(folder)) {
        if (e.Folder) {
            if (ClassifyVersionFolderName(e.Name) == 0)
                FileFilter(folder + e.Name + QLatin1Char('/'), text, versions);
            continue;
        }
        QString key;
        const int style = ClassifyVersionFileName(e.Name, &key);
        // The key is compared without regard to case; the path names the
        // file, so it keeps its spelling.
        if (style >= 3 && style <= 5) list.append(key.toLower() + QLatin1Char('|') + folder + e.Name);
    }
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    // Group by group, each taken at the last entry left in that order.
    QHash<QString, QStringList> groups;
    // The hash has no order of its own; this list fixes the order in which the groups are written.
    QStringList order;
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const QString group = GroupOf(list[i]);
        auto it = groups.find(group);
        if (it == groups.end()) {
            it = groups.insert(group, QStringList());
            order.append(group);
        }
        it->append(list[i]);
    }
    for (const QString& group : order) {
        QStringList& members = groups[group];
        // Digits compare by value here, so v9 comes before v10 and the newest members end up last.
        std::sort(members.begin(), members.end(),
                  [](const QString& a, const QString& b) { return StrCmpLogicalW(a, b) < 0; });
        if (members.size() > versions) Append(text, members, members.size() - versions);
    }
}

}  // namespace

// When "ip" is present without a readable number, "v" still gets its turn: "ip_v2" is style 2,
// number 2. "vol v3" gives 0, since only the first "v" is looked at.
int ClassifyVersionFolderName(const QString& name, int* number)
{
    const QString lower = name.toLower();
    qsizetype at = 0, length = 0;
    int n = 0;
    int style = 0;
    if (TagNumber(lower, QLatin1String("ip"), at, length, n))
        style = 1;
    else if (TagNumber(lower, QLatin1String("v"), at, length, n))
        style = 2;
    if (number) *number = style != 0 ? n : 0;
    return style;
}

int ClassifyVersionFileName(const QString& name, QString* key)
{
    const QString lower = name.toLower();
    const struct {
        QLatin1String Tag;
        int Style;
    } tags[] = {{QLatin1String("_v"), 3}, {QLatin1String(".v"), 4}, {QLatin1String("."), 5}};
    // "setup.v2.exe" has no "_v", fits ".v" with number 2 and gets the key "setup|.exe". A length
    // past the end of the name leaves the part after "|" empty.
    for (const auto& t : tags) {
        qsizetype at = 0, length = 0;
        int n = 0;
        if (!TagNumber(lower, t.Tag, at, length, n)) continue;
        if (key) *key = name.left(at) + QLatin1Char('|') + lower.mid(at + t.Tag.size() + length);
        return t.Style;
    }
    if (key) key->clear();
    return 0;
}

bool psCustomDirFilter01(const QString& source, QString& dirFilter, int versions)
{
    const QString folder = WithTrailingSlash(source);
    // A negative count would turn into a huge one when AppendOlder casts it, and nothing would be
    // listed; as 0 it lists every version.
    if (!folder.isEmpty()) DirFilter(folder, dirFilter, std::max(0, versions));
    return !dirFilter.isEmpty();
}

bool psCustomFileFilter01(const QString& source, QString& fileFilter, int versions)
{
    const QString folder = WithTrailingSlash(source);
    // The walker subtracts the count from the group size, so a negative one would make Append read
    // past the end of the list.
    if (!folder.isEmpty()) FileFilter(folder, fileFilter, std::max(0, versions));
    return !fileFilter.isEmpty();
}
