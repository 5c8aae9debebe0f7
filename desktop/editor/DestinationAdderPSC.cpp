// The script destination's adder of the destination window: the setup over
// a copy of the module; Save stores the list and the module in one
// transaction and only then gives them to the rule, with both of its
// threads idle under the edit mark.

#include "TfrmSelectDestination.h"

#include "AppStorage.h"
#include "DestinationKinds.h"
#include "DmPSC.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "StringList.h"
#include "TfrmZuraDoAddPSC.h"
#include "UnitTypesRuleOptions.h"

#include <QDateTime>
#include <QListWidget>

#include <memory>

QString PSCDestinationText(const QString& id, const QDateTime& now)
{
    return id + QStringLiteral("[PS] Pascal Script, TimeStamp: ") + now.toString(QStringLiteral("yyyyMMddhhmmss"));
}

void TfrmSelectDestination::AddOutputPSC(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TDmPSC>(); };
    // The destination thread reads the script and the tables under the module's lock.
    adder.CopyFromLive = [](TPersistent& copy, TPersistent& live) {
        auto& module = static_cast<TDmPSC&>(live);
        module.LockCS();
        Published::Assign(&copy, &module);
        module.UnlockCS();
    };
    adder.AssignToLive = [](TPersistent& live, TPersistent& copy) {
        auto& module = static_cast<TDmPSC&>(live);
        const auto& edited = static_cast<const TDmPSC&>(copy);
        module.LockCS();
        Published::Assign(&module, &edited);
        module.cdsRegexFile = edited.cdsRegexFile;
        module.cdsRegexDir = edited.cdsRegexDir;
        module.UnlockCS();
    };
    adder.RunDialog = [this](TPersistent& copy, TDmRule& rule, QString& text) {
        auto& module = static_cast<TDmPSC&>(copy);
        module.SetOwnerRule(&rule);
        TfrmZuraDoAddPSC dialog(this);
        dialog.apsDmPSCOptions = rule.DmPSCOptions();
        dialog.apsRule = &rule;
        dialog.LoadFrom(module);
        EditorPrompt().RunModal(dialog);
        if (!dialog.apsSaveSetup) return false;
        dialog.SaveTo(module);
        text = PSCDestinationText(QString(), QDateTime::currentDateTime());
        return true;
    };
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[PS]")), index, adder);
}
