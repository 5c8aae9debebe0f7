// One run of a rule's source thread: preconditions, preparation and hooks,
// the source procedure of the rule's kind, the wait for the deliveries,
// tidying up, the after-scan hooks; the finish handler writes the summary.

#include "EventOptions.h"
#include "GlobalKinds.h"
#include "KindRegistry.h"
#include "RuleObject.h"
#include "MemoryInterfaces.h"
#include "RulePersistence.h"
#include "TempNames.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

namespace {

const QString kSrc = QStringLiteral("[SRCTHREAD]");

// The leading bracketed tag of a source string (its kind).
QString SourceKindTag(const QString& source)
{
    if (!source.startsWith(QLatin1Char('['))) return QString();
    const int close = source.indexOf(QLatin1Char(']'));
    // Both brackets belong to the tag: "[X]abc" has close = 2 and gives "[X]". An unclosed bracket
    // gives an empty string, the same as a text that does not start with one.
    return close < 0 ? QString() : source.left(close + 1);
}

// A tag the registry does not know counts as no folder kind, so the clean-up of downloads and the
// orphan search apply to it.
bool IsFolderKind(const QString& tag)
{
    const TKindInfo* kind = TKindRegistry::Global().Find(tag);
    return kind && kind->FolderScan;
}

// Log line of each kind before its source procedure runs.
QString CyclusLine(const QString& tag)
{
    // RunSourceProcedure takes an empty line for an unknown kind, so a registered kind needs a
    // CycleLine to be scanned.
    const TKindInfo* kind = TKindRegistry::Global().Find(tag);
    return kind ? kind->CycleLine : QString();
}

// The text follows the system locale (short date, long time), so it differs between machines and
// suits the log, not parsing.
QString DefaultDateTime(const QDateTime& dt)
{
    const QLocale locale = QLocale::system();
    return locale.toString(dt, locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" ") +
                                   locale.timeFormat(QLocale::LongFormat));
}

QString TempFolderOf(const QString& name)
{
    // Without a configured folder the system's temporary folder is used. The result ends in a
    // slash, so a file name can be appended directly.
    const QString temp = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    return QDir(temp).filePath(name) + QStringLiteral("/");
}

// Deletes the files that match the masks and keeps the folders themselves. A missing folder is no
// error, and a file that cannot be removed is passed over without a message.
void DeleteMatching(const QString& folder, const QStringList& masks, bool subFolders = false)
{
    QDir dir(folder);
    if (!dir.exists()) return;
    for (const QString& name : dir.entryList(masks, QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    if (!subFolders) return;
    // The masks are left out here because they describe file names; a sub-folder is entered
    // whatever its name. Links to folders are not followed, so nothing outside the tree is
    // deleted.
    for (const QString& name :
         dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        DeleteMatching(dir.filePath(name), masks, true);
}

// Downloads of a source that keeps sub-folders lie below the top of the
// download folder too.
bool KeepsSubFolders(TDmRule& rule)
{
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    return df && df->IncSub();
}

}  // namespace

// Does nothing when the option is off or the slot holds no event module. Callers can therefore
// pass "evt && evt->UseOn..." without checking the module first.
void TDmRule::RaiseEvent(const QString& slotName, bool inUse, bool success, int eventId, int eventCat,
                         const QString& fileName, const QString& readPath, const QString& readSubPath,
                         const QString& writePath, const QString& checksum, qint64 size,
                         const QDateTime& dateTime)
{
    if (!inUse) return;
    if (auto* evt = SlotAs<IRuleEvent>(slotName))
        evt->ExecuteEvents(*this, success, eventId, eventCat, fileName, readPath, readSubPath, writePath,
                           checksum, size, dateTime, QString());
}

// Returns the script's result, or 1 when the script is switched off or its slot is empty. Since 1
// is also the result for success, ran tells the two apart: the scan hooks raise their script
// events when ran is true, not on the 1 of a script that did not run.
int TDmRule::RunScript(const QString& slotName, bool inUse, const QString& stepName,
                       const TRuleFileInfo* file, bool& ran)
{
    ran = false;
    if (!inUse) return 1;
    auto* script = SlotAs<IRuleScript>(slotName);
    if (!script) return 1;
    ran = true;
    if (file)
        return script->Execute(stepName, UseDebug(), file->FileName, file->FileBasePath, file->FilePath,
                               file->FileChecksum, file->FileSize, file->FileMTime, MRFilesCounter.load(),
                               QString());
    // A step that concerns no file passes empty names, size 0 and the current time in place of the
    // file's details.
    return script->Execute(stepName, UseDebug(), QString(), QString(), QString(), QString(), 0,
                           QDateTime::currentDateTime(), MRFilesCounter.load(), QString());
}

// Both texts can come back from one call: the information is logged at level 3 and the error text
// at level 1. A rule without script options or variables is left alone.
void TDmRule::UpdateUserParams(int mode)
{
    TDmPSCOptions* psc = DmPSCOptions();
    TDmPSCVar* vars = psc ? psc->DmPSCVar() : nullptr;
    if (!vars) return;
    QString info, errInfo;
    vars->UpdateUserParams(mode, info, errInfo);
    if (!info.isEmpty()) UpdateLogging(0, 3, QStringLiteral("[PSCRIPT]"), info);
    if (!errInfo.isEmpty()) UpdateLogging(0, 1, QStringLiteral("[PSCRIPT]"), errInfo);
}

void TDmRule::SourceThreadExecute()
{
    if (!CheckPreCondition()) return;
    // A configured work folder that is briefly missing skips the cycle; it is
    // never replaced by the default.
    if (!CheckRuleTemporaryPath(*this)) return;
    FStartTimeThread = QDateTime::currentDateTime();
    const QString source = SourceString();
    const QString tag = SourceKindTag(source);
    // Asked again before the single steps: a stop lets the step in progress return and then skips
    // the guarded ones after it.
    auto stopped = [this] { return SourceThread.Terminated(); };

    // Done in the first run that passes the checks above, before this run's source procedure can
    // create downloads of its own.
    if (!FirstSourceThreadExecuted) {
        FirstSourceThreadExecuted = true;
        if (!IsFolderKind(tag)) {
            UpdateLogging(0, 2, kSrc, QStringLiteral("Delete Temporary Files"));
            // Partial downloads have to go before the orphan search below, which takes the files
            // it finds without looking at their extension and would hand them over for delivery.
            DeleteMatching(RuleDownloadFolder(*this), {QStringLiteral("*.tmpdwnld")},
                           KeepsSubFolders(*this));
            DeleteMatching(TempFolderOf(RuleEnv().BaseName + QStringLiteral(".crypto") + RuleExt),
                           {QStringLiteral("*")});
        }
    }

    bool goOn = true;
    // The parameters are refreshed ahead of the begin hooks and of the folder masks, so both work
    // after the update.
    if (!stopped()) UpdateUserParams(2);
    RunScanHooksBegin(goOn);

    // A begin script or command that refuses the cycle skips this whole block, deliveries
    // included. The end hooks after it still run.
    if (goOn) {
        auto* fileMem = SlotAs<IRuleFileMemory>(QStringLiteral("DmFileMem"));
        // Old records are purged before the source procedure runs, while the trim to the maximum
        // waits until the deliveries have ended.
        if (!stopped() && fileMem && fileMem->DelOldDbFiles()) {
            UpdateLogging(0, 2, kSrc, QStringLiteral("Check File Memory Old Records"));
            fileMem->PurgeOldRecords();
        }
        {
            // The waiting count starts from what an earlier cycle left to do.
            TLockedList list(RuleSrcFiles);
            FHandOverPending.store(CountPendingEntries(*list));
        }
        // Files an earlier run left in the temporary folder, once per rule object.
        if (!IsFolderKind(tag) && !FOrphanSearchDone) {
            // Set before the search starts, so a search cut short by a stop or an exception is not
            // repeated in a later cycle.
            FOrphanSearchDone = true;
            SearchOrphanFiles(RuleDownloadFolder(*this));
        }
        // Folder masks with macros that change from cycle to cycle are built anew.
        if (auto* df = SlotAs<TDmDirFilter>(QStringLiteral("DmDF"))) {
            auto varying = [](const QString& text) {
                // A plain substring test: a mask such as "in_%TCD_x" is rebuilt because it
                // contains "%TCD", whatever follows. A mask with none of these six texts keeps
                // what was built earlier.
                for (const char* m : {"%TCD", "%VSA", "%VSB", "%VSC", "%VSD", "%VSE"})
                    if (text.contains(QLatin1String(m))) return true;
                return false;
            };
            // 0 rebuilds the masks of the included folder names, 1 those of the excluded ones.
            if (varying(df->InclName())) UpdateDirMasks(0);
            if (varying(df->ExclName())) UpdateDirMasks(1);
        }
        // What a killed run of this rule left under the folder destinations'
        // temporary names goes at its first cycle in this process, before it
        // makes a name of its own, also when it has nothing more to deliver.
        for (const QString& left : RemoveRecordedTempLeftovers(RuleID))
            UpdateLogging(0, 1, QStringLiteral("[DST]"), QStringLiteral("Removed leftover temporary file ") + left);
        // Reset before the scan and read after the wait for the deliveries, where a value still
        // false empties the destination memory.
        CycleHandledFiles.store(false);
        // True just while the source procedure runs. If the procedure throws, the line that clears
        // it is skipped, which is why SourceThreadFinishAll clears it too.
        ReqSourceThread.store(true);
        RunSourceProcedure();
        ReqSourceThread.store(false);
        // With a sort order set, the destination thread gets a start here, once the scan has
        // completed the list. The request flag stays set if this start is refused, so
        // WaitForDestinationThread tries again.
        if (!stopped() && DmRuleOptions->RuleInfoSort() != 0) {
            ReqDestinationThread.store(true);
            StartDestinationThread();
        }
        // The steps below rely on the destination thread having ended: they trim the memory, judge
        // the cycle by CycleHandledFiles, remove empty folders and close the sessions the
        // deliveries used.
        WaitForDestinationThread();
        if (!stopped() && fileMem && fileMem->Active()) {
            UpdateLogging(0, 2, kSrc,
                          QStringLiteral("Check File Memory Maximum Records") + fileMem->MaxRecordsInfo());
            fileMem->TrimToMaxRecords();
        }
        // A cycle that handled no file empties the destination memory: rows
        // of files gone since would let a later file of the same name, size
        // and time pass over destinations it never reached.
        auto* destMem = SlotAs<IRuleDestMemory>(QStringLiteral("DmDestMem"));
        if (!stopped() && destMem && destMem->Active() && !CycleHandledFiles.load()) {
            UpdateLogging(0, 2, QStringLiteral("[DST]"), QStringLiteral("Clear Destination Memory Database"));
            destMem->DeleteMemory();
        }
        if (IsFolderKind(tag))
            if (auto* folders = SlotAs<IRuleEmptyFolders>(QStringLiteral("DmWINGet")))
                folders->RemoveEmptyFolders(*this);
        MakeRecordedFolders();
        TidyAfterDelivery();
    }
    // Outside the goOn block on purpose of the flow above: a refused cycle still gets its end
    // events, script and command, but a stopped one does not.
    if (!stopped()) RunScanHooksEnd();
    // Has to come last, since the guarded steps above and the methods they call read this flag and
    // would skip their work.
    SourceThread.Terminate();
}

// Runs the event, then the script, then the command, and clears goOn when the script or the
// command refuses the cycle. goOn is not set to true here, so the caller must do that first.
void TDmRule::RunScanHooksBegin(bool& goOn)
{
    auto stopped = [this] { return SourceThread.Terminated(); };
    const QString source = SourceString();
    TDmEventOptions* evt = DmEvtOptions();
    TDmPSCOptions* psc = DmPSCOptions();
    TDmCMDOptions* cmd = DmCMDOptions();
    if (!stopped())
        RaiseEvent(QStringLiteral("DmEvtOnScan"), evt && evt->UseOnScan(), true, 98, 9, QString(), source,
                   source, QString(), QString(), 0, QDateTime::currentDateTime());
    if (!stopped() && psc && psc->UseOnScan()) {
        bool ran = false;
        const int result =
            RunScript(QStringLiteral("DmPSCOnScan"), true, QStringLiteral("On Rule Begin"), nullptr, ran);
        // A missing script module leaves goOn as it was. For a script that ran, 1 goes on, 0 stops
        // the cycle and raises the error event, and another value, such as 2, stops it without an
        // event.
        if (ran) {
            if (result == 1) {
                RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true, 98, 11,
                           QString(), source, source, QString(), QString(), 0, QDateTime::currentDateTime());
            } else {
                goOn = false;
                if (result == 0)
                    RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 98, 12,
                               QString(), source, source, QString(), QString(), 0,
                               QDateTime::currentDateTime());
            }
        }
    }
    // The goOn test keeps the command from running after the script has refused the cycle.
    if (!stopped() && goOn && cmd && cmd->UseOnScan()) {
        if (auto* command = SlotAs<IRuleCommand>(QStringLiteral("DmCMDOnScan"))) {
            UpdateLogging(0, 3, kSrc, QStringLiteral("Execute Command On Rule Begin"));
            const quint32 code =
                command->Execute(DisplayName() + QStringLiteral(" On Rule Begin: "), UseDebug(), QString(),
                                 QString(), QString(), QString(), QString());
            UpdateLogging(
                0, 3, kSrc,
                QStringLiteral("Execute Command On Rule Begin, ExitCode : ") + QString::number(code));
            // The module decides which exit codes are acceptable. A refusal is logged and stops
            // the cycle, but raises no event here.
            if (!command->LetsGoOn(code)) {
                UpdateLogging(0, 1, kSrc,
                              QStringLiteral("Execute Command On Rule Begin, wrong ExitCode : ") +
                                  QString::number(code));
                goOn = false;
            }
        }
    }
}

// First lets the event modules do their after-scan work, then raises the after-scan event, then
// runs the end script and the end command. The order matters for the last two: the script can hold
// back the command.
void TDmRule::RunScanHooksEnd()
{
    const QString source = SourceString();
    TDmEventOptions* evt = DmEvtOptions();
    TDmPSCOptions* psc = DmPSCOptions();
    TDmCMDOptions* cmd = DmCMDOptions();
    if (evt) {
        struct TSummary {
            const char* Slot;
            bool InUse;
            bool Success;
            int Cat;
        };
        // Each row ties an event slot to its option and to the success flag and category handed to
        // the module. An event slot without a row gets no after-scan call, so a new one has to be
        // added here.
        const TSummary summaries[] = {
            {"DmEvtOnError", evt->UseOnError(), false, 10},
            {"DmEvtOnSuccess", evt->UseOnSuccess(), true, 10},
            {"DmEvtOnBKPError", evt->UseOnBKPError(), false, 4},
            {"DmEvtOnBKPSuccess", evt->UseOnBKPSuccess(), true, 3},
            {"DmEvtOnVFError", evt->UseOnVFError(), false, 6},
            {"DmEvtOnVFSuccess", evt->UseOnVFSuccess(), true, 5},
            {"DmEvtOnFileInUseError", evt->UseOnFileInUseError(), false, 7},
            {"DmEvtOnNoFileError", evt->UseOnNoFileError(), false, 8},
            {"DmEvtOnScan", evt->UseOnScan(), true, 9},
            {"DmEvtOnAfterScan", evt->UseOnAfterScan(), true, 10},
            {"DmEvtOnPscSuccess", evt->UseOnPscSuccess(), true, 10},
            {"DmEvtOnPscError", evt->UseOnPscError(), false, 10},
        };
        for (const TSummary& s : summaries)
            if (s.InUse)
                if (auto* module = SlotAs<IRuleEvent>(QString::fromLatin1(s.Slot)))
                    module->ExecuteEventAfterScan(s.Success, s.Cat);
        // When in use, this module has already had its after-scan call from the table above; this
        // is the separate event for the end of the scan.
        RaiseEvent(QStringLiteral("DmEvtOnAfterScan"), evt->UseOnAfterScan(), true, 98, 10, QString(), source,
                   source, QString(), QString(), 0, QDateTime::currentDateTime());
    }
    // Stays true when there is no end script or its slot is empty, so the command then runs. A
    // script that ran with a result other than 1 suppresses it.
    bool endFlag = true;
    if (psc && psc->UseAfterScan()) {
        bool ran = false;
        const int result =
            RunScript(QStringLiteral("DmPSCAfterScan"), true, QStringLiteral("On Rule End"), nullptr, ran);
        if (ran) {
            endFlag = result == 1;
            if (result == 1)
                RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true, 98, 11,
                           QString(), source, source, QString(), QString(), 0, QDateTime::currentDateTime());
            else if (result == 0)
                RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 98, 12,
                           QString(), source, source, QString(), QString(), 0, QDateTime::currentDateTime());
        }
    }
    if (endFlag && cmd && cmd->UseAfterScan()) {
        if (auto* command = SlotAs<IRuleCommand>(QStringLiteral("DmCMDAfterScan"))) {
            UpdateLogging(0, 3, kSrc, QStringLiteral("Execute Command On Rule End"));
            const quint32 code =
                command->Execute(DisplayName() + QStringLiteral(" On Rule End: "), UseDebug(), QString(),
                                 QString(), QString(), QString(), QString());
            // The exit code is logged but not judged by LetsGoOn as at the beginning, because no
            // later step of the cycle depends on it.
            UpdateLogging(0, 3, kSrc,
                          QStringLiteral("Execute Command On Rule End, ExitCode : ") + QString::number(code));
        }
    }
}

// Finds the procedure for the source's tag and runs it in the calling thread, so its return means
// the scan is over. An unknown kind or a missing procedure is logged and the cycle goes on without
// a scan.
void TDmRule::RunSourceProcedure()
{
    if (SourceThread.Terminated()) return;
    const QString tag = SourceKindTag(SourceString());
    const QString line = CyclusLine(tag);
    if (line.isEmpty()) {
        UpdateLogging(0, 1, kSrc, QStringLiteral("Unknown source kind: ") + SourceString());
        return;
    }
    UpdateLogging(0, 2, kSrc, line);
    // A rule's own table replaces the global one as a whole: a kind missing from it is not looked
    // up in the global table.
    TSourceProcedures& table = FSourceProcedures ? *FSourceProcedures : TSourceProcedures::Global();
    // A source that uses another kind's module (a removable drive, the
    // folder's) may be scanned by that kind's procedure.
    TSourceProcedure procedure = table.Find(tag);
    // The slots are tried in their listed order and the first one that leads to a procedure wins;
    // the "!procedure" tests make the remaining rounds do nothing.
    if (const TKindInfo* kind = TKindRegistry::Global().Find(tag); kind && !procedure)
        for (const QString& slot : kind->FurtherSourceSlots)
            if (const TKindInfo* other = TKindRegistry::Global().FindSourceSlot(slot); other && !procedure)
                procedure = table.Find(other->Tag);
    if (!procedure) {
        UpdateLogging(0, 1, kSrc,
                      QStringLiteral("Source procedure for ") + tag + QStringLiteral(" not available"));
        return;
    }
    procedure(*this);
}

void TDmRule::WaitForDestinationThread()
{
    // Also picks up a registration that came in while the destination
    // thread was ending its last pass (its start was then refused).
    // Nothing more is registered now: a destination thread sleeping between
    // passes, waiting for one, makes its last pass at once.
    DestinationThread.Wake();
    for (;;) {
        if (DestinationThread.Running()) {
            // Passes a stop of the source on to the destination thread. The wait below is limited
            // to 200 ms so that a stop arriving meanwhile is noticed soon.
            if (SourceThread.Terminated() && !DestinationThread.Terminated()) DestinationThread.Terminate();
            DestinationThread.WaitFor(std::chrono::milliseconds(200));
            continue;
        }
        // A successful start goes back to waiting for the new run. A refused start falls through
        // to the break, since repeating it here would spin without a pause.
        if (!SourceThread.Terminated() && ReqDestinationThread.load() && StartDestinationThread()) continue;
        break;
    }
}

// Registers the files found in the folder as entries to be delivered, marked SourceOrphan. It sees
// them one at a time and requests the destination thread after each, so deliveries can begin while
// the search is still running.
void TDmRule::SearchOrphanFiles(const QString& folder)
{
    const bool subFolders = KeepsSubFolders(*this);
    if (!QDir(folder).exists()) return;
    UpdateLogging(0, 1, kSrc, QStringLiteral("Search orphan files in ") + folder);
    try {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        subFolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext() && !SourceThread.Terminated()) {
            const QFileInfo fi(it.next());
            const QString dir = fi.absolutePath() + QStringLiteral("/");
            UpdateLogging(0, 1, kSrc, QStringLiteral("Orphan file found ") + dir + fi.fileName());
            {
                // The index from GetRuleFileInfoId and the entry behind it are used under one
                // lock, so that no other thread can shift the list or read a half-filled entry.
                TLockedList list(RuleSrcFiles);
                auto* info =
                    static_cast<TRuleFileInfo*>(list->Objects(GetRuleFileInfoId(dir + fi.fileName(), *list)));
                info->FilePrefix.clear();
                info->FileName = fi.fileName();
                info->FileSize = fi.size();
                info->FileATime = fi.lastRead().toUTC();
                // Some file systems record no creation time; the time of the last change then
                // stands in for it.
                info->FileCTime =
                    fi.birthTime().isValid() ? fi.birthTime().toUTC() : fi.lastModified().toUTC();
                info->FileMTime = fi.lastModified();
                info->FileMTimeUTC = fi.lastModified().toUTC();
                info->FileChecksum.clear();
                info->FilePath = dir;
                // With folder "/t/r/" and a file "/t/r/a/b.txt", FilePath becomes "/t/r/a/" and
                // FileBasePath stays "/t/r/", so the part below the base can still be told.
                info->FileBasePath = folder;
                info->FileFunction = 0;
                info->FileSourceType = TRuleFileInfo::SourceOrphan;
                info->FileStatus = TRuleFileInfo::StatusTodo;
                info->FileSourceName = fi.fileName();
            }
            // Called after the lock's scope has closed, so the destination thread does not find
            // the list held by this search.
            RuleInfoStartDSTThread();
        }
    } catch (const std::exception& e) {
        // An exception ends the search but not the cycle, and the entries registered so far stay
        // in the list.
        UpdateLogging(0, 1, kSrc,
                      QStringLiteral("SearchFiles exception ") + QString::fromLocal8Bit(e.what()));
    }
}

// Creates the folders recorded in the folder filter through the destination stage. It runs after
// the deliveries and logs a failure for one folder without giving up the others.
void TDmRule::MakeRecordedFolders()
{
    auto* df = SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    if (!df) return;
    TStringList& paths = *df->CreatePaths();
    IDestinationStage* stage = DestinationStage();
    for (int i = 0; i < paths.Count() && stage && !SourceThread.Terminated(); ++i) {
        const auto* info = dynamic_cast<const TCreatePathInfo*>(paths.Objects(i));
        if (!info) continue;
        try {
            stage->MakeSubFolder(*this, info->ReadPath, info->ReadSubPath);
        } catch (const std::exception& e) {
            UpdateLogging(0, 1, kSrc,
                          QStringLiteral("CreateSubDir Exception: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    // This is the filter's own list, held by reference. It is emptied also after a stop or without
    // a stage, so the next cycle does not meet old entries.
    paths.Clear();
}

void TDmRule::TidyAfterDelivery()
{
    if (SourceThread.Terminated()) return;
    TStringList* dests = DmRuleOptions->Destinations();
    for (int i = 0; i < dests->Count() && !SourceThread.Terminated(); ++i) {
        auto* session = dynamic_cast<IRuleSession*>(dests->Objects(i));
        // Told to sessions that stay connected as well; the disconnect below is for active
        // sessions that do not.
        if (session) session->CycleEnded();
        if (!session || session->StayConnected() || !session->SessionActive()) continue;
        // The FTP and SFTP closes trace under their delivery's own tag.
        const QString entry = dests->Get(i);
        const QString tag = IsSFTP(entry)  ? QStringLiteral("[SFTPPUT]")
                            : IsFTP(entry) ? QStringLiteral("[FTPPUT]")
                                           : QStringLiteral("[DST]");
        const QString text = session->DisconnectSession(DisplayName() + u' ' + tag + QStringLiteral(" : "), UseDebug());
        if (!text.isEmpty()) UpdateLogging(0, 1, kSrc, text);
    }
}

// Writes one log line and changes nothing else; stopping the destination thread and totalling the
// counts is left to SourceThreadFinishAll.
void TDmRule::SourceThreadException(const QString& message, const QString& className)
{
    UpdateLogging(0, 1, kSrc,
                  QStringLiteral("Source Thread Exception Message: ") + message.trimmed() +
                      QStringLiteral(", Class Name: ") + className.trimmed() + QStringLiteral(";") +
                      RuleEnv().VersionText);
}

// Adds an entry to the cycle's totals and lowers the number of waiting entries. A status other
// than done or redo is counted as None.
void TDmRule::CountFinishedEntry(const TRuleFileInfo& info)
{
    {
        // SourceThreadFinishAll takes and resets these totals under the same lock.
        std::lock_guard lock(FCountsLock);
        TRuleCycleCounts& c = FFinishedCounts;
        if (info.FileStatus == TRuleFileInfo::StatusDone) {
            ++c.Done;
            c.DoneSize += info.FileSize;
        } else if (info.FileStatus == TRuleFileInfo::StatusRedo) {
            ++c.Redo;
            c.RedoSize += info.FileSize;
        } else {
            ++c.None;
            c.NoneSize += info.FileSize;
        }
    }
    // The record is leaving the hand-over list: a waiting source may go on.
    const int left = FHandOverPending.fetch_sub(1) - 1;
    // fetch_sub returns the old value, hence the "- 1" above. With a limit of 100, nothing is
    // signalled at 51 left and the source is woken at 50, the same half that WaitForHandOverRoom
    // waits for.
    if (FHandOverWaiting.load() && left <= FHandOverLimit.load() / 2) {
        // Taking the lock before notifying keeps the signal from falling between the waiter's test
        // of the count and its sleep, where it would be lost until the timeout.
        std::lock_guard lock(FHandOverLock);
        FHandOverCond.notify_all();
    }
}

// The caller must hold the lock of the list, as the parameter's name says. Entries that are in
// work or finished are not counted.
int TDmRule::CountPendingEntries(TStringList& lockedList) const
{
    int pending = 0;
    for (int i = 0; i < lockedList.Count(); ++i) {
        auto* info = dynamic_cast<TRuleFileInfo*>(lockedList.Objects(i));
        if (info && info->FileStatus == TRuleFileInfo::StatusTodo) ++pending;
    }
    return pending;
}

// Holds the source back when too many files wait for delivery, so the list does not keep growing
// while the destinations are slower than the scan.
void TDmRule::WaitForHandOverRoom()
{
    // Only the source thread is held, and only while a destination thread
    // runs that will take the waiting files: when it ends, is stopped or was
    // refused a start, the source goes on (and asks for a new start with
    // its next file).
    const int limit = FHandOverLimit.load();
    // A limit of zero or less switches the waiting off.
    if (limit <= 0 || !SourceThread.IsCurrentThread()) return;
    auto draining = [this] {
        return DestinationThread.Running() && !DestinationThread.Terminated() && !SourceThread.Terminated();
    };
    // Replaces the running estimate with a count taken under the list's lock, so the list must not
    // already be in use by this call.
    auto recount = [this] {
        TLockedList list(RuleSrcFiles);
        FHandOverPending.store(CountPendingEntries(*list));
    };
    if (!draining()) return;
    // The running estimate also counts updated entries and failed
    // registrations; the real figure decides whether to wait.
    recount();
    if (FHandOverPending.load() <= limit) return;
    // Down to half the limit before going on: one wait per many files, not
    // a hand-off per file.
    const int resume = limit / 2;
    // Lets a stop wake the wait below at once instead of after its timeout. The hook refers to
    // this object and has to be removed again before returning.
    const int hook = SourceThread.AddCancelHook([this] {
        std::lock_guard lock(FHandOverLock);
        FHandOverCond.notify_all();
    });
    // CountFinishedEntry signals only while this is set, which spares it the lock and the
    // notification when nobody waits.
    FHandOverWaiting.store(true);
    for (int round = 1;; ++round) {
        if (!draining() || FHandOverPending.load() <= resume) break;
        // The destination thread may be between passes: no need to sleep there.
        DestinationThread.Wake();
        std::unique_lock lock(FHandOverLock);
        // The timeout notices a destination thread that ended meanwhile.
        FHandOverCond.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return FHandOverPending.load() <= resume || SourceThread.Terminated();
        });
        // Released before recount takes the list's lock, so this thread does not hold both locks
        // at once and CountFinishedEntry can get in to signal.
        lock.unlock();
        // Corrects an estimate that has drifted, which could otherwise hold the source too long.
        // With full timeouts that is every 20 x 50 ms, about once a second.
        if (round % 20 == 0) recount();
    }
    FHandOverWaiting.store(false);
    SourceThread.RemoveCancelHook(hook);
}

// Ends the destination thread, then builds the cycle's totals from three places: entries counted
// as they finished, entries still in the done list, and entries left to do in the source list.
void TDmRule::SourceThreadFinishAll()
{
    // Whatever ended the run, the destination thread is done before the
    // summary touches the lists.
    ReqSourceThread.store(false);
    while (DestinationThread.Running()) {
        DestinationThread.Terminate();
        DestinationThread.WaitFor(std::chrono::milliseconds(200));
    }
    FEndTimeThread = QDateTime::currentDateTime();
    SourceInfo.SetValue(QString());

    TRuleCycleCounts counts;
    {
        // Copied and reset under one lock, so an entry counted at the same moment is neither lost
        // nor counted twice, and the next cycle starts from zero.
        std::lock_guard lock(FCountsLock);
        counts = FFinishedCounts;
        FFinishedCounts = TRuleCycleCounts();
    }
    // Goes backwards because Delete(i) moves the later entries down by one; going forwards would
    // skip the entry after each deleted one.
    for (int i = RuleSrcFilesDone.Count() - 1; i >= 0; --i) {
        auto* info = dynamic_cast<TRuleFileInfo*>(RuleSrcFilesDone.Objects(i));
        if (!info) continue;
        if (info->FileStatus == TRuleFileInfo::StatusDone) {
            ++counts.Done;
            counts.DoneSize += info->FileSize;
        } else if (info->FileStatus == TRuleFileInfo::StatusRedo) {
            ++counts.Redo;
            counts.RedoSize += info->FileSize;
        } else {
            ++counts.None;
            counts.NoneSize += info->FileSize;
        }
        // Removed once counted, so the next cycle's summary does not include it again.
        RuleSrcFilesDone.Delete(i);
    }
    {
        // These entries are counted but stay in the list: the next cycle starts its waiting count
        // from them.
        TLockedList list(RuleSrcFiles);
        for (int i = 0; i < list->Count(); ++i) {
            auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(i));
            if (info && info->FileStatus == TRuleFileInfo::StatusTodo) {
                ++counts.Todo;
                counts.TodoSize += info->FileSize;
            }
        }
    }
    {
        // Stored before the early return below, so after a cycle without files the last counts are
        // zero and not those of an older cycle.
        std::lock_guard lock(FCountsLock);
        FLastCounts = counts;
    }
    // A cycle with nothing to count writes no summary, which keeps idle cycles from filling the
    // log.
    if (!counts.Any()) return;
    const QString frame(60, QLatin1Char('*'));
    auto line = [this](const QString& text) { UpdateLogging(0, 1, kSrc, text); };
    line(frame);
    line(QStringLiteral("Rule Start Time: ") + DefaultDateTime(FStartTimeThread));
    line(QStringLiteral("Rule End Time: ") + DefaultDateTime(FEndTimeThread));
    // Leaves out a line whose count is zero. Three files of 1200 bytes together give "Total Files
    // Successful, Count: 3 & Size: 1200".
    auto countLine = [&](const char* what, int n, qint64 size) {
        if (n > 0)
            line(QStringLiteral("Total Files ") + QString::fromLatin1(what) + QStringLiteral(", Count: ") +
                 QString::number(n) + QStringLiteral(" & Size: ") + QString::number(size));
    };
    // Shows the None total, which covers finished entries whose status was neither done nor redo.
    countLine("Not Exists", counts.None, counts.NoneSize);
    countLine("Successful", counts.Done, counts.DoneSize);
    countLine("Redo", counts.Redo, counts.RedoSize);
    countLine("Todo", counts.Todo, counts.TodoSize);
    line(frame);
}
