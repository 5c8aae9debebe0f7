// The destination list on a rule with 500 destinations: opening the list
// (the list box loaded from the rule) and Down with its save to a real
// configuration database (the rule options written in one transaction).
// Goals: opening at most 200 ms, Down with its save at most 100 ms.

#include "AppStorage.h"
#include "Config.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmSelectDestination.h"
#include "UnitTypesRuleOptions.h"

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct TListRig {
    QTemporaryDir Dir;
    TDmConfig Config;
    std::shared_ptr<TDmRule> Rule = std::make_shared<TDmRule>(1);
    TRuleEditContext Context;
    std::unique_ptr<TfrmSelectDestination> List;
    TListRig()
    {
        Config.OpenDBConfig(QString(), false, Dir.filePath("CorventaX.sqlite"));
        Context.Settings = &Config.AppDBStore();
        Rule->DmRuleOptions->SetDisplayName("Invoices to archive");
        for (int i = 1; i <= 500; ++i)
            Rule->DmRuleOptions->Destinations()->Add(QStringLiteral("ID%1[WIN]/srv/archive/%1/").arg(i));
        Context.SelectedRule = Rule;
        List = std::make_unique<TfrmSelectDestination>(Context);
        List->resize(640, 480);
        List->show();
    }
};

void BM_OpenList(benchmark::State& state)
{
    TListRig rig;
    for (auto _ : state) {
        rig.List->ShowRule();
        QCoreApplication::processEvents();
    }
    if (rig.List->lbxOutputDestination->count() != 500) state.SkipWithError("the list was not loaded");
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond);

void BM_DownAndSave(benchmark::State& state)
{
    TListRig rig;
    rig.List->ShowRule();
    int row = 250;
    for (auto _ : state) {
        rig.List->lbxOutputDestination->clearSelection();
        rig.List->lbxOutputDestination->item(row)->setSelected(true);
        rig.List->DownODClick();
        QCoreApplication::processEvents();
        row = row == 250 ? 251 : 250;  // the same entry goes down, then back
        if (row == 250) {
            rig.List->lbxOutputDestination->clearSelection();
            rig.List->lbxOutputDestination->item(251)->setSelected(true);
            rig.List->UPODClick();
        }
    }
    TRuleOptions stored;
    rig.Config.AppDBStore().ReadPersistent(rig.Rule->RuleIdPath + "DmRuleOptions", &stored);
    if (stored.Destinations()->Count() != 500) state.SkipWithError("the list was not saved");
}
BENCHMARK(BM_DownAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
