// The scan setup opened on a rule with 1,000 scheduled events: the copy of
// the rule's schedule component, the event list filled, the controls
// loaded and the window shown (then closed). Goal: at most 200 ms.

#include "Config.h"
#include "EditorPrompt.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "ScheduleEvents.h"
#include "ScheduleRule.h"
#include "TfrmScanSetup.h"
#include "UnitTypesRuleOptions.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

// Shows each dialog, lets it paint, closes it.
class TShowAndClose : public TWidgetPrompt {
public:
    int Rows = 0;
    int RunModal(QDialog& dialog) override
    {
        dialog.show();
        QCoreApplication::processEvents();
        if (auto* list = dialog.findChild<QListWidget*>("LBScheduledEvents")) Rows = list->count();
        dialog.reject();
        return QDialog::Rejected;
    }
};

void BM_OpenScanSetup(benchmark::State& state)
{
    QTemporaryDir dir;
    TDmConfig config;
    config.OpenDBConfig(QString(), false, dir.filePath("CorventaX.sqlite"));
    RegisterRuleTriggerModules();
    auto rule = std::make_shared<TDmRule>(1);
    rule->DmRuleOptions->SetDisplayName("Invoices to archive");
    rule->CreateModule(true, "MRScheduledEvents", "TJvScheduledEvents", QString(), "[SCHEDULE]");
    auto* events = rule->SlotAs<TJvScheduledEvents>("MRScheduledEvents");
    if (!events) {
        state.SkipWithError("no schedule component");
        return;
    }
    for (int i = 0; i < 1000; ++i) {
        TJvEventCollectionItem* e = events->Add();
        e->SetName(QStringLiteral("Schedule %1").arg(i));
        e->Schedule = CreateSchedule();
        e->Schedule->SetRecurringType(srkDaily);
    }
    TRuleEditContext context;
    context.Settings = &config.AppDBStore();
    context.SelectedRule = rule;
    TShowAndClose prompt;
    SetEditorPrompt(&prompt);
    for (auto _ : state) EditScanSetup(context, nullptr);
    SetEditorPrompt(nullptr);
    if (prompt.Rows != 1000) state.SkipWithError("the list was not filled");
}
BENCHMARK(BM_OpenScanSetup)->Unit(benchmark::kMillisecond);

}  // namespace
