// The folder block: one file to every folder of a folder destination.

#include "FileNameBytes.h"
#include "WINPut.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DestFolders.h"
#include "FileModes.h"
#include "DestFoldersMove.h"
#include "AppendJournal.h"
#include "TempNames.h"
#include "DurableDelivery.h"
#include "GlobalChecksums.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "GlobalSystem.h"
#include "GlobalText.h"
#include "Hash.h"
#include "MemoryInterfaces.h"
#include "Permissions.h"
#include "RuleObject.h"
#include "UniqueFd.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPutSteps.h"

namespace {

const QString kTag = QStringLiteral("[WINPUT]");

QString WithSlash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool StatPath(const QString& path, struct stat& st)
{
    return ::stat(NameToBytes(path).constData(), &st) == 0;
}

// A name that stays a single entry of its folder.
bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Whether a memory of the rule skips a delivered file from now on.
bool RemembersDeliveries(TDmRule& rule)
{
    static const QString fileMem = QStringLiteral("DmFileMem"), destMem = QStringLiteral("DmDestMem");
    const auto* files = rule.SlotAs<IRuleFileMemory>(fileMem);
    if (files && files->Active()) return true;
    const auto* dests = rule.SlotAs<IRuleDestMemory>(destMem);
    return dests && dests->Active();
}

// Checksum of a file from offset to its end.
bool RangeChecksum(const QString& name, qint64 offset, THashKind kind, QByteArray& digest)
{
    TUniqueFd fd(::open(NameToBytes(name).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0 || ::lseek(fd.Get(), offset, SEEK_SET) != offset) return false;
    auto hash = CreateHash(kind);
    if (!hash) return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        hash->Update(buffer.constData(), size_t(got));
    }
    digest = hash->Final();
    return true;
}

}  // namespace

// The values of one folder block run.
struct TDmWINPut::TFolderRun {
    TDmRule& Rule;
    const TDeliveryRequest& Req;
    TWINPutHooks Hooks;
    QString Prefix;
    QString OutputName;
    QString Input;  // file delivered (the encryption work file when encrypted)
    bool Debug = false;
    bool Moved = false;  // moved natively: the input is gone
    bool CryptoPlainName = false;
    std::function<void(int, const QString&)> Log;
    TStringList WritePaths;  // the folders of this call
    // A unique-name mode's next free name for the folder in hand.
    std::function<QString()> NextName;
    // The last copy written, still open (a move's, waiting for its name).
    std::shared_ptr<TUniqueFd> LastCopy;
};

TWINPutOutcome TDmWINPut::FolderBlock(TDmRule& rule, const TDeliveryRequest& request,
                                      const QString& baseOutputName, const TWINPutHooks& hooks)
{
    TWINPutOutcome outcome;
    TFolderRun run{
        rule, request, WithDefaultSteps(rule, request, hooks, *this), {}, {}, {}, false, false, false,
        {},   {}, {}, {}};
    // Without a taker for the written files a move flushes each copy itself.
    if (!run.Hooks.Durable) run.Hooks.BatchFlush = false;
    run.Prefix = rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' ');
    run.Debug = rule.UseDebug();
    // Names that are not UTF-8 are logged in the "\xFF" form, as the source logs them.
    run.Log = [&rule](int level, const QString& text) {
        rule.UpdateLogging(0, level, kTag, EscapedName(text));
    };
    const TDmPSCVar* psc = run.Hooks.PSCVar;
    const TDateTime mtime = QDateTimeToDateTime(request.MTime);

    if (FDestInclDirMask.contains(QLatin1String("%TCD"))) SetDirMasks(10, psc);
    if (FDestExclDirMask.contains(QLatin1String("%TCD"))) SetDirMasks(11, psc);
    CtrlInfo.Clear();

    // Output name derivation.
    QString name = baseOutputName;
    TRegExLogSink sink = [&run](int level, const QString& text) { run.Log(level, text); };
    RenameFile(run.Prefix, run.Debug, RegExFile, cdsRegexFile, name, request.ReadPath, request.ReadSubPath,
               request.FileName, mtime, psc, sink);
    if (name.trimmed().isEmpty()) name = baseOutputName;
    name = ApplyCaseOption(CaseId, name);
    name = StripExtensionIf(DelExtention, name);
    name = StripPrefixIf(DelPrefix, request.FilePrefix, name);
    run.OutputName = name;

    TStringList& WritePaths = run.WritePaths;
    ScanPath(run.Prefix, run.Debug, FDestIncSubDir, FPath, WritePaths, false, DestInclDirMasks,
             DestExclDirMasks);
    const QString input = WithSlash(request.ReadSubPath) + request.FileName;
    if (WritePaths.Count() == 0) {
        // Nothing to deliver to is a failure, so a moved input is kept.
        run.Log(1, QStringLiteral("No Destination Folder found in ") + FPath);
        run.Hooks.Failure(input + QStringLiteral(" to ") + FPath, FPath, CtrlInfo.GetText());
        outcome.Failed = true;
        return outcome;
    }
    for (int i = 0; i < WritePaths.Count(); ++i) {
        if (run.Hooks.Terminated() && i > 0) {
            outcome.Failed = true;
            break;
        }
        if (DeliverToFolder(run, WritePaths.Get(i)))
            ++outcome.Folders;
        else
            outcome.Failed = true;
        if (run.Moved) break;  // the input is gone
    }
    outcome.MovedNatively = run.Moved;
    outcome.Delivered = !outcome.Failed;
    return outcome;
}

bool TDmWINPut::DeliverToFolder(TFolderRun& run, const QString& writePath)
{
    const TDeliveryRequest& req = run.Req;
    const TDateTime mtime = QDateTimeToDateTime(req.MTime);
    const bool move = req.FileFunction == 0;
    const QString root = WithSlash(writePath);
    QString folder = root;
    FKnownFolders.Ensure(folder);

    QString sub;
    try {
        sub = ExpandPathMacros(DestDirSetup, SubDir, req.ReadPath, req.ReadSubPath, req.FileName,
                               run.OutputName, mtime, run.Hooks.PSCVar);
    } catch (const std::exception& e) {
        run.Log(1, QStringLiteral("ExpandPathMacros Exception: ") + QString::fromLocal8Bit(e.what()));
        run.Hooks.Failure(WithSlash(req.ReadSubPath) + req.FileName + QStringLiteral(" to ") + root, root,
                          CtrlInfo.GetText());
        return false;
    }
    if (!sub.isEmpty()) {
        bool rename = RegExDir;
        if (RegExDir && FRegExDirIfExist) rename = FolderExists(folder + sub);
        TRegExLogSink sink = [&run](int level, const QString& text) { run.Log(level, text); };
        RenamePath(run.Prefix, run.Debug, rename, cdsRegexDir, sub, req.ReadPath, req.ReadSubPath,
                   req.FileName, mtime, run.Hooks.PSCVar, sink);
        folder = WithSlash(folder + LocalPathNoLeadingDelimiter(sub));
    }

    QString dest = folder + run.OutputName;
    if (!IsPlainName(run.OutputName) || !InsideFolder(root, dest)) {
        run.Log(1, QStringLiteral("Destination outside of the destination folder refused: ") + dest);
        run.Hooks.Failure(WithSlash(req.ReadSubPath) + req.FileName + QStringLiteral(" to ") + dest, root,
                          CtrlInfo.GetText());
        return false;
    }
    if (!sub.isEmpty()) {
        run.Log(10, QStringLiteral("Adjusting Destination Path to: ") + folder);
        FKnownFolders.Ensure(folder);
        if (FSubDirNTFSSec) {
            QString text;
            CopyDirNTFSSecurity(req.ReadSubPath, folder, text);
            if (!text.isEmpty()) run.Log(1, text);
        }
        if (FSubDirAttr) {
            struct stat st, made;
            const QString target = LocalPathNoTrailingDelimiter(folder);
            if (!StatPath(LocalPathNoTrailingDelimiter(req.ReadSubPath), st) || !StatPath(target, made) ||
                ::chmod(NameToBytes(target).constData(), CarriedMode(st, made)) != 0)
                run.Log(1, QStringLiteral("FileSetAttr Exception: ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
        }
    }

    QString input = WithSlash(req.ReadSubPath) + req.FileName;
    const QString inputText = input;
    auto failText = [&]() { return inputText + QStringLiteral(" to ") + dest; };

    // Encryption step, before the existing-file handling, so the name that is
    // tested is the name that is written.
    QString workFile;
    const TWINPutHooks::TCrypto& crypto = run.Hooks.Crypto;
    const bool cryptoOn = crypto.Active && (crypto.EncDec == 0 || crypto.EncDec == 1);
    bool cryptoFailed = false;
    if (cryptoOn && !crypto.Run) {
        // Never deliver in the clear what was meant to be encrypted.
        run.Log(1, (crypto.EncDec == 0 ? QStringLiteral("Encryption Error on ")
                                       : QStringLiteral("Decryption Error on ")) +
                       input);
        run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
        return false;
    }
    if (cryptoOn) {
        const bool encrypt = crypto.EncDec == 0;
        if (crypto.Run(input, workFile)) {
            run.Log(1, (encrypt ? QStringLiteral("Encryption Successful on ")
                                : QStringLiteral("Decryption Successful on ")) +
                           input);
            if (FWinFileNTFSSec && !req.FromTempFolder) {
                QString text;
                CopyFileNTFSSecurity(input, workFile, text);
                if (!text.isEmpty()) run.Log(1, text);
            }
            input = workFile;
            if (encrypt) dest += crypto.Extention;
        } else if (crypto.ContinueOnError) {
            run.Log(1, (encrypt ? QStringLiteral("Continue after Encryption Error on ")
                                : QStringLiteral("Continue after Decryption Error on ")) +
                           input);
            cryptoFailed = true;  // delivered under the plain name
        } else {
            run.Log(1, (encrypt ? QStringLiteral("Abort after Encryption Error on ")
                                : QStringLiteral("Abort after Decryption Error on ")) +
                           input);
            run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
            if (crypto.RemoveWorkFile && !workFile.isEmpty()) crypto.RemoveWorkFile(workFile);
            return false;
        }
    }
    auto tidy = [&]() {
        if (cryptoOn && crypto.RemoveWorkFile && !workFile.isEmpty()) crypto.RemoveWorkFile(workFile);
    };

    // The original input: its age decides "only newer", and it is what must never be overwritten.
    struct stat inSt, outSt;
    const bool haveSource = run.Hooks.Durable && run.Hooks.Durable->SourceFd() >= 0;
    if (haveSource ? ::fstat(run.Hooks.Durable->SourceFd(), &inSt) != 0 : !StatPath(inputText, inSt)) {
        run.Log(1, QStringLiteral("Input File missing ") + inputText);
        run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
        tidy();
        return false;
    }
    bool exists = StatPath(dest, outSt);
    // Never deliver onto the input itself (another spelling, a bind mount, a hard link).
    if (exists && outSt.st_dev == inSt.st_dev && outSt.st_ino == inSt.st_ino) {
        run.Log(1, QStringLiteral("Destination File is the Input File ") + dest);
        run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
        tidy();
        return false;
    }
    if (FFailIfExistId == 1 && exists && outSt.st_mtim.tv_sec >= inSt.st_mtim.tv_sec) {
        const QString outTime =
            DateTimeToStr(QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(outSt.st_mtim.tv_sec)));
        const QString inTime =
            DateTimeToStr(QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(inSt.st_mtim.tv_sec)));
        run.Log(10, folder + run.OutputName + QStringLiteral(", FileAge Output: ") + outTime);
        run.Log(10, WithSlash(req.ReadSubPath) + req.FileName + QStringLiteral(", FileAge Input: ") + inTime);
        run.Log(10, QStringLiteral("Intput File older then Output"));
        tidy();
        return false;
    }

    // Whether the final rename may replace a file of the final name.
    bool replace = FFailIfExistId == 0 || FFailIfExistId == 1 || FFailIfExistId == 13;
    bool unique = false;  // a unique-name mode: the copy takes the next free name
    if (exists) {
        switch (FFailIfExistId) {
            case 2:
                tidy();
                return false;
            case 3:
                run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
                tidy();
                return false;
            case 4:
            case 5:
            case 6:
            case 7:
            case 8:
            case 9:
            case 11:
            case 12: {
                const QString free = FreeUniqueFileName(FFailIfExistId, dest);
                if (free == dest) {
                    tidy();
                    return false;
                }
                // Nothing is put there before the copy is complete; a name
                // taken meanwhile moves the copy on to the next one.
                unique = true;
                replace = false;
                const QString base = dest;
                const int mode = FFailIfExistId;
                run.NextName = [base, mode]() { return FreeUniqueFileName(mode, base); };
                dest = free;
                break;
            }
            case 13: {
                QString why;
                if (DeleteFileByMethod(true, dest, run.Rule.DmRuleOptions->DeleteType(), &why)) {
                    run.Log(1, QStringLiteral("Successfully deleted Destination File ") + dest);
                } else {
                    run.Log(1, QStringLiteral("Error deleting Destination File ") + dest);
                    if (!why.isEmpty()) run.Log(1, why);
                    run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
                    tidy();
                    return false;
                }
                break;
            }
            case 14: {
                QString suffix;
                try {
                    suffix = ExpandDestMacros(FDestExistsSuffix, req.ReadPath, req.ReadSubPath, req.FileName,
                                              run.OutputName, mtime, run.Hooks.PSCVar);
                } catch (const std::exception&) {
                    suffix.clear();
                }
                const QString renamed = dest + suffix;
                const QString renamedName = renamed.mid(renamed.lastIndexOf(QLatin1Char('/')) + 1);
                if (!suffix.isEmpty() && IsPlainName(renamedName) && RenameNoReplace(dest, renamed) == 0) {
                    run.Log(1, QStringLiteral("Successfully renamed Destination File ") + dest);
                } else {
                    run.Log(1, QStringLiteral("Error renaming Destination File ") + dest);
                    run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
                    tidy();
                    return false;
                }
                break;
            }
            default:
                break;
        }
        run.Hooks.DestExists(folder, run.OutputName);
    }

    // Attempt loop.
    bool ok = false;
    int remaining = Retries;
    int attempt = 0;
    for (;;) {
        run.LastCopy.reset();
        ok = Transfer(run, input, dest, replace, !exists || unique);
        if (ok || remaining <= 0 || run.Hooks.Terminated()) break;
        --remaining;
        ++attempt;
        run.Log(1, (move ? QStringLiteral("Move Error, retry ") : QStringLiteral("Copy Error, retry ")) +
                       QString::number(attempt) + QStringLiteral(" after ") + QString::number(RetriesTime) +
                       QStringLiteral(" seconds"));
        run.Hooks.RetryWait(RetriesTime);
        if (run.Hooks.Terminated()) break;
    }
    run.NextName = nullptr;
    // A download's own mode is its private work folder's, nothing to carry.
    if (ok && FFileAttr && !run.Moved && !req.FromTempFolder) {
        // The copy may belong to us rather than to the input's owner; one still
        // waiting for its name is changed through its descriptor.
        struct stat made;
        const bool open = run.LastCopy && run.LastCopy->Get() >= 0;
        const int rc = open ? (::fstat(run.LastCopy->Get(), &made) == 0
                                   ? ::fchmod(run.LastCopy->Get(), CarriedMode(inSt, made))
                                   : -1)
                            : (StatPath(dest, made)
                                   ? ::chmod(NameToBytes(dest).constData(), CarriedMode(inSt, made))
                                   : -1);
        if (rc != 0)
            run.Log(1,
                    QStringLiteral("FileSetAttr Exception: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!ok) {
        run.Hooks.Failure(failText(), folder, CtrlInfo.GetText());
    } else {
        if (cryptoFailed) {
            // Delivered unencrypted: reported as the error it is.
            run.Hooks.CryptoErrorEvent(folder, CtrlInfo.GetText());
        }
        run.Hooks.Success(failText(), folder, CtrlInfo.GetText());
    }
    tidy();
    return ok;
}

bool TDmWINPut::Transfer(TFolderRun& run, const QString& input, QString& dest, bool replace, bool destMissing)
{
    const TDeliveryRequest& req = run.Req;
    const bool move = req.FileFunction == 0;
    const QString text = (move ? QStringLiteral("Move ") : QStringLiteral("Copy ")) +
                         WithSlash(req.ReadSubPath) + req.FileName + QStringLiteral(" to ") + dest;
    run.Log(2, text);
    run.Rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + EscapedName(text));

    const QString destFolder = dest.left(dest.lastIndexOf(QLatin1Char('/')) + 1);
    // A name that is another delivery's temporary file now (a user's a.txt.tmp
    // beside a.txt) waits until that one has its final name.
    const auto busyText = [&dest] {
        return dest + QStringLiteral(" is the temporary name of a file being delivered");
    };
    if (dest.endsWith(QLatin1String(".tmp")) && TempNameBusy(NameToBytes(dest))) {
        run.Log(1, (move ? QStringLiteral("Move Exception Error ") : QStringLiteral("Copy Exception Error ")) +
                       busyText());
        return false;
    }
    TDurableDelivery* durable = run.Hooks.Durable;
    // The original input is read through the stage's open source; a work
    // file of the encryption step is ours and read by its name.
    const int sourceFd =
        durable && durable->SourceFd() >= 0 && input == WithSlash(req.ReadSubPath) + req.FileName
            ? durable->SourceFd()
            : -1;
    // Native move: one folder only, never an append.
    if (move && FFailIfExistId != 10 && run.WritePaths.Count() == 1 && run.Hooks.UseMoveFile()) {
        // A rename gives no sign whether the source or the target folder is
        // missing: the folder is looked for afresh.
        FKnownFolders.Remake(destFolder);
        TNativeMoveOptions options;
        options.ReplaceExisting = replace;
        TUniqueFd sourceFolder;
        QString error;
        if (durable && sourceFd >= 0) {
            if (!OpenHandleFolder(durable->Handle(), sourceFolder, error)) {
                run.Log(1, QStringLiteral("Move Exception Error ") + error);
                return false;
            }
            options.SourceFolderFd = sourceFolder.Get();
            options.SourceName = durable->Handle().Name;
            options.SourceFd = sourceFd;
            // Across file systems the stage removes the source, by the
            // contract every move keeps.
            options.LeaveSource = true;
        }
        if (req.FromTempFolder) {
            // A download is ours, made private: renamed in, it takes the
            // rights of a new file there first.
            TUniqueFd own;
            if (sourceFd < 0) own.Reset(::open(NameToBytes(input).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            QString text;
            if (!GiveNewFileRights(sourceFd >= 0 ? sourceFd : own.Get(), dest, text) && !text.isEmpty())
                run.Log(1, QStringLiteral("FileSetAttr Exception: ") + text);
        }
        std::shared_ptr<TUniqueFd> copy;
        options.Kept = durable ? &copy : nullptr;
        TNativeMoveResult r = TNativeMoveResult::Failed;
        if (PlaceUnlessBusy(NameToBytes(dest), [&] {
                r = NativeMoveFile(input, dest, options, error);
                return 0;
            }) != 0)
            error = busyText();
        if (r == TNativeMoveResult::Moved || r == TNativeMoveResult::Copied) {
            run.Moved = r == TNativeMoveResult::Moved || !options.LeaveSource;
            if (durable && r == TNativeMoveResult::Moved) {
                // A fetched copy may be unflushed (its remote original
                // waits for this delivery): renamed into place, its data
                // is flushed like a copy's before the original goes.
                if (req.FromTempFolder && sourceFd >= 0)
                    durable->AddCopy(std::make_shared<TUniqueFd>(::fcntl(sourceFd, F_DUPFD_CLOEXEC, 0)), dest);
                else
                    durable->AddFolder(dest);
            }
            if (durable && r == TNativeMoveResult::Copied) durable->AddCopy(copy, dest);
            if (!durable && r == TNativeMoveResult::Copied) {
                std::lock_guard lock(FSyncLock);
                FSync.Add(dest);
            }
            if (FMoveFileNTFSSec) {
                QString perm;
                ResetFileNTFSSecurity(dest, perm);
                if (!perm.isEmpty()) run.Log(1, perm);
            }
            return true;
        }
        if (r == TNativeMoveResult::SourceNotRemoved) {
            // The copy is in place; the stage deletes the input as for a copy.
            run.Log(1, error);
            if (durable) durable->AddCopy(copy, dest);
            return true;
        }
        run.Log(1, QStringLiteral("Move Exception Error ") + error);
        return false;
    }

    const TDmVerify& verify = *FVerify;
    if (FFailIfExistId == 10) {
        FKnownFolders.Remake(destFolder);
        const TChecksumAlgorithm* alg = ChecksumAlgorithm(verify.Algorithm());
        std::function<bool(qint64)> tail;
        if (verify.Active()) {
            tail = [&](qint64 oldSize) {
                const THashKind kind = alg ? alg->Kind : THashKind::Md5;
                const QString algName = QString::fromLatin1(alg ? alg->Name : "MD5");
                QByteArray a, b;
                // The tail is the last input-sized part (after a line break that may have been added).
                struct stat is, ds;
                const qint64 start =
                    StatPath(input, is) && StatPath(dest, ds) ? qint64(ds.st_size - is.st_size) : -1;
                const bool same = start >= oldSize && RangeChecksum(input, 0, kind, a) &&
                                  RangeChecksum(dest, start, kind, b) && a == b;
                run.Log(1, algName +
                               (same ? QStringLiteral(" Checksum Successful between ")
                                     : QStringLiteral(" Checksum Error between ")) +
                               input + QStringLiteral(" and ") + dest);
                return same;
            };
        }
        std::shared_ptr<TUniqueFd> kept;
        // A moved source's append is recorded before it is made, so a
        // restart after a kill never appends the same file twice.
        const bool journaled = move && durable && sourceFd >= 0;
        TAppendJournal journal(run.Rule.RuleID);
        const TFileIdentity id = durable ? durable->Copied() : TFileIdentity();
        if (journaled) {
            QString error;
            const TAppendJournal::TState state = journal.Check(id, sourceFd, dest, error);
            if (state == TAppendJournal::TState::Failed) {
                run.Log(1, QStringLiteral("Append Save Exception Error ") + error);
                return false;
            }
            if (state == TAppendJournal::TState::Delivered) {
                kept = std::make_shared<TUniqueFd>(
                    ::open(NameToBytes(dest).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
                durable->AfterRemoval([journal, id]() mutable { journal.Done(id); });
                MovedCopyWritten(run, dest, kept);
                return true;
            }
            struct stat ost {};
            qint64 oldSize = 0, sep = 0;
            if (::stat(NameToBytes(dest).constData(), &ost) == 0 && ost.st_size > 0) {
                oldSize = ost.st_size;
                TUniqueFd peek(::open(NameToBytes(dest).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                char last = '\n';
                if (peek.Get() >= 0 && ::pread(peek.Get(), &last, 1, oldSize - 1) == 1 && last != '\n') sep = 1;
            }
            if (!journal.Begin(id, dest, oldSize, sep + id.Size, error)) {
                run.Log(1, QStringLiteral("Append Save Exception Error ") + error);
                return false;
            }
            durable->AfterRemoval([journal, id]() mutable { journal.Done(id); });
        }
        const TPlaceResult r = AppendFileCopy(input, dest, move && !durable, tail, sourceFd,
                                              move && durable ? &kept : nullptr, req.FromTempFolder);
        if (r.Error) {
            run.Log(1, QStringLiteral("Append Save Exception Error ") + r.ErrorText);
            return false;
        }
        if (move) MovedCopyWritten(run, dest, kept);
        return true;
    }
    if (FCopyFileFunction != 0 && FCopyFileFunction != 1) return false;

    // What goes after this copy is the only other one: it must be on the
    // disk first. A download copy of an original the server keeps goes
    // after a copy placed as any copy rule's.
    const bool sourceGoes = move && !req.OriginalKept;
    // A copy that is skipped from now on (the rule's file or destination
    // memory remembers it, or this folder keeps an existing file) is named
    // only once its data is on the disk, with its batch: a power cut must
    // not leave it short for ever. Other copies are left to the write-back:
    // the next cycle copies them again over what a cut left.
    const bool keepsExisting = FFailIfExistId >= 1 && FFailIfExistId <= 3;
    const bool staged =
        durable && (sourceGoes || ((!move || req.OriginalKept) && (keepsExisting || RemembersDeliveries(run.Rule))));
    TPlaceJob job;
    job.Source = input;
    job.SourceFd = sourceFd;
    job.Target = dest;
    job.NextTarget = run.NextName;
    job.KeepOpen = staged;
    job.DeferName = job.KeepOpen;
    if (FUseTmpExtention) {
        job.TempName = dest + QStringLiteral(".tmp");
        job.TempRecordRule = run.Rule.RuleID;
        // What an earlier run of this rule left under such names (killed
        // before the rename) goes before the rule makes the first one.
        for (const QString& left : RemoveRecordedTempLeftovers(run.Rule.RuleID))
            run.Log(1, QStringLiteral("Removed leftover temporary file ") + left);
    }
    job.Replace = replace;
    job.TargetMissing = destMissing;
    job.ResetTimes = FResetFileDateTime;
    if (FCopyFileFunction == 1) {
        job.MTime = req.MTime;
        job.ATime = req.ATime;
        job.Control.ChunkSize = qint64(std::max(1, FCopyFileBufSize)) * 1024;
        job.Control.ChunkSleep = FChunkSleep;
        job.Control.Terminated = run.Hooks.Terminated;
    }
    // Every copy reports its bytes: the chunked one after each chunk, the
    // fast one between its pieces.
    TDmRule* rule = &run.Rule;
    job.Control.Progress = [rule](qint64 done, qint64 size) { rule->DestinationRuleProgress.Bytes(done, size); };
    job.Flush = sourceGoes && !durable;
    job.Control.StartWriteback = staged && run.Hooks.BatchFlush;
    job.RemakeFolder = [this, &destFolder]() { return FKnownFolders.Remake(destFolder); };
    job.CopyPermissions = FWinFileNTFSSec && !req.FromTempFolder;
    job.NewFileMode = req.FromTempFolder;
    QString checksum;
    if (verify.Active()) {
        job.Verify = [&](const QString& temp) {
            // The companion checksum file belongs beside the final name: written after the rename.
            TDmVerify plain;
            plain.Assign(verify);
            plain.SetDestCRCFile(false);
            plain.SetDeleteIfFail(false);
            TVerifyHooks vh = VerifyHooksFor(run.Rule, run.Hooks, &checksum);
            // The input the scan saw, read through the open source; the lines
            // name the file delivered, not its temporary.
            if (sourceFd >= 0) vh.InputReadFrom = durable->SourceReadName();
            vh.OutputShownAs = dest;
            return WinVerifyFile(vh, run.Prefix, run.Debug, 2, req.FileName, req.ReadPath, req.ReadSubPath,
                                 req.FileSize, req.MTime, input, temp, plain, false);
        };
    }
    const TPlaceResult r = PlaceFileCopy(job);
    run.Rule.DestinationRuleProgress.store(0);
    for (const QString& left : r.RemovedLeftovers)
        run.Log(1, QStringLiteral("Removed leftover temporary file ") + left);
    if (!r.PermissionText.isEmpty()) run.Log(1, r.PermissionText);
    if (r.Error) {
        if (FUseTmpExtention && r.Error != EINTR && r.ErrorText.startsWith(QLatin1String("rename to ")))
            run.Log(1, QStringLiteral("Rename Temp Extention Error ") + r.TempUsed +
                           QStringLiteral(" to ") + dest);
        else if (r.Error != EIO || !r.ErrorText.startsWith(QLatin1String("verification")))
            run.Log(1, QStringLiteral("Copy Exception Error ") + r.ErrorText);
        return false;
    }
    if (!r.FinalTarget.isEmpty()) dest = r.FinalTarget;
    if (FUseTmpExtention)
        run.Log(1, QStringLiteral("Rename Temp Extention ") + r.TempUsed + QStringLiteral(" to ") + dest);
    if (verify.Active() && verify.DestCRCFile() && !checksum.isEmpty() &&
        !WriteCrcFile(checksum, verify.DestCRCFileEOL(), verify.Algorithm(), dest, verify.ReplaceFileExt(),
                      verify.UseLowerCaseCrc()))
        run.Log(1, QStringLiteral("Create Checksum File in Destination Error, ") + dest);
    if (staged && r.Name) {
        // Named by the stage once its data is on the disk.
        run.LastCopy = r.Kept;
        run.Hooks.Durable->AddCopy(r.Kept, dest, r.Name, r.Drop);
        return true;
    }
    if (staged) MovedCopyWritten(run, dest, r.Kept);
    return true;
}

bool TDmWINPut::ConcurrentDeliveryAllowed() const
{
    // Appends to one file must not interleave.
    return FFailIfExistId != 10 && !RegExFile && !RegExDir && !FDestInclDirMask.contains(QLatin1String("%TCD")) &&
           !FDestExclDirMask.contains(QLatin1String("%TCD")) && !(FCrypto && FCrypto->Active());
}

void TDmWINPut::MovedCopyWritten(TFolderRun& run, const QString& dest, std::shared_ptr<TUniqueFd> copy)
{
    if (run.Hooks.Durable) {
        run.Hooks.Durable->AddCopy(std::move(copy), dest);
        return;
    }
    std::lock_guard lock(FSyncLock);
    FSync.Add(dest);
}
