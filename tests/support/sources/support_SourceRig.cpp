/*
 * Runs the source side of a folder rule against a destination stage that merely copies files and
 * records what it was asked to do. TSourceRig wires the rule, its filters, its folder module and
 * the locked-files list together; a test writes files with Put, starts the source thread with
 * RunCycle and then inspects Destination and Log. The log and the stage guard their records with a
 * mutex, because rule threads may add to them while the test reads. The accessors for those
 * records return copies.
 */
#include "support_SourceRig.h"

#include "FileSearchNames.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "LockedFilesRule.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

// FLines and FLevels grow together under one lock, so the same index means the same log call.
// HasContainingAt depends on this, and Clear empties both.
void TSourceLog::RuleLog(int, int level, const QString&, const QString& text)
{
    std::lock_guard lock(FLock);
    FLines << text;
    FLevels << level;
}

bool TSourceLog::HasContainingAt(const QString& part, int level) const
{
    std::lock_guard lock(FLock);
    for (int i = 0; i < FLines.size(); ++i)
        if (FLevels.value(i) == level && FLines[i].contains(part)) return true;
    return false;
}

QStringList TSourceLog::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

bool TSourceLog::HasContaining(const QString& part) const
{
    std::lock_guard lock(FLock);
    for (const QString& l : FLines)
        if (l.contains(part)) return true;
    return false;
}

void TSourceLog::Clear()
{
    std::lock_guard lock(FLock);
    FLines.clear();
    FLevels.clear();
}

namespace {

bool CopyBytes(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        // A short write counts as a failure, just like a read error. The partly written target is
        // left in place.
        if (n < 0 || ::write(out, buf, size_t(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

}  // namespace

bool TCopyDestination::DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request)
{
    // Called before FLock is taken, so the hook can use Requests or Delivered without deadlocking
    // on the non-recursive mutex.
    if (OnDeliver) OnDeliver(rule, request);
    // ReadSubPath must begin with ReadPath. With "/t/src/" and "/t/src/a/" the first 7 characters
    // are dropped, so "b.txt" becomes "a/b.txt".
    const QString relative = request.ReadSubPath.mid(request.ReadPath.size()) + request.FileName;
    {
        std::lock_guard lock(FLock);
        // Recorded before any outcome is known, so Requests also lists failed deliveries, while
        // Delivered lists successful ones.
        FRequests.push_back(request);
    }
    // Matches the bare file name, so the same name fails in every folder.
    if (FailNames.count(request.FileName)) return false;
    const QString target = Folder + QLatin1Char('/') + relative;
    QDir().mkpath(target.left(target.lastIndexOf(QLatin1Char('/'))));
    const QByteArray source = NameToBytes(request.ReadSubPath + request.FileName);
    if (!CopyBytes(source, NameToBytes(target))) return false;
    // FileFunction 0 is a move: the source goes only after the copy has been closed successfully.
    // If the removal fails, the copy stays in Dst but the delivery counts as failed.
    if (request.FileFunction == 0 && ::unlink(source.constData()) != 0) return false;
    std::lock_guard lock(FLock);
    FDelivered << relative;
    return true;
}

bool TCopyDestination::DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request,
                                      TPendingSourceRemoval* pending)
{
    if (!DeferMoves || !pending || request.FileFunction != 0) return DeliverToDestinations(rule, request);
    TDeliveryRequest copy = request;
    // Delivering as 1 copies the file and keeps its source. The recorded request therefore shows
    // 1, while pending receives the original with 0 for CommitSourceRemovals. A failed copy leaves
    // pending untouched.
    copy.FileFunction = 1;
    if (!DeliverToDestinations(rule, copy)) return false;
    pending->Valid = true;
    pending->Request = request;
    return true;
}

std::vector<bool> TCopyDestination::CommitSourceRemovals(TDmRule&, std::vector<TPendingSourceRemoval>& batch)
{
    std::vector<bool> results;
    for (const TPendingSourceRemoval& p : batch) {
        const QByteArray source = NameToBytes(p.Request.ReadSubPath + p.Request.FileName);
        // One result per batch entry, in the same order. A refused name short-circuits the unlink,
        // so its source stays on disk.
        results.push_back(!RefuseRemoval.count(p.Request.FileName) && ::unlink(source.constData()) == 0);
    }
    std::lock_guard lock(FLock);
    CommitSizes.push_back(batch.size());
    return results;
}

QStringList TCopyDestination::Delivered() const
{
    std::lock_guard lock(FLock);
    QStringList out = FDelivered;
    // Sorts the copy, so comparisons do not depend on the order in which files arrived.
    std::sort(out.begin(), out.end());
    return out;
}

void TCopyDestination::MakeSubFolder(TDmRule&, const QString& readPath, const QString& readSubPath)
{
    std::lock_guard lock(FLock);
    // With read path "/t/src/", "/t/src/a/" is stored as "a/"; a path outside it is stored whole.
    FSubFolders << (readSubPath.startsWith(readPath) ? readSubPath.mid(readPath.size()) : readSubPath);
}

QStringList TCopyDestination::SubFolders() const
{
    std::lock_guard lock(FLock);
    return FSubFolders;
}

std::vector<TDeliveryRequest> TCopyDestination::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

void TCopyDestination::Clear()
{
    // Clears the recorded deliveries, requests and folders. CommitSizes and the settings such as
    // FailNames and DeferMoves keep their values.
    std::lock_guard lock(FLock);
    FDelivered.clear();
    FRequests.clear();
    FSubFolders.clear();
}

void RegisterFolderRuleModules()
{
    RegisterFolderSources();
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.RegisterIfMissing(QStringLiteral("TFileFilter"),
                               [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.RegisterIfMissing(QStringLiteral("TDmDirFilter"),
                               [](TDmRule&) -> QObject* { return new TDmDirFilter; });
}

TSourceRig::TSourceRig(int id)
{
    // Must come before the Find calls below, which take the folder source procedures from the
    // global registry.
    RegisterFolderRuleModules();

    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    Src = Temp.File(QStringLiteral("src"));
    Dst = Temp.File(QStringLiteral("dst"));
    QDir().mkpath(Src);
    QDir().mkpath(Dst);
    Locked = std::make_unique<TDmLockedFiles>();
    Destination = std::make_unique<TCopyDestination>(Dst);
    Rule = std::make_unique<TDmRule>(id);
    Rule->SetExtraLogger(&Log);
    TSourceProcedures& global = TSourceProcedures::Global();
    Procedures.Register(QStringLiteral("[WIN]"), global.Find(QStringLiteral("[WIN]")));
    Procedures.Register(QStringLiteral("[AUTO]"), global.Find(QStringLiteral("[AUTO]")));
    Rule->SetSourceProcedures(&Procedures);
    Rule->SetDestinationStage(Destination.get());
    TRuleOptions& options = *Rule->DmRuleOptions;
    options.SetSource(QStringLiteral("[WIN]") + Src + QLatin1Char('/'));
    options.SetDisplayName(QStringLiteral("Rule%1").arg(id));
    // Function 1 copies and keeps the source; a test of moves sets 0 instead.
    options.SetDestRuleFunction(1);
    options.SetActive(true);
    Rule->CreateFileFilter(true);
    Rule->CreateDirFilter(true);
    Rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
    WIN().SetPath(Src + QLatin1Char('/'));
    WIN().SetLockedFiles(Locked.get());
    // Needs the filter created above. The lambda reads ExclLocked when it is called, so a test can
    // still change the option after construction.
    TFileFilter* ff = &FF();
    LockedLink = std::make_unique<TRuleLockedFilesLink>(*Locked, [ff] { return ff->ExclLocked(); });
    Rule->SetLockedFiles(LockedLink.get());
    // Set last, once the filters, module, stage and locked-files link are all in place.
    Rule->RuleInitialised = true;
}

TSourceRig::~TSourceRig()
{
    // Threads stop before anything is destroyed, since they may still use Log, Destination or
    // Locked. The rule goes next because it was given pointers to those members.
    Rule->StopThreads();
    Rule.reset();
}

// False means either that the thread did not start or that it was still running at the timeout. A
// timeout does not stop it; the destructor does.
bool TSourceRig::RunCycle(std::chrono::milliseconds timeout)
{
    if (!Rule->StartSourceThread()) return false;
    return Rule->SourceThread.WaitFor(timeout);
}

TFileFilter& TSourceRig::FF() const
{
    return *qobject_cast<TFileFilter*>(Rule->Slot(QStringLiteral("DmFF")));
}

TDmDirFilter& TSourceRig::DF() const
{
    return *qobject_cast<TDmDirFilter*>(Rule->Slot(QStringLiteral("DmDF")));
}

TDmWINGet& TSourceRig::WIN() const
{
    return *qobject_cast<TDmWINGet*>(Rule->Slot(QStringLiteral("DmWINGet")));
}

// Creates missing folders, so "a/b.txt" also makes "a" below Src. An existing file is overwritten,
// and the full path is returned.
QString TSourceRig::Put(const QString& relative, const QByteArray& data) const
{
    const QString path = Src + QLatin1Char('/') + relative;
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}
