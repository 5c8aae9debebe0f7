// Until the rule's own loader and the application-options module are in the
// engine, the host reads what it needs itself: the rule's options, its
// source and destination modules, filters and counter, each as the stored
// persistent object of its name below the rule's key root.

#include "MainUnitSrvRuleIO.h"

#include "AppStorage.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

namespace {

// A slot whose module was not created is skipped silently, so the matching Create call must come
// first. The read's result is dropped.
void ReadSlot(TDmRule& rule, TJvCustomAppStorage& settings, const QString& slot)
{
    if (QObject* module = rule.Slot(slot)) settings.ReadPersistent(rule.RuleIdPath + slot, module);
}

}  // namespace

// Reads the options first, because they decide which source and destination modules exist, then
// creates each module and fills it from its own key. The result covers the options object only; a
// failed read of a filter or module does not show in it, and the rule is marked initialised either
// way.
bool SrvReadRule(TDmRule& rule, TJvCustomAppStorage& settings, TJvCustomAppStorage* runTime, bool& stored)
{
    rule.RuleReadingSettings.store(true);
    const QString optionsPath = rule.RuleIdPath + QStringLiteral("DmRuleOptions");
    stored = settings.PathExists(optionsPath);
    bool ok = settings.ReadPersistent(optionsPath, rule.DmRuleOptions);
    // A blank name would leave the rule unnamed in lists and logs: rule 7 becomes "RuleID 7".
    if (rule.DmRuleOptions->DisplayName().trimmed().isEmpty())
        rule.DmRuleOptions->SetDisplayName(QStringLiteral("RuleID ") + QString::number(rule.RuleID));

    rule.CreateFileFilter(true);
    ReadSlot(rule, settings, QStringLiteral("DmFF"));
    rule.CreateDirFilter(true);
    ReadSlot(rule, settings, QStringLiteral("DmDF"));
    const QString source = rule.DmRuleOptions->Source();
    if (source.contains(QLatin1String("[WIN]")) && rule.CreateWINGet(true))
        ReadSlot(rule, settings, QStringLiteral("DmWINGet"));
    TStringList* dests = rule.DmRuleOptions->Destinations();
    for (int i = 0; i < dests->Count(); ++i) {
        if (!rule.CreateDestinationModule(i)) continue;
        // The entry's module is named after its kind and id ("DmWINPutID1").
        const QString text = dests->Get(i);
        // An entry starting "ID1[" gives "ID1". Without a bracket indexOf returns -1, and left(-1)
        // keeps the whole text.
        const QString id = text.left(text.indexOf(QLatin1Char('[')));
        QObject* module = dynamic_cast<QObject*>(dests->Objects(i));
        // The entry's attached object is preferred. Failing that, the first child whose name
        // starts with "Dm" and ends with "Put" plus the id is taken, such as "DmWINPutID1".
        if (!module)
            for (QObject* child : rule.findChildren<QObject*>())
                if (child->objectName().startsWith(QLatin1String("Dm")) &&
                    child->objectName().endsWith(QStringLiteral("Put") + id)) {
                    module = child;
                    break;
                }
        if (module) settings.ReadPersistent(rule.RuleIdPath + module->objectName(), module);
    }
    // Without a run-time store the counter keeps its present value; a missing key gives 0.
    if (runTime)
        rule.MRFilesCounter.store(
            static_cast<quint32>(runTime->ReadInteger(rule.RuleIdPath + QStringLiteral("Options\\FilesCounter"), 0)));
    // Must follow the options read, and comes before the flags tell other code that the rule is
    // ready.
    rule.SyncStateFromOptions();
    rule.RuleReadingSettings.store(false);
    rule.RuleInitialised.store(true);
    return ok;
}

bool SrvWriteRuleOptions(TDmRule& rule, TJvCustomAppStorage& settings)
{
    return settings.WritePersistent(rule.RuleIdPath + QStringLiteral("DmRuleOptions"), rule.DmRuleOptions);
}

bool SrvWriteRuleRunTime(TDmRule& rule, TJvCustomAppStorage& runTime)
{
    // The unsigned counter is stored as a signed integer and cast back by SrvReadRule: 3000000000
    // is written as -1294967296 and read as 3000000000 again.
    return runTime.WriteInteger(rule.RuleIdPath + QStringLiteral("Options\\FilesCounter"),
                                static_cast<int>(rule.MRFilesCounter.load()));
}

bool SrvReadAdvancedApp(TJvCustomAppStorage& settings, TSrvAdvancedApp& options)
{
    // A missing key reads as false.
    options.ExtServiceLogging =
        settings.ReadBoolean(QStringLiteral("Quillorex\\Options\\Advanced\\ExtServiceLogging"), false);
    return true;
}
