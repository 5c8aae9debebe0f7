// The entry filter pipeline of the folder source: every sub-folder the search
// tests and every file it offers is judged here, in a fixed order; accepted
// files are claimed, registered in the rule's hand-over list and handed to
// the destination thread while the search goes on.

#include "DestFoldersTemp.h"
#include "EventOptions.h"
#include "FileArchiveMark.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "FileSearch.h"
#include "FileSearchNames.h"
#include "GlobalChecksums.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalFiltersTypes.h"
#include "GlobalScans.h"
#include "GlobalSystem.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesSmall.h"
#include "WINGet.h"

#include <QTimeZone>

namespace {

// Judges the entries of a running search one at a time: FolderScanCheck sends folders to
// CheckFolder and files to CheckFile, and result carries the verdict back to the search. CheckFile
// passes a file through the filters, the file memory, stability, the claim and the in-use test
// before it fills a TRuleFileInfo in the rule's list and starts the destination thread. The
// TFolderScan carries masks, registered paths and logged errors from entry to entry, while
// stability is kept in the module. Once a file is claimed, each exit that does not hand it over
// must release the claim.
const QString kTag = QStringLiteral("[WINGET]");

// Trace lines (level 10) are dropped at once unless the rule writes them
// (scan.Trace, taken once per entry).
inline void Log(TFolderScan& scan, int level, const QString& text)
{
    // The caller has already built the text by the time it is dropped here, so some longer texts
    // sit behind their own test of scan.Trace.
    if (level >= 10 && !scan.Trace) return;
    scan.Rule->UpdateLogging(0, level, kTag, text);
}

// Leaves the rule's error state alone when its error check is off; the failure is then visible in
// the log only.
void Flag(TFolderScan& scan)
{
    if (scan.UseErrorCheck) scan.Rule->RuleError.store(true);
}

// A filter primitive's complaint (a broken mask or pattern): once per cycle.
void FilterError(TFolderScan& scan, const QString& text)
{
    // The message text is the key: different complaints are each logged, while one that comes back
    // with the next file is swallowed. The rule is flagged together with the first report.
    if (text.isEmpty() || scan.LoggedErrors.contains(text)) return;
    scan.LoggedErrors.insert(text);
    Log(scan, 1, text);
    Flag(scan);
}

// Checksums good enough to take a file for one already delivered and delete
// it: SHA-1, the SHA-2 family, Tiger and RipeMD-160. CRC-32, MD4, MD5,
// RipeMD-128 and HAVAL are not.
bool StrongChecksum(int algorithm)
{
    switch (algorithm) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 6:
        case 8:
            return true;
        // An algorithm number not listed above counts as weak, so a new one cannot lead to
        // deletions until it is added here.
        default:
            return false;
    }
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Removes from list every entry the path lies in (the folder and its ancestors).
void RemoveEnclosing(TStringList& list, const QString& path)
{
    // Going backwards keeps the remaining indexes valid after a Delete. Entries end in a slash, so
    // matches stop at level borders: for "/in/a/b/" the entries "/in/", "/in/a/" and "/in/a/b/"
    // go, while "/in/ab/" stays.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (path.startsWith(list[i])) list.Delete(i);
}

// ---------------------------------------------------------------- folders

void CheckFolder(TFolderScan& scan, TJvSearchFiles& search, bool& result)
{
    TDmDirFilter& df = *scan.DF;
    TDmWINGet& module = *scan.Module;
    const TFindData& fd = search.FindData();
    // ScanPath already ends in a slash, and the one added here is what RemoveEnclosing and the
    // list lookups below rely on.
    const QString folderPath = search.ScanPath + fd.Name + QLatin1Char('/');
    // A refused folder stays where it is, so neither it nor the folders above it can count as
    // empty: all of them leave EmptyPaths.
    auto reject = [&] {
        result = false;
        if (df.DelEmptySub()) RemoveEnclosing(module.EmptyPaths, folderPath);
    };
    // A depth of 0 filters at all levels. With a depth of 2, folders at CurrentDepth 0 and 1 are
    // tested, and those from 2 on are accepted without a test.
    if (df.SubFilterDepth() == 0 || search.CurrentDepth < df.SubFilterDepth()) {
        Log(scan, 10, QStringLiteral("Check Path Masks Filter"));
        if (!DirMatchesMasks(search.RootPath, search.ScanPath, fd.Name, *scan.DirIncl, *scan.DirExcl)) {
            reject();
            return;
        }
        // -1 means not measured yet, so the size filters and the stability test can share one
        // reading.
        qint64 folderSize = -1;
        bool pass = true;
        if (df.InclDateOlder() || df.InclDateYounger()) {
            Log(scan, 10, QStringLiteral("Check Path Date Include Filter"));
            pass = DirDateFilterMatches(df.InclDateOlder(), df.InclDateOlderMinutes(),
                                        df.InclDateOlderHours(), df.InclDateOlderDays(), df.InclDateYounger(),
                                        df.InclDateYoungerMinutes(), df.InclDateYoungerHours(),
                                        df.InclDateYoungerDays(), df.InclDateRef(),
                                        FindDataDateTime(df.InclDateType(), fd), false);
        }
        // The exclude half asks the same question as the include half and turns the answer round;
        // it is skipped once a folder has failed.
        if (pass && (df.ExclDateOlder() || df.ExclDateYounger())) {
            Log(scan, 10, QStringLiteral("Check Path Date Exclude Filter"));
            pass = !DirDateFilterMatches(df.ExclDateOlder(), df.ExclDateOlderMinutes(),
                                         df.ExclDateOlderHours(), df.ExclDateOlderDays(),
                                         df.ExclDateYounger(), df.ExclDateYoungerMinutes(),
                                         df.ExclDateYoungerHours(), df.ExclDateYoungerDays(),
                                         df.ExclDateRef(), FindDataDateTime(df.ExclDateType(), fd), false);
        }
        if (pass &&
            (df.InclSizeLarger() || df.InclSizeSmaller() || df.ExclSizeLarger() || df.ExclSizeSmaller())) {
            // The size is read only when a size filter is on and the mask and date tests have
            // passed.
            folderSize = GetFolderSize(folderPath);
            if (df.InclSizeLarger() || df.InclSizeSmaller()) {
                Log(scan, 10, QStringLiteral("Check Path Size Include Filter"));
                pass = DirSizeFilterMatches(
                    scan.StepText, scan.Debug, df.InclSizeLarger(), df.InclSizeLargerMB(),
                    df.InclSizeLargerKB(), df.InclSizeLargerB(), df.InclSizeSmaller(), df.InclSizeSmallerMB(),
                    df.InclSizeSmallerKB(), df.InclSizeSmallerB(), folderSize);
            }
            if (pass && (df.ExclSizeLarger() || df.ExclSizeSmaller())) {
                Log(scan, 10, QStringLiteral("Check Path Size Exclude Filter"));
                pass = !DirSizeFilterMatches(
                    scan.StepText, scan.Debug, df.ExclSizeLarger(), df.ExclSizeLargerMB(),
                    df.ExclSizeLargerKB(), df.ExclSizeLargerB(), df.ExclSizeSmaller(), df.ExclSizeSmallerMB(),
                    df.ExclSizeSmallerKB(), df.ExclSizeSmallerB(), folderSize);
            }
        }
        // In search mode 1 only folders at CurrentDepth 0 have to be stable; in the other modes
        // each folder that reaches the filters does.
        if (pass && df.UseStabilize() && (df.SubDirSearchMode() != 1 || search.CurrentDepth == 0)) {
            if (folderSize < 0) folderSize = GetFolderSize(folderPath);
            pass = CheckPathStabilized(scan.StepText, scan.Debug, folderPath, folderSize, module.StabPaths);
        }
        if (!pass) {
            reject();
            return;
        }
    }
    // Each accepted folder is first noted as one to create. CheckFile takes a folder and its
    // ancestors off the list when a file from it gets through, so the folders without such files
    // remain.
    if (df.IncSub() && df.InclEmptySub() && (scan.DestRuleFunction == 0 || scan.DestRuleFunction == 1)) {
        try {
            TStringList& paths = *df.CreatePaths();
            // Overlapping base folders can offer the same folder twice; it is listed once.
            if (paths.IndexOf(folderPath) < 0) {
                auto* info = new TCreatePathInfo;
                info->ReadPath = search.RootPath;
                info->ReadSubPath = folderPath;
                paths.AddObject(folderPath, info);
            }
        } catch (...) {
        }
    }
    if (df.DelEmptySub() && module.EmptyPaths.IndexOf(folderPath) < 0) module.EmptyPaths.Add(folderPath);
    result = true;
}

// ---------------------------------------------------------------- files

// Deletes a file the memory says was delivered: only once it is stable,
// claimed and not in use, and only when its strong checksum and size match.
void DeleteRemembered(TFolderScan& scan, const QString& folder, const QString& name, const QString& key,
                      const TFindData& fd, bool strongKey)
{
    TFileFilter& ff = *scan.FF;
    TDmRule& rule = *scan.Rule;
    const QString full = folder + name;
    // A weak checksum, or a key without one, could match a different file that was not delivered
    // yet, and deleting that file would lose it.
    if (!strongKey) {
        Log(scan, 3,
            QStringLiteral("File ") + Quoted(EscapedName(full)) +
                QStringLiteral(" remembered, not deleted: deleting needs a strong checksum match"));
        return;
    }
    // CheckFile returns after this method and does not reach its own test for empty files, so the
    // test is repeated here.
    if (fd.Size == 0 && !ff.InclEmpty()) return;
    // Stability is tested before the claim, so a file that is still changing takes no entry in the
    // lock database.
    if (ff.UseStabilize() &&
        !CheckStabilized(scan.StepText, scan.Debug, true, folder, name,
                         FileStabilityValue(fd.Size, fd.LastWriteTime), scan.Module->StabFiles)) {
        // The file is not reported as found, so without this mark the end of the cycle could clear
        // the stability memory and the wait would start again each time.
        scan.KeepStability = true;
        return;
    }
    bool claimed = false;
    if (ff.ExclLocked()) {
        // Only 0 means that this rule now holds the claim. Without a lock object the answer is -1,
        // so the file is kept and not deleted unclaimed.
        const int holder =
            scan.Locked ? scan.Locked->CheckDBLockedFiles(scan.StepText, scan.Debug, rule.RuleID, full) : -1;
        if (holder != 0) {
            Log(scan, 3,
                QStringLiteral("File ") + Quoted(EscapedName(full)) +
                    QStringLiteral(" Locked by Moving Rule ") + QString::number(holder));
            return;
        }
        claimed = true;
    }
    // claimed is set only after a call through scan.Locked returned 0, so the pointer cannot be
    // null here.
    auto release = [&] {
        if (claimed) scan.Locked->DeleteDBLockedFileNames(scan.StepText, scan.Debug, rule.RuleID, full);
    };
    if (scan.InUse.IsFileInUse(scan.StepText, scan.Debug, full)) {
        release();
        return;
    }
    QString why;
    // Last check before the deletion: the size on disk must agree with the one stored under the
    // key. A text in why is logged in addition to the refusal.
    if (!scan.FileMem->CheckKeySize(key, fd.Size, why)) {
        if (!why.isEmpty()) Log(scan, 1, why);
        Log(scan, 3,
            QStringLiteral("File ") + Quoted(EscapedName(full)) +
                QStringLiteral(" remembered, not deleted: the size differs"));
        release();
        return;
    }
    why.clear();
    // The claim is still held during the attempt and is released after success and failure alike.
    const bool deleted = DeleteFileByMethod(true, full, scan.DeleteType, &why);
    Log(scan, 1,
        QStringLiteral("Delete File in File Memory ") + Quoted(EscapedName(full)) +
            (deleted ? QStringLiteral(" Successful") : QStringLiteral(" Error")));
    if (!deleted && !why.isEmpty()) Log(scan, 1, EscapedName(why));
    if (!deleted) Flag(scan);
    release();
}

// A return before result is set to true refuses the file, as the caller has set result to false.
// The steps up to F14 decide whether the file is wanted, and the later ones whether it can be
// taken now. The order matters: the file memory is asked only about files that passed the filters,
// and the claim is taken only for a stable file.
void CheckFile(TFolderScan& scan, TJvSearchFiles& search, bool& result)
{
    TFileFilter& ff = *scan.FF;
    TDmRule& rule = *scan.Rule;
    const TFindData& fd = search.FindData();
    const QString& folder = search.ScanPath;
    const QString& base = search.RootPath;
    const QString& name = fd.Name;

    // The road's own files in progress are no source files: hidden copies
    // of a writer that still runs (a gone writer's are removed by the road)
    // and temporary-extension files another lane or rule is writing now.
    const TFileIdentity& identity = search.EntryIdentity();
    // The lookup goes by device and inode, so a file in progress is recognised whatever its name
    // is.
    if (TempBeingWritten(identity.Dev, identity.Ino)) return;
    if (name.startsWith(QLatin1Char('.'))) {
        // Only names that parse as hidden temporary names are skipped; other names with a leading
        // dot go on to the filters.
        TTempWriter writer;
        if (ParseHiddenTempName(NameToBytes(name), writer)) return;
    }

    // F1
    const QDateTime mtimeUtc = QDateTime::fromMSecsSinceEpoch(fd.LastWriteTime, QTimeZone::utc());
    if (scan.Trace)
        Log(scan, 10,
            QStringLiteral("File found ") + EscapedName(name) + QStringLiteral(", Size ") +
                QString::number(fd.Size) + QStringLiteral(", UTC Time ") +
                scan.Locale.toString(mtimeUtc, scan.DateTimeFormat));
    // Set before the filters, so the display follows each file looked at, including those refused
    // below.
    rule.SourceInfo.SetFileValue(kTag + QLatin1Char(' ') + EscapedName(folder + name), fd.Size, mtimeUtc);
    // The local last write time, made once and only for a file that gets that far.
    QDateTime mtimeLocalValue;
    // An invalid date stands for not converted yet. The reference stays good until CheckFile
    // returns, as the value lives in its frame.
    auto mtimeLocal = [&]() -> const QDateTime& {
        if (!mtimeLocalValue.isValid()) mtimeLocalValue = QDateTime::fromMSecsSinceEpoch(fd.LastWriteTime);
        return mtimeLocalValue;
    };
    // F2
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot decides, wherever it stands. Setting 1 keeps names without a dot, so "a.txt"
    // and ".profile" are refused; setting 2 keeps names with one, so "README" is refused.
    if (ff.ExtensionFilter() == 1 && dot >= 0) return;
    if (ff.ExtensionFilter() == 2 && dot < 0) return;
    // F3
    if (ff.CheckArchivebit() && !(search.FindAttributes() & faSrchArchive)) return;
    // F4
    Log(scan, 10, QStringLiteral("Check File Masks Filter"));
    if (!FileMatchesMasks(name, *scan.FileIncl, *scan.FileExcl)) return;
    // F5
    Log(scan, 10, QStringLiteral("Check File Contents Filter"));
    if (!FileContentsFilterMatches(&ff, folder, name, scan.Vars)) return;
    // F6, F7
    if (ff.InclDateOlder() || ff.InclDateYounger()) {
        Log(scan, 10, QStringLiteral("Check Include FileDate Filter"));
        if (!FileDateFilterMatches(ff.InclDateOlder(), ff.InclDateOlderAbs(), ff.InclDateOlderMinutes(),
                                   ff.InclDateOlderHours(), ff.InclDateOlderDays(), ff.InclDateYounger(),
                                   ff.InclDateYoungerAbs(), ff.InclDateYoungerMinutes(),
                                   ff.InclDateYoungerHours(), ff.InclDateYoungerDays(), ff.InclDateRef(),
                                   FindDataDateTime(ff.InclDateType(), fd), ff.InclUseUTC2Compare()))
            return;
    }
    if (ff.ExclDateOlder() || ff.ExclDateYounger()) {
        Log(scan, 10, QStringLiteral("Check Exclude FileDate Filter"));
        if (FileDateFilterMatches(ff.ExclDateOlder(), ff.ExclDateOlderAbs(), ff.ExclDateOlderMinutes(),
                                  ff.ExclDateOlderHours(), ff.ExclDateOlderDays(), ff.ExclDateYounger(),
                                  ff.ExclDateYoungerAbs(), ff.ExclDateYoungerMinutes(),
                                  ff.ExclDateYoungerHours(), ff.ExclDateYoungerDays(), ff.ExclDateRef(),
                                  FindDataDateTime(ff.ExclDateType(), fd), ff.ExclUseUTC2Compare()))
            return;
    }
    // F8, F9
    if (ff.InclSizeLarger() || ff.InclSizeSmaller()) {
        Log(scan, 10, QStringLiteral("Check Include FileSize Filter"));
        if (!FileSizeFilterMatches(scan.StepText, scan.Debug, ff.InclSizeLarger(), ff.InclSizeLargerMB(),
                                   ff.InclSizeLargerKB(), ff.InclSizeLargerB(), ff.InclSizeSmaller(),
                                   ff.InclSizeSmallerMB(), ff.InclSizeSmallerKB(), ff.InclSizeSmallerB(),
                                   fd.Size))
            return;
    }
    if (ff.ExclSizeLarger() || ff.ExclSizeSmaller()) {
        Log(scan, 10, QStringLiteral("Check Exclude FileSize Filter"));
        if (FileSizeFilterMatches(scan.StepText, scan.Debug, ff.ExclSizeLarger(), ff.ExclSizeLargerMB(),
                                  ff.ExclSizeLargerKB(), ff.ExclSizeLargerB(), ff.ExclSizeSmaller(),
                                  ff.ExclSizeSmallerMB(), ff.ExclSizeSmallerKB(), ff.ExclSizeSmallerB(),
                                  fd.Size))
            return;
    }
    // F10, F11 (an empty pattern text passes without taking the lock)
    Log(scan, 10, QStringLiteral("Check Include FileRegEx Filter"));
    if (!ff.InclNameRegEx().isEmpty()) {
        QString error;
        bool pass;
        {
            // The inner block ends the lock before FilterError runs, so nothing is logged while
            // the filter is held.
            TFileFilterLock lock(ff);
            pass = RegExNameFilterMatches(true, ff.PerlRegEx(), name, ff.InclNameRegEx(),
                                          ff.InclNameRegExOpt(), scan.Vars, &error);
        }
        FilterError(scan, error);
        if (!pass) return;
    }
    Log(scan, 10, QStringLiteral("Check Exclude FileRegEx Filter"));
    if (!ff.ExclNameRegEx().isEmpty()) {
        QString error;
        bool match;
        {
            TFileFilterLock lock(ff);
            match = RegExNameFilterMatches(false, ff.PerlRegEx(), name, ff.ExclNameRegEx(),
                                           ff.ExclNameRegExOpt(), scan.Vars, &error);
        }
        FilterError(scan, error);
        if (match) return;
    }
    // F12
    int fileType = 0;
    if (ff.InclTypes() != 0) {
        Log(scan, 10, QStringLiteral("Check Include FileType Filter"));
        QString text;
        // fileType goes into the hand-over entry later; it stays 0 when no include types are set.
        const bool pass = DetectFileType(text, fileType, ff.InclTypes(), folder + name);
        if (!text.isEmpty()) Log(scan, 1, text);
        if (!pass) return;
    }
    if (ff.ExclTypes() != 0) {
        Log(scan, 10, QStringLiteral("Check Exclude FileType Filter"));
        QString text;
        // The exclude test gets a variable of its own so that it cannot overwrite the type found
        // by the include test.
        int excluded = 0;
        const bool match = DetectFileType(text, excluded, ff.ExclTypes(), folder + name);
        if (!text.isEmpty()) Log(scan, 1, text);
        if (match) return;
    }
    // F13
    QString checksum;
    QString memoryKey;
    if (scan.FileMem) {
        Log(scan, 10, QStringLiteral("Check File Memory"));
        TDmFileMem& mem = *scan.FileMem;
        const int mode = mem.Config();
        bool usable = true;
        // Only these two modes read the file for a checksum. It also travels with the hand-over
        // entry, where it is empty in the other modes.
        if (mode == 5 || mode == 6) {
            bool error = false;
            QString algName;
            checksum = GetCrcFromFile(scan.Debug, folder + name, mem.FileChecksumAlg(), error, algName);
            if (error) {
                Log(scan, 1,
                    QStringLiteral("Get ") + algName + QStringLiteral(" checksum from ") +
                        EscapedName(folder + name) + QStringLiteral(" error"));
                checksum.clear();
                // Without the checksum no key is built, so the lookup is left out and the file
                // goes on as one the memory does not know.
                usable = false;
            }
        }
        if (usable) {
            memoryKey = mem.BuildKey(folder, name, checksum);
            QString text;
            // A true answer holds the file back in both of its cases. With a text it is a
            // complaint, which is logged and flagged; without one the file is already known and
            // may be deleted if the rule asks for that.
            if (mem.CheckQrySelect(memoryKey, fd.Size, mtimeUtc, text)) {
                if (!text.isEmpty()) {
                    Log(scan, 1, text);
                    Flag(scan);
                } else if (mem.DelFilesInDb()) {
                    // The key is strong only if the mode uses a checksum and the algorithm is on
                    // the list in StrongChecksum.
                    DeleteRemembered(scan, folder, name, memoryKey, fd,
                                     (mode == 5 || mode == 6) && StrongChecksum(mem.FileChecksumAlg()));
                }
                return;
            }
        }
    }
    // F14
    Log(scan, 10, QStringLiteral("Check File Empty"));
    if (fd.Size == 0 && !ff.InclEmpty()) {
        Log(scan, 10, QStringLiteral("File ") + Quoted(EscapedName(folder + name)) +
                          QStringLiteral(" skipped: empty files are not included"));
        return;
    }
    // From here the file counts as accepted even if it must wait for stability or is held by
    // another rule. Only the SkipInsert branch below takes this back.
    result = true;
    // F15
    Log(scan, 10, QStringLiteral("Check File Stabilized"));
    // The call is made with the option off as well, and the option is passed in; the answer counts
    // only when the option is on.
    const bool stable =
        CheckStabilized(scan.StepText, scan.Debug, ff.UseStabilize(), folder, name,
                        FileStabilityValue(fd.Size, fd.LastWriteTime), scan.Module->StabFiles);
    if (ff.UseStabilize() && !stable) return;
    // F16
    const QString full = folder + name;
    bool claimed = false;
    if (ff.ExclLocked()) {
        Log(scan, 10, QStringLiteral("Check File Locked"));
        // With no lock object the holder is -1, so a rule that asks for locking does not hand over
        // a file it could not claim.
        const int holder =
            scan.Locked ? scan.Locked->CheckDBLockedFiles(scan.StepText, scan.Debug, rule.RuleID, full) : -1;
        if (holder != 0) {
            Log(scan, 3,
                QStringLiteral("File ") + Quoted(EscapedName(full)) +
                    QStringLiteral(" Locked by Moving Rule ") + QString::number(holder));
            return;
        }
        if (scan.Trace)
            Log(scan, 10,
                QStringLiteral("Appended Locked File ") + Quoted(EscapedName(full)) +
                    QStringLiteral(" to Database"));
        claimed = true;
    }
    // A claim of a file that is not handed over is given back at once.
    auto release = [&] {
        if (claimed) scan.Locked->DeleteDBLockedFileNames(scan.StepText, scan.Debug, rule.RuleID, full);
    };
    // F17
    if (ff.ExclInUse() || scan.InUseEvent) {
        Log(scan, 10, QStringLiteral("Check FileInUse"));
        const bool inUse = scan.InUse.IsFileInUse(scan.StepText, scan.Debug, full);
        const QDateTime& mtime = mtimeLocal();
        if (inUse) {
            if (scan.InUseEvent)
                scan.InUseEvent->ExecuteEvents(rule, false, 1, 7, name, base, folder, QString(), QString(),
                                               fd.Size, mtime, scan.Module->CtrlInfo.GetText());
            if (scan.InUseCommand) {
                Log(scan, 3, QStringLiteral("Execute Command if File in Use"));
                const quint32 code =
                    scan.InUseCommand->Execute(QStringLiteral("Execute Command if File in Use"), scan.Debug,
                                               name, base, folder, QString(), QString());
                Log(scan, 3,
                    QStringLiteral("Execute Command if File in Use, ExitCode : ") + QString::number(code));
            }
            if (ff.ExclInUse()) {
                release();
                return;
            }
        } else if (scan.InUseEvent) {
            // The event also hears that the file is free, with its second argument true, just as
            // NoFileReaction reports both outcomes.
            scan.InUseEvent->ExecuteEvents(rule, true, 1, 7, name, base, folder, QString(), QString(),
                                           fd.Size, mtime, scan.Module->CtrlInfo.GetText());
        }
    }
    // F18
    ++search.TotalFilesAdded;
    TDmDirFilter& df = *scan.DF;
    // The conditions match those under which CheckFolder fills CreatePaths; in other cases this
    // method has nothing to take off the list.
    if (df.IncSub() && df.InclEmptySub() && (scan.DestRuleFunction == 0 || scan.DestRuleFunction == 1) &&
        folder != scan.LastCreatePathsFolder) {
        // Only the first file of a folder can find its folders still listed.
        scan.LastCreatePathsFolder = folder;
        RemoveEnclosing(*df.CreatePaths(), folder);
    }
    if (scan.FileMem && scan.FileMem->SkipInsert()) {
        QString text;
        const int count = scan.FileMem->CountDB(memoryKey, text);
        if (!text.isEmpty()) Log(scan, 1, text);
        // With SkipInsert a key counted 0 times is only written to the memory: the file is not
        // handed over, result goes back to false and the claim is released. Any other count lets
        // the file go on.
        if (count == 0) {
            result = false;
            Log(scan, 1, QStringLiteral("SkipInsert, Add to File Memory: ") + EscapedName(memoryKey));
            scan.FileMem->InsertDB(memoryKey, fd.Size, mtimeUtc);
            release();
            return;
        }
    }
    bool registered = false;
    try {
        // The lock covers both the entry and its fields, so whoever takes it next finds the entry
        // filled in. It ends with the try block, before the destination thread is started.
        TLockedList list(rule.RuleSrcFiles);
        TRuleFileInfo* info = nullptr;
        const size_t keyHash = qHash(full);
        if (scan.Registered.contains(keyHash)) {
            info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(full, *list)));
        } else {
            info = new TRuleFileInfo;
            list->AddObject(full, info);
            scan.Registered.insert(keyHash);
        }
        info->FilePrefix.clear();
        info->FileName = name;
        info->FileSize = fd.Size;
        // Access and creation times are only ever used as instants: UTC
        // spares a time-zone lookup each.
        info->FileATime = QDateTime::fromMSecsSinceEpoch(fd.LastAccessTime, QTimeZone::utc());
        info->FileCTime = QDateTime::fromMSecsSinceEpoch(fd.CreationTime, QTimeZone::utc());
        // This and FileMTimeUTC hold the same instant, once as local time and once as UTC.
        info->FileMTime = mtimeLocal();
        info->FileMTimeUTC = mtimeUtc;
        info->FileChecksum = checksum;
        info->FilePath = folder;
        info->FileBasePath = base;
        info->FileFunction = scan.DestRuleFunction;
        info->FileSourceType = 0;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = full;
        info->FileType = fileType;
        // The handle is reset first, so a reused entry keeps nothing from before. It then notes
        // the folder and the file by device and inode beside their names, as they were when the
        // search met them.
        info->Handle = TDeliveryHandle();
        info->Handle.FolderPath = folder;
        info->Handle.FolderDev = search.ScanFolderDev();
        info->Handle.FolderIno = search.ScanFolderIno();
        info->Handle.Name = NameToBytes(name);
        info->Handle.Identity = identity;
        // Set after the last field, so an exception anywhere above leaves it false and the claim
        // is given back.
        registered = true;
    } catch (const std::exception& e) {
        // The failure costs this one file: it is logged and flagged, and the search goes on with
        // the next entry.
        Log(scan, 1,
            QStringLiteral("Add FileInfo Object Exception: ") + QString::fromLocal8Bit(e.what()).trimmed());
        Flag(scan);
    } catch (...) {
        Log(scan, 1, QStringLiteral("Add FileInfo Object Exception: unknown"));
        Flag(scan);
    }
    if (!registered) release();
    // Called for each file that gets this far, so delivery can begin while the search is still
    // running.
    rule.RuleInfoStartDSTThread();
}

}  // namespace

void FolderScanCheck(TFolderScan& scan, TJvSearchFiles& search, bool& result)
{
    // The default is refusal: CheckFolder and CheckFile need to set result only for what they
    // accept.
    result = false;
    // Asked again after a file, because checksums, events and commands can take long enough for a
    // stop request to arrive meanwhile.
    if (scan.Rule->SourceThread.Terminated()) {
        search.Abort();
        return;
    }
    scan.Trace = scan.Rule->IsLogging(10);
    // Folders return here and do not touch the limit below, which concerns files only.
    if (search.FindData().Directory) {
        CheckFolder(scan, search, result);
        return;
    }
    CheckFile(scan, search, result);
    // F19
    if (scan.MaxFilesAtOnce > 0 && search.TotalFilesAdded >= scan.MaxFilesAtOnce) {
        Log(scan, 10, QStringLiteral("Maximum Files at Once Reached"));
        search.Abort();
    }
    if (scan.Rule->SourceThread.Terminated()) search.Abort();
}
