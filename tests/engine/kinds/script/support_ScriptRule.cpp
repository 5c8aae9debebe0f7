/*
 * Sets up a throwaway rule environment on disk and drives one rule through it. The constructor
 * makes the folders, opens the configuration database and registers the engine modules. The Store
 * methods then write settings below Root(), and Load() builds a rule from whatever is stored at
 * that moment, so settings written later need another Load(). RunCycle() starts the loaded rule's
 * source thread and waits until its threads are idle.
 */
#include "support_ScriptRule.h"

#include "AppStorage.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "MainUnitSrvRuleIO.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TScriptRule::TScriptRule()
{
    SetProgramBaseName(QStringLiteral("CorventaX"));
    Data = Temp.File(QStringLiteral("data"));
    Src = Temp.File(QStringLiteral("src")) + QLatin1Char('/');
    Dst = Temp.File(QStringLiteral("dst")) + QLatin1Char('/');
    // The folders come before OpenDBConfig: SQLite creates a missing database file but not a
    // missing folder.
    for (const QString& f : {Data, Src, Dst, Data + QStringLiteral("/Log")}) QDir().mkpath(f);
    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    QDir().mkpath(RuleEnv().TempFolder);
    Config.SetBackupFolder(Data + QStringLiteral("/Bak"));
    EXPECT_TRUE(Config.OpenDBConfig(QString(), false, Data + QStringLiteral("/CorventaX.sqlite")));
    SrvRegisterEngineModules(Data + QStringLiteral("/Log/"), true);
}

TScriptRule::~TScriptRule()
{
    // Threads stop first, so lines they log while ending still reach Log; only then is the logger
    // detached and the rule freed.
    if (Rule) {
        Rule->StopThreads();
        Rule->SetExtraLogger(nullptr);
    }
    Rule.reset();
    // The limit lives in the shared rule environment, so a value left here would reach the next
    // test.
    RuleEnv().ScriptTimeLimitMs.store(0);
}

QString TScriptRule::Root() const
{
    return QStringLiteral("Quillorex\\RuleID1\\");
}

void TScriptRule::StoreRule(const QStringList& destinations, bool move)
{
    TJvCustomAppStorage& s = Settings();
    TStringList ids;
    ids.Add(QStringLiteral("1"));
    ASSERT_TRUE(s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids));
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Scripts"));
    o.SetSource(QStringLiteral("[WIN]") + Src);
    for (const QString& d : destinations) o.Destinations()->Add(d);
    o.SetDestRuleFunction(move ? 0 : 1);
    o.SetScanTimeFunction(2);
    o.SetActive(true);
    ASSERT_TRUE(s.WritePersistent(Root() + QStringLiteral("DmRuleOptions"), &o));
    ASSERT_TRUE(s.WriteString(Root() + QStringLiteral("DmWINGet\\Path"), Src));
    for (const QString& d : destinations)
        if (d.contains(QLatin1String("[WIN]"))) {
            // "ID1[WIN]" has its bracket at index 3, which gives "ID1" and the key
            // "DmWINPutID1\Path". An entry such as "ID2[PS]PS" is skipped and gets no folder.
            const QString id = d.left(d.indexOf(QLatin1Char('[')));
            ASSERT_TRUE(s.WriteString(Root() + QStringLiteral("DmWINPut") + id + QStringLiteral("\\Path"), Dst));
        }
}

void TScriptRule::StoreHook(const QString& switchName, const QString& slot, const QString& script)
{
    ASSERT_TRUE(Settings().WriteBoolean(Root() + QStringLiteral("DmPSCOptions\\") + switchName, true));
    StoreScript(slot, script);
}

void TScriptRule::StoreScript(const QString& storageName, const QString& script)
{
    TStringList lines;
    if (!script.isEmpty()) lines.SetText(script);
    const QString path = Root() + storageName + QStringLiteral("\\ScriptList");
    ASSERT_TRUE(Settings().WriteStringList(path, lines));
    // A module is read only when something of it is stored.
    ASSERT_TRUE(Settings().WriteInteger(Root() + storageName + QStringLiteral("\\CaseId"), 0));
}

bool TScriptRule::Load()
{
    if (Rule) {
        Rule->StopThreads();
        Rule->SetExtraLogger(nullptr);
        Rule.reset();
    }
    Rule = std::make_unique<TDmRule>(1);
    Rule->SetExtraLogger(&Log);
    bool stored = false;
    return SrvReadRule(*Rule, Settings(), &Config.RunTimeDBStore(), stored) && stored;
}

bool TScriptRule::RunCycle(std::chrono::milliseconds timeout)
{
    // A failed start returns at once, so false does not always mean a timeout.
    if (!Rule || !Rule->StartSourceThread()) return false;
    // Rule threads may post work to the main thread and wait for it.
    return WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return !Rule->SourceThread.Running() && !Rule->DestinationThread.Running();
        },
        timeout);
}

void TScriptRule::Put(const QString& name, const QByteArray& data)
{
    // The file closes when f goes out of scope, so its bytes are written out before the caller
    // starts a cycle.
    QFile f(Src + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}
