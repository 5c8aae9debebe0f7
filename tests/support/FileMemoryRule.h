#pragma once

// A rule's file memory for the source tests: made, switched on, given its
// settings (configure) and opened on a database file of its own.

#include "FileMem.h"
#include "RuleObject.h"

#include <QString>

#include <functional>

inline TDmFileMem* AttachFileMemory(TDmRule& rule, const QString& database,
                                    const std::function<void(TDmFileMem&)>& configure = nullptr)
{
    TRuleModuleRegistry::Global().RegisterIfMissing(QStringLiteral("TDmFileMem"),
                                                    [](TDmRule&) -> QObject* { return new TDmFileMem; });
    if (!rule.CreateFileMem(true)) return nullptr;
    auto* mem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem")));
    if (!mem) return nullptr;
    mem->SetActive(true);
    if (configure) configure(*mem);
    mem->InitdmFileMem(database, [](int, const QString&, const QString&) {});
    return mem;
}
