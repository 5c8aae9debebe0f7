/*
 * Runs a real TDmRule against a source, a destination and hook modules that record what happens to
 * them. RunCycle starts the source thread, which reaches TTestSource through the procedures table;
 * it writes its files, registers them with the rule and starts the destination thread, which calls
 * TTestDestination. Tests read the results from their own thread, so the recorded lists are kept
 * under a mutex and the counters are atomic. The rule has to be stopped before these helpers go
 * away.
 */
#include "support_RuleTest.h"

#include "EventOptions.h"
#include "RuleList.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Runs on whichever thread logs. Only the text is kept.
void TTestLog::RuleLog(int, int, const QString&, const QString& text)
{
    std::lock_guard lock(FLock);
    FLines << text;
}

QStringList TTestLog::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

int TTestLog::Count(const QString& text) const
{
    std::lock_guard lock(FLock);
    return int(FLines.count(text));
}

// Counts lines, so one that holds the part twice still counts once.
int TTestLog::CountContaining(const QString& part) const
{
    std::lock_guard lock(FLock);
    int n = 0;
    for (const QString& l : FLines)
        if (l.contains(part)) ++n;
    return n;
}

void TTestLog::Clear()
{
    std::lock_guard lock(FLock);
    FLines.clear();
}

void TTestSource::Install(TSourceProcedures& table, const QString& tag)
{
    // The table keeps a pointer to this source, which must stay alive and in place as long as a
    // rule can run.
    table.Register(tag, [this](TDmRule& rule) { (*this)(rule); });
}

void TTestSource::operator()(TDmRule& rule)
{
    ++Runs;
    QDir().mkpath(Folder);
    const QString folder = Folder.endsWith('/') ? Folder : Folder + '/';
    for (int i = 0; i < int(Files.size()); ++i) {
        // A stop takes effect between two files and also skips AfterListing.
        if (rule.SourceThread.Terminated()) return;
        const TTestFile& f = Files[i];
        const QString path = folder + f.Name;
        if (!f.Missing) {
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(f.Data);
        }
        {
            // The inner block gives up the list before the destination thread is started and
            // AfterRegister is called. That callback may block, and would otherwise keep everyone
            // else from the list.
            TLockedList list(rule.RuleSrcFiles);
            auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(path, *list)));
            info->FileName = f.Name;
            info->FileSize = f.Data.size();
            // A file without a time of its own counts as modified now.
            info->FileMTimeUTC = f.MTimeUTC.isValid() ? f.MTimeUTC : QDateTime::currentDateTimeUtc();
            info->FileMTime = info->FileMTimeUTC.toLocalTime();
            info->FileATime = info->FileMTime;
            info->FileCTime = info->FileMTime;
            info->FilePath = folder;
            info->FileBasePath = folder;
            info->FileFunction = 1;
            info->FileSourceType = 0;
            info->FileStatus = TRuleFileInfo::StatusTodo;
            info->FileSourceName = path;
        }
        // Started after each file, so deliveries can overlap with the rest of the listing.
        rule.RuleInfoStartDSTThread();
        if (AfterRegister) AfterRegister(rule, i);
    }
    if (AfterListing) AfterListing(rule);
}

bool TTestDestination::DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request)
{
    ++FCalls;
    // Called without the lock, so the callback may use Requests() or Release() without a deadlock.
    if (OnDeliver) OnDeliver(rule, request);
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(request);
    }
    if (!BlockName.isEmpty() && request.FileName == BlockName) {
        // Blocking work registers how a stop unblocks it.
        const int hook = rule.DestinationThread.AddCancelHook([this] { Release(); });
        std::unique_lock lock(FLock);
        // Tells the test that the delivery has got this far. A Release() that comes before the
        // wait is not lost, because the wait checks the flag first. The flag is never reset, so a
        // later delivery of the same name passes straight through.
        Blocked = true;
        FCond.wait(lock, [this, &rule] { return FReleased || rule.DestinationThread.Terminated(); });
        // Given up before the hook is removed, since a hook that is just running needs this lock
        // in Release().
        lock.unlock();
        rule.DestinationThread.RemoveCancelHook(hook);
        if (rule.DestinationThread.Terminated()) return false;
    }
    // A refused file still appears in Requests(), but not in Delivered().
    if (FailNames.count(request.FileName)) return false;
    QDir().mkpath(Folder);
    const QString source = request.ReadSubPath + request.FileName;
    const QString target = QDir(Folder).filePath(request.OutputName);
    // QFile::copy does not overwrite, so a repeated delivery would fail without this.
    QFile::remove(target);
    if (!QFile::copy(source, target)) return false;
    std::lock_guard lock(FLock);
    FDelivered << request.FileName;
    return true;
}

void TTestDestination::Release()
{
    {
        // Set under the lock, or the waiting thread could check the flag, miss the notification
        // and sleep on.
        std::lock_guard lock(FLock);
        FReleased = true;
    }
    FCond.notify_all();
}

QStringList TTestDestination::Delivered() const
{
    std::lock_guard lock(FLock);
    return FDelivered;
}

std::vector<TDeliveryRequest> TTestDestination::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

void TTestEvent::ExecuteEvents(TDmRule&, bool success, int eventId, int eventCat, const QString& fileName,
                               const QString&, const QString&, const QString&, const QString&, qint64,
                               const QDateTime&, const QString&)
{
    std::lock_guard lock(FLock);
    FCalls.push_back({success, eventId, eventCat, fileName});
}

void TTestEvent::ExecuteEventAfterScan(bool, int)
{
    ++FAfterScan;
}

std::vector<TTestEvent::TCall> TTestEvent::Calls() const
{
    std::lock_guard lock(FLock);
    return FCalls;
}

quint32 TTestCommand::Execute(const QString&, bool, const QString& fileName, const QString&, const QString&,
                              const QString&, const QString&)
{
    ++Runs;
    // The exit code depends on the file name, so one command can succeed for some files and fail
    // for others.
    return Code(fileName);
}

int TTestScript::Execute(const QString&, bool, const QString&, const QString&, const QString&, const QString&,
                         qint64, const QDateTime&, quint32, const QString&)
{
    ++Runs;
    return Result.load();
}

bool TTestPrecondition::CheckIncludeIP(QString& error)
{
    ++IPChecks;
    // Passed on whatever the result is.
    error = FIPError;
    return FIPResult;
}

bool TTestPrecondition::CheckFreeDiskSpace(qint64& percent, QString&)
{
    percent = FFreePercent;
    return FFreeResult;
}

void RegisterTestModules()
{
    auto& reg = TRuleModuleRegistry::Global();
    reg.Register("TDmEvent", [](TDmRule& r) { return new TTestEvent; });
    reg.Register("TDmCommand", [](TDmRule&) { return new TTestCommand; });
    reg.Register("TDmPSC", [](TDmRule&) { return new TTestScript; });
    reg.Register("TDmPrecondition", [](TDmRule&) { return new TTestPrecondition; });
    reg.Register("TDmDestMem", [](TDmRule&) { return new TTestDestMem; });
}

TTestRule::TTestRule(int id, int sortOrder)
{
    RegisterTestModules();
    // Shared by the whole process: with two test rules alive, the one made last decides the
    // folder.
    RuleEnv().TempFolder = Temp.File("tmp");
    Source = std::make_unique<TTestSource>(Temp.File("src"));
    Destination = std::make_unique<TTestDestination>(Temp.File("dst"));
    Rule = std::make_unique<TDmRule>(id);
    // The rule gets plain pointers to the log, the procedures and the destination, all of which
    // stay owned by this object.
    Rule->SetExtraLogger(&Log);
    Source->Install(Procedures);
    Rule->SetSourceProcedures(&Procedures);
    Rule->SetDestinationStage(Destination.get());
    Rule->DmRuleOptions->SetSource("[WIN]" + Temp.File("src") + "/");
    Rule->DmRuleOptions->SetDisplayName(QStringLiteral("Rule%1").arg(id));
    Rule->DmRuleOptions->SetActive(true);
    Rule->DmRuleOptions->SetRuleInfoSort(sortOrder);
    Rule->RuleInitialised = true;
}

TTestRule::~TTestRule()
{
    // The threads use the log, source and destination, so they must have ended before the members
    // are destroyed.
    Rule->StopThreads();
    Rule.reset();
}

// False means either that the thread did not start or that it was still running at the timeout.
bool TTestRule::RunCycle(std::chrono::milliseconds timeout)
{
    if (!Rule->StartSourceThread()) return false;
    return Rule->SourceThread.WaitFor(timeout);
}
