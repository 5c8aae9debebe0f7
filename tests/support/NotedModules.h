/*
 * Records the calls a rule makes to its event and command modules so that a test can check them
 * afterwards. AttachNotedModules registers the factories, creates the slots and names each object
 * after its slot; from then on the modules append to one list shared by the whole process. That
 * list outlives the rule, so a test that counts calls has to clear what earlier ones left.
 */
#pragma once

// Event and command modules for rule tests that note each call instead of
// acting: registered as the rule's "TDmEvent" and "TDmCommand" classes where
// the test binary has no real ones, named after their slots.

#include "RuleInterfaces.h"
#include "RuleObject.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <mutex>
#include <vector>

// Both modules fill this by position, so the order of the fields matters; a command gives the
// first four and leaves the rest at their defaults.
struct TNotedCall {
    QString Slot;
    bool Success;
    int Category;  // 0 for a command
    QString Name;
    int EventId = 0;
    QString ReadPath, ReadSubPath;
    QString WritePath;
};

// The lock lets modules add calls on one thread while a test reads on another.
class TNotedCalls {
public:
    static TNotedCalls& Global()
    {
        static TNotedCalls calls;
        return calls;
    }
    void Add(TNotedCall c)
    {
        std::lock_guard g(FLock);
        FCalls.push_back(std::move(c));
    }
    void Clear()
    {
        std::lock_guard g(FLock);
        FCalls.clear();
    }
    // Hands out a copy made under the lock, so the caller can walk it while further calls come in.
    std::vector<TNotedCall> Calls() const
    {
        std::lock_guard g(FLock);
        return FCalls;
    }
    // All three values must match exactly; the category, event id and paths are not compared.
    long Count(const QString& slot, bool success, const QString& name) const
    {
        std::lock_guard g(FLock);
        return long(std::count_if(FCalls.begin(), FCalls.end(), [&](const TNotedCall& c) {
            return c.Slot == slot && c.Success == success && c.Name == name;
        }));
    }

private:
    mutable std::mutex FLock;
    std::vector<TNotedCall> FCalls;
};

class TNotedEvent : public QObject, public IRuleEvent {
public:
    void ExecuteEvents(TDmRule&, bool success, int eventId, int eventCat, const QString& fileName,
                       const QString& readPath, const QString& readSubPath, const QString& writePath,
                       const QString&, qint64, const QDateTime&, const QString&) override
    {
        TNotedCalls::Global().Add(
            {objectName(), success, eventCat, fileName, eventId, readPath, readSubPath, writePath});
    }
    // Calls after a scan are not noted, so the list holds per-file events only.
    void ExecuteEventAfterScan(bool, int) override {}
};

class TNotedCommand : public QObject, public IRuleCommand {
public:
    quint32 Execute(const QString&, bool, const QString& fileName, const QString&, const QString&, const QString&,
                    const QString&) override
    {
        // A command is told no outcome, so it is noted as a success; Count finds it only with
        // success set to true.
        TNotedCalls::Global().Add({objectName(), true, 0, fileName});
        return 0;
    }
    bool UseExitCode2Continue() const override { return false; }
    quint32 ExitCode2Continue() const override { return 0; }
    bool UseExitCode2Destination() const override { return false; }
    QStringList ExitCode2Destination() const override { return {}; }
    bool UseExecuteOnce() const override { return false; }
};

// Gives rule the noted modules in the named slots, their switches for the
// source's moves on. False when the binary has real modules of these classes.
inline bool AttachNotedModules(TDmRule& rule, const QStringList& events, const QStringList& commands)
{
    TRuleModuleRegistry::Global().RegisterIfMissing(QStringLiteral("TDmEvent"),
                                                    [](TDmRule&) -> QObject* { return new TNotedEvent; });
    TRuleModuleRegistry::Global().RegisterIfMissing(QStringLiteral("TDmCommand"),
                                                    [](TDmRule&) -> QObject* { return new TNotedCommand; });
    // A class registered earlier stays in place, which the cast below detects. On false, slots
    // handled before the failing one keep their noted modules.
    for (const QString& slot : events) {
        if (!rule.CreateDmEvent(true, slot)) return false;
        QObject* o = rule.Slot(slot);
        if (!dynamic_cast<TNotedEvent*>(o)) return false;
        o->setObjectName(slot);
        // The class declares no such property, so Qt stores it as a dynamic one, found only under
        // this exact name.
        o->setProperty("UseTempEvents", true);
    }
    for (const QString& slot : commands) {
        if (!rule.CreateDmCommand(true, slot)) return false;
        QObject* o = rule.Slot(slot);
        if (!dynamic_cast<TNotedCommand*>(o)) return false;
        o->setObjectName(slot);
        o->setProperty("UseTempDirCommand", true);
    }
    return true;
}
