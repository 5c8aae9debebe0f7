/*
 * Carries a remote file through the steps around its transfer: the hook scripts, a claim in the
 * locked-files store, the no-replace rename to its final name, the entry in the rule's source
 * files and the file memory. Outcomes reach the rule's events and commands through slots found by
 * name, and a slot that is empty or switched off is passed over. RuleSrcFiles is shared with the
 * destination thread, so it is touched only under TLockedList. A copy must have its final name
 * before RegisterFetchedCopy, which starts its delivery. Journals and the folder filter's
 * CreatePaths are kept up here as well.
 */
#include "SourceRemote.h"

#include "Connector.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalPaths.h"
#include "LockedFiles.h"
#include "MemoryInterfaces.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A switch of an event or command module, read by name: those modules
// live in libraries of their own.
bool ModuleFlag(TDmRule& rule, const QString& slot, const char* flag)
{
    // An empty slot, or a module without that property, reads as false: property() then returns an
    // invalid QVariant.
    QObject* o = rule.Slot(slot);
    return o && o->property(flag).toBool();
}

// Has to stay a template: the requires test may name a missing method only where R is a template
// parameter. For a rule type without the method the body compiles to nothing.
template <class R>
void ClearErrorOnceLists(R& rule)
{
    if constexpr (requires { rule.ClearDmEventErrorOnceList(); }) rule.ClearDmEventErrorOnceList();
}

// Runs the command in slot for one file; its exit code is only logged and changes nothing in the
// file's outcome. Execute takes the name before the root path, the reverse of the parameters here,
// and since they are all QString a swap would compile unnoticed.
void RunCommand(const TRemoteOutcome& o, const QString& slot, const QString& what, const QString& rootPath,
                const QString& name, const QString& subPath, const QString& outputName, const QString& outputPath)
{
    auto* command = o.Rule.SlotAs<IRuleCommand>(slot);
    if (!command) return;
    o.Rule.UpdateLogging(0, 3, o.Tag, QStringLiteral("Execute Command ") + what);
    const quint32 code = command->Execute(o.Prefix, o.Rule.UseDebug(), name, rootPath, subPath, outputName, outputPath);
    o.Rule.UpdateLogging(0, 3, o.Tag,
                         QStringLiteral("Execute Command ") + what + QStringLiteral(", ExitCode : ") + QString::number(code));
}

// The script-success (1) or script-error (0) event of a hook's result.
void ScriptEvent(const TRemoteOutcome& o, int result, const QString& name, const QString& readPath,
                 const QString& readSubPath, qint64 size, const QDateTime& time, const QString& ctrlInfo)
{
    // Hook results are not limited to 0 and 1 (the temp-file hook knows -1); the others raise no
    // event.
    if (result != 0 && result != 1) return;
    TDmEventOptions* evt = o.Rule.DmEvtOptions();
    const bool success = result == 1;
    // Each result has its own switch, slot and event number: 1 needs UseOnPscSuccess and sends 11,
    // 0 needs UseOnPscError and sends 12.
    if (!evt || !(success ? evt->UseOnPscSuccess() : evt->UseOnPscError())) return;
    if (auto* e = o.Rule.SlotAs<IRuleEvent>(success ? QStringLiteral("DmEvtOnPscSuccess")
                                                    : QStringLiteral("DmEvtOnPscError")))
        e->ExecuteEvents(o.Rule, success, o.EventId, success ? 11 : 12, name, readPath, readSubPath, QString(),
                         QString(), size, time, ctrlInfo);
}

// The hook's script when its switch is on, else null.
IRuleScript* Hook(TDmRule& rule, bool (TDmPSCOptions::*use)() const, const QString& slot)
{
    // The member pointer lets one helper serve both hooks. Null covers missing options, a switch
    // that is off and a slot without a script, and the callers treat all of them as "no hook".
    TDmPSCOptions* psc = rule.DmPSCOptions();
    return psc && (psc->*use)() ? rule.SlotAs<IRuleScript>(slot) : nullptr;
}

}  // namespace

bool TRemoteOutcome::GetHook(const QString& hookName, const QString& name, const QString& rootPath,
                             const QString& subPath, qint64 size, const QDateTime& timeUtc,
                             const QString& ctrlInfo) const
{
    IRuleScript* script = Hook(Rule, &TDmPSCOptions::UseOnFTPGet, QStringLiteral("DmPSCOnFTPGet"));
    // Without a script the file goes on. With one, only a result of exactly 1 lets it pass.
    if (!script) return true;
    const int result = script->Execute(hookName, Rule.UseDebug(), name, rootPath, subPath, QString(), size, timeUtc,
                                       Rule.MRFilesCounter.load(), ctrlInfo);
    ScriptEvent(*this, result, name, rootPath, subPath, size, timeUtc, ctrlInfo);
    return result == 1;
}

TRemoteOutcome::TTempVerdict TRemoteOutcome::TempFileHook(const QString& localName, const QString& tempRoot,
                                                         const QString& localFolder, const QString& ctrlInfo) const
{
    IRuleScript* script = Hook(Rule, &TDmPSCOptions::UseOnTempFile, QStringLiteral("DmPSCOnTempFile"));
    if (!script) return TTempVerdict::Keep;
    // Joined without a separator, so localFolder must end in "/".
    const QString local = localFolder + localName;
    const QByteArray localBytes = NameToBytes(local);
    struct stat st {};
    // Size and time for the script come from the copy on disk, not from the server's listing.
    // lstat describes a symbolic link itself rather than its target. If the copy is not there, the
    // script still runs, with size 0 and an invalid time.
    const bool there = ::lstat(localBytes.constData(), &st) == 0;
    const qint64 size = there ? qint64(st.st_size) : 0;
    // Seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
    const QDateTime time = there ? QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                                                      st.st_mtim.tv_nsec / 1000000,
                                                                  Qt::UTC)
                                 : QDateTime();
    const int result = script->Execute(QStringLiteral("On Temp File"), Rule.UseDebug(), localName, tempRoot,
                                       localFolder, QString(), size, time, Rule.MRFilesCounter.load(), ctrlInfo);
    // Leaves before ScriptEvent and before the unlink, so -1 neither raises an event nor touches
    // the copy.
    if (result == -1) return TTempVerdict::Dropped;
    ScriptEvent(*this, result, localName, tempRoot, localFolder, size, time, ctrlInfo);
    // The script-error event has already run by now, so its handlers could still find the copy on
    // disk; only then is it deleted.
    if (result != 0) return TTempVerdict::Keep;
    ::unlink(localBytes.constData());
    // Only the script event was raised here. Error() and the after-error command are left to the
    // caller, which learns of the failure from this verdict.
    return TTempVerdict::Failed;
}

void TRemoteOutcome::Error(const QString& rootPath, const QString& name, const QString& subPath,
                           const QString& writePath, const QString& ctrlInfo) const
{
    // The flag depends on UseErrorCheck alone, the event below on its own switch; either can
    // happen without the other.
    if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
    TDmEventOptions* evt = Rule.DmEvtOptions();
    if (evt && evt->UseOnError())
        if (auto* e = Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnError")))
            e->ExecuteEvents(Rule, false, EventId, 2, name, rootPath, subPath, writePath, QString(), 0,
                             QDateTime::currentDateTime(), ctrlInfo);
}

void TRemoteOutcome::ConnectError(const QString& what, const QString& where, const QString& ctrlInfo) const
{
    if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
    TDmEventOptions* evt = Rule.DmEvtOptions();
    if (!evt || !evt->UseOnError()) return;
    // Fetched as a QObject because both its property and its IRuleEvent side are needed.
    // dynamic_cast of a null slot gives null, so testing e first also guards the property call.
    QObject* slot = Rule.Slot(QStringLiteral("DmEvtOnError"));
    auto* e = dynamic_cast<IRuleEvent*>(slot);
    if (e && slot->property("UseConnectError").toBool())
        e->ExecuteEvents(Rule, false, EventId, 2, what, where, where, QString(), QString(), 0,
                         QDateTime::currentDateTime(), ctrlInfo);
}

void TRemoteOutcome::File(bool ok, const QString& rootPath, const QString& name, const QString& subPath,
                          const QString& localFolder, const QString& localName, const QString& ctrlInfo) const
{
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    if (!ok) {
        // The error flag and event come before the after-error command, so the command runs with
        // the flag already set.
        Error(rootPath, name, subPath, localFolder, ctrlInfo);
        if (cmd && cmd->UseAfterError())
            RunCommand(*this, QStringLiteral("DmCMDAfterError"), QStringLiteral("after Move/Copy/Delete Error"),
                       rootPath, name, subPath, localName, localFolder);
        return;
    }
    TDmEventOptions* evt = Rule.DmEvtOptions();
    // Success asks for more than failure does: the switch in the options and also the module's own
    // UseTempEvents. The event gets size 0 and the current time, not the file's own values.
    if (evt && evt->UseOnSuccess() && ModuleFlag(Rule, QStringLiteral("DmEvtOnSuccess"), "UseTempEvents"))
        if (auto* e = Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnSuccess")))
            e->ExecuteEvents(Rule, true, EventId, 1, name, rootPath, subPath, localFolder, QString(), 0,
                             QDateTime::currentDateTime(), ctrlInfo);
    // Decided apart from the event above: the command can run when no success event is configured,
    // and the reverse.
    if (cmd && cmd->UseAfterSuccess() && ModuleFlag(Rule, QStringLiteral("DmCMDAfterSuccess"), "UseTempDirCommand"))
        RunCommand(*this, QStringLiteral("DmCMDAfterSuccess"), QStringLiteral("after Move/Copy/Delete Success"),
                   rootPath, name, subPath, localName, localFolder);
}

void TRemoteOutcome::NoFile(bool found, const QString& ctrlInfo, bool stepText) const
{
    TDmEventOptions* evt = Rule.DmEvtOptions();
    auto* event =
        evt && evt->UseOnNoFileError() ? Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnNoFileError")) : nullptr;
    // Done before the event runs, and only when the cycle found nothing. The event itself runs in
    // both cases, with found as its success flag.
    if (!found) ClearErrorOnceLists(Rule);
    if (event)
        event->ExecuteEvents(Rule, found, EventId, 8, QString(), QString(), QString(), QString(), QString(), 0,
                             QDateTime::currentDateTime(), ctrlInfo);
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    // Unlike the event, the command is only for a cycle that found nothing.
    if (found || !cmd || !cmd->UseNoFileAvailable()) return;
    if (auto* command = Rule.SlotAs<IRuleCommand>(QStringLiteral("DmCMDNoFileAvailable"))) {
        Rule.UpdateLogging(0, 3, Tag, QStringLiteral("Execute Command if No File Available"));
        const quint32 code = command->Execute(stepText ? Prefix : QString(), Rule.UseDebug(), QString(), QString(),
                                              QString(), QString(), QString());
        Rule.UpdateLogging(0, 3, Tag,
                           QStringLiteral("Execute Command if No File Available, ExitCode : ") + QString::number(code));
    }
}

bool OriginalFetchedAgain(TDmRule& rule)
{
    // An active memory of either kind, file or destination, makes this false, since the server's
    // file may then not be fetched a second time and the local copy has to be durable.
    if (rule.DmRuleOptions->DestRuleFunction() != 1 || ActiveFileMemory(rule)) return false;
    auto* destMem = rule.SlotAs<IRuleDestMemory>(QStringLiteral("DmDestMem"));
    return !(destMem && destMem->Active());
}

void RegisterFetchedCopy(TDmRule& rule, const QString& local, const QString& prefix, const QString& name, qint64 size,
                         const QDateTime& mtimeUtc, const QString& localFolder, const QString& tempRoot,
                         const QString& remote, int sourceType, const QString& checksum)
{
    {
        // The inner block bounds the lock: all fields are filled in under it, so no other holder
        // of the list sees a half-made entry.
        TLockedList list(rule.RuleSrcFiles);
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(local, *list)));
        info->FilePrefix = prefix;
        info->FileName = name;
        info->FileSize = size;
        info->FileMTimeUTC = mtimeUtc;
        // The local, access and change times all derive from the server's modification time; the
        // times of the copy on disk are not used.
        info->FileMTime = mtimeUtc.toLocalTime();
        info->FileATime = info->FileMTime;
        info->FileCTime = info->FileMTime;
        info->FileChecksum = checksum;
        info->FilePath = localFolder;
        info->FileBasePath = tempRoot;
        info->FileFunction = 0;
        info->FileOriginalKept = OriginalFetchedAgain(rule);
        info->FileSourceType = sourceType;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = remote;
    }
    // Called after the lock is released, so the destination thread can take the list at once.
    rule.RuleInfoStartDSTThread();
}

bool FetchedCopyRegistered(TDmRule& rule, const QString& local)
{
    TLockedList list(rule.RuleSrcFiles);
    const int at = list->IndexOf(local);
    // A listed name without an info object does not count as registered.
    return at >= 0 && list->Objects(at) != nullptr;
}

TDmFileMem* ActiveFileMemory(TDmRule& rule)
{
    auto* mem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem")));
    return mem && mem->Active() ? mem : nullptr;
}

void RememberFile(TDmRule& rule, const QString& tag, const QString& remote, qint64 size, const QDateTime& mtimeUtc)
{
    // Splits after the last "/": "in/a.txt" gives "in/" and "a.txt". Without a slash lastIndexOf
    // returns -1, so the folder is empty and the whole text is the name.
    const int slash = int(remote.lastIndexOf(QLatin1Char('/')));
    RememberFileAt(rule, tag, remote.left(slash + 1), remote.mid(slash + 1), size, mtimeUtc);
}

void RememberFileAt(TDmRule& rule, const QString& tag, const QString& folder, const QString& name, qint64 size,
                    const QDateTime& mtimeUtc)
{
    TDmFileMem* mem = ActiveFileMemory(rule);
    if (!mem) return;
    rule.UpdateLogging(0, 10, tag, QStringLiteral("Add to File Memory"));
    // A failed record is only logged; the caller is not told and the file's outcome stands.
    if (!mem->RecordFile(folder, name, QString(), size, mtimeUtc))
        rule.UpdateLogging(0, 1, tag, QStringLiteral("Add to File Memory Error ") + folder + name);
}

QString RemoteTransferLine(qint64 size, qint64 elapsedMs)
{
    // Seconds and kilobytes are kept to four decimals before the rate is taken.
    const auto four = [](double v) { return std::round(v * 10000.0) / 10000.0; };
    // Zero or negative elapsed time gives 0 here, which also keeps the next line from dividing by
    // zero.
    const double seconds = elapsedMs > 0 ? four(double(elapsedMs) / 1000.0) : 0.0;
    // For 1234567 bytes in 500 ms: 1234.567 KB over 0.5 s gives 2469.134, printed as "0.500
    // seconds" and "2469.134 KB/sec."
    const double rate = seconds > 0 ? four(four(double(size) / 1000.0) / seconds) : 0.0;
    return QString::number(size) + QStringLiteral(" bytes transferred in ") + QString::number(seconds, 'f', 3) +
           QStringLiteral(" seconds. Transfer rate ") + QString::number(rate, 'f', 3) + QStringLiteral(" KB/sec.");
}

TRemoteClaim::TRemoteClaim(TDmRule& rule, const QString& tag, const QString& prefix, const QString& remote,
                           bool exclLocked)
    : FRule(rule), FTag(tag), FPrefix(prefix), FRemote(remote)
{
    // With the option off the object reports Held() true but has claimed nothing, so Release does
    // nothing.
    if (!exclLocked) return;
    FRule.UpdateLogging(0, 10, FTag, QStringLiteral("Check File Locked"));
    TDmLockedFiles* store = DmLockedFiles();
    // The one call both checks and claims: 0 means this rule now has the file, any other value is
    // logged as the holding rule. A missing store gives -1 and so counts as not held.
    const int holder = store ? store->CheckDBLockedFiles(FPrefix, FRule.UseDebug(), FRule.RuleID, FRemote) : -1;
    if (holder != 0) {
        FRule.UpdateLogging(0, 3, FTag, QStringLiteral("File Locked by Moving Rule ") + QString::number(holder));
        FHeld = false;
        return;
    }
    FRule.UpdateLogging(0, 10, FTag, QStringLiteral("Appended Locked File to Database"));
    // Set only after a successful claim, so a refused one never deletes the entry of the rule that
    // holds the file.
    FClaimed = true;
}

void TRemoteClaim::Release()
{
    if (!FClaimed) return;
    // Cleared first, so an explicit Release followed by the destructor removes the entry once.
    FClaimed = false;
    FRule.UpdateLogging(0, 10, FTag, QStringLiteral("Remove Locked File from Database"));
    if (TDmLockedFiles* store = DmLockedFiles()) store->DeleteDBLockedFileNames(FPrefix, FRule.UseDebug(), FRule.RuleID, FRemote);
}

bool PlaceFetchedCopy(const QString& partial, const QString& local, bool flush, QString& error)
{
    const QByteArray from = NameToBytes(partial);
    const QByteArray to = NameToBytes(local);
    // The kernel checks and renames in one step, so a file appearing under the final name
    // meanwhile is not overwritten, as it could be with a separate existence test.
    bool placed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    // Only errors that mean "not supported here" lead to the fallback; a taken name (EEXIST) goes
    // straight to the error. link() refuses an existing target too, so the no-replace rule holds
    // either way.
    if (!placed && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        placed = ::link(from.constData(), to.constData()) == 0 && ::unlink(from.constData()) == 0;
    // A rename is durable only once the folder holding the entry is flushed, hence the sync of the
    // parent and not of the file.
    if (placed && (!flush || SyncFolder(QFileInfo(local).absolutePath()))) return true;
    error = QStringLiteral("Rename ") + partial + QStringLiteral(" To ") + local + QStringLiteral(" Error: ") +
            QString::fromLocal8Bit(::strerror(errno));
    return false;
}

void ReplaceJournalFile(const QString& journal, const QByteArray& contents, bool flush)
{
    const QByteArray path = NameToBytes(journal);
    if (contents.isEmpty()) {
        ::unlink(path.constData());
        return;
    }
    // Made beside the journal so that the rename stays within one file system. A leftover from an
    // interrupted run is removed first, or O_EXCL would refuse to create the file.
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Flushed before the rename: otherwise a crash could leave the journal's name on contents that
    // never reached the disk.
    const bool written = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size() &&
                         (!flush || ::fdatasync(fd) == 0);
    ::close(fd);
    // The old journal stays in place until the rename succeeds; on failure only the new file is
    // removed, and the caller is not told.
    if (!written || ::rename(temp.constData(), path.constData()) != 0) ::unlink(temp.constData());
}

void RecordCreatePath(TDmRule& rule, const QString& rootPath, const QString& folder)
{
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    // Folders are recorded only when sub-folders and empty ones are both included, and only for
    // destination functions 0 and 1.
    if (!df || !df->IncSub() || !df->InclEmptySub() || (function != 0 && function != 1)) return;
    TStringList& paths = *df->CreatePaths();
    // Duplicates are skipped, so the first recording keeps its read path.
    if (paths.IndexOf(folder) >= 0) return;
    auto* info = new TCreatePathInfo;
    info->ReadPath = rootPath;
    info->ReadSubPath = folder;
    paths.AddObject(folder, info);
}

void DropCreatePaths(TDmRule& rule, const QString& folder)
{
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    if (!df || !df->IncSub() || !df->InclEmptySub()) return;
    TStringList& paths = *df->CreatePaths();
    const auto separator = [](QChar ch) { return ch == QLatin1Char('/') || ch == QLatin1Char('\\'); };
    // Runs backwards because Delete moves the later entries down; going forwards would skip the
    // one after each deletion.
    for (int i = paths.Count() - 1; i >= 0; --i) {
        const QString& p = paths[i];
        // A folder and those below it, in any case; never a sibling that
        // merely begins alike ("full" is not inside "fuller/").
        if (p.isEmpty() || !folder.startsWith(p, Qt::CaseInsensitive)) continue;
        // With folder "full/a/", the entries "full/" (ends in a separator) and "full" (the next
        // character is "/") are both dropped; with "fuller/", "full" stays because the next
        // character is "e". The size test must precede the index: for equal lengths
        // folder[p.size()] would lie past the end.
        if (separator(p.back()) || folder.size() == p.size() || separator(folder[p.size()])) paths.Delete(i);
    }
}
