/*
 * Makes a rule's backup copy of a file and verifies it. BackupFile() applies the overwrite option,
 * settles the target name and hands PlaceFileCopy() a job whose callbacks supply stop requests,
 * progress, the next free name and the check of the temporary copy. That check runs in
 * VerifyTemporary(), and its success is remembered in FVerifiedBackup. A following VerifyCopy()
 * for the same path uses that note up instead of checking again. Failures and skips are reported
 * through return values and the owner rule's log.
 */
#include "Backup.h"
#include "FileNameBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "DestFolders.h"
#include "GlobalChecksums.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "RuleObject.h"
#include "UnitTypesSmall.h"
#include "WINPutCopy.h"

namespace {

const QString kTag = QStringLiteral("[BACKUP]");

// An empty folder stays empty; adding a slash would turn a relative name into one under the root.
QString WithSlash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// False means any failure of stat, not only a missing file. Links are followed, so a dangling link
// counts as missing.
bool StatPath(const QString& path, struct stat& st)
{
    return ::stat(NameToBytes(path).constData(), &st) == 0;
}

void LogTo(TDmRule* rule, int level, const QString& tag, const QString& text)
{
    if (rule) rule->UpdateLogging(0, level, tag, EscapedName(text));
}

}  // namespace

// FVerify is created as a child of this object, which is why the destructor has nothing to delete.
TDmBackup::TDmBackup(QObject* parent)
    : TPersistent(parent), FVerify(new TDmVerify(this)), FPath(GetTempFolder())
{
    FVerify->setObjectName(QStringLiteral("Verify"));
}

TDmBackup::~TDmBackup() = default;

// An explicitly set owner wins over the parent. The result is null when neither is a rule, so
// callers check it before use.
TDmRule* TDmBackup::Rule() const
{
    return FRule ? FRule : qobject_cast<TDmRule*>(parent());
}

void TDmBackup::Log(int level, const QString& text) const
{
    if (TDmRule* rule = Rule()) rule->UpdateLogging(0, level, kTag, EscapedName(text));
}

QString TDmBackup::GetPath() const
{
    QString path = FPath.trimmed();
    path.remove(QLatin1Char('"'));
    return path;
}

// A macro expansion that throws is logged and yields an empty subfolder instead of ending the
// caller's work.
QString TDmBackup::BackupSubFolder(TDmRule&, const TRuleFileInfo& file, const QString& outputName)
{
    try {
        return ExpandPathMacros(FSubDirSetup, FSubDir, file.FileBasePath, file.FilePath, file.FileName,
                                outputName, QDateTimeToDateTime(file.FileMTime), nullptr);
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("ExpandPathMacros Exception: ") + QString::fromLocal8Bit(e.what()));
        return QString();
    }
}

int TDmBackup::BackupFile(const QString& inName, const QString& inFolder, QString& outputName,
                          const QString& outFolder, bool firstExt)
{
    if (!FActive) return 2;
    try {
        QString output = WithSlash(outFolder) + outputName;
        const QString input = WithSlash(inFolder) + inName;
        // The name must be a single path component; a slash or a dot name would place the backup
        // outside outFolder or on a directory.
        if (outputName.isEmpty() || outputName.contains(QLatin1Char('/')) ||
            outputName == QLatin1String("..") || outputName == QLatin1String(".")) {
            Log(1, QStringLiteral("BackupFile, Copy Exception Error invalid name ") + outputName);
            return 0;
        }
        struct stat inSt, outSt;
        const bool exists = StatPath(output, outSt);
        // Times are compared in whole seconds and a tie counts as up to date: source and backup
        // both at second 100 means no copy. If the source cannot be examined, the test is passed
        // over and the copy attempted.
        if (FOption == 1 && exists && StatPath(input, inSt) && outSt.st_mtim.tv_sec >= inSt.st_mtim.tv_sec) {
            Log(10, QStringLiteral("BackupFile, Only Newer Files"));
            return 2;
        }
        if (FOption == 2 && exists) {
            Log(10, QStringLiteral("BackupFile, Skip If File Exists"));
            return 2;
        }
        if (FOption == 3 && exists) {
            Log(1, QStringLiteral("BackupFile, Fail If File Exists"));
            return 0;
        }
        TPlaceJob job;
        job.Source = input;
        // Option 3 has already failed for an existing file; this also covers one that appears
        // between that test and the placing.
        job.Replace = FOption != 3;
        if (!firstExt) {
            // Nothing is put under a free name before the copy is complete;
            // a name taken meanwhile moves the copy on to the next one.
            const QString unique = FreeUniqueFileName(FOption, output);
            if (unique != output) {
                const QString base = output;
                const int mode = FOption;
                // Each search starts again from the originally wanted name, not from the last
                // candidate. Base and mode are captured by value, as both are locals of this inner
                // block.
                job.NextTarget = [base, mode]() { return FreeUniqueFileName(mode, base); };
                job.Replace = false;
                output = unique;
            }
        }
        job.Target = output;
        // Looked up again because output may by now be a different name from the one tested at the
        // top.
        job.TargetMissing = !StatPath(output, outSt);
        // A backup is on the disk before it takes its name: after a power
        // cut a name holds a whole backup (or the previous one), never an
        // empty file that a replaced backup's data went with.
        job.Flush = true;
        TDmRule* rule = Rule();
        if (FCopyFileFunction == 1) {
            // The setting counts KiB: 32 gives chunks of 32768 bytes, while zero or a negative
            // value is raised to 1024 bytes. Widening before the multiplication keeps large
            // settings from overflowing an int.
            job.Control.ChunkSize = qint64(std::max(1, FCopyFileBufSize)) * 1024;
            job.Control.ChunkSleep = FChunkSleep;
            if (rule) {
                job.Control.Terminated = [rule]() { return rule->DestinationThread.Terminated(); };
            }
        } else if (rule) {
            // The fast path has no chunks; a stop before it begins still counts.
            if (rule->DestinationThread.Terminated()) return 0;
        }
        if (rule)
            job.Control.Progress = [rule](qint64 done, qint64 size) { rule->SourceRuleProgress.Bytes(done, size); };
        // The copy is verified under its temporary name, before it replaces
        // the previous backup: one that fails its check never costs that one.
        FVerifiedBackup.clear();
        QString checksum;
        // Records that the check was really called. A copy placed without it leaves
        // FVerifiedBackup empty, so VerifyCopy() still does the full check.
        bool verifyRan = false;
        if (FVerify->Active()) {
            // Capturing by reference works because PlaceFileCopy() is called while these locals
            // are alive; checksum is filled through it.
            job.Verify = [&](const QString& temp) {
                verifyRan = true;
                return VerifyTemporary(input, temp, output, inName, inFolder, checksum);
            };
        }
        const TPlaceResult r = PlaceFileCopy(job);
        if (rule) rule->SourceRuleProgress.store(0);
        // The copy may have moved on to another free name, so the path is taken from the result
        // before outputName and the checksum file are derived from it. For /bak/a.txt the caller
        // receives a.txt.
        if (!r.FinalTarget.isEmpty()) output = r.FinalTarget;
        outputName = output.mid(output.lastIndexOf(QLatin1Char('/')) + 1);
        if (!r.Error && verifyRan) {
            // A checksum file that cannot be written is only logged; the backup itself still
            // counts as copied.
            FVerifiedBackup = output;
            // The companion checksum file belongs beside the final name.
            if (FVerify->DestCRCFile() && !checksum.isEmpty() &&
                !WriteCrcFile(checksum, FVerify->DestCRCFileEOL(), FVerify->Algorithm(), output,
                              FVerify->ReplaceFileExt(), FVerify->UseLowerCaseCrc()))
                LogTo(rule, 1, QStringLiteral("[DST]"),
                      QStringLiteral("Create Checksum File in Destination Error, ") + output);
        }
        if (r.Error) {
            Log(1, QStringLiteral("BackupFile, Copy Exception Error ") + r.ErrorText.trimmed());
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        Log(1,
            QStringLiteral("BackupFile, Copy Exception Error ") + QString::fromLocal8Bit(e.what()).trimmed());
        return 0;
    }
}

// Runs the check with an altered copy of the settings, leaving FVerify itself untouched. The
// checksum comes back through the RaiseEvent hook and stays as it was if the check fails.
bool TDmBackup::VerifyTemporary(const QString& input, const QString& temp, const QString& output,
                                const QString& inName, const QString& inFolder, QString& checksum)
{
    TDmRule* rule = Rule();
    TDmVerify plain;
    plain.Assign(*FVerify);
    plain.SetDestCRCFile(false);  // written beside the final name once it has it
    plain.SetDeleteIfFail(false);  // the temporary copy goes in any case, the old backup stays
    TVerifyHooks hooks;
    // The lines name the backup as it will be called, not its temporary name.
    hooks.Log = [rule, temp, output](int level, const QString& tag, const QString& text) {
        QString line = text;
        line.replace(temp, output);
        LogTo(rule, level, tag, line);
    };
    hooks.RaiseEvent = [&checksum](bool success, int, int, const QString&, const QString&, const QString&,
                                   const QString& crc, qint64, const QDateTime&) {
        if (success) checksum = crc;
    };
    struct stat st {};
    const bool known = StatPath(input, st);
    // Seconds and nanoseconds are joined into milliseconds: 5 s and 250000000 ns give 5250. If the
    // source cannot be examined, an invalid date and size 0 are passed.
    const QDateTime mtime =
        known ? QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000)
              : QDateTime();
    const QString prefix = rule ? rule->DisplayName() + QStringLiteral(" [DST] ") : QStringLiteral("[DST] ");
    return WinVerifyFile(hooks, prefix, rule && rule->UseDebug(), 3, inName, inFolder, inFolder,
                         known ? qint64(st.st_size) : 0, mtime, input, temp, plain, true);
}

bool TDmBackup::VerifyCopy(TDmRule& rule, const TRuleFileInfo& file, const QString& inFile,
                           const QString& outFile)
{
    // Verified before it took its name (BackupFile): nothing to do again.
    if (FVerify->Active() && !FVerifiedBackup.isEmpty() && outFile == FVerifiedBackup) {
        // The note is good for one call, so asking again about the same file verifies it anew.
        FVerifiedBackup.clear();
        return true;
    }
    TVerifyHooks hooks;
    TDmRule* r = &rule;
    hooks.Log = [r](int level, const QString& tag, const QString& text) {
        r->UpdateLogging(0, level, tag, EscapedName(text));
    };
    // Here the configured settings are passed unchanged, including those VerifyTemporary()
    // switches off for the checksum file and deletion on failure.
    return WinVerifyFile(hooks, rule.DisplayName() + QStringLiteral(" [DST] "), rule.UseDebug(), 3,
                         file.FileName, file.FileBasePath, file.FilePath, file.FileSize, file.FileMTime,
                         inFile, outFile, *FVerify, true);
}
