/*
 * Tells whether a file's or folder's value held still between two scans, and walks local folder
 * trees to count, measure, list, prune or empty them. A walk starts in a public function, which
 * normalizes the path, opens the base folder as a TDirReader and hands it to a recursive helper in
 * the unnamed namespace. The helpers open each child through its open parent; path strings only
 * feed the traces, the folder masks and the results. The stability test keeps no state of its own:
 * it lives in the list that the caller passes in again at the next scan.
 */
#include "GlobalScans.h"

#include "GlobalDebug.h"
#include "GlobalFilters.h"
#include "GlobalScansWalk.h"
#include "SysUtils.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using TEntry = TDirReader::TEntry;
using TType = TDirReader::TType;

// Line index of key in a stability list, -1 when absent; oldValue gets its value.
int FindStabilityLine(const TStringList& list, const QString& key, qint64& oldValue)
{
    for (int i = 0; i < list.Count(); ++i) {
        const QString& line = list[i];
        const int sep = int(line.lastIndexOf(QLatin1Char(';')));
        // The last ";" must sit right behind the key. For the key "/a/b" that is index 4, so
        // "/a/b;7" matches, while "/a/bc;7" (index 5) and "/a/b;x;7" (index 6) are passed over.
        if (sep != key.size() || !line.startsWith(key)) continue;
        bool ok = false;
        oldValue = line.mid(sep + 1).trimmed().toLongLong(&ok);
        if (!ok) oldValue = 0;
        return i;
    }
    return -1;
}

// Trace openings for the three outcomes of Stabilized, so that the file test and the path test can
// share its logic and still be told apart in the log.
struct TStabilityTexts {
    const char* First;    // "CheckStabilized "
    const char* Add;      // "CheckStabilized, add "
    const char* Changed;  // "CheckStabilized, "
};

// Remembers one value per key until it repeats. The values 5, 8, 8 for one key give false (added),
// false (replaced) and true (removed); a further 8 starts over with false, because the line is
// gone.
bool Stabilized(const QString& prefix, bool debug, const QString& key, qint64 value, TStringList& list,
                const TStabilityTexts& t)
{
    qint64 old = 0;
    const int idx = FindStabilityLine(list, key, old);
    if (idx >= 0 && old == value) {
        list.Delete(idx);
        if (debug)
            DebugLog(debug, prefix + QLatin1String(t.First) + key + QStringLiteral(" Stabilized;") +
                                QString::number(value));
        return true;
    }
    if (idx >= 0) {
        list.Put(idx, key + QLatin1Char(';') + QString::number(value));
        if (debug)
            DebugLog(debug, prefix + QLatin1String(t.Changed) + key + QStringLiteral(" Not Stabilized;") +
                                QString::number(old));
        return false;
    }
    list.Add(key + QLatin1Char(';') + QString::number(value));
    if (debug) DebugLog(debug, prefix + QLatin1String(t.Add) + key);
    return false;
}

// Same outcomes and traces as the text list version, but found by hash. The iterator is used only
// before the insert at the end, which may rehash the table.
bool Stabilized(const QString& prefix, bool debug, const QString& key, qint64 value, TStabilityList& list,
                const TStabilityTexts& t)
{
    QHash<QString, qint64>& values = list.Values();
    const auto it = values.find(key);
    if (it != values.end() && it.value() == value) {
        values.erase(it);
        if (debug)
            DebugLog(debug, prefix + QLatin1String(t.First) + key + QStringLiteral(" Stabilized;") +
                                QString::number(value));
        return true;
    }
    if (it != values.end()) {
        // Copied before it is overwritten, since the trace below reports the previous value.
        const qint64 old = it.value();
        it.value() = value;
        if (debug)
            DebugLog(debug, prefix + QLatin1String(t.Changed) + key + QStringLiteral(" Not Stabilized;") +
                                QString::number(old));
        return false;
    }
    values.insert(key, value);
    if (debug) DebugLog(debug, prefix + QLatin1String(t.Add) + key);
    return false;
}

// An empty mask counts as "all" here; a caller that wants it to mean something else must test for
// it first.
bool IsAllMask(const QString& mask)
{
    const QString m = Trim(mask);
    return m.isEmpty() || m == QLatin1String("*") || m == QLatin1String("*.*");
}

// Adds to count rather than setting it, so the running number in the traces goes on across
// sub-folders. A null mask accepts every file; links and other special entries are not counted.
void CountIn(const QString& prefix, bool debug, int& count, TDirReader& dir, const QString& path,
             const TMask* mask, bool recursive)
{
    DebugLog(debug, prefix + QStringLiteral("CountFiles, Searching for files in: ") + path);
    TEntry e;
    QList<QByteArray> subs;
    while (dir.Next(e)) {
        if (e.Type == TType::File) {
            const QString name = FromNative(e.Name);
            if (mask && !mask->Matches(name)) continue;
            ++count;
            DebugLog(debug, prefix + QStringLiteral("CountFiles, Found File No ") + QString::number(count) +
                                QStringLiteral(" , ") + name);
        } else if (recursive && e.Type == TType::Folder && !e.Hidden()) {
            // Only collected here: the files of this folder are counted and traced before any
            // sub-folder is entered. The mask is not applied to folder names, so files below a
            // folder that does not match it are still found.
            subs.append(e.Name);
        }
    }
    for (const QByteArray& s : subs) {
        TDirReader child;
        const QString sub = path + FromNative(s) + QLatin1Char('/');
        DebugLog(debug, prefix + QStringLiteral("CountFiles, Found Directory: ") + FromNative(s));
        // dir must stay open during the recursion, as the child is opened relative to it. A child
        // that cannot be opened adds nothing.
        if (child.OpenChild(dir, s)) CountIn(prefix, debug, count, child, sub, mask, recursive);
    }
}

// Sums the sizes of regular files below dir, hidden folders included. A file with two hard links
// in the tree is added twice, as the sum goes by name.
qint64 SizeOf(TDirReader& dir)
{
    qint64 total = 0;
    TEntry e;
    while (dir.Next(e)) {
        if (e.Type == TType::File) {
            struct stat st {};
            // Checked again because the entry may have vanished or been replaced since it was
            // listed; it then adds nothing.
            if (fstatat(dir.Fd(), e.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                total += qint64(st.st_size);
        } else if (e.Type == TType::Folder) {
            TDirReader child;
            if (child.OpenChild(dir, e.Name)) total += SizeOf(child);
        }
    }
    return total;
}

// Gives the owner write permission on a folder that lacks it (the read-only
// attribute of other systems); false when it could not be given.
bool MakeWritableAt(int parentFd, const QByteArray& name)
{
    struct stat st {};
    // The link itself is examined, so a link to a folder fails S_ISDIR and the mode of its target
    // is left alone.
    if (fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_mode & S_IWUSR) return true;
    // The mask drops the file type bits and keeps the permissions: a folder with mode 0555 becomes
    // 0755.
    return fchmodat(parentFd, name.constData(), (st.st_mode & 07777) | S_IWUSR, 0) == 0;
}

// Empties the tree below dir of empty folders; true when dir holds nothing any more.
bool PruneEmpty(TDirReader& dir)
{
    bool empty = true;
    TEntry e;
    while (dir.Next(e)) {
        if (e.Type != TType::Folder) {
            // One file or link is enough to keep dir, but the loop goes on so that empty folders
            // beside it are still removed.
            empty = false;
            continue;
        }
        // Removing entries from a folder needs write permission on that folder, so it is given
        // before the child is pruned. A failure needs no check here: it shows when the removal
        // fails.
        MakeWritableAt(dir.Fd(), e.Name);
        TDirReader child;
        bool removed = false;
        // Depth first: the child is emptied of its own empty folders before its removal is tried.
        // A child that cannot be opened or removed makes dir count as not empty.
        if (child.OpenChild(dir, e.Name) && PruneEmpty(child))
            removed = unlinkat(dir.Fd(), e.Name.constData(), AT_REMOVEDIR) == 0;
        if (!removed) empty = false;
    }
    return empty;
}

// Takes one entry from dir, so the reader cannot be used for a full listing afterwards. first,
// when given, gets the name of that entry and stays untouched for an empty folder.
bool EntriesEmpty(TDirReader& dir, QString* first)
{
    TEntry e;
    if (!dir.Next(e)) return true;
    if (first) *first = FromNative(e.Name);
    return false;
}

// Lists the matching folders below dir, each parent before its children. folder is the path of dir
// and must end with "/", since names are simply appended to it.
void ScanIn(const QString& prefix, bool debug, TDirReader& dir, const QString& folder, TStringList& list,
            bool removeEmpty, const TMaskArray& incl, const TMaskArray& excl)
{
    DebugLog(debug, prefix + QStringLiteral("ScanPath, Searching for SubDirs in: ") + folder);
    QList<QByteArray> subs;
    TEntry e;
    while (dir.Next(e))
        if (e.Type == TType::Folder) subs.append(e.Name);
    for (const QByteArray& s : subs) {
        const QString name = FromNative(s);
        const QString sub = folder + name;
        DebugLog(debug, prefix + QStringLiteral("ScanPath, Found SubDir: ") + sub);
        TDirReader child;
        const bool opened = child.OpenChild(dir, s);
        bool removed = false;
        if (DirMatchesMasks(QString(), folder, name, incl, excl)) {
            // A second reader does the emptiness test, because it consumes an entry that the
            // recursion through child would then miss. The test comes before the descent: a folder
            // holding only an empty folder is not empty yet and gets listed, even if that inner
            // folder is removed afterwards.
            TDirReader probe;
            const bool empty = removeEmpty && probe.OpenChild(dir, s) && EntriesEmpty(probe, nullptr);
            if (removeEmpty && empty) {
                DebugLog(debug, prefix + QStringLiteral("ScanPath, RemoveDir: ") + sub);
                removed = unlinkat(dir.Fd(), s.constData(), AT_REMOVEDIR) == 0;
                // Permissions are changed only after a plain removal has failed; then it is tried
                // once more.
                if (!removed && MakeWritableAt(dir.Fd(), s))
                    removed = unlinkat(dir.Fd(), s.constData(), AT_REMOVEDIR) == 0;
                DebugLog(debug, prefix + QStringLiteral("ScanPath, RemoveDir") +
                                    (removed ? QStringLiteral(" : ") + sub + QStringLiteral(" successful")
                                             : QStringLiteral(": ") + sub + QStringLiteral(" error")));
            } else if (removeEmpty) {
                DebugLog(debug, prefix + QStringLiteral("ScanPath, RemoveDir: ") + sub +
                                    QStringLiteral(" Not Empty"));
            }
            // With RemoveEmpty off, or when the removal failed, the matching folder is listed like
            // any other.
            if (!removed) {
                DebugLog(debug, prefix + QStringLiteral("ScanPath, Add Destination Path: ") + sub +
                                    QLatin1Char('/'));
                list.Add(sub + QLatin1Char('/'));
            }
        }
        // Folders that the masks reject are entered all the same, since a deeper one may match.
        if (!removed && opened)
            ScanIn(prefix, debug, child, sub + QLatin1Char('/'), list, removeEmpty, incl, excl);
    }
}

// Deletes matching entries of dir first, then works through the sub-folders. Links and special
// entries are deleted like files, and so are hidden files; only hidden folders are left out.
void DeleteIn(TDirReader& dir, const TMask* mask, bool recursive)
{
    QList<QByteArray> subs;
    TEntry e;
    while (dir.Next(e)) {
        if (e.Type == TType::Folder) {
            if (recursive && !e.Hidden()) subs.append(e.Name);
            continue;
        }
        if (mask && !mask->Matches(FromNative(e.Name))) continue;
        unlinkat(dir.Fd(), e.Name.constData(), 0);  // a link goes, never its target
    }
    for (const QByteArray& s : subs) {
        // Deleting the entries of s needs write permission on s itself.
        MakeWritableAt(dir.Fd(), s);
        TDirReader child;
        if (!child.OpenChild(dir, s)) continue;
        // subs is filled only in a recursive run, so true is passed on unchanged. The mask goes
        // along, and files that do not match it keep their folder from being removed below.
        DeleteIn(child, mask, true);
        unlinkat(dir.Fd(), s.constData(), AT_REMOVEDIR);  // only succeeds when empty
    }
}

// False has two meanings: the mask takes everything and needs no TMask, or it cannot be built.
// Callers tell them apart with IsAllMask.
bool BuildListingMask(const QString& maskText, TMask& mask)
{
    if (IsAllMask(maskText)) return false;
    return mask.Build(Trim(maskText));
}

}  // namespace

namespace {

template <class L>
bool FileStabilized(const QString& Prefix, bool Debug, bool UseStabilize, const QString& Path,
                    const QString& Name, qint64 Value, L& List)
{
    // Nothing to build when the switch is off and no trace is written.
    if (!UseStabilize && !Debug) return false;
    // Joined without a separator, so Path has to bring its own trailing "/".
    const QString key = Path + Name;
    if (Debug)
        DebugLog(Debug, Prefix + QStringLiteral("CheckStabilized ") + key + QLatin1Char(';') +
                            QString::number(Value));
    // With the switch off only the trace above is written; List is neither read nor changed.
    if (!UseStabilize) return false;
    return Stabilized(Prefix, Debug, key, Value, List,
                      {"CheckStabilized ", "CheckStabilized, add ", "CheckStabilized, "});
}

// Unlike the file test this one has no switch: each call reads and updates List.
template <class L>
bool PathStabilized(const QString& Prefix, bool Debug, const QString& Path, qint64 Value, L& List)
{
    if (Debug)
        DebugLog(Debug, Prefix + QStringLiteral("CheckPathStabilized ") + Path + QLatin1Char(';') +
                            QString::number(Value));
    return Stabilized(Prefix, Debug, Path, Value, List,
                      {"CheckPathStabilized ", "CheckPathStabilized, add ", "CheckPathStabilized, "});
}

}  // namespace

bool CheckStabilized(const QString& Prefix, bool Debug, bool UseStabilize, const QString& Path,
                     const QString& Name, qint64 Value, TStringList& List)
{
    return FileStabilized(Prefix, Debug, UseStabilize, Path, Name, Value, List);
}

bool CheckStabilized(const QString& Prefix, bool Debug, bool UseStabilize, const QString& Path,
                     const QString& Name, qint64 Value, TStabilityList& List)
{
    return FileStabilized(Prefix, Debug, UseStabilize, Path, Name, Value, List);
}

bool CheckPathStabilized(const QString& Prefix, bool Debug, const QString& Path, qint64 Value,
                         TStringList& List)
{
    return PathStabilized(Prefix, Debug, Path, Value, List);
}

bool CheckPathStabilized(const QString& Prefix, bool Debug, const QString& Path, qint64 Value,
                         TStabilityList& List)
{
    return PathStabilized(Prefix, Debug, Path, Value, List);
}

QStringList TStabilityList::Lines() const
{
    QStringList lines;
    lines.reserve(FValues.size());
    for (auto it = FValues.cbegin(); it != FValues.cend(); ++it)
        lines << it.key() + QLatin1Char(';') + QString::number(it.value());
    return lines;
}

// The multiplier is odd, so at equal size two different times give different products; at equal
// time different sizes give different values too. Only a change of both could cancel out. Size 100
// at time 0 gives 100. The final mask clears the sign bit, so the result is never negative.
qint64 FileStabilityValue(qint64 Size, qint64 LastWriteMs)
{
    // Mix the time into the size; equal pairs give equal values.
    const quint64 mixed = quint64(Size) ^ (quint64(LastWriteMs) * 0x9E3779B97F4A7C15ull);
    return qint64(mixed & 0x7FFFFFFFFFFFFFFFull);
}

void CountFiles(const QString& Prefix, bool Debug, int& Count, const QString& Folder, const QString& Mask,
                bool Recursive)
{
    // Set before any return, so a missing folder or a mask that cannot be built leaves 0 and not
    // the caller's old number.
    Count = 0;
    const QString folder = FolderWithSlash(Folder);
    TDirReader dir;
    if (!dir.Open(folder)) {
        DebugLog(Debug, Prefix + QStringLiteral("CountFiles, Searching for files in: ") + folder);
        return;
    }
    // An empty mask names no file, as a listing of the folder and no mask finds none.
    if (Trim(Mask).isEmpty()) {
        DebugLog(Debug, Prefix + QStringLiteral("CountFiles, Searching for files in: ") + folder);
        return;
    }
    TMask mask;
    // The empty mask has to be gone by now, because IsAllMask would take it for all files.
    const bool useMask = BuildListingMask(Mask, mask);
    if (!useMask && !IsAllMask(Mask)) return;  // a mask that cannot be built matches nothing
    CountIn(Prefix, Debug, Count, dir, folder, useMask ? &mask : nullptr, Recursive);
}

// A folder that cannot be opened gives 0, the same as an empty one.
qint64 GetFolderSize(const QString& Folder)
{
    TDirReader dir;
    if (!dir.Open(FolderWithSlash(Folder))) return 0;
    return SizeOf(dir);
}

// The first entry settles it, whatever its kind: a hidden file, a link or an empty sub-folder
// makes the folder count as not empty.
bool PathSizeEmpty(const QString& Prefix, bool Debug, const QString& Folder)
{
    TDirReader dir;
    if (!dir.Open(FolderWithSlash(Folder))) return true;
    QString first;
    if (EntriesEmpty(dir, &first)) return true;
    DebugLog(Debug, Prefix + QStringLiteral("PathSizeEmpty found: ") + first);
    return false;
}

bool RemoveEmptyFolderTree(const QString& Folder)
{
    const QString folder = FolderWithSlash(Folder);
    if (folder.isEmpty()) return false;
    // With a trailing "/" lstat would look through a link at its target. Cut to the bare name, a
    // link to a folder is recognized and refused. The size test keeps "/" from becoming empty.
    QString bare = folder;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/'))) bare.chop(1);
    struct stat st {};
    const QByteArray native = NativePath(bare);
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // PruneEmpty only makes the folders below writable, so the base folder is handled here.
    if (!(st.st_mode & S_IWUSR)) chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    TDirReader dir;
    if (!dir.Open(folder)) return false;
    // False does not mean that nothing happened: empty sub-folders beside a remaining file are
    // gone by then.
    if (!PruneEmpty(dir)) return false;
    return rmdir(native.constData()) == 0;
}

// rmdir refuses a folder that still has entries, so no separate emptiness test is needed.
bool RemovePath(const QString& Folder)
{
    QString bare = Trim(Folder);
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/'))) bare.chop(1);
    if (bare.isEmpty()) return false;
    return rmdir(NativePath(bare).constData()) == 0;
}

void ScanPath(const QString& Prefix, bool Debug, bool Recursive, const QString& Folder, TStringList& List,
              bool RemoveEmpty, const TMaskArray& InclMasks, const TMaskArray& ExclMasks)
{
    const QString folder = FolderWithSlash(Folder);
    TDirReader dir;
    // Folder itself is added without asking the masks. In a recursive run that can open it, only
    // its sub-folders are candidates and Folder is not listed.
    if (!Recursive || !dir.Open(folder)) {
        DebugLog(Debug, Prefix + QStringLiteral("ScanPath, Add Destination Path: ") + folder);
        List.Add(folder);
        return;
    }
    ScanIn(Prefix, Debug, dir, folder, List, RemoveEmpty, InclMasks, ExclMasks);
}

// True means that the request was accepted, not that everything is gone: single deletions that
// fail are not reported.
bool DeleteFolderContents(const QString& Folder, const QString& Mask, bool Recursive)
{
    const QString folder = Trim(Folder);
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/'))) return false;
    // Cleaning resolves "." and ".." in the text, so "/tmp/.." is recognized as the root as well.
    if (QDir::cleanPath(folder) == QLatin1String("/")) return false;
    // Nor the root reached through a link: emptying it would empty the system.
    char resolved[PATH_MAX];
    if (realpath(NativePath(folder).constData(), resolved) && strcmp(resolved, "/") == 0) return false;
    TMask mask;
    const bool useMask = BuildListingMask(Mask, mask);
    // Decided before anything is opened, so a mask that cannot be built deletes nothing rather
    // than everything.
    if (!useMask && !IsAllMask(Mask)) return false;
    TDirReader dir;
    // A folder that is missing or cannot be opened counts as already empty.
    if (!dir.Open(FolderWithSlash(folder))) return true;
    DeleteIn(dir, useMask ? &mask : nullptr, Recursive);
    return true;
}
