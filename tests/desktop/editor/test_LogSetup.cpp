// The log setup of a rule on a real configuration database and a loaded
// rule, and the log database's connection test on the ODBC stand-in (SQLite
// through its ODBC driver) that the engine's log tests use.

#include "AppStorage.h"
#include "DBLogging.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "Odbc.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmLogSetup.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

// The tests that connect need the SQLite ODBC driver installed at this path.
const QString kDriver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

// Returns the handler that plays the user in the log setup. It fills the controls with fixed
// values that the tests check afterwards, and save decides which button ends the dialog.
std::function<void(QDialog&)> SetLogs(const QString& file, bool save)
{
    // Both arguments are copied into the handler, which can then be used for several openings, as
    // the test with two rules does.
    return [=](QDialog& d) {
        auto* f = qobject_cast<TfrmLogSetup*>(&d);
        ASSERT_TRUE(f);
        f->edtRTLogLevel->setValue(4);
        // Mixed case and no closing ";" on purpose, so the normalised form can be told from the
        // typed one.
        f->edtRTLogFilter->setText("Error;copy");
        f->edtRTLogMaxLines->setValue(250);
        f->cbxEnableHisLog->setChecked(true);
        f->edtLogFile->setText(file);
        f->edtLogSize->setValue(3);
        f->edtHisLogLevel->setValue(10);
        // Spaces rather than an empty text, so the prefix has to be trimmed before it is tested
        // for being blank.
        f->edtSrvLogPrefix->setText("  ");
        f->cbxEnableDBLog->setChecked(false);
        f->edtDBLogLevel->setValue(2);
        f->cbxOutputDebug->setChecked(true);
        (save ? f->btnSave : f->btnClose)->click();
    };
}

}  // namespace

TEST(LogSetup, SaveGivesTheLoggersTheSettingsAndStoresAllFour)
{
    TEditorRig rig({.Active = false});
    const QString file = rig.Temp.File("rule1.log");
    rig.Prompt.OnModal = SetLogs(file, true);
    ASSERT_TRUE(EditRuleLogging(rig.Context, nullptr));
    // There is no other rule here, so the rule's own name must not be taken for a clash.
    EXPECT_FALSE(rig.Prompt.WasAsked("LogName already exists"));
    auto* his = rig.Rule->SlotAs<THotLogger>("HotLogger");
    auto* rt = rig.Rule->SlotAs<TRunTimeLogger>("RunTimeLogger");
    auto* db = rig.Rule->SlotAs<TDatabaseLogger>("DatabaseLogger");
    // The three pointers are checked together, because the lines below use them without a further
    // test.
    ASSERT_TRUE(his && rt && db);
    EXPECT_TRUE(his->Logging());
    EXPECT_EQ(his->FileName(), file);
    EXPECT_EQ(his->Level(), 10);
    EXPECT_EQ(his->SrvPrefix(), "Srv") << "a blank prefix becomes Srv";
    EXPECT_EQ(rt->Level(), 4);
    // "Error;copy" is stored in lower case and closed with ";".
    EXPECT_EQ(rt->Filter(), "error;copy;");
    EXPECT_EQ(rt->MaxCnt(), 250);
    EXPECT_EQ(db->Level(), 2);
    EXPECT_TRUE(rig.Rule->DmRuleOptions->UseDebug());
    // The line is flushed before the file is looked for, so the check does not depend on when the
    // logger would write by itself.
    his->SendLogger("a line");
    his->Flush();
    EXPECT_TRUE(QFileInfo::exists(file)) << "the logger writes to the new file at once";

    // Reads the rule again from the database, so the comparison covers what was stored and not
    // just what the live loggers received.
    auto fresh = rig.LoadAfresh();
    QString diff;
    for (const char* slot : {"HotLogger", "RunTimeLogger", "DatabaseLogger"})
        EXPECT_TRUE(Published::Equal(fresh->Slot(slot), rig.Rule->Slot(slot), &diff)) << slot << diff.toStdString();
    EXPECT_TRUE(fresh->DmRuleOptions->UseDebug());
    // The debug setting belongs to the rule options, which also hold the destinations. Saving one
    // must not lose the other.
    EXPECT_EQ(fresh->DmRuleOptions->Destinations()->Count(), 1);
}

TEST(LogSetup, CloseStoresNothingAndChangesNoLogger)
{
    TEditorRig rig({.Active = false});
    const QStringList rows = rig.StoredRows();
    auto* rt = rig.Rule->SlotAs<TRunTimeLogger>("RunTimeLogger");
    // The value is copied, because rt points to the live logger and would show a change on both
    // sides of the comparison.
    const int level = rt->Level();
    rig.Prompt.OnModal = SetLogs(rig.Temp.File("x.log"), false);
    EXPECT_FALSE(EditRuleLogging(rig.Context, nullptr));
    EXPECT_EQ(rig.StoredRows(), rows);
    EXPECT_EQ(rt->Level(), level);
    EXPECT_FALSE(rig.Rule->DmRuleOptions->UseDebug());
}

TEST(LogSetup, ASecondRuleOnTheSameLogNameGetsItsDefaultNameAndAWarning)
{
    TEditorRig rig({.Active = false});
    // The Id matters below: it becomes part of the default log name.
    auto second = rig.AddRule({.Id = 2, .Name = "Second", .Active = false});
    const QString file = rig.Temp.File("shared.log");
    rig.Prompt.OnModal = SetLogs(file, true);
    ASSERT_TRUE(EditRuleLogging(rig.Context, nullptr));
    // EditRuleLogging works on the rule selected in the context, so the same handler now offers
    // the same file name for the second rule.
    rig.Context.SelectedRule = second;
    ASSERT_TRUE(EditRuleLogging(rig.Context, nullptr));
    EXPECT_TRUE(rig.Prompt.WasAsked("LogName already exists, changing to "));
    auto* his = second->SlotAs<THotLogger>("HotLogger");
    EXPECT_NE(his->FileName(), file);
    // The default name ends in the rule's Id, which keeps the defaults of two rules apart.
    EXPECT_TRUE(his->FileName().endsWith(".RuleId2.log")) << his->FileName().toStdString();
    // Reads the stored value by its path. The replacement name has to reach the database as well,
    // or the next load would bring the clash back.
    EXPECT_EQ(rig.Settings().ReadString(second->RuleIdPath + "HotLogger\\FileName"), his->FileName())
        << "what is stored is what the logger uses";
}

// The log-name check runs whether or not the history log is switched on: a
// log switched off never keeps another rule's name, nor an empty one.
TEST(LogSetup, TheLogNameIsCheckedAlsoWhileTheHistoryLogIsOff)
{
    // Enabled and Default are set independently, so a row can show that the check does not depend
    // on the switch.
    struct TCase {
        const char* What;
        const char* Name;  // "shared": the first rule's name
        bool Enabled;
        bool Default;  // the second rule gets its default name and the warning
    };
    const TCase cases[] = {
        {"taken, off", "shared", false, true},
        {"empty, off", "", false, true},
        {"own name, off", "own.log", false, false},
        {"taken, on", "shared", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new rig for each case keeps stored names and collected questions from reaching the
        // next one.
        TEditorRig rig({.Active = false});
        auto second = rig.AddRule({.Id = 2, .Name = "Second", .Active = false});
        const QString shared = rig.Temp.File("shared.log");
        rig.Prompt.OnModal = SetLogs(shared, true);
        ASSERT_TRUE(EditRuleLogging(rig.Context, nullptr));
        // The second rule's result is searched in the same collected list, so a warning from the
        // first save would make it meaningless.
        ASSERT_FALSE(rig.Prompt.WasAsked("LogName already exists"));
        // "shared" stands for the first rule's file, an empty name stays empty, and another name
        // becomes a path in the temporary folder.
        const QString name = QLatin1String(c.Name) == QLatin1String("shared") ? shared
                             : *c.Name                                        ? rig.Temp.File(c.Name)
                                                                              : QString();
        rig.Context.SelectedRule = second;
        // Capturing by reference works here because the handler runs inside EditRuleLogging, while
        // c and name still exist.
        rig.Prompt.OnModal = [&](QDialog& d) {
            auto* f = qobject_cast<TfrmLogSetup*>(&d);
            ASSERT_TRUE(f);
            f->cbxEnableHisLog->setChecked(c.Enabled);
            f->edtLogFile->setText(name);
            f->btnSave->click();
        };
        ASSERT_TRUE(EditRuleLogging(rig.Context, nullptr));
        auto* his = second->SlotAs<THotLogger>("HotLogger");
        ASSERT_TRUE(his);
        EXPECT_EQ(his->Logging(), c.Enabled);
        // Comparing with c.Default tests both directions: the warning must appear when the name is
        // replaced and must stay away when it is kept.
        EXPECT_EQ(rig.Prompt.WasAsked("LogName already exists, changing to "), c.Default)
            << rig.Prompt.Asked.join("|").toStdString();
        if (c.Default)
            EXPECT_TRUE(his->FileName().endsWith(".RuleId2.log")) << his->FileName().toStdString();
        else
            EXPECT_EQ(his->FileName(), name);
        // Whichever name was chosen, the stored one and the logger's must agree.
        EXPECT_EQ(rig.Settings().ReadString(second->RuleIdPath + "HotLogger\\FileName"), his->FileName());
    }
}

TEST(LogSetup, DatabaseSetupFollowsTheTickAndLogFileIsColouredOnlyWithValidation)
{
    TfrmLogSetup dialog;
    // Ticked first and then cleared, so the button has to change state with the box instead of
    // merely starting out right.
    dialog.cbxEnableDBLog->setChecked(true);
    EXPECT_TRUE(dialog.btnDBSetup->isEnabled());
    dialog.cbxEnableDBLog->setChecked(false);
    EXPECT_FALSE(dialog.btnDBSetup->isEnabled());
    TTempDir temp;
    dialog.edtLogFile->setText(temp.File("a.log"));
    // The log file has not been written here; its folder exists, and that is enough for 1. Below,
    // the folder "missing" does not exist, which gives 2.
    EXPECT_EQ(dialog.LogFileColour, 1);
    dialog.edtLogFile->setText(temp.File("missing/a.log"));
    EXPECT_EQ(dialog.LogFileColour, 2);
    dialog.lsDisableWin32Validation = true;
    dialog.edtLogFile->setText(temp.File("a.log"));
    // With validation disabled the colour goes back to 0, although the same name gave 1 before.
    // Unlike the folder choosers, this field does not keep its last colour.
    EXPECT_EQ(dialog.LogFileColour, 0);
}

TEST(DBLoggingSetup, TheConnectionTestCreatesNothingAndReportsAnUnreachableDatabase)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TTempDir temp;
    const QString file = temp.File("log.sqlite");
    {
        // An existing database without the log table.
        TOdbcConnection c;
        QString error;
        // Connecting and creating a table leaves a real database file behind. The block ends the
        // connection before the dialog opens its own.
        ASSERT_TRUE(c.Connect(OdbcConnectionPair("Driver", kDriver) + OdbcConnectionPair("Database", file), 5, error))
            << error.toStdString();
        ASSERT_TRUE(c.ExecuteDirect("CREATE TABLE other (x INTEGER)", error)) << error.toStdString();
    }
    struct TCase {
        QString Database;
        const char* Message;
    } cases[] = {
        {file, "Open connection to logging database successful"},
        {temp.File("no/such/folder/log.sqlite"), "Open connection to logging database returns the following error: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Database.toStdString());
        // The wait below ends as soon as something has been asked, so a message left from the
        // previous case would end it too early.
        prompt.Asked.clear();
        TfrmDBLoggingSetup dialog;
        // Driver and timeout are set on the module and have to be there before LoadFromModule
        // fills the dialog from it.
        dialog.dblDBLogging->SetDriver(kDriver);
        dialog.dblDBLogging->SetLoginTimeout(2);
        dialog.LoadFromModule();
        // Typed after the load, which would otherwise overwrite it. The test must use what is in
        // the field, though nothing has been saved.
        dialog.edtDatabase->setText(c.Database);
        // Starts the test and returns before the outcome is known, so the button's disabled state
        // can be seen on the next line.
        dialog.btnApply->click();
        EXPECT_FALSE(dialog.btnApply->isEnabled()) << "one test at a time";
        ASSERT_TRUE(WaitFor([&] {
            // The outcome reaches the dialog through the event loop, so without this call the wait
            // would run until its time limit.
            QCoreApplication::processEvents();
            return !prompt.Asked.isEmpty();
        }, std::chrono::seconds(60)));
        // Only the start is compared, because the failure message goes on with the driver's own
        // error text.
        EXPECT_TRUE(prompt.Asked.first().startsWith(c.Message)) << prompt.Asked.first().toStdString();
        EXPECT_TRUE(dialog.btnApply->isEnabled());
    }
    // A separate connection looks at the file after both tests, independent of what the dialog
    // reports.
    TOdbcConnection c;
    QString error;
    ASSERT_TRUE(c.Connect(OdbcConnectionPair("Driver", kDriver) + OdbcConnectionPair("Database", file), 5, error));
    QStringList tables;
    ASSERT_TRUE(c.TableNames(QString(), QString(), tables, error));
    // The file began with the table "other" alone, so a logging table found here could come only
    // from the connection test.
    EXPECT_FALSE(tables.contains("tbl_logging", Qt::CaseInsensitive)) << "a test stores and creates nothing";

    // Cancel: the outcome of an abandoned test is never shown.
    prompt.Asked.clear();
    {
        TfrmDBLoggingSetup dialog;
        dialog.dblDBLogging->SetDriver(kDriver);
        dialog.LoadFromModule();
        dialog.edtDatabase->setText(file);
        dialog.btnApply->click();
        // Cancel frees the button at once and does not wait for the connection attempt, which may
        // still be running.
        dialog.btnCancelTest->click();
        EXPECT_TRUE(dialog.btnApply->isEnabled());
        // Waits for the abandoned attempt to end without handling events, so an outcome it has
        // posted is still pending afterwards.
        ASSERT_TRUE(WaitFor([&] { return dialog.LastTestEnded(); }, std::chrono::seconds(60)));
        // Delivers such a pending outcome while the dialog still exists. This is the moment a
        // message would appear, and without it the empty list below would prove nothing.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
    SetEditorPrompt(nullptr);
}
