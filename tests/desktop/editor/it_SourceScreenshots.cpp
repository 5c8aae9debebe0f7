// Pictures of the source setups on an X display (scripts/screenshots runs
// this under xvfb-run): every page of each dialog, the mailbox list as
// dovecot fills it, the SQL query result and the drive list, and the rule
// report's print preview. Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "AUTOGet.h"
#include "Backup.h"
#include "ConnectionPages.h"
#include "DmHTTP.h"
#include "DmSQL.h"
#include "MailboxModules.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SetupTask.h"
#include "SqlEditor.h"
#include "SqliteDb.h"
#include "StringList.h"
#include "TfrmZuraDoAddAuto.h"
#include "TfrmZuraDoAddBackup.h"
#include "TfrmZuraDoAddHttpGet.h"
#include "TfrmZuraDoAddIMAP4.h"
#include "TfrmZuraDoAddPop3.h"
#include "TfrmZuraDoAddSQL.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>

namespace {

// Each page of the dialog's page control, named after its tab.
void ShootPages(QWidget& dialog, QTabWidget* pages, const QString& prefix)
{
    // Shown once, then grabbed after each change of tab. A tab called "Mail Server" with the
    // prefix source-x would give source-x-mail-server. A failed ASSERT leaves only this function;
    // the calling test goes on.
    ASSERT_TRUE(ShowForShot(dialog));
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QString tab = pages->tabText(i).toLower();
        tab.replace(QLatin1Char(' '), QLatin1Char('-'));
        ASSERT_TRUE(GrabShot(dialog, prefix + "-" + tab)) << tab.toStdString();
    }
    // Back to the first page, so that the caller's next steps don't start from the last one.
    pages->setCurrentIndex(0);
}

}  // namespace

TEST(SourceScreenshots, MailDialogs)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    // The fields are filled so that the pages show real entries instead of blanks; socks and port
    // knocking are switched on for the same reason.
    TDmPOP3 pop3;
    pop3.Address = "mail.example.org";
    pop3.Username = "invoices";
    pop3.SetEncUserPassword("secret word");
    pop3.SSLMode = 2;
    pop3.SSLVersions = 4;
    pop3.UseSocks = true;
    pop3.SocksHost = "socks.example.org";
    pop3.SetEncSocksPassword("socks secret");
    pop3.UsePortKnock = true;
    pop3.KnockKnock()->BeforeConnectRules = "7000,8000:udp,9000";
    TfrmZuraDoAddPop3 p;
    p.LoadFromModule(pop3);
    // Sized after loading, so that the size hint takes the loaded values into account.
    p.adjustSize();
    ShootPages(p, p.pclSetup, "source-pop3");

    TfrmZuraDoAddIMAP4 m;
    TDmIMAP4 imap;
    imap.Username = "mailer";
    imap.SetEncUserPassword("secret word");
    m.LoadFromModule(imap);
    m.adjustSize();
    ShootPages(m, m.pclSetup, "source-imap4");

    // Dovecot is optional: without it the test still passes and only the picture of the mailbox
    // list is missing.
    if (QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable()) {
        TPeerScript peer(QStringLiteral("dovecot_peer.py"), {});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        // The port is known only once the peer has started, so it is taken from what the peer
        // reports.
        m.edtPort->setValue(peer.ReadyValue("port").toInt());
        m.btnGetMailBoxes->click();
        // The list is fetched by a task that outlives the click. Its message can be checked only
        // after the task has ended.
        ASSERT_TRUE(WaitFor([&] { return !m.Task->Running(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(prompt.WasAsked("List MailBoxes Successful")) << prompt.Asked.join("|").toStdString();
        ASSERT_TRUE(ShowForShot(m));
        // The open list is a window of its own, so a grab of the dialog alone would miss it. The
        // screen is grabbed instead, over the smallest rectangle that holds both frames, and only
        // after the list has settled in its place.
        m.edtMailBox->showPopup();
        SettleShot();
        // The dialog with the open list over it, as on the screen.
        const QRect area = m.frameGeometry().united(m.edtMailBox->view()->window()->frameGeometry());
        ASSERT_TRUE(QGuiApplication::primaryScreen()
                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        .save(ShotFolder() + "/source-imap4-mailbox-list.png"));
        m.edtMailBox->hidePopup();
    }
    SetEditorPrompt(nullptr);
}

TEST(SourceScreenshots, HttpSqlAutoAndBackup)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});

    TDmHTTP http;
    http.Address = "downloads.example.org";
    http.SetPath("files/daily");
    // A comma separates the entries, and the first is quoted because of the space in its name, so
    // these are two addresses.
    http.ListURLs = "\"https://downloads.example.org/a file.csv\",https://downloads.example.org/b.csv";
    http.Username = "web";
    http.SetEncUserPassword("web secret");
    TfrmZuraDoAddHttpGet h;
    h.LoadFromModule(http);
    ShootPages(h, h.pclSetup, "source-http");

    const QString db = rig.Temp.File("invoices.sqlite");
    {
        TSqliteDb d;
        ASSERT_TRUE(d.Open(db));
        ASSERT_TRUE(d.Exec("CREATE TABLE invoice(no INTEGER, customer TEXT, amount REAL)"));
        // Twelve invoices with amounts from 10.5 to 126. The enclosing block then closes the
        // database before the dialog opens the same file.
        ASSERT_TRUE(
            d.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
                   "INSERT INTO invoice SELECT i, 'customer ' || i, i * 10.5 FROM n"));
    }
    TDmSQL sqlModule;
    sqlModule.DBC()->SetDriverId(0);
    sqlModule.DBC()->SetDatabaseFile(db);
    sqlModule.SQLct =
        "SELECT no, customer, amount,FROM invoice -- the open ones,WHERE amount > 20 ORDER BY no";
    TfrmZuraDoAddSQL s(*rig.Rule);
    s.LoadFromModule(sqlModule);
    // Replaces the text loaded from the module. The line breaks matter: the SQL comment runs to
    // the end of its line, and on a single line it would swallow the WHERE and ORDER BY.
    s.mmSQL->setPlainText(
        "SELECT no, customer, amount\nFROM invoice -- the open ones\nWHERE amount > 20\nORDER BY no");
    s.resize(640, 520);
    ShootPages(s, s.pclSetup, "source-sql");
    s.btnDBOpen->click();
    // The connection has to be open before the query starts, and both run as tasks.
    ASSERT_TRUE(WaitFor([&] { return !s.Task->Running(); }));
    // Cleared so that the check and the picture see only the query's output.
    s.mmInfo->clear();
    s.btnExecSQL->click();
    ASSERT_TRUE(WaitFor([&] { return !s.Task->Running(); }));
    ASSERT_TRUE(ShowForShot(s));
    // Invoice 1 has 10.5 and is left out, invoice 2 has 21 and is the first above 20, so invoices
    // 2 to 12 remain, which makes 11.
    ASSERT_TRUE(s.mmInfo->toPlainText().contains("RecordCount: 11")) << s.mmInfo->toPlainText().toStdString();
    ASSERT_TRUE(GrabShot(s, "source-sql-query-result"));
    s.pclSetup->setCurrentIndex(2);
    ASSERT_TRUE(GrabShot(s, "source-sql-editor"));

    TfrmZuraDoAddAuto a;
    // Made-up drives and sizes keep the picture independent of the machine it is taken on.
    a.DriveLister = [](TStringList& drives, QString&) {
        drives.Add("/media/clerk/STICK/");
        drives.Add("/media/clerk/CAMERA/");
        drives.Add("/run/media/backup-disk/");
        return true;
    };
    // Sizes in bytes, written as megabytes shifted by 20 bits: 7640 becomes 8,011,120,640. The LL
    // suffix keeps the shift in 64 bits.
    a.DriveSizer = [](const QString& root) -> qint64 {
        return root.contains("STICK")    ? 7640LL << 20
               : root.contains("CAMERA") ? 30436LL << 20
                                         : 953869LL << 20;
    };
    a.cbxDSSmaller->setChecked(true);
    // The limit lies between the drives: 7640 and 30436 MB are below it, 953869 MB is above. It is
    // set before the search that uses it.
    a.SedtDSSmallerMB->setValue(500000);
    a.btnSearchClick();
    ASSERT_TRUE(ShowForShot(a));
    ASSERT_TRUE(GrabShot(a, "source-auto-drive-list"));

    TDmBackup backup;
    backup.SetActive(true);
    backup.SetPath(rig.Temp.File("backup") + "/");
    backup.SetSubDir(true);
    TfrmZuraDoAddBackup b;
    b.LoadFromModule(backup);
    ShootPages(b, b.pclSetup, "source-backup");
}

TEST(SourceScreenshots, RuleReportPrintPreview)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    TEditorRig rig({.Active = false});
    TfrmSelectSource sourcePanel(rig.Context);
    TfrmSource panel;
    // The panel gets pointers to the context and the source panel, so both are declared before it,
    // and it needs them before ShowRule.
    panel.SetEditor(&rig.Context, &sourcePanel);
    panel.ShowRule();
    bool shot = false;
    int pages = 0;
    // Runs inside the click below and only notes its findings, which are checked once the dialog
    // is closed. If no preview widget is found, pages stays 0 and the check fails.
    rig.Prompt.OnModal = [&](QDialog& d) {
        d.resize(900, 700);
        shot = ShowForShot(d) && GrabShot(d, "rule-report-print-preview");
        if (auto* view = d.findChild<QPrintPreviewWidget*>()) pages = view->pageCount();
        d.reject();
    };
    panel.btnReportPreview->click();
    EXPECT_TRUE(shot);
    EXPECT_GE(pages, 1);
    // An error message would have been recorded here, so an empty list means the preview opened
    // without a question.
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join('|').toStdString();
}
