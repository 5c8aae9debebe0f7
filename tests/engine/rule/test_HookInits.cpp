// The Init routines of the three hook families as the loader runs them: a
// switched-on hook that is stored is there with its settings; one that is
// not stored, or whose settings do not read, leaves its slot empty with a
// level-1 line while the rule loads; the editor's forced pass makes it anyway.

#include "Config.h"
#include "EventOptions.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>

namespace {

// A hook with one text and one number, standing in for each family's module.
class TStoredHook : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Note READ Note WRITE SetNote)
    Q_PROPERTY(int Count READ Count WRITE SetCount)
    Q_PROPERTY(TStringList* ScriptList READ ScriptList)
public:
    explicit TStoredHook(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Note() const { return FNote; }
    void SetNote(const QString& v) { FNote = v; }
    int Count() const { return FCount; }
    void SetCount(int v) { FCount = v; }
    // A getter is const but the property hands out a pointer that can be written through, hence
    // the cast. The list is a member of the hook, so callers must not delete it.
    TStringList* ScriptList() const { return const_cast<TStringList*>(&FScript); }

private:
    QString FNote;
    int FCount = 0;
    TStringList FScript;
};

// Log lines with their level in front ("1 text").
class TLevelLog : public IRuleLogger {
public:
    // A rule can log from its worker threads, so the list is guarded by the lock. The level goes
    // in front of the text, which lets a test check both with one string.
    void RuleLog(int, int level, const QString&, const QString& text) override
    {
        std::lock_guard lock(FLock);
        FLines << QString::number(level) + QLatin1Char(' ') + text;
    }
    // Returns a copy made under the lock, so the caller can walk it while logging goes on.
    QStringList Lines() const
    {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

// One row per hook family, with a switch, the slot it governs and the routine that fills the slot.
// The three routines share one signature, so a member function pointer lets the same test body run
// them all.
struct TFamily {
    const char* Name;
    const char* ClassName;
    const char* Options;
    const char* Switch;
    const char* Slot;
    bool (TDmRule::*Init)(TJvCustomAppStorage&, const QString&, bool);
};

const TFamily kFamilies[] = {
    {"events", "TDmEvent", "DmEvtOptions", "UseOnBKPSuccess", "DmEvtOnBKPSuccess", &TDmRule::InitDmEvtOptions},
    {"commands", "TDmCommand", "DmCMDOptions", "UseAfterScan", "DmCMDAfterScan", &TDmRule::InitDmCMDOptions},
    {"scripts", "TDmPSC", "DmPSCOptions", "UseOnTempFile", "DmPSCOnTempFile", &TDmRule::InitDmPSCOptions},
};

class HookInits : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        QDir().mkpath(RulePersistenceEnv().LogFolder);
        RegisterRulePersistenceModules();
        for (const TFamily& f : kFamilies)
            TRuleModuleRegistry::Global().Register(QString::fromLatin1(f.ClassName),
                                                   [](TDmRule&) -> QObject* { return new TStoredHook; });
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    void TearDown() override
    {
        for (const TFamily& f : kFamilies) TRuleModuleRegistry::Global().Unregister(QString::fromLatin1(f.ClassName));
        RulePersistenceEnv() = TRulePersistenceEnv();
    }
    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }
    // A failed assertion in here ends this helper alone; the test that called it goes on with the
    // failure recorded.
    void Put(const QString& path, const QString& value) { ASSERT_TRUE(Settings().WriteString(path, value)); }

    // Has to outlive Config, whose database lies inside it, and so is declared first.
    TTempDir Dir;
    TDmConfig Config;
};

}  // namespace

TEST_F(HookInits, ASwitchedOnHookLoadsOnlyWhenItsSettingsRead)
{
    enum class TStore { Good, Missing, Damaged };
    struct TCase {
        const char* What;
        TStore Store;
        bool Kept;
    };
    const TCase cases[] = {
        {"stored", TStore::Good, true},
        {"not stored", TStore::Missing, false},
        {"a number that does not read", TStore::Damaged, false},
    };
    // Each pairing of family and case gets its own rule number, 31 to 39, so nothing stored for
    // one pairing is seen by the next and the database needs no clearing.
    int id = 30;
    for (const TFamily& f : kFamilies) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(f.Name) + ", " + c.What);
            const int ruleId = ++id;
            const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(ruleId);
            Put(root + QLatin1String(f.Options) + QLatin1Char('\\') + QLatin1String(f.Switch), QStringLiteral("True"));
            // The storage name of the backup-success event is spelled Bkp.
            const QString stored = QLatin1String(f.Slot) == QLatin1String("DmEvtOnBKPSuccess")
                                       ? QStringLiteral("DmEvtOnBkpSuccess")
                                       : QString::fromLatin1(f.Slot);
            if (c.Store != TStore::Missing) {
                Put(root + stored + QStringLiteral("\\Note"), QStringLiteral("mine"));
                // The text "many" cannot be read as the number Count wants. Note would still read,
                // so this shows that a single bad value rejects the whole hook.
                Put(root + stored + QStringLiteral("\\Count"),
                    c.Store == TStore::Damaged ? QStringLiteral("many") : QStringLiteral("7"));
            }
            TLevelLog log;
            TDmRule rule(ruleId);
            rule.SetExtraLogger(&log);
            ReadDMZuraDo(rule, &Settings(), nullptr);
            // A hook that could not be loaded does not stop the rule: it counts as initialised in
            // all nine pairings.
            EXPECT_TRUE(rule.RuleInitialised.load());
            auto* hook = rule.SlotAs<TStoredHook>(QString::fromLatin1(f.Slot));
            EXPECT_EQ(hook != nullptr, c.Kept);
            if (hook) {
                EXPECT_EQ(hook->objectName(), stored);
                EXPECT_EQ(hook->Note(), QStringLiteral("mine"));
                EXPECT_EQ(hook->Count(), 7);
            }
            bool levelOne = false;
            // The prefix is the digit and a blank, so a line of level 10 does not pass for level
            // 1. The message has to name the hook by its storage name.
            for (const QString& line : log.Lines())
                levelOne = levelOne || (line.startsWith(QLatin1String("1 ")) && line.contains(stored + " not loaded ("));
            EXPECT_EQ(levelOne, !c.Kept) << log.Lines().join('\n').toStdString();

            // The editor's forced pass makes the hook whatever the store holds.
            ASSERT_TRUE((rule.*f.Init)(Settings(), rule.RuleIdPath, true));
            EXPECT_NE(rule.Slot(QString::fromLatin1(f.Slot)), nullptr);
            rule.SetExtraLogger(nullptr);
        }
    }
}

TEST_F(HookInits, EveryPassBuildsFreshObjectsAndKeepsExactlyTheSwitchedOnOnes)
{
    for (const TFamily& f : kFamilies) {
        SCOPED_TRACE(f.Name);
        TDmRule rule(60);
        ReadDMZuraDo(rule, &Settings(), nullptr);
        ASSERT_TRUE((rule.*f.Init)(Settings(), rule.RuleIdPath, true));
        // A QPointer turns null when its object is deleted. The checks below can therefore tell a
        // freed hook from one that was merely taken out of its slot.
        QPointer<QObject> forced = rule.Slot(QString::fromLatin1(f.Slot));
        ASSERT_TRUE(forced);
        // Nothing switched on: the plain pass frees what the forced one made.
        ASSERT_TRUE((rule.*f.Init)(Settings(), rule.RuleIdPath, false));
        EXPECT_FALSE(forced);
        EXPECT_EQ(rule.Slot(QString::fromLatin1(f.Slot)), nullptr);
    }
    // No options object: the routine does nothing and says so.
    TDmRule bare(61);
    for (const TFamily& f : kFamilies) EXPECT_FALSE((bare.*f.Init)(Settings(), bare.RuleIdPath, true)) << f.Name;
}

TEST_F(HookInits, ClearingTheReportOnceListsSkipsSwitchesWhoseEventIsMissing)
{
    // Counts its calls, so the test sees whether the rule reached the event at all.
    struct TOnceEvent : public TTestEvent {
        void ClearErrorOnceList() override { ++Clears; }
        int Clears = 0;
    };
    TDmRule rule(62);
    TTestLog log;
    rule.SetExtraLogger(&log);
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    TDmEventOptions* options = rule.DmEvtOptions();
    // Three situations side by side: switched on with an event, switched on without one, and an
    // event whose switch is off. Just the first may be cleared, and the second must not break the
    // pass.
    options->SetUseOnError(true);
    options->SetUseOnNoFileError(true);  // on, but its event is missing
    options->SetUseOnSuccess(false);
    auto* onError = new TOnceEvent;
    auto* onSuccess = new TOnceEvent;
    rule.ReplaceSlot(QStringLiteral("DmEvtOnError"), onError);
    rule.ReplaceSlot(QStringLiteral("DmEvtOnSuccess"), onSuccess);
    rule.ClearDmEventErrorOnceList();
    EXPECT_EQ(onError->Clears, 1);
    EXPECT_EQ(onSuccess->Clears, 0);  // switched off
    EXPECT_TRUE(log.Has(QStringLiteral("ClearDmEventErrorOnceList Successful")));
    // The log was declared after the rule and is destroyed before it, so the rule must let go of
    // it first.
    rule.SetExtraLogger(nullptr);
}

#include "test_HookInits.moc"
