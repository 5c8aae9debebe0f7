// The HTTP server setup against the real status server, checked with curl:
// Apply changes the page at once and Close brings it back, a new port
// answers after Save, other changes reach the running server without a
// restart, unsafe or unusable addresses keep the dialog open, a port in use
// is told, and the rule part stays with the rule of the opening.

#include "AppStorage.h"
#include "Config.h"
#include "DmHTTPSrv.h"
#include "DmServers.h"
#include "GlobalText.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TestSupport.h"
#include "TfrmHttpServerSetup.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The page as curl gets it with the common user; empty when nothing answers.
QByteArray Page(int port, const QString& user = "web", const QString& password = "pw")
{
    QProcess p;
    // With -f an HTTP error such as 401 gives a failing exit code, so a refused user and a closed
    // port both come back as an empty page. curl's limit of 20 seconds is below the 30 seconds
    // waited here, so curl gives up first.
    p.start("curl", {"-s", "-f", "--max-time", "20", "-u", user + ":" + password,
                     QString("http://127.0.0.1:%1/").arg(port)});
    if (!p.waitForFinished(30000)) return {};
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// Wraps a script as a handler for Person.OnModal: other dialogs are rejected, the script runs, and
// Save or Close is clicked if the dialog is still showing. A script that has already saved and
// closed it gets no second click.
std::function<void(QDialog&)> Play(std::function<void(TfrmHttpServerSetup&)> play, bool save)
{
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmHttpServerSetup*>(&d);
        if (!dialog) {
            d.reject();
            return;
        }
        if (play) play(*dialog);
        if (dialog->isVisible()) (save ? dialog->btnSave : dialog->btnClose)->click();
    };
}

// Starts each test with a status server running from stored settings, with the common user web and
// password pw that Page uses by default, and with two rules of which the second is selected.
class HttpServerSetup : public ::testing::Test {
protected:
    TDesktopRig Rig;
    int Port = 0;
    void SetUp() override
    {
        const QString box = Rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(Rig.Data(), {{1, "Invoices", "", box, box}, {2, "Scans", "", box, box}}, 3600000);
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TRuleOptions two;  // inactive, so it can be deleted while a dialog is open
        ASSERT_TRUE(config->AppDBStore().ReadPersistent("Quillorex\\RuleID2\\DmRuleOptions", &two));
        two.SetActive(false);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\RuleID2\\DmRuleOptions", &two));
        // The switch and the server's settings have separate keys. Both must be in the store, and
        // this config released, before the rig starts, because the start reads them.
        TDmServers switches;
        switches.SetUseHTTPSrv(true);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmServers", &switches));
        TDmHTTPSrv srv;
        Port = FreeTcpPort();
        srv.SetPort(Port);
        srv.SetUsername("web");
        ASSERT_TRUE(srv.SetEncUserPassword("pw"));
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmHTTPSrv", &srv));
        config.reset();
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        Rig.Main()->SelectRule("2");
        ASSERT_TRUE(Live() && Live()->Active()) << "the stored switch starts the server with the window";
    }
    // Null when no server exists. Asked anew at each use, so a caller does not hold on to a server
    // that a Save has replaced or removed.
    TDmHTTPSrv* Live() { return DmServers() ? qobject_cast<TDmHTTPSrv*>(DmServers()->DmHTTPSrv()) : nullptr; }
    TJvCustomAppStorage& Store() { return Rig.Main()->Config()->AppDBStore(); }
    // Joins the stored head lines into one text, read through a fresh object, so the running
    // server's applied but unsaved head does not show here.
    QString StoredHead()
    {
        TDmHTTPSrv srv;
        Store().ReadPersistent("Quillorex\\DmHTTPSrv", &srv);
        return srv.Head()->ToQStringList().join('\n');
    }
    TShellPrompt Person;
};

}  // namespace

TEST_F(HttpServerSetup, ApplyShowsAtOnceAndCloseBringsTheOldPageBack)
{
    // The marker must be absent at first, or finding it later would prove nothing.
    ASSERT_FALSE(Page(Port).contains("cx-applied"));
    const QString storedBefore = StoredHead();
    // Both start at the opposite of what is expected, so the test fails if the script does not
    // run.
    bool shownWhileOpen = false, applyOnFirstPage = true;
    Person.OnModal = Play(
        [&](TfrmHttpServerSetup& d) {
            applyOnFirstPage = d.btnApply->isEnabled();
            // Apply is disabled on the first page, and a click on a disabled button does nothing,
            // so the head page has to be shown before Apply is clicked.
            d.pclHttpSetup->setCurrentWidget(d.shtHead);
            // The marker goes in just before the closing head tag, in whatever case that is
            // written. The rest of the head stays, so the page differs from the old one by this
            // line alone.
            d.mmGHead->setPlainText(d.mmGHead->toPlainText().replace(
                "</head>", "<meta name=\"cx-applied\">\n</head>", Qt::CaseInsensitive));
            d.btnApply->click();
            // Fetched while the dialog is still open, which separates the effect of Apply from
            // that of closing. Play then clicks Close, and the page must lose the marker again.
            shownWhileOpen = Page(Port).contains("cx-applied");
        },
        false);
    Rig.Main()->mniHTTPServer->trigger();
    EXPECT_FALSE(applyOnFirstPage);
    EXPECT_TRUE(shownWhileOpen);
    EXPECT_FALSE(Page(Port).contains("cx-applied"));
    EXPECT_EQ(StoredHead(), storedBefore);
}

TEST_F(HttpServerSetup, ANewPortAnswersAfterSaveAndOtherChangesNeedNoRestart)
{
    const int newPort = FreeTcpPort();
    Person.OnModal = Play([&](TfrmHttpServerSetup& d) { d.edtHttpBoundPort->setValue(newPort); }, true);
    Rig.Main()->mniHTTPServer->trigger();
    EXPECT_FALSE(Page(newPort).isEmpty());
    // The old port must fall silent too, so the server moved and does not listen on both.
    EXPECT_TRUE(Page(Port).isEmpty());
    TDmHTTPSrv stored;
    Store().ReadPersistent("Quillorex\\DmHTTPSrv", &stored);
    EXPECT_EQ(stored.Port(), newPort);

    // Only the user and a cleared head: the open connection survives, the
    // new user gets in at once, the head is the built-in one again.
    QTcpSocket held;
    // Connected before the second Save and left idle. A restart in between would drop this
    // connection, which the request sent at the end would show.
    held.connectToHost(QHostAddress::LocalHost, quint16(newPort));
    ASSERT_TRUE(held.waitForConnected(5000));
    Person.OnModal = Play(
        [&](TfrmHttpServerSetup& d) {
            // The blanks around the name are typed on purpose: the login below uses plain viewer,
            // so Save has to trim them. A head of nothing but white space counts as cleared.
            d.edtGHttpUsername->setText("  viewer ");
            d.edtGHttpPassword->setText("pw2");
            d.mmGHead->setPlainText("   \n ");
        },
        true);
    Rig.Main()->mniHTTPServer->trigger();
    EXPECT_FALSE(Page(newPort, "viewer", "pw2").isEmpty());
    EXPECT_TRUE(Page(newPort).isEmpty());
    // The request carries no login, but any answer will do, even a refusal, since it shows that
    // the old connection is still served.
    held.write("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(held.waitForBytesWritten(5000));
    EXPECT_TRUE(held.waitForReadyRead(10000)) << "the server was restarted";
    // The built-in head comes as comma text, so it is parsed into lines and joined the same way as
    // in StoredHead before the two are compared.
    TStringList builtIn;
    builtIn.SetCommaText(DefaultHttpHead());
    EXPECT_EQ(StoredHead(), builtIn.ToQStringList().join('\n'));
}

TEST_F(HttpServerSetup, UnusableOrUnsafeAddressesKeepTheDialogOpen)
{
    // The first three cases have a bad address. The last two have a valid one and fail for another
    // reason: every address without a password, and port 0.
    const struct {
        const char* Ip;
        int Port;
        bool Credentials;
    } cases[] = {{"", 8080, true},
                 {"1.2.3", 8080, true},
                 {"::1x", 8080, true},
                 {"0.0.0.0", 8080, false},
                 {"127.0.0.1", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ip);
        Rig.Questions.Asked.clear();
        bool open = false, red = false;
        Person.OnModal = Play(
            [&](TfrmHttpServerSetup& d) {
                d.edtHttpBoundIp->setText(c.Ip);
                red = d.edtHttpBoundIp->property("cxMatch").toInt() == 2;
                d.edtHttpBoundPort->setValue(c.Port);
                if (!c.Credentials) d.edtGHttpPassword->clear();
                d.btnSave->click();
                open = d.isVisible();
            },
            false);
        Rig.Main()->mniHTTPServer->trigger();
        EXPECT_TRUE(open);
        EXPECT_EQ(red, std::string(c.Ip) != "0.0.0.0" && std::string(c.Ip) != "127.0.0.1");
        EXPECT_EQ(Rig.Questions.Asked.size(), 1) << Rig.Questions.Asked.join('|').toStdString();
        TDmHTTPSrv stored;
        Store().ReadPersistent("Quillorex\\DmHTTPSrv", &stored);
        // SetUp stores no address, so this is the default; together with the old port it shows
        // that the refused Save wrote nothing.
        EXPECT_EQ(stored.Address(), "127.0.0.1");
        EXPECT_EQ(stored.Port(), Port);
    }
    EXPECT_FALSE(Page(Port).isEmpty());  // still serving as before

    // Every address with credentials: the clear-text warning first; No keeps the dialog open.
    Rig.Questions.Asked.clear();
    bool open = false;
    Person.OnModal = Play(
        [&](TfrmHttpServerSetup& d) {
            // The stored user and password stay in place here, unlike in the case above, so Save
            // gets as far as the warning and that is the one question asked.
            d.edtHttpBoundIp->setText("0.0.0.0");
            d.btnSave->click();
            open = d.isVisible();
        },
        false);
    Rig.Main()->mniHTTPServer->trigger();
    EXPECT_TRUE(open);
    ASSERT_EQ(Rig.Questions.Asked.size(), 1);
    EXPECT_TRUE(Rig.Questions.Asked[0].contains("travel in clear"));
}

TEST_F(HttpServerSetup, APortInUseIsToldAfterSave)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    Person.OnModal =
        Play([&](TfrmHttpServerSetup& d) { d.edtHttpBoundPort->setValue(squatter.serverPort()); }, true);
    Rig.Main()->mniHTTPServer->trigger();
    const QStringList told = Rig.Questions.Asked.filter("The HTTP server did not start: ");
    ASSERT_EQ(told.size(), 1) << Rig.Questions.Asked.join('|').toStdString();
    // The reason's wording is left open, but more than five characters must follow the prefix, so
    // a message without a reason fails.
    EXPECT_GT(told[0].size(), QString("The HTTP server did not start: ").size() + 5) << told[0].toStdString();
}

TEST_F(HttpServerSetup, TheRulePartStaysWithTheRuleOfTheOpening)
{
    TfrmMain& main = *Rig.Main();
    QString caption;
    Person.OnModal = Play(
        [&](TfrmHttpServerSetup& d) {
            caption = d.windowTitle();
            // The dialog was opened for rule 2. Changing the selection under it must not redirect
            // the edits that follow to rule 1.
            main.SelectRule("1");  // another rule meanwhile
            d.edtHttpUsername->setText("scanner");
            d.edtHttpPassword->setText("scan pw");
            d.cbxHttpEnaHold->setChecked(true);
        },
        true);
    main.mniHTTPServer->trigger();
    EXPECT_EQ(caption, " Http Server Setup - Rule : Scans");
    TDmHTTPUser two, one;
    Store().ReadPersistent("Quillorex\\RuleID2\\DmHTTPUser", &two);
    // Read to show that nothing leaked into the rule selected at the time of Save: its user name
    // must still be empty.
    Store().ReadPersistent("Quillorex\\RuleID1\\DmHTTPUser", &one);
    EXPECT_EQ(two.Username(), "scanner");
    EXPECT_EQ(two.GetDecUserPassword(), "scan pw");
    EXPECT_TRUE(two.EnaHold());
    EXPECT_TRUE(one.Username().isEmpty());
    // The store alone is not enough. The rule object in memory must have the new user too, as the
    // login further down happens without a restart.
    auto* live = TRuleList::Global().Find("2")->SlotAs<TDmHTTPUser>("DmHTTPUser");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->Username(), "scanner");
    // The rule's own user gets the page.
    EXPECT_FALSE(Page(Port, "scanner", "scan pw").isEmpty());

    // Gone meanwhile: its part is not stored, and that is said; the rest is.
    main.SelectRule("2");
    Rig.Questions.Asked.clear();
    Person.OnModal = Play(
        [&](TfrmHttpServerSetup& d) {
            // Works because SetUp left rule 2 inactive. The rule goes away while its dialog is
            // open, so Save has a rule part with nowhere to go.
            ASSERT_TRUE(main.DeleteRule("2", false));
            d.edtHttpUsername->setText("ghost");
            // Belongs to the server and not to the rule, so it must be saved although the rule's
            // user typed above is dropped.
            d.edtGHttpUsername->setText("web2");
        },
        true);
    main.mniHTTPServer->trigger();
    EXPECT_EQ(Rig.Questions.Asked.filter("was deleted meanwhile").size(), 1)
        << Rig.Questions.Asked.join('|').toStdString();
    // Save must not bring back a key for the deleted rule, which would leave settings behind
    // without a rule.
    EXPECT_FALSE(Store().PathExists("Quillorex\\RuleID2\\DmHTTPUser"));
    TDmHTTPSrv stored;
    Store().ReadPersistent("Quillorex\\DmHTTPSrv", &stored);
    EXPECT_EQ(stored.Username(), "web2");
}
