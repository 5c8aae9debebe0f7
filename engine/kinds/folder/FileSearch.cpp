/*
 * Walks a folder tree depth first and offers the entries that pass the owner's tests. Search opens
 * the root and hands its descriptor to SearchTree, which lets ListFolder read the whole folder
 * before it opens the sub-folders collected there. One entry at a time is held in FFind and
 * FEntryId: LoadEntry overwrites both, the checks judge them and Accepted reports them, so
 * handlers must take what they need before returning. ScanPath and FScanPathBytes name the same
 * folder as text and as bytes and must change together. Folder errors that are not passed over go
 * to ResolveSearchError, whose answer decides whether the walk goes on.
 */
#include "FileSearch.h"

#include "FileArchiveMark.h"
#include "FileSearchNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

qint64 Ms(const struct statx_timestamp& t)
{
    // Cuts to whole milliseconds: 5 s and 1999999 ns give 5001.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool IsDotOrDotDot(const char* n)
{
    // A byte is read only when the one before it was a dot, so a short name is not read past its
    // end; "..a" is an ordinary name.
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Errors of a folder that make it count as empty: gone, or not ours to read.
bool CountsAsEmpty(int error)
{
    return error == ENOENT || error == EACCES || error == EPERM;
}

}  // namespace

// ---------------------------------------------------------------- parameters

void TJvSearchParams::SetFileMasks(const QStringList& masks)
{
    FMasks.clear();
    // Empty masks are dropped. A list of nothing else leaves no masks at all, and CheckName then
    // accepts any name.
    for (const QString& m : masks)
        if (!m.isEmpty()) FMasks.append(m);
}

QString TJvSearchParams::FileMask(QChar separator) const
{
    return FMasks.join(separator);
}

void TJvSearchParams::SetFileMask(const QString& text, QChar separator)
{
    SetFileMasks(text.split(separator, Qt::SkipEmptyParts));
}

bool TJvSearchParams::WildcardMatch(QStringView mask, QStringView name, bool caseSensitive)
{
    auto same = [caseSensitive](QChar a, QChar b) {
        return a == b || (!caseSensitive && a.toCaseFolded() == b.toCaseFolded());
    };
    // starM is the last "*" met and starN the first name position not yet given to it. Mask "a*bc"
    // on "abbc": the star first takes nothing, "c" fails against the second "b", so the star takes
    // one character and "bc" then fits the rest.
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        // The mask's "*" is kept out of this branch, or a "*" in the name would use it up as a
        // plain character.
        if (m < mask.size() &&
            (mask[m] == QLatin1Char('?') || (mask[m] != QLatin1Char('*') && same(mask[m], name[n])))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            // Going back to the last star is enough: the part before it was matched as early as
            // possible, so a longer match there could not help the rest.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == QLatin1Char('*')) ++m;
    // The name is used up, so the mask may have had only stars left: "a*" matches "a", "a?" does
    // not.
    return m == mask.size();
}

bool TJvSearchParams::CheckName(QStringView name) const
{
    if (!(SearchTypes & stFileMask) || FMasks.isEmpty()) return true;
    const bool cs = (SearchTypes & stFileMaskCaseSensitive) != 0;
    for (const QString& mask : FMasks)
        if (mask == QLatin1String("*") || WildcardMatch(mask, name, cs)) return true;
    return false;
}

bool TJvSearchParams::Check(const TFindData& data, int attributes) const
{
    if (SearchTypes & stAttribute) {
        if (attributes & ExcludeAttr) return false;
        // All the wanted bits must be there: IncludeAttr 0x21 rejects an entry with 0x20 alone,
        // and 0 asks for nothing.
        if ((attributes & IncludeAttr) != IncludeAttr) return false;
    }
    // The limits are inclusive: a MinSize of 100 still accepts an entry of 100 bytes.
    if ((SearchTypes & stMinSize) && data.Size < MinSize) return false;
    if ((SearchTypes & stMaxSize) && data.Size > MaxSize) return false;
    if ((SearchTypes & stLastChangeAfter) && data.LastWriteTime < LastChangeAfterMs) return false;
    if ((SearchTypes & stLastChangeBefore) && data.LastWriteTime > LastChangeBeforeMs) return false;
    return CheckName(data.Name);
}

// ---------------------------------------------------------------- search

void TJvSearchFiles::ResetCounters()
{
    TotalFileSize = 0;
    TotalDirectories = 0;
    TotalFiles = 0;
    TotalFilesAdded = 0;
    Files.clear();
    Directories.clear();
    FAborting = false;
    LastError = 0;
    LastErrorPath.clear();
    RootError = 0;
}

void TJvSearchFiles::Abort()
{
    // Without a running search the call does nothing, so it cannot stop a later one. While one
    // runs it only sets the flag, which the loops test between entries and between sub-folders.
    if (!FSearching) return;
    FAborting = true;
    SignalAbort();
}

void TJvSearchFiles::SignalAbort()
{
    if (OnAbort) OnAbort(*this);
}

void TJvSearchFiles::SignalProgress()
{
    if (OnProgress) OnProgress(*this);
}

void TJvSearchFiles::EnterScanDir(const QString& directory)
{
    ScanPath = directory;
    if (OnBeginScanDir) OnBeginScanDir(*this, ScanPath);
}

int TJvSearchFiles::FindAttributes()
{
    // The result is kept until LoadEntry sets FFindAttr back to -1, so the archive mark is looked
    // up at most once per entry.
    if (FFindAttr >= 0) return FFindAttr;
    int attr = 0;
    if (FFind.ReadOnly) attr |= faSrchReadOnly;
    if (FFind.Hidden()) attr |= faSrchHidden;
    if (FFind.Directory) attr |= faSrchDirectory;
    // The mark is looked up by full path, so FScanPathBytes must already name the entry's folder.
    if (FFind.Regular && FileArchiveBitSet(FScanPathBytes + NameToBytes(FFind.Name))) attr |= faSrchArchive;
    if (attr == 0) attr = faSrchNormal;
    FFindAttr = attr;
    return attr;
}

// Leaves FFind.Name to the caller, who must set it before the checks. On failure FFind and
// FEntryId still describe the entry before, so the caller has to drop this one.
bool TJvSearchFiles::LoadEntry(int dirFd, const char* name, bool follow)
{
    struct statx st {};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;  // gone since it was listed
    FFind.Directory = S_ISDIR(st.stx_mode);
    FFind.SymLink = S_ISLNK(st.stx_mode);
    FFind.Regular = S_ISREG(st.stx_mode);
    // Judged by the mode bits alone, not by what this process may do: 0444 is read-only, 0464 is
    // not.
    FFind.ReadOnly = (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    FFind.Size = qint64(st.stx_size);
    FFind.LastWriteTime = Ms(st.stx_mtime);
    FFind.LastAccessTime = Ms(st.stx_atime);
    // Not every file system keeps a birth time; the last write time then stands in.
    FFind.CreationTime = (st.stx_mask & STATX_BTIME) ? Ms(st.stx_btime) : FFind.LastWriteTime;
    FEntryId.Dev = quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    FEntryId.Ino = quint64(st.stx_ino);
    FEntryId.Size = qint64(st.stx_size);
    FEntryId.MTimeNs = qint64(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
    FEntryId.CTimeNs = qint64(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
    FFindAttr = -1;
    return true;
}

bool TJvSearchFiles::CheckDirEntry()
{
    return CheckEntry(DirParams);
}

bool TJvSearchFiles::CheckFileEntry()
{
    return CheckEntry(FileParams);
}

bool TJvSearchFiles::CheckEntry(const TJvSearchParams& params)
{
    // FindAttributes may have to look up the archive mark, so it is called only when the
    // parameters test attributes; Check does not look at the 0 passed otherwise.
    if (!params.Check(FFind, params.NeedsAttributes() ? FindAttributes() : 0)) return false;
    if (!OnCheck) return true;
    // Starts as false: a handler that leaves the result alone rejects the entry.
    bool result = false;
    OnCheck(*this, result);
    return result;
}

void TJvSearchFiles::FileAccepted()
{
    Accepted(false);
}

void TJvSearchFiles::DirectoryAccepted()
{
    Accepted(true);
}

void TJvSearchFiles::Accepted(bool dir)
{
    int& total = dir ? TotalDirectories : TotalFiles;
    ++total;
    if (!dir) TotalFileSize += FFind.Size;
    const TNameEvent& event = dir ? OnFindDirectory : OnFindFile;
    // The counters above are already right, so with nobody to take the name the text need not be
    // built.
    if ((Options & soOwnerData) && !event) return;
    const QString text = (Options & soStripDirs) ? FFind.Name : ScanPath + FFind.Name;
    if (!(Options & soOwnerData)) (dir ? Directories : Files).append(text);
    if (event) event(*this, text);
}

bool TJvSearchFiles::ResolveSearchError(int error, const QString& path)
{
    LastError = error;
    LastErrorPath = path;
    // An abort ends the search without asking OnError and without throwing, whatever ErrorResponse
    // says.
    if (FAborting) return false;
    // The handler starts from the configured answer and may turn it either way: clearing it under
    // erIgnore ends the search, setting it under erRaise prevents the throw.
    bool handled = ErrorResponse == erIgnore;
    if (OnError) OnError(*this, handled);
    if (!handled && ErrorResponse == erRaise)
        throw std::system_error(error, std::generic_category(), NameToBytes(path).toStdString());
    return handled;
}

bool TJvSearchFiles::IsRootDirValid()
{
    QString root = RootDirectory;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QByteArray bytes = NameToBytes(root);
    const int slash = bytes.lastIndexOf('/');
    // "/data/in" gives "in". For "/" nothing is left, so the file system's root is not valid.
    const QByteArray name = slash >= 0 ? bytes.mid(slash + 1) : bytes;
    if (name.isEmpty() || name.startsWith('.')) return false;
    // The root is named by the user: a link on its way is taken as it stands.
    if (!LoadEntry(AT_FDCWD, bytes.constData(), true) || !FFind.Directory) return false;
    NameFromBytes(name.constData(), name.size(), FFind.Name);
    return CheckDirEntry();
}

bool TJvSearchFiles::Search()
{
    if (FSearching) return false;
    ResetCounters();
    FSearching = true;
    // Clears the flag on each way out, a throw from ResolveSearchError included; otherwise later
    // searches would be refused.
    struct TRunning {
        bool& Flag;
        ~TRunning() { Flag = false; }
    } running{FSearching};
    FAncestors.clear();

    RootPath = RootDirectory.trimmed();
    if (!RootPath.isEmpty() && !RootPath.endsWith(QLatin1Char('/'))) RootPath += QLatin1Char('/');
    ScanPath = RootPath;
    FScanPathBytes = NameToBytes(RootPath);

    const bool rootFiles =
        !(Options & soExcludeFilesInRootDir) && (!(Options & soCheckRootDirValid) || IsRootDirValid());
    // Under doExcludeCompleteInvalidDirs an invalid root ends the search here. Under
    // doIncludeSubDirs and doExcludeInvalidDirs it loses only its own files and its sub-folders
    // are still walked.
    if (!rootFiles && (DirOption == doExcludeSubDirs ||
                       (DirOption == doExcludeCompleteInvalidDirs && (Options & soCheckRootDirValid))))
        return true;

    const int fd =
        RootPath.isEmpty() ? -1 : open(FScanPathBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        RootError = RootPath.isEmpty() ? ENOENT : errno;
        LastError = RootError;
        LastErrorPath = RootPath;
        // The search counts as done although nothing was listed; RootError tells this from a
        // folder that is really empty.
        if (CountsAsEmpty(RootError)) return true;
        return ResolveSearchError(RootError, RootPath);
    }
    int depth = 0;
    return SearchTree(fd, rootFiles, depth);
}

bool TJvSearchFiles::SearchTree(int fd, bool searchFiles, int& depth)
{
    // The identity is taken from the open descriptor, so it belongs to the folder that will be
    // read even if its path has changed since. From here on fd must be closed on every path.
    struct stat self {};
    if (fstat(fd, &self) == 0) {
        // A folder met again on its own path (a bind mount of an ancestor) ends here.
        for (const TNode& n : FAncestors)
            if (n.Dev == self.st_dev && n.Ino == self.st_ino) {
                close(fd);
                // The loop is only recorded: OnError is not asked and the walk goes on with the
                // next folder.
                LastError = ELOOP;
                LastErrorPath = ScanPath;
                return true;
            }
        if (!ExcludedFolders.empty() &&
            ExcludedFolders.count({quint64(self.st_dev), quint64(self.st_ino)}) > 0) {
            close(fd);
            return true;
        }
        FAncestors.push_back(
            {static_cast<unsigned long long>(self.st_dev), static_cast<unsigned long long>(self.st_ino)});
    } else {
        // An empty node keeps the list in step with the pop below.
        FAncestors.push_back({});
    }
    struct TPop {
        std::vector<TNode>& V;
        ~TPop() { V.pop_back(); }
    } pop{FAncestors};

    DIR* dir = fdopendir(fd);
    if (!dir) {
        // Saved first, because close may change errno. A failed fdopendir leaves fd with us; after
        // success closedir closes it.
        const int e = errno;
        close(fd);
        return CountsAsEmpty(e) || ResolveSearchError(e, ScanPath);
    }
    struct TClose {
        DIR* D;
        ~TClose() { closedir(D); }
    } closer{dir};

    CurrentDepth = depth;
    // Sub-folder names, each with whether the files in it may be offered.
    std::vector<std::pair<QByteArray, bool>> subs;
    FScanFd = dirfd(dir);
    FScanDev = quint64(self.st_dev);
    FScanIno = quint64(self.st_ino);
    const bool listed = ListFolder(dirfd(dir), searchFiles, subs);
    // The descriptor is lent to handlers only while the folder is listed.
    FScanFd = -1;
    if (!listed) return false;

    // Raised after the listing, so the limit holds for the children: with RecurseDepth 1 the root
    // goes on at depth 1, and its sub-folders are listed but stop at 2.
    ++depth;
    struct TDepth {
        int& D;
        ~TDepth() { --D; }
    } restore{depth};
    if (RecurseDepth != 0 && depth > RecurseDepth) return true;

    // Copies, because the recursion overwrites both members with deeper paths.
    const QByteArray parentBytes = FScanPathBytes;
    const QString parentPath = ScanPath;
    for (const auto& [name, flag] : subs) {
        if (FAborting) return false;
        FScanPathBytes = parentBytes + name + '/';
        ScanPath = parentPath + NameFromBytes(name) + QLatin1Char('/');
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
        const int child =
            openat(dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            const int e = errno;
            // Gone, unreadable or replaced by something that is no folder: passed over without
            // asking OnError.
            if (CountsAsEmpty(e) || e == ELOOP || e == ENOTDIR) continue;
            if (!ResolveSearchError(e, ScanPath)) return false;
            continue;
        }
        if (!SearchTree(child, flag, depth)) return false;
    }
    return true;
}

bool TJvSearchFiles::ListFolder(int dirFd, bool searchFiles, std::vector<std::pair<QByteArray, bool>>& subs)
{
    EnterScanDir(ScanPath);
    DIR* dir = nullptr;
    {
        // Read through a second descriptor: the first stays for opening children.
        const int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return ResolveSearchError(errno, ScanPath);
        dir = fdopendir(dup);
        if (!dir) {
            const int e = errno;
            close(dup);
            return ResolveSearchError(e, ScanPath);
        }
        // The duplicate shares its read position with the first descriptor, so reading must be set
        // back to the start.
        rewinddir(dir);
    }
    struct TClose {
        DIR* D;
        ~TClose() { closedir(D); }
    } closer{dir};

    const bool filesWanted = searchFiles && (Options & soSearchFiles);
    const bool checkDirs = DirOption == doExcludeInvalidDirs || DirOption == doExcludeCompleteInvalidDirs;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be 0 before the call.
        errno = 0;
        dirent* e = readdir(dir);
        if (!e) {
            if (errno != 0) return ResolveSearchError(errno, ScanPath);
            return true;
        }
        SignalProgress();
        if (FAborting) return false;
        const char* name = e->d_name;
        if (IsDotOrDotDot(name)) continue;
        unsigned char type = e->d_type;
        // Some file systems do not give the type in the listing, so it is asked for here. Whatever
        // is no folder, file or link becomes 0 and is skipped below.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
        }
        if (type == DT_DIR) {
            const bool report = searchFiles && (Options & soSearchDirs);
            // Without validity checks DirParams and OnCheck decide only whether a folder is
            // reported, not whether it is entered.
            if (!checkDirs) {
                if (report) {
                    NameFromBytes(name, qsizetype(strlen(name)), FFind.Name);
                    if (LoadEntry(dirFd, name) && FFind.Directory && CheckDirEntry()) DirectoryAccepted();
                }
                if (DirOption == doIncludeSubDirs) subs.emplace_back(QByteArray(name), true);
                if (DirOption == doExcludeSubDirs && OnSkipDirectory)
                    OnSkipDirectory(*this, ScanPath + NameFromBytes(QByteArray(name)));
                continue;
            }
            NameFromBytes(name, qsizetype(strlen(name)), FFind.Name);
            if (!LoadEntry(dirFd, name) || !FFind.Directory) continue;
            const bool ok = CheckDirEntry();
            if (FAborting) return false;
            if (report && ok) DirectoryAccepted();
            // A rejected folder is still walked here, with its files held back, and its
            // sub-folders are judged for themselves: "tmp" may fail and "tmp/ok" still deliver.
            // The other option drops the whole branch.
            if (DirOption == doExcludeInvalidDirs)
                subs.emplace_back(QByteArray(name), ok);
            else if (ok)
                subs.emplace_back(QByteArray(name), true);
            continue;
        }
        // Links, devices, pipes and sockets are no files of a source.
        if (type != DT_REG || !filesWanted) continue;
        NameFromBytes(name, qsizetype(strlen(name)), FFind.Name);
        // The name test needs no stat: most names a mask rejects cost nothing more.
        if (!FileParams.CheckName(FFind.Name)) continue;
        // The entry may have changed since it was listed, so its type is tested again on the fresh
        // data.
        if (!LoadEntry(dirFd, name) || !FFind.Regular) continue;
        if (CheckFileEntry()) FileAccepted();
    }
}
