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
    auto error = [](const QString& text) { EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text); };
    // The edit mark for the dialog's life; the active-rule question first.
    rule->BeginEdit();
    struct TEndEdit {
        TDmRule* Rule;
        ~TEndEdit() { Rule->EndEdit(); }
    } endEdit{rule};
    if (FContext.AskDisableRule(this)) return;
    if (rule->ThreadsRunning()) {
        error(QStringLiteral("The rule is still ending its cycle, change its destinations once it has stopped: ") +
              rule->DisplayName());
        return;
    }
    rule->RuleLBId.store(0);
    TStringList* dests = rule->DmRuleOptions->Destinations();
    const bool isNew = index < 0;
    if (!isNew && index >= dests->Count()) return;
    const QString id = isNew ? NextDestinationId(*dests) : GetDestinationId(dests->Get(index));
    const QString name = QStringLiteral("DmPSCPut") + id;
    auto* live = isNew ? nullptr : dynamic_cast<TDmPSC*>(dests->Objects(index));
    if (!isNew && !live) {
        error(QStringLiteral("The settings of this destination were not loaded, it cannot be edited: ") +
              dests->Get(index));
        return;
    }
    // The dialog edits a copy; the rule's module changes only after Save.
    auto copy = std::make_unique<TDmPSC>();
    copy->setObjectName(name);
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
        error(QStringLiteral("The rule was deleted or is being read again; the destination was not saved"));
        return;
    }
    dialog.SaveTo(*copy);
    const QString text = PSCDestinationText(id, QDateTime::currentDateTime());
    if (isNew) {
        const QString after = DestinationTextAfterId(text);
        for (int i = 0; i < dests->Count(); ++i)
            if (DestinationTextAfterId(dests->Get(i)) == after) {
                if (EditorPrompt().Ask(TQuestionKind::Information, ProgramBaseName(),
                                       QStringLiteral("PSC Destination already exists. Are you sure?"), qbYes | qbNo,
                                       qbNo) != qbYes)
                    return;
                break;
            }
    }

    QStringList texts = DestinationTexts(*dests);
    if (isNew)
        texts << text;
    else
        texts[index] = text;
    const QString path = rule->RuleIdPath + name;
    auto writeModule = [&](TJvCustomAppStorage& s, QString& why) {
        // A new id starts from nothing: no key of an earlier destination of
        // that id stays under its name.
        if (isNew && !s.DeleteSubTree(path)) {
            why = s.LastError();
            return false;
        }
        if (s.WritePersistent(path, copy.get())) return true;
        why = s.LastError();
        return false;
    };
    if (!SaveOutputDestination(*rule, texts, writeModule)) return;

    TDmPSC* module = live;
    if (isNew) {
        module = copy.get();
        dests->AddObject(text, copy.release());
    } else {
        live->LockCS();
        Published::Assign(live, copy.get());
        live->cdsRegexFile = copy->cdsRegexFile;
        live->cdsRegexDir = copy->cdsRegexDir;
        live->UnlockCS();
        dests->Put(index, text);
    }
    QString why;
    const TRuleInitRoutine init = TRuleInitRoutines::Global().Find(QStringLiteral("DmPSCPut"));
    if (init && !init(*rule, module, *FContext.Settings, why))
        rule->UpdateLogging(0, 1, QStringLiteral("[PSCPUT]"),
                            QStringLiteral("Init ") + name + QStringLiteral(" failed: ") + why);
    LoadList();
    const int row = isNew ? lbxOutputDestination->count() - 1 : index;
    if (QListWidgetItem* item = lbxOutputDestination->item(row)) {
        lbxOutputDestination->setCurrentItem(item);
        item->setSelected(true);
    }
    FContext.RuleChanged(*rule);
}
