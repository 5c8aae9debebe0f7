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
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TDestinationListEdit guard(FContext, *rule, this, true);
    if (!guard.Ready()) return;
    const TDestinationKind& kind = *DestinationKindByTag(QStringLiteral("[PS]"));
    TDestinationSlot slot;
    if (!FindDestinationSlot(*rule, kind, index, slot)) return;
    auto* live = static_cast<TDmPSC*>(slot.Live);
    // The dialog edits a copy; the rule's module changes only after Save.
    auto copy = std::make_unique<TDmPSC>();
    copy->setObjectName(slot.Name);
    copy->SetOwnerRule(rule);
    if (live) {
        live->LockCS();
        Published::Assign(copy.get(), live);
        live->UnlockCS();
    }

    TfrmZuraDoAddPSC dialog(this);
    dialog.apsDmPSCOptions = rule->DmPSCOptions();
    dialog.LoadFrom(*copy);
    EditorPrompt().RunModal(dialog);
    if (!dialog.apsSaveSetup) return;
    if (!FContext.StillEditable(*rule)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule was deleted or is being read again; the destination was not saved"));
        return;
    }
    dialog.SaveTo(*copy);
    CommitDestination(*rule, kind, index, slot, PSCDestinationText(slot.Id, QDateTime::currentDateTime()),
                      std::move(copy), [](QObject& to, QObject& from) {
                          auto& module = static_cast<TDmPSC&>(to);
                          const auto& edited = static_cast<const TDmPSC&>(from);
                          // The destination thread reads the script and the tables under the lock.
                          module.LockCS();
                          Published::Assign(&module, &edited);
                          module.cdsRegexFile = edited.cdsRegexFile;
                          module.cdsRegexDir = edited.cdsRegexDir;
                          module.UnlockCS();
                      });
}
