// Counting, listing and searching files below a folder. Every walk opens
// each level relative to its parent with O_NOFOLLOW, so a link swapped in
// meanwhile is never entered; entries are taken in name order.

#include "ScriptApiSearch.h"

#include "DSiWin32.h"
#include "FileNameBytes.h"
#include "PathUtils.h"
#include "ScriptApiImpl.h"
#include "StringList.h"
#include "UniqueFd.h"
#include "VersionFilters.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds the recursion of the walks. The top folder is depth 0, so a folder at depth 4096 is still
// read but its sub-folders are not entered. While a walk descends, the descriptor of each level
// above stays open.
constexpr int kMaxDepth = 4096;

// Lets callers skip the mask match altogether. "*.*" belongs here because it has to take names
// without a dot as well.
bool AllMask(const QString& mask)
{
    return mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*");
}

// One folder entry as ReadFolder delivers it. MTime can be relied on only when the folder was read
// with wantTimes; otherwise it may still be zero.
struct TEntry {
    QString Name;
    bool Folder = false;
    struct timespec MTime {};
};

// Opens the folder a walk starts from; the caller owns the descriptor. O_NOFOLLOW is left out
// here, so the starting folder itself may be given through a link. An unusable name and a failed
// open both give -1, which the callers treat as an empty result.
int OpenTop(const QString& folder)
{
    QByteArray p;
    if (!ApiPath(folder, p)) return -1;
    return ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens a sub-folder by its bare name relative to the parent's descriptor, so renaming a folder
// higher up cannot lead the walk elsewhere. If the name has become a link or a file since it was
// read, the open fails and the callers pass over it.
int OpenBelow(int dirFd, const QString& name)
{
    return ::openat(dirFd, NameToBytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entries of an open folder: real folders marked, links to folders left
// out (neither entered nor files), everything else a file.
std::vector<TEntry> ReadFolder(int dirFd, bool wantTimes)
{
    std::vector<TEntry> out;
    // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
    // and dirFd stays usable for fstatat here and for OpenBelow in the callers. A duplicate shares
    // its read position with dirFd, hence the rewind before reading.
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0) return out;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return out;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        TEntry entry;
        unsigned char type = e->d_type;
        struct stat st {};
        // The extra stat is made only where d_type does not settle the matter: some file systems
        // report no type, a link needs its target looked at, and times are not part of a directory
        // entry.
        if (type == DT_UNKNOWN || type == DT_LNK || wantTimes) {
            // An entry that vanished since readdir is left out rather than failing the folder.
            if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                // A link to a file takes over the target's data, so its time is the target's. A
                // dangling link stays in the list as a file with the link's own time.
                if (::fstatat(dirFd, e->d_name, &target, 0) == 0) {
                    if (S_ISDIR(target.st_mode)) continue;
                    st = target;
                }
                type = DT_REG;
            } else {
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            entry.MTime = st.st_mtim;
        }
        entry.Folder = type == DT_DIR;
        NameFromBytes(e->d_name, qsizetype(strlen(e->d_name)), entry.Name);
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    // Case is ignored first; names differing only in case are then ordered by a case-sensitive
    // compare, so the order does not depend on readdir. For example b, a, A becomes A, a, b.
    std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) {
        const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return out;
}

// Counting needs no names in order: the entries are matched as they come.
int CountAt(int dirFd, const QString& mask, bool all, bool subFolders, int depth)
{
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0) return 0;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return 0;
    }
    int count = 0;
    // Sub-folders are kept as raw bytes and entered after closedir, so the directory stream is not
    // held open during the recursion and the names need no conversion back.
    std::vector<std::string> folders;
    QString name;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            if (::fstatat(dirFd, n, &st, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                if (type == DT_LNK) continue;  // a link to a folder: not entered, not a file
                type = DT_DIR;
            } else {
                type = DT_REG;
            }
        }
        if (type == DT_DIR) {
            if (subFolders) folders.emplace_back(n);
            continue;
        }
        // With a match-all mask the name is not even converted, which keeps plain counting cheap.
        if (all) {
            ++count;
            continue;
        }
        NameFromBytes(n, qsizetype(strlen(n)), name);
        if (MatchesFileMask(name, mask)) ++count;
    }
    ::closedir(d);
    if (depth >= kMaxDepth) return count;
    for (const std::string& f : folders) {
        TUniqueFd sub(::openat(dirFd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A sub-folder that cannot be opened adds nothing; the rest of the count goes on.
        if (sub.Get() >= 0) count += CountAt(sub.Get(), mask, all, subFolders, depth + 1);
    }
    return count;
}

// Packs the local time into the 32-bit DOS date layout, whose values sort in order of time: year
// since 1980, month, day, hour, minute, then seconds halved. 2024-03-05 14:30:10 has the fields
// 44, 3, 5, 14, 30, 5 and gives 1483043781. Times in the same two-second slot come out equal.
// Years outside 1980 to 2107 are pinned to the lowest or highest value so they still sort at the
// proper end.
quint32 PackedTime(const struct timespec& t)
{
    struct tm lt {};
    time_t s = t.tv_sec;
    if (!localtime_r(&s, &lt)) return 0;
    const int year = lt.tm_year + 1900;
    if (year < 1980) return 0;
    if (year > 2107) return 0xFFFFFFFFu;
    return (quint32(year - 1980) << 25) | (quint32(lt.tm_mon + 1) << 21) | (quint32(lt.tm_mday) << 16) |
           (quint32(lt.tm_hour) << 11) | (quint32(lt.tm_min) << 5) | quint32(lt.tm_sec / 2);
}

// The files of folder, then of each direct sub-folder.
template <class F>
void EachFileOneDeep(const QString& folder, bool subFolders, bool wantTimes, F&& visit)
{
    TUniqueFd top(OpenTop(folder));
    if (top.Get() < 0) return;
    const std::vector<TEntry> entries = ReadFolder(top.Get(), wantTimes);
    // Files of the top folder are visited before those of its sub-folders, whatever their names.
    // Folders inside a sub-folder are not entered.
    for (const TEntry& e : entries)
        if (!e.Folder) visit(e);
    if (!subFolders) return;
    for (const TEntry& e : entries) {
        if (!e.Folder) continue;
        TUniqueFd sub(OpenBelow(top.Get(), e.Name));
        if (sub.Get() < 0) continue;
        for (const TEntry& f : ReadFolder(sub.Get(), wantTimes))
            if (!f.Folder) visit(f);
    }
}

// Lists a folder before what lies below it. levelsLeft 1 means this level is the last, and 0 means
// no limit and is handed down as 0. Starting with 2, the children are listed and entered with 1,
// so the grandchildren are listed but not entered.
void ListPathsAt(int dirFd, const QString& path, const QString& filter, int levelsLeft, QStringList& paths,
                 int depth)
{
    for (const TEntry& e : ReadFolder(dirFd, false)) {
        if (!e.Folder) continue;
        // A folder the filter rejects is not entered either: with the filter "a*", a folder "a1"
        // inside "b" is not found.
        if (!filter.trimmed().isEmpty() && !MatchesFileMask(e.Name, filter)) continue;
        const QString sub = path + e.Name + PathDelim;
        paths.append(sub);
        if (levelsLeft == 1 || depth >= kMaxDepth) continue;
        TUniqueFd fd(OpenBelow(dirFd, e.Name));
        if (fd.Get() >= 0) ListPathsAt(fd.Get(), sub, filter, levelsLeft > 0 ? levelsLeft - 1 : 0, paths, depth + 1);
    }
}

// Returns true to end the whole walk, which happens only when all is false and a folder has been
// found. With all set it returns false throughout, and the results are in out.
bool PathsOfFileAt(int dirFd, const QString& path, const QString& name, bool mask, bool all, QStringList& out,
                   int depth)
{
    const std::vector<TEntry> entries = ReadFolder(dirFd, false);
    for (const TEntry& e : entries) {
        if (e.Folder) continue;
        if (mask ? MatchesFileMask(e.Name, name) : e.Name.compare(name, Qt::CaseInsensitive) == 0) {
            out.append(path);
            if (!all) return true;
            // One match is enough, so a folder is added once however many of its files match.
            break;
        }
    }
    if (depth >= kMaxDepth) return false;
    for (const TEntry& e : entries) {
        if (!e.Folder) continue;
        TUniqueFd fd(OpenBelow(dirFd, e.Name));
        if (fd.Get() >= 0 && PathsOfFileAt(fd.Get(), path + e.Name + PathDelim, name, mask, all, out, depth + 1))
            return true;
    }
    return false;
}

}  // namespace

int ScriptCountFiles(const QString& folder, const QString& mask, bool subFolders)
{
    TUniqueFd top(OpenTop(folder));
    if (top.Get() < 0) return 0;
    return CountAt(top.Get(), mask, AllMask(mask), subFolders, 0);
}

// Goes one sub-folder level deep, unlike ScriptCountFiles, so the two can differ for the same
// arguments. The names carry no folder, and the same name can appear more than once.
QStringList ScriptListFiles(const QString& folder, const QString& mask, bool subFolders)
{
    QStringList out;
    const bool all = AllMask(mask);
    EachFileOneDeep(folder, subFolders, false, [&](const TEntry& e) {
        if (all || MatchesFileMask(e.Name, mask)) out.append(e.Name);
    });
    return out;
}

QString ScriptOldestFileName(const QString& folder, const QString& mask, bool subFolders)
{
    QString best;
    quint32 bestTime = 0;
    // Needed because 0 is a valid packed time; bestTime alone could not tell "nothing yet" from a
    // very old file. When nothing matches, the answer is an empty string.
    bool found = false;
    const bool all = AllMask(mask);
    EachFileOneDeep(folder, subFolders, true, [&](const TEntry& e) {
        if (!all && !MatchesFileMask(e.Name, mask)) return;
        const quint32 t = PackedTime(e.MTime);
        if (!found || t < bestTime) {
            found = true;
            bestTime = t;
            best = e.Name;
        }
    });
    return best;
}

void ScriptListPaths(const QString& folder, const QString& filter, int level, QStringList& paths)
{
    TUniqueFd top(OpenTop(folder));
    if (top.Get() < 0) return;
    ListPathsAt(top.Get(), IncludeTrailingPathDelimiter(folder), filter, level < 0 ? 1 : level, paths, 0);
}

QStringList ScriptPathsOfFile(const QString& folder, const QString& name, bool mask, bool all)
{
    QStringList out;
    // An empty name would match no file, and a NUL cannot occur in a file name, so neither starts
    // a walk.
    if (name.isEmpty() || name.contains(QChar(0))) return out;
    TUniqueFd top(OpenTop(folder));
    if (top.Get() < 0) return out;
    PathsOfFileAt(top.Get(), IncludeTrailingPathDelimiter(folder), name, mask, all, out, 0);
    return out;
}

void BindScriptApiSearch(TApiBinder& bind)
{
    bind("psCountFiles", [](TScriptCall& c) { c.ResultInt(ScriptCountFiles(c.Str(0), c.Str(1), c.Bool(2))); });
    bind("psListFiles", [](TScriptCall& c) {
        const QStringList names = ScriptListFiles(c.Str(0), c.Str(1), c.Bool(2));
        TStringList* list = c.ResultNewList();
        for (const QString& n : names) list->Add(n);
    });
    bind("psGetOldestFilename",
         [](TScriptCall& c) { c.ResultStr(ScriptOldestFileName(c.Str(0), c.Str(1), c.Bool(2))); });
    bind("psListPaths", [](TScriptCall& c) {
        // Paths are added to the list the script passed in, after what it already holds. A new
        // list is put into the argument only when there is none.
        TStringList* list = c.List(3);
        if (!list) list = c.SetNewList(3);
        QStringList paths;
        ScriptListPaths(c.Str(0), c.Str(1), int(c.Int(2)), paths);
        for (const QString& p : paths) list->Add(p);
    });
    bind("psPathOfFile", [](TScriptCall& c) {
        const QStringList p = ScriptPathsOfFile(c.Str(0), c.Str(1), false, false);
        c.ResultStr(p.isEmpty() ? QString() : p.first());
    });
    bind("psPathsOfFile", [](TScriptCall& c) {
        QString out;
        // A semicolon follows each path, the last one too, as in "/a/;/a/b/;". No match gives an
        // empty string.
        for (const QString& p : ScriptPathsOfFile(c.Str(0), c.Str(1), false, true)) out += p + QLatin1Char(';');
        c.ResultStr(out);
    });
    bind("psPathOfFileMask", [](TScriptCall& c) {
        const QStringList p = ScriptPathsOfFile(c.Str(0), c.Str(1), true, false);
        c.ResultStr(p.isEmpty() ? QString() : p.first());
    });
    bind("psCustomDirFilter01", [](TScriptCall& c) {
        // The filter is an in-out argument: it is copied out, handed to the function and written
        // back, so the script sees what the function left in it.
        QString filter = c.Str(1);
        const bool r = psCustomDirFilter01(c.Str(0), filter, int(c.Int(2)));
        c.SetStr(1, filter);
        c.ResultBool(r);
    });
    bind("psCustomFileFilter01", [](TScriptCall& c) {
        QString filter = c.Str(1);
        const bool r = psCustomFileFilter01(c.Str(0), filter, int(c.Int(2)));
        c.SetStr(1, filter);
        c.ResultBool(r);
    });
}
