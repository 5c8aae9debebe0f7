#pragma once

#include "LockedFiles.h"
#include "RuleInterfaces.h"
#include "RuleObject.h"
#include "TestSupport.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

class TDmDirFilter;
class TDmWINGet;
class TFileFilter;

// Collects a rule's log lines.
class TSourceLog : public IRuleLogger {
public:
    void RuleLog(int options, int level, const QString& tag, const QString& text) override;
    QStringList Lines() const;
    bool HasContaining(const QString& part) const;
    // A line holding part was logged at exactly level.
    bool HasContainingAt(const QString& part, int level) const;
    void Clear();

private:
    mutable std::mutex FLock;
    QStringList FLines;
    QList<int> FLevels;
};

// The destination stage of the tests: copies each file below its folder,
// keeping the path below the base folder; a move removes the source after
// the copy. Named files fail. Names are handled as bytes, so names that are
// not valid UTF-8 arrive intact.
class TCopyDestination : public IDestinationStage {
public:
    explicit TCopyDestination(const QString& folder) : Folder(folder) {}
    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) override;
    // With DeferMoves a move's source is removed by the batch commit.
    bool DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request,
                        TPendingSourceRemoval* pending) override;
    std::vector<bool> CommitSourceRemovals(TDmRule& rule, std::vector<TPendingSourceRemoval>& batch) override;
    // Records each folder asked for (below its read path, in order).
    void MakeSubFolder(TDmRule& rule, const QString& readPath, const QString& readSubPath) override;
    QStringList SubFolders() const;
    // Paths below the base folder, sorted.
    QStringList Delivered() const;
    std::vector<TDeliveryRequest> Requests() const;
    void Clear();

    QString Folder;
    std::set<QString> FailNames;
    bool DeferMoves = false;
    std::set<QString> RefuseRemoval;  // names whose source removal fails in the commit
    std::vector<size_t> CommitSizes;
    // Called first for every delivery, on the destination thread.
    std::function<void(TDmRule&, const TDeliveryRequest&)> OnDeliver;

private:
    mutable std::mutex FLock;
    QStringList FDelivered, FSubFolders;
    std::vector<TDeliveryRequest> FRequests;
};

// The folder source procedures and the filter modules a folder rule loads.
void RegisterFolderRuleModules();

// A rule with a folder source over Src and the copy destination over Dst,
// with its filters, folder module and a private locked-files list.
struct TSourceRig {
    explicit TSourceRig(int id = 1);
    ~TSourceRig();
    bool RunCycle(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    TFileFilter& FF() const;
    TDmDirFilter& DF() const;
    TDmWINGet& WIN() const;
    // Writes a file below Src.
    QString Put(const QString& relative, const QByteArray& data) const;

    TTempDir Temp;
    QString Src, Dst;
    TSourceLog Log;
    TSourceProcedures Procedures;
    std::unique_ptr<TDmLockedFiles> Locked;
    std::unique_ptr<IRuleLockedFiles> LockedLink;
    std::unique_ptr<TCopyDestination> Destination;
    std::unique_ptr<TDmRule> Rule;
};
