// The editing frame: the edit mark, the active-rule question, the copy a
// dialog edits and its one-transaction save.

#include "AppStorage.h"
#include "Config.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "SqliteDb.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "support_Editor.h"

#include <gtest/gtest.h>

// The mark lasts as long as the TModuleEdit object: Editing() is true inside the block and false
// after it, and the enable refused inside then succeeds.
TEST(EditMark, RefusesEnableAndThreadStartsWhileADialogIsOpen)
{
    TEditorRig rig({.Active = false});
    TDmRule& rule = *rig.Rule;
    // The rule has to be initialised already, so that the refusals below can be put down to the
    // edit mark.
    ASSERT_TRUE(rule.RuleInitialised.load());
    {
        TModuleEdit edit(rule, "DmWINGet", "TDmWINGet");
        EXPECT_TRUE(rule.Editing());
        rule.EnableMovingRule(true);
        EXPECT_FALSE(rule.DmRuleOptions->Active()) << "enabled while a dialog edits the rule";
        // This bypasses the refusal in EnableMovingRule, so both thread starts must look at the
        // mark themselves even though the option says active.
        rule.DmRuleOptions->SetActive(true);  // as the loader or another program may set it
        EXPECT_FALSE(rule.StartSourceThread());
        EXPECT_FALSE(rule.StartDestinationThread());
        // The forced option is taken back while the mark still holds, so the enable after the
        // block starts from a disabled rule.
        rule.DmRuleOptions->SetActive(false);
        rule.SyncStateFromOptions();
    }
    EXPECT_FALSE(rule.Editing());
    rule.EnableMovingRule(true);
    EXPECT_TRUE(rule.DmRuleOptions->Active());
    rule.EnableMovingRule(false);
}

TEST(AskDisableRule, AsksOnlyForAnEnabledRuleAndDisablesExplicitly)
{
    TEditorRig rig;
    TDmRule& rule = *rig.Rule;
    ASSERT_TRUE(rule.DmRuleOptions->Active());

    rig.Prompt.Answers = {{"Disable Moving Rule First", qbNo}};
    // True means the caller must stop. Answering No gives true and leaves the rule alone.
    EXPECT_TRUE(rig.Context.AskDisableRule(nullptr));
    EXPECT_TRUE(rule.DmRuleOptions->Active()) << "No must leave the rule enabled";

    // The disable is explicit: a rule another command switched off meanwhile stays off.
    int calls = 0;
    // Switching off twice must still end in off. A toggle would turn the rule on again at the
    // second call.
    rig.Context.DisableRule = [&](TDmRule& r) {
        ++calls;
        r.EnableMovingRule(false);
        r.EnableMovingRule(false);
        return true;
    };
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    EXPECT_FALSE(rig.Context.AskDisableRule(nullptr));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(rule.DmRuleOptions->Active());
    // Both threads must have ended by the time the caller is allowed to go on.
    EXPECT_FALSE(rule.SourceThread.Running());
    EXPECT_FALSE(rule.DestinationThread.Running());

    // Disabled: no question at all.
    rig.Prompt.Asked.clear();
    EXPECT_FALSE(rig.Context.AskDisableRule(nullptr));
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty());
}

TEST(AskDisableRule, ADisableThatDidNotTakeStopsTheCaller)
{
    TEditorRig rig;
    // The result of DisableRule is not enough: the rule's state is checked afterwards, and a rule
    // still active gives a message and stops the caller.
    rig.Context.DisableRule = [](TDmRule&) { return true; };  // claims success, leaves it on
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    EXPECT_TRUE(rig.Context.AskDisableRule(nullptr));
    EXPECT_TRUE(rig.Prompt.WasAsked("could not be disabled"));
}

TEST(AskDisableRule, WithoutASelectedRuleNothingGoesOn)
{
    TEditorRig rig;
    rig.Context.SelectedRule.reset();
    EXPECT_TRUE(rig.Context.AskDisableRule(nullptr));
    EXPECT_EQ(rig.Context.EditableRule(), nullptr);
    rig.Context.SelectedRule = rig.Rule;
    // A selected rule is not editable while its settings are being read; EditableRule gives null
    // until the flag is cleared.
    rig.Rule->RuleReadingSettings.store(true);
    EXPECT_EQ(rig.Context.EditableRule(), nullptr);
    rig.Rule->RuleReadingSettings.store(false);
    EXPECT_EQ(rig.Context.EditableRule(), rig.Rule.get());
}

TEST(ModuleEdit, CloseLeavesRuleAndStoreAsTheyWere)
{
    TEditorRig rig({.Source = "[FTP]user@host:21"});
    TDmRule& rule = *rig.Rule;
    // A rule with an FTP source has no DmWINGet module, so the edit has to work on one that is not
    // yet in the rule's slot.
    ASSERT_EQ(rule.Slot("DmWINGet"), nullptr);
    const QStringList before = rig.StoredRows();
    {
        TModuleEdit edit(rule, "DmWINGet", "TDmWINGet");
        ASSERT_TRUE(edit.Valid());
        // The change goes to the copy only. The block ends without Save, so neither the slot nor
        // the stored rows may show it.
        edit.CopyAs<TDmWINGet>()->SetPath("/elsewhere/");
    }
    EXPECT_EQ(rule.Slot("DmWINGet"), nullptr) << "a module made for a dialog closed without Save stays";
    EXPECT_EQ(rig.StoredRows(), before);
}

TEST(ModuleEdit, SaveWritesInOneTransactionAndAFailedWriteAltersNothing)
{
    TEditorRig rig;
    TDmRule& rule = *rig.Rule;
    // This pointer is used again after the successful save, so Save must carry the values into the
    // existing module and not put a new one in its place.
    auto* live = rule.SlotAs<TDmWINGet>("DmWINGet");
    ASSERT_TRUE(live);
    const QString oldPath = live->Path();
    const QStringList before = rig.StoredRows();

    // The second write of the save fails inside the database.
    TSqliteDb* db = rig.Config->AppDBStore().Database();
    // Both events are covered because the store may write a row either way. The condition lets the
    // module's rows through and fails only at the key Source, which the options write. A temporary
    // trigger exists only for the connection that made it, so it must be created on the store's
    // own database object.
    for (const char* when : {"UPDATE", "INSERT"})
        ASSERT_TRUE(db->Exec(QStringLiteral("CREATE TEMP TRIGGER fail_source_%1 BEFORE %1 ON %2 WHEN NEW.Key = 'Source' "
                                            "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                                 .arg(QString::fromLatin1(when), rig.Config->AppDBStore().TableName())));
    {
        TModuleEdit edit(rule, "DmWINGet", "TDmWINGet");
        edit.CopyAs<TDmWINGet>()->SetPath("/new/place/");
        auto options = [&](TJvCustomAppStorage& s, QString& error) {
            // The new source is set on a copy of the options, so a failed write leaves the live
            // options untouched.
            TRuleOptions o;
            Published::Assign(&o, rule.DmRuleOptions);
            o.SetSource("[WIN]/new/place/");
            if (s.WritePersistent(rule.RuleIdPath + "DmRuleOptions", &o)) return true;
            error = s.LastError();
            return false;
        };
        QString error;
        // The module's rows are written before the options fail, so the unchanged rows checked
        // below show that the whole transaction was rolled back.
        EXPECT_FALSE(edit.Save(rig.Settings(), [](TDmRule& r) { return r.CreateSourceModule(QStringLiteral("DmWINGet"), true); }, options, error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(live->Path(), oldPath) << "the live module changed although the write failed";
    EXPECT_EQ(rig.StoredRows(), before) << "the module's row stayed although the options' write failed";

    // With the triggers gone the same path change must succeed, which ties the failure above to
    // the options' write.
    ASSERT_TRUE(db->Exec("DROP TRIGGER fail_source_UPDATE"));
    ASSERT_TRUE(db->Exec("DROP TRIGGER fail_source_INSERT"));
    {
        TModuleEdit edit(rule, "DmWINGet", "TDmWINGet");
        edit.CopyAs<TDmWINGet>()->SetPath("/new/place/");
        QString error;
        // Both callbacks may be empty; then just the module is saved.
        ASSERT_TRUE(edit.Save(rig.Settings(), {}, {}, error)) << error.toStdString();
    }
    EXPECT_EQ(live->Path(), "/new/place/");
    EXPECT_EQ(rig.Settings().ReadString(rule.RuleIdPath + "DmWINGet\\Path"), "/new/place/");
}

TEST(GuardedSlot, ShowsWhatEscapes)
{
    TEditorRig rig;
    // An exception must not leave a slot and reach Qt's event loop. The guard catches it and shows
    // the slot's name followed by the exception's text.
    GuardedSlot("btnThingClick", [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(rig.Prompt.WasAsked("btnThingClick Exception: boom"));
}
