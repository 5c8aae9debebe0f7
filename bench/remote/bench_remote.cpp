// The console's rule list over 2,000 rules in 40 groups, shown: a status
// poll's answer read and applied with every code changed (the worst poll)
// and with none changed, then painted; and the list rebuilt from a rule
// list answer (read, rebuilt, expanded, painted).

#include "DmIPCClient.h"
#include "IPCMessages.h"
#include "JSON.h"
#include "RmtRuleModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>

#include <memory>
#include <vector>

namespace {

// Measures the way from a JSON answer through TRmtRuleModel to a painted QTreeView. StatusAnswer
// and InfoAnswer make the answers before the timed loops start, so only reading, applying and
// painting are measured. TRig fills and shows the list first, which gives the status benchmarks
// rules to work on. Those that need changes swap between two answers from pass to pass.
constexpr int kRules = 2000;

// Rule i gets code (i + shift) % 12, so shifts 0 and 1 differ for every rule: rule 11 goes from 11
// to 0, rule 12 from 0 to 1.
QString StatusAnswer(int shift)
{
    // Holds bare pointers only; owned keeps the objects alive until the JSON has been written.
    QList<const QObject*> items;
    std::vector<std::unique_ptr<TIPCRuleStatus>> owned;
    for (int i = 1; i <= kRules; ++i) {
        auto s = std::make_unique<TIPCRuleStatus>();
        s->SetRuleID(i);
        s->SetRuleStatus((i + shift) % 12);
        items.append(s.get());
        owned.push_back(std::move(s));
    }
    return WriteObjectListAsJSON(items);
}

// Names count down while IDs count up (rule 1 is number 1999, rule 2000 is number 0), and i % 40
// puts neighbouring rules in different groups, 50 rules to each.
QString InfoAnswer()
{
    QList<const QObject*> items;
    std::vector<std::unique_ptr<TIPCRuleInfo>> owned;
    for (int i = 1; i <= kRules; ++i) {
        auto r = std::make_unique<TIPCRuleInfo>();
        r->SetRuleID(i);
        r->SetDisplayName(QStringLiteral("Rule number %1 moving files").arg(kRules - i));
        r->SetGroupName(QStringLiteral("Group %1").arg(i % 40));
        items.append(r.get());
        owned.push_back(std::move(r));
    }
    return WriteObjectListAsJSON(items);
}

// Needs a QApplication before it is made, as the view is a widget. Model stands before View so
// that the view is destroyed first.
struct TRig {
    TRmtRuleModel Model;
    QTreeView View;
    TRig()
    {
        std::vector<std::unique_ptr<TIPCRuleInfo>> infos;
        JSONToObjectList(InfoAnswer(), infos);
        Model.Rebuild(infos);
        View.setModel(&Model);
        View.setHeaderHidden(true);
        View.setUniformRowHeights(true);  // as the console's list
        View.resize(300, 700);
        View.expandAll();
        View.show();
        // Handles the events pending after show() here, so they do not fall into the first timed
        // pass.
        QCoreApplication::processEvents();
    }
};

std::vector<std::unique_ptr<TIPCRuleStatus>> ReadPoll(const QString& answer)
{
    std::vector<std::unique_ptr<TIPCRuleStatus>> list;
    JSONToObjectList(answer, list);
    return list;
}

void ApplyPoll(TRmtRuleModel& model, const QString& answer)
{
    model.ApplyStatuses(ReadPoll(answer));
}

// The answer read alone (the part of a poll that is the JSON reader's).
void BM_StatusPollRead(benchmark::State& state)
{
    const QString a = StatusAnswer(0);
    for (auto _ : state) benchmark::DoNotOptimize(ReadPoll(a));
}
BENCHMARK(BM_StatusPollRead)->Unit(benchmark::kMillisecond);

// Applied and painted, the answer already read.
void BM_StatusPollApplyEveryCodeChanged(benchmark::State& state)
{
    TRig rig;
    const auto a = ReadPoll(StatusAnswer(0)), b = ReadPoll(StatusAnswer(1));
    bool flip = false;
    for (auto _ : state) {
        rig.Model.ApplyStatuses(flip ? a : b);
        flip = !flip;
        // repaint() paints at once; update() would only queue a paint for an event loop that does
        // not run here.
        rig.View.viewport()->repaint();
    }
}
BENCHMARK(BM_StatusPollApplyEveryCodeChanged)->Unit(benchmark::kMillisecond);

void BM_StatusPollEveryCodeChanged(benchmark::State& state)
{
    TRig rig;
    const QString a = StatusAnswer(0), b = StatusAnswer(1);
    bool flip = false;
    for (auto _ : state) {
        ApplyPoll(rig.Model, flip ? a : b);
        flip = !flip;
        rig.View.viewport()->repaint();
    }
}
BENCHMARK(BM_StatusPollEveryCodeChanged)->Unit(benchmark::kMillisecond);

void BM_StatusPollNothingChanged(benchmark::State& state)
{
    TRig rig;
    const QString a = StatusAnswer(0);
    // Applied once untimed, so that the first timed pass already meets equal codes.
    ApplyPoll(rig.Model, a);
    for (auto _ : state) {
        ApplyPoll(rig.Model, a);
        rig.View.viewport()->repaint();
    }
}
BENCHMARK(BM_StatusPollNothingChanged)->Unit(benchmark::kMillisecond);

void BM_ListRebuild(benchmark::State& state)
{
    TRig rig;
    const QString answer = InfoAnswer();
    for (auto _ : state) {
        std::vector<std::unique_ptr<TIPCRuleInfo>> infos;
        JSONToObjectList(answer, infos);
        rig.Model.Rebuild(infos);
        rig.View.expandAll();
        rig.View.viewport()->repaint();
    }
}
BENCHMARK(BM_ListRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
