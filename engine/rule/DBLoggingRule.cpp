// How a rule claims the program-wide database log and gives it back.

#include "DBLoggingRule.h"
#include "LogDatabaseQueue.h"
#include "RtlTypes.h"
#include "RuleObject.h"

#include <QObject>

namespace {

// One rule's claim on the instance: made in the rule's slot, given back when
// the slot is freed with the rule.
class TDmDBLoggingUser : public QObject {
public:
    explicit TDmDBLoggingUser(QObject* parent) : QObject(parent)
    {
        if (!CreateDmDBLogging(true)) throw Exception(QStringLiteral("database log not available"));
    }
    ~TDmDBLoggingUser() override { CreateDmDBLogging(false); }
};

const QString kUserSlot = QStringLiteral("DmDBLoggingUser");

}  // namespace

bool InitDatabaseLogger(TDmRule& rule, TJvCustomAppStorage& settings)
{
    auto* logger = rule.SlotAs<TDatabaseLogger>(QStringLiteral("DatabaseLogger"));
    if (!logger) return false;
    if (logger->Logging() && !rule.Slot(kUserSlot)) {
        const bool existed = static_cast<bool>(DmDBLogging());
        if (rule.CreateModule(true, kUserSlot, QStringLiteral("TDmDBLoggingUser"), QString(),
                              QStringLiteral("[DBLOG]")) &&
            !existed)
            ReadDmDBLogging(settings);
    }
    return true;
}

void RegisterDatabaseLogModules()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmDBLoggingUser"), [](TDmRule& rule) -> QObject* {
        return new TDmDBLoggingUser(&rule);
    });
}
