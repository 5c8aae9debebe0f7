#pragma once

// How a remote kind's source comes to be known: its kind entry, its source
// procedure under the rule's source tag, the constructor of its module
// class, and the Init routine of the module's source slot, which refuses a
// module of another class and runs the kind's own start-up on the module.

#include "KindRegistry.h"
#include "RuleObject.h"
#include "RulePersistence.h"

#include <QString>

#include <functional>

template <class TModule>
void RegisterRemoteSource(const TKindInfo& kind, const QString& sourceTag, const TSourceProcedure& cycle,
                          const QString& moduleClass, const QString& slot, const QString& notThisKind,
                          const std::function<bool(TDmRule&, TModule&, QString& error)>& init)
{
    TKindRegistry::Global().Add(kind);
    TSourceProcedures::Global().Register(sourceTag, cycle);
    TRuleModuleRegistry::Global().Register(moduleClass, [](TDmRule&) -> QObject* { return new TModule(); });
    TRuleInitRoutines::Global().Register(
        slot, [init, notThisKind](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TModule*>(module);
            if (!m) {
                error = notThisKind;
                return false;
            }
            return init(rule, *m, error);
        });
}

// The module's file and folder rename tables, read at its Init; false with
// the reason in error.
template <class TModule>
bool InitSourceRenameTables(TModule& m, QString& error)
{
    QString tables;
    if (m.InitRenameTables(m.RegExFile, *m.RegExFileData(), m.RegExDir, *m.RegExDirData(), tables)) return true;
    error = tables;
    return false;
}
