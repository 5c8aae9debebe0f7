// The rule panel's work for the main window: showing a rule (500
// destinations, 500 log lines: the log view, the function's buttons, the
// report) and the 200 ms status tick when nothing changed.

#include "LogRunTime.h"
#include "LogView.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "StringList.h"
#include "ThreadStringList.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Builds a rule panel around one filled rule and measures it in two states. BM_ShowRule empties
// the selection and the log view before each Show(), so the whole text is laid out again every
// time, while BM_IdleTick shows the rule once and then repeats the tick's comparisons. Shown goes
// to UpdateLogView with the current lines and has to match what the view holds, so Show() clears
// it for a view that starts empty.
struct TPanelRig {
    std::shared_ptr<TDmRule> Rule = std::make_shared<TDmRule>(1);
    TRuleEditContext Context;
    TfrmSource Panel;
    QStringList Shown;
    TPanelRig()
    {
        TDmRule& r = *Rule;
        r.DmRuleOptions->SetDisplayName("Invoices to archive");
        for (int i = 1; i <= 500; ++i)
            r.DmRuleOptions->Destinations()->Add(QStringLiteral("ID%1[WIN]/srv/archive/%1/").arg(i));
        // The logger has to exist before SlotAs is asked for it, as the pointer is used unchecked.
        r.CreateRunTimeLogger(true);
        auto* log = r.SlotAs<TRunTimeLogger>("RunTimeLogger");
        log->SetMaxCnt(500);
        // The minute wraps while the file number runs on: i = 65 gives 09:05:00 and
        // invoice-65.pdf.
        for (int i = 0; i < 500; ++i)
            log->AddLine(QStringLiteral("16.12.2026 09:%1:00 [WINPUT] Copied /srv/inbox/invoice-%2.pdf to "
                                        "/srv/archive/%2/invoice-%2.pdf, Size 48213")
                             .arg(i % 60, 2, 10, QLatin1Char('0'))
                             .arg(i));
        r.SourceInfo.SetValue("Scanning /srv/inbox/");
        Panel.SetEditor(&Context, nullptr);
        Panel.resize(700, 500);
        Panel.show();
    }
    QStringList Lines() { return Rule->SlotAs<TRunTimeLogger>("RunTimeLogger")->LogList()->Snapshot(); }
    // What the main window does when a rule is selected.
    void Show()
    {
        Context.SelectedRule = Rule;
        Panel.ShowRule();
        Shown.clear();
        UpdateLogView(*Panel.mmRunTimeLog, Shown, Lines());
        Panel.edtSourceInfo->setText(Rule->SourceInfo.Value());
        // Runs the queued layout and paint work here, so that it counts in the measured time.
        QCoreApplication::processEvents();
    }
};

void BM_ShowRule(benchmark::State& state)
{
    TPanelRig rig;
    for (auto _ : state) {
        // Drops only the context's reference; the rig's own Rule keeps the object alive.
        rig.Context.SelectedRule.reset();
        rig.Panel.mmRunTimeLog->clear();
        rig.Show();
    }
    state.counters["lines"] = rig.Panel.mmRunTimeLog->blockCount();
    // An empty text view still counts one block, so the check is against the 500 lines and not
    // against zero.
    if (rig.Panel.mmRunTimeLog->blockCount() < 500) state.SkipWithError("the log was not shown");
}
BENCHMARK(BM_ShowRule)->Unit(benchmark::kMillisecond);

// The status tick with nothing new: the info lines compared, the flags read.
void BM_IdleTick(benchmark::State& state)
{
    TPanelRig rig;
    rig.Show();
    for (auto _ : state) {
        TDmRule& r = *rig.Rule;
        if (rig.Panel.edtSourceInfo->text() != r.SourceInfo.Value()) rig.Panel.edtSourceInfo->setText(r.SourceInfo.Value());
        if (rig.Panel.edtDestinationInfo->text() != r.DestinationInfo.Value())
            rig.Panel.edtDestinationInfo->setText(r.DestinationInfo.Value());
        // exchange reads and clears the flag in one step, so a line logged in between cannot have
        // its signal lost. If the flag is still up from filling the log, the first tick takes it
        // and later ones skip the update.
        if (r.RunTimeLoggerUpd.exchange(false)) UpdateLogView(*rig.Panel.mmRunTimeLog, rig.Shown, rig.Lines());
        rig.Panel.StatusTick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace
