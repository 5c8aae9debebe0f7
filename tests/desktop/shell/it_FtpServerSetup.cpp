// The FTP server setup against the real server, checked with Python's
// ftplib: Save reaches the server (and only Save), switching it off closes
// the port, input the server could not use keeps the dialog open, a port in
// use is told, TLS needs no shared demo key, and the log setup reaches the
// server's logger.

#include "AppStorage.h"
#include "Config.h"
#include "DmFTPSrv.h"
#include "DmServers.h"
#include "LogHotLogger.h"
#include "TestSupport.h"
#include "TfrmFtpSrvSetup.h"
#include "TfrmLogSetup.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QToolButton>

namespace {

// Logs in and lists the home folder; the listing, or "ERR ..." / "NOCONN".
QString FtpList(int port, const QString& user, const QString& password)
{
    // The port is put into the script text, but user and password travel as sys.argv, so a blank
    // or percent sign as in "p w%" needs no quoting. A failed connect prints NOCONN and a reply
    // such as a refused login prints ERR with the server's text, so callers can tell a closed port
    // from a refused user.
    const QString code =
        QString(
            "import ftplib,sys\n"
            "f=ftplib.FTP(timeout=20)\n"
            "try:\n f.connect('127.0.0.1',%1)\nexcept OSError:\n print('NOCONN'); sys.exit(0)\n"
            "try:\n f.login(sys.argv[1],sys.argv[2]); print(' '.join(sorted(f.nlst())))\n"
            "except ftplib.Error as e:\n print('ERR',e)\n")
            .arg(port);
    QProcess p;
    p.start("python3", {"-c", code, user, password});
    // waitForFinished also returns false when python3 could not be started, so TIMEOUT covers that
    // too. The wait runs no event loop in the calling thread, so the server in this process has to
    // answer from outside that thread.
    if (!p.waitForFinished(60000)) return "TIMEOUT";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Turns a script for the setup dialog into a handler for Person.OnModal. The script runs first,
// then Save or Close is clicked to end the modal dialog, so trigger() can return and the test can
// read what the script captured.
std::function<void(QDialog&)> Play(std::function<void(TfrmFtpSrvSetup&)> play, bool save)
{
    // Both arguments are captured by value because the handler outlives this call. The scripts
    // themselves hold references to test locals, which works as long as the dialog is triggered
    // while those locals still exist.
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmFtpSrvSetup*>(&d);
        // Some other dialog is rejected rather than left waiting for input, and the script does
        // not run, so the locals it should have set keep their starting values.
        if (!dialog) {
            d.reject();
            return;
        }
        if (play) play(*dialog);
        // A script may click Save itself. If that closed the dialog nothing more is clicked; if
        // Save was refused the dialog is still visible and this click ends it.
        if (dialog->isVisible()) (save ? dialog->btnSave : dialog->btnClose)->click();
    };
}

// Gives each test a desktop program whose FTP server already runs from stored settings: user cx,
// password secret, home folder Home. The two home folders hold differently named files, so a
// listing of one.txt or two.txt tells which home is being served.
class FtpServerSetup : public ::testing::Test {
protected:
    TDesktopRig Rig;
    int Port = 0;
    QString Home, Home2;
    void SetUp() override
    {
        Home = Rig.Temp.File("ftp-home");
        Home2 = Rig.Temp.File("ftp-home2");
        QDir().mkpath(Home);
        QDir().mkpath(Home2);
        Rig.Temp.Write("ftp-home/one.txt", "1");
        Rig.Temp.Write("ftp-home2/two.txt", "2");
        // The settings are written before the program starts, because the start itself is what
        // reads the switch and brings the server up. The switch and the server's own settings are
        // kept under separate keys, and both are needed here.
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TDmServers switches;
        switches.SetUseFTPSrv(true);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmServers", &switches));
        TDmFTPSrv srv;
        Port = FreeTcpPort();
        srv.SetPort(Port);
        srv.SetUsername("cx");
        ASSERT_TRUE(srv.SetEncUserPassword("secret"));
        srv.SetHomePath(Home + "/");
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmFTPSrv", &srv));
        // Lets go of this config before the rig opens the same data folder for itself.
        config.reset();
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        ASSERT_TRUE(Live() && Live()->ListeningPort() == Port) << "the stored switch starts the server";
    }
    // Looks the server up anew on each call and gives null when there is none. Don't keep the
    // pointer across a Save: switching the server off removes the object.
    TDmFTPSrv* Live() { return DmServers() ? qobject_cast<TDmFTPSrv*>(DmServers()->DmFTPSrv()) : nullptr; }
    TJvCustomAppStorage& Store() { return Rig.Main()->Config()->AppDBStore(); }
    // Reads into a fresh object, so the result shows what the store holds and not the state of the
    // running server.
    std::unique_ptr<TDmFTPSrv> Stored()
    {
        auto srv = std::make_unique<TDmFTPSrv>();
        Store().ReadPersistent("Quillorex\\DmFTPSrv", srv.get());
        return srv;
    }
    // Plays the user: Folders holds the answers for the folder chooser and OnModal handles the
    // dialogs. Declared after Rig, it is destroyed before it.
    TShellPrompt Person;
};

}  // namespace

TEST_F(FtpServerSetup, OnlySaveReachesTheServerAndOffClosesThePort)
{
    ASSERT_EQ(FtpList(Port, "cx", "secret"), "one.txt");
    bool lockedWhileOn = false;
    QString liveUserWhileOpen;
    Person.Folders = {Home2};
    // The same edits run twice, first ended by Close and then by Save, so the button is the one
    // difference between the two outcomes.
    auto edit = [&](TfrmFtpSrvSetup& d) {
        // Read before the box is cleared: while the server is switched on, the user group is
        // disabled, and clearing the box is what opens it for editing.
        lockedWhileOn = !d.gbxUser->isEnabled();
        d.cbxFtpSrvEna->setChecked(false);  // to edit a running server
        d.edtFtpSrvGUsername->setText("ann");
        d.edtFtpSrvGPassword->setText("p w%");
        d.btnFtpSrvAddGHomeDir->click();
        d.cbxFtpSrvGWrite->setChecked(false);
        d.cbxFtpSrvVerifyPeer->setChecked(true);
        d.cbxFtpSrvVerifyClientOnce->setChecked(true);
        d.cbxFtpSrvEna->setChecked(true);
        // Taken after all the edits but before Play clicks a button, so cx here shows that neither
        // the typing nor the off and on of the box touched the running server.
        liveUserWhileOpen = Live()->Username();
    };
    Person.OnModal = Play(edit, false);  // Close: nothing changes
    Rig.Main()->mniFTPServer1->trigger();
    EXPECT_TRUE(lockedWhileOn);
    EXPECT_EQ(liveUserWhileOpen, "cx");
    EXPECT_EQ(FtpList(Port, "cx", "secret"), "one.txt");
    EXPECT_EQ(Stored()->Username(), "cx");

    Person.Folders = {Home2};
    Person.OnModal = Play(edit, true);
    Rig.Main()->mniFTPServer1->trigger();
    EXPECT_EQ(liveUserWhileOpen, "cx");
    EXPECT_EQ(FtpList(Port, "ann", "p w%"), "two.txt");
    // ERR rather than NOCONN matters: the server is up and refuses the old user, so the new login
    // replaced the old one instead of being added to it.
    EXPECT_TRUE(FtpList(Port, "cx", "secret").startsWith("ERR"));
    const auto stored = Stored();
    EXPECT_EQ(stored->Username(), "ann");
    EXPECT_EQ(stored->GetDecUserPassword(), "p w%");
    EXPECT_EQ(stored->HomePath(), Home2 + "/");
    EXPECT_FALSE(stored->AllowWrite());
    // Both verify boxes ticked in the script end up in this one stored number.
    EXPECT_EQ(stored->VerifyMode(), 5);

    Person.OnModal = Play([](TfrmFtpSrvSetup& d) { d.cbxFtpSrvEna->setChecked(false); }, true);
    Rig.Main()->mniFTPServer1->trigger();
    // Switching off removes the server object itself, and the stored switch is cleared as well, so
    // the next start of the program will find it off.
    EXPECT_FALSE(DmServers()->DmFTPSrv());
    EXPECT_EQ(FtpList(Port, "ann", "p w%"), "NOCONN");
    TDmServers switches;
    Store().ReadPersistent("Quillorex\\DmServers", &switches);
    EXPECT_FALSE(switches.UseFTPSrv());
}

TEST_F(FtpServerSetup, InputTheServerCouldNotUseKeepsTheDialogOpen)
{
    const QString file = Rig.Temp.Write("plain", "x");
    // Each case spoils one part of a setup that otherwise works, so the single question asked can
    // be put down to that part. Credentials set to false clears just the password; the user name
    // stays.
    const struct {
        const char* Name;
        QString Ip;
        int Port;
        QString Home;
        bool Credentials;
    } cases[] = {
        {"empty ip", "", Port, Home, true},
        {"short ip", "1.2.3", Port, Home, true},
        {"bad v6", "::1x", Port, Home, true},
        {"all without user", "0.0.0.0", Port, Home, false},
        {"port 0", "127.0.0.1", 0, Home, true},
        {"no home", "127.0.0.1", Port, "", true},
        {"missing home", "127.0.0.1", Port, Home + "/gone", true},
        {"file as home", "127.0.0.1", Port, file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Emptied for each case, as the check below wants exactly one question from this Save
        // alone.
        Rig.Questions.Asked.clear();
        // Starts as false, so a dialog that never came up fails the check as well.
        bool open = false;
        Person.Folders = {c.Home};
        Person.OnModal = Play(
            [&](TfrmFtpSrvSetup& d) {
                d.cbxFtpSrvEna->setChecked(false);
                d.edtFtpSrvBoundIp->setText(c.Ip);
                d.edtFtpSrvBoundPort->setValue(c.Port);
                if (c.Home.isEmpty())
                    d.edtFtpSrvGHomeDir->clear();
                else
                    d.btnFtpSrvAddGHomeDir->click();
                if (!c.Credentials) d.edtFtpSrvGPassword->clear();
                // The box has to be on again before Save, because these checks apply to a server
                // that is to run. With the box off, Save would store the same input without
                // complaint.
                d.cbxFtpSrvEna->setChecked(true);
                // The script clicks Save itself to see whether it is refused, then Play clicks
                // Close on the dialog that stayed open.
                d.btnSave->click();
                open = d.isVisible();
            },
            false);
        Rig.Main()->mniFTPServer1->trigger();
        EXPECT_TRUE(open);
        EXPECT_EQ(Rig.Questions.Asked.size(), 1) << Rig.Questions.Asked.join('|').toStdString();
        EXPECT_EQ(Stored()->HomePath(), Home + "/");
        EXPECT_EQ(Stored()->Address(), "127.0.0.1");
    }
    // A relative home never reaches the field: the folder chooser refuses it.
    QString before, after;
    // The folder of this name does exist below the temp folder, but the chooser's answer has no
    // absolute path, so the field must keep its old text.
    Person.Folders = {"ftp-home"};
    Person.OnModal = Play(
        [&](TfrmFtpSrvSetup& d) {
            before = d.edtFtpSrvGHomeDir->text();
            d.btnFtpSrvAddGHomeDir->click();
            after = d.edtFtpSrvGHomeDir->text();
        },
        false);
    Rig.Main()->mniFTPServer1->trigger();
    EXPECT_FALSE(before.isEmpty());
    EXPECT_EQ(after, before);
    EXPECT_EQ(Stored()->HomePath(), Home + "/");
    EXPECT_EQ(FtpList(Port, "cx", "secret"), "one.txt");
}

TEST_F(FtpServerSetup, APortInUseIsToldAfterSave)
{
    // Port 0 lets the system pick a free port, and the listener holds it until the test ends. The
    // number itself is valid, so the dialog accepts it and the clash shows up when the server
    // starts after Save.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    Person.OnModal = Play(
        [&](TfrmFtpSrvSetup& d) {
            d.cbxFtpSrvEna->setChecked(false);
            d.edtFtpSrvBoundPort->setValue(squatter.serverPort());
            d.cbxFtpSrvEna->setChecked(true);
        },
        true);
    Rig.Main()->mniFTPServer1->trigger();
    const QStringList told = Rig.Questions.Asked.filter("The FTP server did not start: ");
    ASSERT_EQ(told.size(), 1) << Rig.Questions.Asked.join('|').toStdString();
    EXPECT_TRUE(told[0].contains("in use", Qt::CaseInsensitive)) << told[0].toStdString();
}

TEST_F(FtpServerSetup, TlsUsesTheHostsOwnKeyAndTheMethodsSayWhatTheyAccept)
{
    QStringList methods;
    bool methodOffAtFirst = true, methodOnAfter = false;
    Person.OnModal = Play(
        [&](TfrmFtpSrvSetup& d) {
            // The labels are collected for the checks below. The size check there must stop the
            // test on a mismatch, since entries 3 and 4 are then read by index.
            for (int i = 0; i < d.cbxFtpSrvSecMethod->count(); ++i)
                methods << d.cbxFtpSrvSecMethod->itemText(i);
            d.cbxFtpSrvEna->setChecked(false);
            // Clearing the server box is not enough to open the method list; it also needs a
            // security type that uses it, which the next step picks. The index picked, 2, is also
            // the number stored.
            methodOffAtFirst = !d.cbxFtpSrvSecMethod->isEnabled();
            d.cbxFtpSrvSecType->setCurrentIndex(2);
            methodOnAfter = d.cbxFtpSrvSecMethod->isEnabled();
            d.cbxFtpSrvEna->setChecked(true);
        },
        true);
    Rig.Main()->mniFTPServer1->trigger();
    EXPECT_TRUE(methodOffAtFirst);
    EXPECT_TRUE(methodOnAfter);
    ASSERT_EQ(methods.size(), 6);
    EXPECT_TRUE(methods[3].contains("insecure"));
    EXPECT_TRUE(methods[4].contains("insecure"));
    // The blank after SSLv2 is part of the search, so a label with "SSLv23" does not match by that
    // word. The first label that does match has to start with TLS 1.2.
    EXPECT_TRUE(methods.filter("SSLv2 ", Qt::CaseInsensitive).first().startsWith("TLS 1.2"));
    ASSERT_EQ(Rig.Questions.Asked.filter("self-signed").size(), 1)
        << Rig.Questions.Asked.join('|').toStdString();
    EXPECT_FALSE(Rig.Questions.Asked.join(' ').contains("demo", Qt::CaseInsensitive));
    EXPECT_TRUE(Rig.Questions.Asked.filter("did not start").isEmpty())
        << Rig.Questions.Asked.join('|').toStdString();
    ASSERT_TRUE(Live());
    EXPECT_EQ(Live()->ListeningPort(), Port);
    EXPECT_EQ(Stored()->SecType(), 2);
}

TEST_F(FtpServerSetup, TheLogSetupReachesTheServersLogger)
{
    const QString logFile = Rig.Temp.File("ftp-proto.log");
    bool hidden = false;
    // This handler is entered twice, one call inside the other: the setup dialog's script clicks
    // the log button, which opens the log dialog while the outer call still waits. The log dialog
    // is tested for first because Play would reject it.
    Person.OnModal = [&](QDialog& d) {
        if (auto* log = qobject_cast<TfrmLogSetup*>(&d)) {
            hidden = !log->pclLog->isTabVisible(0) && !log->pclLog->isTabVisible(2) &&
                     log->pclLog->isTabVisible(1);
            log->cbxEnableHisLog->setChecked(true);
            log->edtLogFile->setText(logFile);
            log->btnSave->click();
            return;
        }
        Play(
            [](TfrmFtpSrvSetup& f) {
                f.cbxFtpSrvEna->setChecked(false);
                f.btnFtpSrvSetupLog->click();
                // Checked once the click has returned, when the log dialog is already saved and
                // closed. The outer Save then has to carry the log setup to both the store and the
                // running server.
                EXPECT_TRUE(f.SaveFtpSrvLogSetup);
                f.cbxFtpSrvEna->setChecked(true);
            },
            true)(d);
    };
    Rig.Main()->mniFTPServer1->trigger();
    EXPECT_TRUE(hidden);
    EXPECT_EQ(Stored()->Logger()->FileName(), logFile);
    ASSERT_TRUE(Live());
    EXPECT_EQ(Live()->Logger()->FileName(), logFile);
}

// A first setup: no stored server, the default home folder not made yet.
// Switching the server on with only a port chosen starts it in that folder;
// while it stays off, Save stores what is typed, for a later start to check.
TEST(FtpServerFirstSetup, TheDefaultHomeIsMadeAndAServerLeftOffStoresAnyText)
{
    TDesktopRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    const QString home = TDmFTPSrv::DefaultHomePath();
    // Without this the later check that the folder exists would not prove that switching the
    // server on made it.
    ASSERT_FALSE(QFileInfo::exists(home));
    TShellPrompt person;
    const int port = FreeTcpPort();
    person.OnModal = Play(
        [&](TfrmFtpSrvSetup& d) {
            d.edtFtpSrvBoundPort->setValue(port);
            d.cbxFtpSrvEna->setChecked(true);
        },
        true);
    rig.Main()->mniFTPServer1->trigger();
    EXPECT_TRUE(rig.Questions.Asked.isEmpty()) << rig.Questions.Asked.join('|').toStdString();
    auto* live = DmServers() ? qobject_cast<TDmFTPSrv*>(DmServers()->DmFTPSrv()) : nullptr;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->ListeningPort(), port);
    EXPECT_TRUE(QFileInfo(home).isDir());
    // Just the connection counts here. No such password was set up, so a refused login is as good
    // as a listing.
    EXPECT_NE(FtpList(port, "cx", "x"), "NOCONN");

    // Input of the kind refused for a server switched on must be accepted for one left off. The
    // first case also stops the server started above; the later ones find it off already.
    const struct {
        const char* Name;
        QString Ip, Home;
    } cases[] = {
        {"no ip", "", home},
        {"no home", "127.0.0.1", ""},
        {"missing home", "127.0.0.1", rig.Temp.File("gone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.Questions.Asked.clear();
        // Starts as true, so the check fails if the dialog was never played.
        bool open = true;
        person.OnModal = Play(
            [&](TfrmFtpSrvSetup& d) {
                d.cbxFtpSrvEna->setChecked(false);
                d.edtFtpSrvBoundIp->setText(c.Ip);
                // Typed straight into the field, without the folder chooser, so an empty or
                // missing folder gets there as it is.
                d.edtFtpSrvGHomeDir->setText(c.Home);
                d.btnSave->click();
                open = d.isVisible();
            },
            false);
        rig.Main()->mniFTPServer1->trigger();
        EXPECT_FALSE(open) << rig.Questions.Asked.join('|').toStdString();
        TDmFTPSrv stored;
        rig.Main()->Config()->AppDBStore().ReadPersistent("Quillorex\\DmFTPSrv", &stored);
        EXPECT_EQ(stored.Address(), c.Ip);
        EXPECT_FALSE(DmServers()->DmFTPSrv());
    }
}
