// The SQL source's setup on SQLite files the tests make (directly and
// through the SQLite ODBC driver): the connection and query tests use the
// values on screen on a worker thread, never the rule's module, and show
// at most a bounded number of records.

#include "AppStorage.h"
#include "DmSQL.h"
#include "MssqlConnection.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "SetupTask.h"
#include "SqlEditor.h"
#include "SqliteDb.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddSQL.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

// Stands in for the SQL Server driver in the ODBC test, so that the server settings of the dialog
// can be tried on a plain SQLite file. Where this path doesn't exist, the test is skipped.
const QString kSqliteOdbc = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

// Makes a database with a filled table, an empty one and a view. The numbers run from 1 to rows,
// so 20 gives "customer 1" to "customer 20".
void MakeDb(const QString& file, int rows)
{
    TSqliteDb db;
    TSqliteOpenOptions o;
    // Without the write-ahead log the data stays in the one database file, with no side files next
    // to it that a reader would need.
    o.Wal = false;
    ASSERT_TRUE(db.Open(file, o));
    ASSERT_TRUE(db.Exec("CREATE TABLE invoice(no INTEGER, customer TEXT)"));
    ASSERT_TRUE(db.Exec("CREATE TABLE empty(a TEXT, b TEXT)"));
    ASSERT_TRUE(db.Exec("CREATE VIEW big AS SELECT no FROM invoice WHERE no > 10"));
    // The recursion starts at 1 and adds a number while the last is below the limit. The start row
    // is there in any case, so a limit of 0 would still insert one record.
    ASSERT_TRUE(
        db.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO invoice SELECT i, 'customer ' || i FROM n")
                    .arg(rows)));
}

// Holds a rule, a filled database and the dialog on it. The order of the members matters: Db needs
// Rig.Temp when it is set up, and Dialog refers to Rig's rule, so it has to be destroyed before
// Rig, which the reverse order of destruction ensures.
struct TSqlRig {
    TEditorRig Rig{{.Active = false}};
    QString Db = Rig.Temp.File("invoices.sqlite");
    std::unique_ptr<TfrmZuraDoAddSQL> Dialog;
    TDmSQL Module;  // the rule's module as the dialog was filled from it
    explicit TSqlRig(int rows = 20)
    {
        MakeDb(Db, rows);
        Module.DBC()->SetDriverId(0);
        // The module gets a file that nobody creates. If a test opened the module's database
        // instead of the one on screen, it would fail or leave this file behind.
        Module.DBC()->SetDatabaseFile(Rig.Temp.File("the-modules-own.sqlite"));
        Dialog = std::make_unique<TfrmZuraDoAddSQL>(*Rig.Rule);
        Dialog->LoadFromModule(Module);
        // Has to follow LoadFromModule, which fills the dialog from the module. From here on the
        // screen and the module name different files.
        Dialog->edtDbcDatabaseFile->setText(Db);
    }
    QString Info() const { return Dialog->mmInfo->toPlainText(); }
    // Presses a button and waits for the dialog's task to end. It gives false when the wait fails,
    // and the second wait is entered only after the first succeeded.
    bool Run(QPushButton* button)
    {
        // Qt ignores click() on a disabled button, and Run would then find no task and still
        // return true. The tests therefore look at the text or the button state afterwards.
        button->click();
        return WaitFor([&] { return !Dialog->Task->Running(); }) && WaitFor([] { return true; });
    }
};

}  // namespace

TEST(SqlSourceDialog, ConnectListsTheChosenFilesTablesAndTogglesAndNeverCreatesAFile)
{
    TSqlRig s;
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    EXPECT_TRUE(s.Info().startsWith("Get Table Names from @")) << s.Info().toStdString();
    // The names come sorted, and the view "big" is listed together with the tables.
    EXPECT_TRUE(s.Info().contains("\nbig\nempty\ninvoice")) << s.Info().toStdString();
    EXPECT_EQ(s.Dialog->btnDBOpen->text(), "Close");
    EXPECT_TRUE(s.Dialog->btnExecSQL->isEnabled());
    EXPECT_EQ(s.Dialog->windowTitle(), " Add/Upd SQL");
    EXPECT_FALSE(QFileInfo::exists(s.Module.DBC()->DatabaseFile())) << "the module's file is left alone";
    // The module never got a connection of its own, so the test ran on a separate one.
    EXPECT_EQ(s.Module.dbSQL(), nullptr);

    // The same button closes the connection on the second press, and queries are locked again.
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    EXPECT_EQ(s.Dialog->btnDBOpen->text(), "Open");
    EXPECT_FALSE(s.Dialog->btnExecSQL->isEnabled());

    // SQLite by default creates a file that doesn't exist when it opens it, so a mistyped name
    // would otherwise look like an empty database.
    const QString missing = s.Rig.Temp.File("missing.sqlite");
    s.Dialog->edtDbcDatabaseFile->setText(missing);
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    EXPECT_TRUE(s.Info().contains("Open Database Exception")) << s.Info().toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing)) << "a test never creates the file it reads";
    EXPECT_FALSE(s.Dialog->btnExecSQL->isEnabled());
}

TEST(SqlSourceDialog, QueryShowsABoundedNumberOfRecordsAndTheirCount)
{
    TSqlRig s(1500);
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    s.Dialog->mmSQL->setPlainText("SELECT no, customer\nFROM invoice ORDER BY no");
    s.Dialog->mmInfo->clear();
    ASSERT_TRUE(s.Run(s.Dialog->btnExecSQL));
    const QStringList lines = s.Info().split('\n');
    ASSERT_GE(lines.size(), 1003);
    EXPECT_EQ(lines[0], "RecordCount: 1500");
    EXPECT_EQ(lines[1], "no;customer;");
    EXPECT_EQ(lines[2], "1;customer 1;");
    EXPECT_EQ(lines[1001], "1000;customer 1000;");
    EXPECT_EQ(lines[1002], "... 500 more records exist, the first 1000 are shown");

    s.Dialog->mmSQL->setPlainText("SELECT a, b FROM empty");
    s.Dialog->mmInfo->clear();
    ASSERT_TRUE(s.Run(s.Dialog->btnExecSQL));
    // Without records the column names are still shown, and no note about further records follows.
    EXPECT_EQ(s.Info(), "RecordCount: 0\na;b;");

    s.Dialog->mmSQL->setPlainText("SELECT x FROM nowhere");
    s.Dialog->mmInfo->clear();
    ASSERT_TRUE(s.Run(s.Dialog->btnExecSQL));
    EXPECT_TRUE(s.Info().contains("nowhere")) << s.Info().toStdString();
}

TEST(SqlSourceDialog, CancelStopsALongQueryAndGivesTheWindowBack)
{
    TSqlRig s;
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    // The recursion has no WHERE and never ends by itself, so only the cancel button can bring the
    // task to an end.
    s.Dialog->mmSQL->setPlainText(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    s.Dialog->mmInfo->clear();
    // Clicked directly, because Run would wait for the end of a query that has none.
    s.Dialog->btnExecSQL->click();
    ASSERT_TRUE(s.Dialog->Task->Running());
    EXPECT_EQ(s.Dialog->windowTitle(), "Please wait..");
    EXPECT_FALSE(s.Dialog->btnSave->isEnabled());
    // isHidden() tells the state of the button itself. isVisible() would be false for any button
    // while its dialog isn't on screen.
    EXPECT_FALSE(s.Dialog->btnCancel->isHidden());
    s.Dialog->btnCancel->click();
    ASSERT_TRUE(WaitFor([&] { return !s.Dialog->Task->Running(); }, std::chrono::seconds(20)));
    WaitFor([] { return true; });
    EXPECT_EQ(s.Dialog->windowTitle(), " Add/Upd SQL");
    EXPECT_TRUE(s.Dialog->btnSave->isEnabled());
    EXPECT_FALSE(s.Info().contains("RecordCount")) << s.Info().toStdString();
}

TEST(SqlSourceDialog, OdbcAndWindowsAuthentication)
{
    if (!QFileInfo::exists(kSqliteOdbc)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    TSqlRig s;
    // This setting holds for the whole program, so the last line of the test puts FreeTDS back for
    // the tests that follow.
    SetSqlServerOdbcDriver(kSqliteOdbc);
    s.Dialog->rgpDriverId->button(1)->setChecked(true);
    s.Dialog->edtDbcDatabase->setText(s.Db);
    s.Dialog->edtDbcServer->setText("localhost");
    s.Dialog->rgpDbcAuthId->button(0)->setChecked(true);
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    EXPECT_EQ(s.Dialog->btnDBOpen->text(), "Close") << s.Info().toStdString();
    s.Dialog->mmSQL->setPlainText("SELECT no FROM invoice WHERE no <= 2 ORDER BY no");
    s.Dialog->mmInfo->clear();
    ASSERT_TRUE(s.Run(s.Dialog->btnExecSQL));
    EXPECT_EQ(s.Info(), "RecordCount: 2\nno;\n1;\n2;");
    // Closes the connection, so that the next press of the button opens a new one with the other
    // kind of authentication.
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));

    const QByteArray cache = qgetenv("KRB5CCNAME");
    // Points Kerberos to a ticket file that doesn't exist. Otherwise a ticket of the user running
    // the tests could let this step get further than expected.
    qputenv("KRB5CCNAME", QFile::encodeName("FILE:" + s.Rig.Temp.File("no-ticket")));
    s.Dialog->rgpDbcAuthId->button(1)->setChecked(true);
    s.Dialog->mmInfo->clear();
    ASSERT_TRUE(s.Run(s.Dialog->btnDBOpen));
    EXPECT_TRUE(s.Info().contains("Kerberos ticket")) << s.Info().toStdString();
    // An empty value is treated like a variable that wasn't set, and is removed instead of being
    // set to nothing.
    if (cache.isEmpty())
        qunsetenv("KRB5CCNAME");
    else
        qputenv("KRB5CCNAME", cache);
    SetSqlServerOdbcDriver(QStringLiteral("FreeTDS"));
}

TEST(SqlSourceDialog, SavedThroughTheAdderKeepsEverySetting)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    // Fills in and saves the dialog when the panel opens it. The cast relies on the SQL dialog
    // being the one that opens. Blanks, quotes, a comma and a line break are in the values because
    // they are easily lost when settings are stored as text.
    rig.Prompt.OnModal = [](QDialog& d) {
        auto& s = static_cast<TfrmZuraDoAddSQL&>(d);
        s.rgpDriverId->button(1)->setChecked(true);
        s.edtDbcServer->setText(" sql01\\main ");
        s.edtDbcDatabase->setText("Billing");
        s.edtDbcUsername->setText("reader");
        s.edtDbcPassword->setText(" pw, \"quoted\" ");
        s.rgpDbcAuthId->button(0)->setChecked(true);
        s.edtDbcDatabaseFile->setText("/data/billing.sqlite");
        s.edtDstFilename->setText("Export-%TCD:YYMMDD:.csv");
        s.mmSQL->setPlainText("SELECT a, \"b c\"\nFROM t WHERE x = 'y, z'");
        s.edtQuoteChar->setText("#39");
        s.edtDelimiter->setText(";x");
        s.edtDstNewFileRecs->setValue(5000);
        s.cbxDstAddFieldDefs->setChecked(false);
        s.btnSave->click();
    };
    panel.KindButtons.at("btnAddSourceSQL")->click();
    // The blanks around the server name are gone here, while those around the password have to
    // survive, as the check further down shows.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[SQL]Billing@sql01\\main");
    auto fresh = rig.LoadAfresh();
    auto* m = fresh->SlotAs<TDmSQL>("DmSQLGet");
    ASSERT_TRUE(m);
    QString diff;
    EXPECT_TRUE(Published::Equal(m, rig.Rule->Slot("DmSQLGet"), &diff)) << diff.toStdString();
    EXPECT_EQ(m->DBC()->GetDecUserPassword(), " pw, \"quoted\" ");
    EXPECT_EQ(m->RecDelimiter, ";") << "a second character is cut off";
    EXPECT_EQ(m->RecQuoteChar, "#39");
    EXPECT_EQ(m->DstNewFileRecs, 5000);

    TfrmZuraDoAddSQL again(*rig.Rule);
    again.LoadFromModule(*m);
    // Outer white space may differ after the round trip, but the line break and the quotes inside
    // the query may not.
    EXPECT_EQ(again.mmSQL->toPlainText().trimmed(), "SELECT a, \"b c\"\nFROM t WHERE x = 'y, z'");
}

TEST(SqlSourceDialog, CharacterCodesOutsideOneTo255AreNotSaved)
{
    // The two neighbours of the allowed range, then a sign without a number, one with a letter
    // after the digit, and a negative one.
    const char* bad[] = {"#0", "#256", "#", "#4x", "#-1"};
    for (const char* text : bad) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QStringList before = rig.StoredRows();
        rig.Prompt.OnModal = [text](QDialog& d) {
            auto& s = static_cast<TfrmZuraDoAddSQL&>(d);
            s.edtDelimiter->setText(QString::fromLatin1(text));
            s.btnSave->click();
            // A refused save leaves the dialog open. Rejecting it ends the dialog, so that
            // AddInputSQL can return.
            if (s.result() != QDialog::Accepted) s.reject();
        };
        panel.AddInputSQL();
        EXPECT_TRUE(rig.Prompt.WasAsked("between 1 and 255")) << text;
        EXPECT_EQ(rig.StoredRows(), before) << text;
    }
}

TEST(SqlSourceDialog, HighlighterColoursKeywordsStringsAndBlockComments)
{
    TCodeEdit edit;
    TSqlHighlighter hl(edit.document());
    edit.setPlainText("select 'from' /* where\nstill */ from t -- order");
    // Gives the text colour at a position of a line. A range covers start up to but not including
    // start + length, and an invalid colour comes back where no format applies.
    auto formatAt = [&](int block, int pos) {
        for (const QTextLayout::FormatRange& r :
             edit.document()->findBlockByNumber(block).layout()->formats())
            if (pos >= r.start && pos < r.start + r.length) return r.format.foreground().color();
        return QColor();
    };
    EXPECT_EQ(formatAt(0, 0), hl.KeywordFormat.foreground().color());
    EXPECT_EQ(formatAt(0, 9), hl.StringFormat.foreground().color()) << "a key word inside a text is text";
    EXPECT_EQ(formatAt(0, 16), hl.CommentFormat.foreground().color());
    EXPECT_EQ(formatAt(1, 2), hl.CommentFormat.foreground().color())
        << "the comment goes on on the next line";
    EXPECT_EQ(formatAt(1, 9), hl.KeywordFormat.foreground().color());
    // Position 20 lies inside the word "order", after the "--" at 16, so the line comment has to
    // colour the text behind it too.
    EXPECT_EQ(formatAt(1, 20), hl.CommentFormat.foreground().color());
    EXPECT_GT(edit.LineNumberWidth(), 0);
}
