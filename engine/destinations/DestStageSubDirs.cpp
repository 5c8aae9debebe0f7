// The source sub-folders a scan met, made on the destinations after the
// cycle's deliveries (empty folders mirrored): each kind that has folders
// fills in its part through its adapter.

#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "Permissions.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <QDateTime>

#include <memory>
#include <vector>

// Builds one entry per destination of the rule and hands the whole list to CreateSubDir, even when
// a destination has no module or no adapter took it.
void TDestStage::MakeSubFolder(TDmRule& rule, const QString& readPath, const QString& readSubPath)
{
    std::map<int, TSubDirAdapter> adapters;
    {
        // The map is copied under the lock, so the adapters run below without holding FLock.
        std::lock_guard lock(FLock);
        adapters = FSubDirAdapters;
    }
    TStringList* dests = rule.DmRuleOptions->Destinations();
    // Owns the remotes that adapters create and must outlive the CreateSubDir call, so it is
    // declared at function scope and not inside the loop.
    std::vector<std::unique_ptr<ISubDirRemote>> remotes;
    QList<TSubDirDestination> list;
    for (int i = 0; i < dests->Count(); ++i) {
        TSubDirDestination d;
        d.Entry = dests->Get(i);
        d.DisplayName = rule.DisplayName();
        QObject* module = dynamic_cast<QObject*>(dests->Objects(i));
        // Adapters are tried in ascending order of kind, and the first one to return true ends the
        // search for this destination.
        if (module)
            for (auto& [kind, adapter] : adapters)
                if (adapter(rule, module, d, remotes)) break;
        list.push_back(d);
    }
    TSubDirContext context;
    context.ReadPath = readPath;
    context.ReadSubPath = readSubPath;
    context.InputFileDateTime = QDateTimeToDateTime(QDateTime::currentDateTime());
    context.PSCVar = rule.PSCVar();
    context.Debug = rule.UseDebug();
    // The rule is captured by reference, so this callback is valid only while the rule lives.
    context.Log = [&rule](int level, const QString& tag, const QString& text) {
        rule.UpdateLogging(0, level, tag, text);
    };
    context.CopyPermissions = [](const QString& from, const QString& to, QString& errorText) {
        return CopyDirNTFSSecurity(from, to, errorText);
    };
    CreateSubDir(context, list);
}
