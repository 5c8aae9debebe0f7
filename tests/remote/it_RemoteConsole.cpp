// The console against the real CorventaXSrv of its data folder: connecting,
// the grouped rule list, status pictures following the rule actions, the
// counter and log after files move, report and information, refusals, no
// host, a host that dies, and a socket served by a stranger.

#include "AppStorage.h"
#include "Config.h"
#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "HostRunLock.h"
#include "RmtRuleModel.h"
#include "StringList.h"
#include "TfrmIPCClientLogin.h"
#include "TfrmMainRmt.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"
#include "support_Service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TRuleDef {
    int Id;
    const char* Name;
    const char* Group;
    bool Active;
};

class RemoteConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service is not built";
        state = MakeStateFolder(t);
        SetUserQuestion(&questions);
    }
    void TearDown() override
    {
        window.reset();
        SetUserQuestion(nullptr);
    }

    void StoreRules(const std::vector<TRuleDef>& rules)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        for (const TRuleDef& r : rules) ids.Add(QString::number(r.Id));
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        for (const TRuleDef& r : rules) {
            const QString from = t.File(QStringLiteral("inbox%1").arg(r.Id));
            const QString to = t.File(QStringLiteral("archive%1").arg(r.Id));
            QDir().mkpath(from);
            QDir().mkpath(to);
            TRuleOptions o;
            o.SetDisplayName(QString::fromUtf8(r.Name));
            o.SetGroupName(QString::fromUtf8(r.Group));
            o.SetSource("[WIN]" + from);
            o.Destinations()->Add("ID1[WIN]" + to);
            o.SetDestRuleFunction(0);
            o.SetScanTimeFunction(0);
            o.SetActive(r.Active);
            const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(r.Id);
            ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
        }
    }

    void StartService()
    {
        notify = std::make_unique<TNotifySocket>(t.File("notify.sock"));
        srv = std::make_unique<TServiceProcess>(state, notify->Path());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify->WaitFor("READY=1")) << srv->Output().toStdString();
    }

    // The window as the program makes it, connected to the service the way
    // the connection dialog does, then filled and polling as after OK.
    void OpenConnected()
    {
        window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{state}, QStringLiteral("CorventaXR"));
        DmIPCClient()->SetIPCDestinationID(0);
        ASSERT_TRUE(SetIPCClientServerName());
        QString info;
        ASSERT_TRUE(StartIPCClient(info)) << info.toStdString();
        window->RefreshRules();
        window->AppEventsRestore();
    }

    void Select(int id)
    {
        const QModelIndex at = window->RuleModel->IndexOfRule(id);
        ASSERT_TRUE(at.isValid());
        window->lstbxMovingRule->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        ASSERT_EQ(DmGlobalRmt()->RuleID, id);
    }

    TTempDir t;
    QString state;
    TTableQuestion questions;
    std::unique_ptr<TNotifySocket> notify;
    std::unique_ptr<TServiceProcess> srv;
    std::unique_ptr<TfrmMainRmt> window;
};

}  // namespace

// The dialog connects, names what answered, and leaves with OK; the window
// then lists the rules by group, "alpha" before "Beta", one group for
// "Beta" and "beta", and writes the host choice to its file.
TEST_F(RemoteConsole, ConnectsAndListsTheRulesByGroup)
{
    StoreRules({{3, "Inbox to archive", "Beta", false}, {4, "Alpha rule", "alpha", false},
                {5, "Zed rule", "beta", false}});
    StartService();
    window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{state}, QStringLiteral("CorventaXR"));
    TfrmIPCClientLogin* seen = nullptr;
    QString memo;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TfrmIPCClientLogin*>(w)) seen = d;
        ASSERT_TRUE(seen);
        EXPECT_FALSE(seen->cmbDestination->isEnabled());  // no "/MEMLEAK": the service, fixed
        EXPECT_EQ(seen->cmbDestination->currentIndex(), 0);
        seen->btnConnect->click();
        memo = seen->mmInfo->toPlainText();
        EXPECT_TRUE(seen->btnOK->isVisibleTo(seen)) << memo.toStdString();
        EXPECT_FALSE(seen->btnConnect->isVisibleTo(seen));
        seen->btnOK->click();
    });
    window->FormShow();
    EXPECT_TRUE(memo.startsWith("Connection Successful, connected to:")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("- Service: CorventaX")) << memo.toStdString();
    ASSERT_TRUE(IsIPCClientConnected());
    ASSERT_EQ(window->RuleModel->GroupCount(), 2);
    EXPECT_EQ(window->RuleModel->GroupName(0), "alpha");
    EXPECT_EQ(window->RuleModel->GroupName(1), "Beta");
    EXPECT_EQ(window->RuleModel->RuleIds(), (QList<int>{4, 3, 5}));
    EXPECT_EQ(DmGlobalRmt()->RuleID, 4);  // the first rule, with none selected before
    EXPECT_TRUE(window->Polling());
    // The status poll gives every rule its picture.
    EXPECT_TRUE(WaitFor([&] { return window->RuleModel->Status(3) == 4; }, std::chrono::seconds(10)));
    window.reset();
    const QString ini = QString::fromUtf8(ReadAll(state + "/Remote/" + QCoreApplication::applicationName() + ".ini"));
    EXPECT_TRUE(ini.contains("[IPCClient]\nIPCDestinationID=0")) << ini.toStdString();
}

// Enable, hold, release and disable reach the host; the pictures follow.
TEST_F(RemoteConsole, StatusPicturesFollowTheRuleActions)
{
    StoreRules({{3, "Inbox to archive", "Beta", false}});
    StartService();
    OpenConnected();
    Select(3);
    // An enabled rule shows 3, or 5 while one of its cycles runs.
    auto statusIs = [&](int code) {
        return WaitFor(
            [&] {
                const int now = window->RuleModel->Status(3);
                return now == code || (code == 3 && now == 5);
            },
            std::chrono::seconds(15));
    };
    ASSERT_TRUE(statusIs(4));  // disabled, move
    window->ActionEnableRule->trigger();
    EXPECT_TRUE(statusIs(3)) << window->RuleModel->Status(3);
    window->ActionHoldRules->trigger();
    EXPECT_TRUE(statusIs(6)) << window->RuleModel->Status(3);
    window->ActionReleaseRules->trigger();
    EXPECT_TRUE(statusIs(3)) << window->RuleModel->Status(3);
    window->ActionDisableRule->trigger();
    EXPECT_TRUE(statusIs(4)) << window->RuleModel->Status(3);
    EXPECT_TRUE(questions.Asked.isEmpty()) << questions.Asked.join("; ").toStdString();

    // Execute on a disabled rule says so and sends no start; Execute All
    // sends every listed rule, the host decides what a disabled one does.
    const int actions = DmIPCClient()->SentCount("12");
    window->ActionExecuteRule->trigger();
    ASSERT_EQ(questions.Asked.size(), 1);
    EXPECT_EQ(questions.Asked.first(), "Enable Moving Rule First.");
    EXPECT_EQ(DmIPCClient()->SentCount("12"), actions);
    window->ActionExecuteAllRules->trigger();
    EXPECT_EQ(DmIPCClient()->SentCount("12"), actions + 1);
    // Enabled, it is started by both.
    window->ActionEnableRule->trigger();
    ASSERT_TRUE(statusIs(3));
    window->ActionExecuteRule->trigger();
    window->ActionExecuteAllRules->trigger();
    EXPECT_EQ(DmIPCClient()->SentCount("12"), actions + 4);
    EXPECT_EQ(questions.Asked.size(), 1) << questions.Asked.join("; ").toStdString();
}

// Files moved by an active rule show in its counter and run-time log; the
// report names the rule; the information text goes and comes back.
TEST_F(RemoteConsole, CounterLogReportAndInformation)
{
    StoreRules({{3, "Inbox to archive", "Beta", true}});
    for (int i = 0; i < 3; ++i) t.Write(QStringLiteral("inbox3/f%1.txt").arg(i), "data");
    StartService();
    OpenConnected();
    Select(3);
    EXPECT_TRUE(WaitFor([&] { return window->sttsbarCounter->text() == " 0000000003"; }, std::chrono::seconds(30)))
        << window->sttsbarCounter->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return window->mmRunTimeLog->toPlainText().contains("f2.txt"); },
                        std::chrono::seconds(30)))
        << window->mmRunTimeLog->toPlainText().toStdString();
    // The copies take their names when their batch is flushed, a moment after the log line.
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(t.File("archive3/f0.txt")) && !QFile::exists(t.File("inbox3/f0.txt")); },
                        std::chrono::seconds(30)));

    window->pclSource->setCurrentIndex(1);
    EXPECT_TRUE(window->HtmlViewerRuleSetup->toPlainText().contains("Inbox to archive"))
        << window->HtmlViewerRuleSetup->toPlainText().toStdString();

    window->pclSource->setCurrentIndex(2);
    EXPECT_FALSE(window->mmInformation->isReadOnly());
    window->mmInformation->setPlainText("first line\nsecond, with a comma");
    EXPECT_TRUE(window->InformationEdited());
    window->ActionSetRuleInformation->trigger();
    EXPECT_FALSE(window->InformationEdited());
    EXPECT_TRUE(window->lblInformationError->isHidden()) << window->lblInformationError->text().toStdString();
    QString info;
    auto stored = DmIPCClient()->GetRuleInformation(3, info);
    ASSERT_TRUE(stored) << info.toStdString();
    EXPECT_EQ(stored->Information(), "\"first line\",\"second, with a comma\"");
    window->pclSource->setCurrentIndex(0);
    EXPECT_TRUE(questions.Asked.isEmpty()) << questions.Asked.join("; ").toStdString();
    window->pclSource->setCurrentIndex(2);
    EXPECT_EQ(window->mmInformation->toPlainText(), "first line\nsecond, with a comma")
        << window->lblInformationError->text().toStdString();

    // The counter reset is a multi-rule action on the selection.
    window->ActionResetCounter->trigger();
    EXPECT_TRUE(WaitFor([&] { return window->sttsbarCounter->text() == " 0000000000"; }, std::chrono::seconds(10)))
        << window->sttsbarCounter->text().toStdString();
}

// A write the host refuses is not a success: the refusal is shown.
TEST_F(RemoteConsole, RefusedWritesAreShown)
{
    StoreRules({{3, "Inbox to archive", "Beta", false}});
    StartService();
    OpenConnected();
    QString info;
    EXPECT_FALSE(DmIPCClient()->SetExecuteAction("999", raEnable, info));
    EXPECT_TRUE(info.startsWith("SetExecuteAction, Refused")) << info.toStdString();
    auto text = std::make_unique<TIPCRuleInformation>();
    text->SetInformation("x");
    EXPECT_FALSE(DmIPCClient()->SetRuleInformation(std::move(text), 999, info));
    EXPECT_TRUE(info.startsWith("SetRuleInformation, Refused")) << info.toStdString();
    EXPECT_TRUE(DmIPCClient()->Connected());  // a refusal is no lost link
    // A read for a rule that is not there keeps what was shown.
    DmGlobalRmt()->RuleLog->SetRuleLog("kept");
    EXPECT_FALSE(DmIPCClient()->GetRuleLog(999, info));
    EXPECT_EQ(DmGlobalRmt()->RuleLog->RuleLog(), "kept");
}

// No host: the connect gives up after about three seconds with the error.
TEST_F(RemoteConsole, NoHostAnswers)
{
    window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{state}, QStringLiteral("CorventaXR"));
    DmIPCClient()->SetIPCDestinationID(0);
    ASSERT_TRUE(SetIPCClientServerName());
    QElapsedTimer took;
    took.start();
    QString info;
    EXPECT_FALSE(StartIPCClient(info));
    EXPECT_GE(took.elapsed(), 2500);
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_TRUE(info.startsWith("Error ")) << info.toStdString();
    std::unique_ptr<TIPCAppInfo> app = DmIPCClient()->GetAppInfo(info);
    EXPECT_FALSE(app);
    EXPECT_EQ(info, "GetAppInfo, Answer Not Valid");
    // An id without a pipe name cannot be set up at all.
    DmIPCClient()->SetIPCDestinationID(2);
    EXPECT_FALSE(SetIPCClientServerName());
}

// The host dies: the polls stop, the window says "Disconnected" and offers
// the connection dialog once (No here), and nothing shown turns stale-live.
TEST_F(RemoteConsole, AHostKilledMidRunShowsDisconnected)
{
    StoreRules({{3, "Inbox to archive", "Beta", false}});
    StartService();
    OpenConnected();
    Select(3);
    ASSERT_TRUE(window->Polling());
    questions.Answers.append({QStringLiteral("Reconnect?"), qbNo});
    srv->Signal(SIGKILL);
    ASSERT_TRUE(srv->WaitForExit());
    EXPECT_TRUE(WaitFor([&] { return !window->Polling(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(window->sttsbarRule->text().contains("Disconnected")) << window->sttsbarRule->text().toStdString();
    EXPECT_FALSE(IsIPCClientConnected());
    EXPECT_EQ(questions.Asked.count(QStringLiteral("Error updating Moving Rule listview! Reconnect?")), 1)
        << questions.Asked.join("; ").toStdString();
    // After No no picture stands for a state the host had.
    EXPECT_EQ(window->RuleModel->Status(3), TRmtRuleModel::UnknownStatus);
    EXPECT_EQ(window->btnRuleStatus->icon().cacheKey(),
              TRmtRuleModel::StatusIcon(TRmtRuleModel::UnknownStatus).cacheKey());
    EXPECT_EQ(window->btnRuleStatus->toolTip(), "Rule state unknown: not connected");
}

// While the service waits for the desktop program to let go of the run lock
// its active rules show "Scan Disabled", not "Scan Enabled"; once it has the
// lock they scan. The caption carries the build's
// version and long rule names are shown whole.
TEST_F(RemoteConsole, TheServiceWaitingForTheRunLockShowsScanDisabled)
{
    const char* longName = "Copy txt files from the incoming share to the archive";
    StoreRules({{3, longName, "Beta", true}});
    THostRunLock desktop;
    desktop.SetFileName(THostRunLock::FileNameFor(state, "CorventaX"));
    ASSERT_TRUE(desktop.TryHold());
    StartService();
    OpenConnected();
    Select(3);
    EXPECT_EQ(window->windowTitle(), QStringLiteral(" CorventaX Remote - BETA v") + QStringLiteral(CX_VERSION_TEXT));
    EXPECT_TRUE(WaitFor([&] { return window->RuleModel->Status(3) == 1; }, std::chrono::seconds(10)))
        << window->RuleModel->Status(3);
    // The window's first show opens the connection dialog: the list is laid out unshown.
    window->resize(784, 542);
    window->lstbxMovingRule->resize(200, 300);
    WaitFor([&] { return window->lstbxMovingRule->header()->sectionSize(0) > 0; }, std::chrono::seconds(2));
    const int textWidth = window->lstbxMovingRule->fontMetrics().horizontalAdvance(QString::fromUtf8(longName));
    EXPECT_GE(window->lstbxMovingRule->header()->sectionSize(0), textWidth) << "the rule name is cut";
    desktop.Release();
    // Scanning now: idle (3) or in a cycle (5).
    EXPECT_TRUE(WaitFor([&] { return window->RuleModel->Status(3) == 3 || window->RuleModel->Status(3) == 5; },
                        std::chrono::seconds(20)))
        << window->RuleModel->Status(3);
}

// A socket in our data folder served by a user who is neither us, root nor
// the folder's owner is refused before anything is sent.
TEST_F(RemoteConsole, AStrangersSocketIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    const QString socat = QStandardPaths::findExecutable("socat");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (socat.isEmpty() || setpriv.isEmpty()) GTEST_SKIP() << "socat or setpriv missing";
    // Below /tmp itself, so that the stranger can reach it.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/cxremote-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const QString folder = QString::fromLocal8Bit(pattern);
    struct TGone {
        QString Path;
        ~TGone() { RemoveTree(Path); }
    } gone{folder};
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    const QString sock = folder + "/CorventaXSrv.sock";
    QProcess stranger;
    stranger.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", socat,
                             "UNIX-LISTEN:" + sock + ",fork", "SYSTEM:cat"});
    ASSERT_TRUE(stranger.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(sock); }, std::chrono::seconds(10)));
    window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{folder}, QStringLiteral("CorventaXR"));
    DmIPCClient()->SetIPCDestinationID(0);
    ASSERT_TRUE(SetIPCClientServerName());
    QString info;
    EXPECT_FALSE(StartIPCClient(info));
    EXPECT_TRUE(info.contains("neither us, root nor the owner")) << info.toStdString();
    EXPECT_FALSE(IsIPCClientConnected());
    stranger.kill();
    stranger.waitForFinished();
}

namespace {
QString BuildProgram(const QString& relative)
{
    // build/tests/remote/<test> -> build/<relative>
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../" + relative);
}
}  // namespace

// The "App" target is the desktop program itself: its socket beside the
// service's name, the same answers, a hold it stores; a peer of another
// user is refused and named in the program's log; the socket goes with it.
TEST_F(RemoteConsole, TheAppTargetIsTheRunningDesktopProgram)
{
    const QString desktop = BuildProgram("desktop/app/CorventaX");
    if (!QFileInfo(desktop).isExecutable()) GTEST_SKIP() << "the desktop program is not built";
    StoreRules({{3, "Inbox to archive", "Beta", true}});
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATE_DIRECTORY", state);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("NOTIFY_SOCKET");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    auto out = [&] { return output += QString::fromLocal8Bit(app.readAll()); };
    app.start(desktop, {});
    ASSERT_TRUE(app.waitForStarted(30000));
    struct TKill {
        QProcess& P;
        ~TKill()
        {
            if (P.state() != QProcess::NotRunning) P.kill(), P.waitForFinished(30000);
        }
    } kill{app};
    const QString sock = state + "/CorventaXApp.sock";
    ASSERT_TRUE(WaitFor([&] { return out().contains(" started on the data folder "); })) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(sock)) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(state + "/CorventaXSrv.sock"));

    window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{state}, QStringLiteral("CorventaXR"));
    DmIPCClient()->SetIPCDestinationID(1);
    ASSERT_TRUE(SetIPCClientServerName());
    EXPECT_EQ(DmIPCClient()->ServerName(), "CorventaXApp");
    QString info;
    ASSERT_TRUE(StartIPCClient(info)) << info.toStdString();
    const std::unique_ptr<TIPCAppInfo> host = DmIPCClient()->GetAppInfo(info);
    ASSERT_TRUE(host) << info.toStdString();
    EXPECT_FALSE(host->AppSrvVersion());
    window->RefreshRules();
    window->AppEventsRestore();
    EXPECT_EQ(window->RuleModel->RuleIds(), (QList<int>{3}));
    t.Write("inbox3/a.txt", "a");
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(t.File("archive3/a.txt")); })) << out().toStdString();
    Select(3);
    window->ActionHoldRules->trigger();
    EXPECT_TRUE(WaitFor([&] { return window->RuleModel->Status(3) == 6; }, std::chrono::seconds(15)))
        << window->RuleModel->Status(3);

    const QString client = BuildProgram("tests/servers/ipc/ipc_request_client");
    if (::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty() &&
        QFileInfo(client).isExecutable()) {
        // The way in is open to the stranger; the peer check alone refuses it.
        for (const QString& folder : {t.Path(), state}) ::chmod(QFile::encodeName(folder).constData(), 0711);
        ::chmod(QFile::encodeName(sock).constData(), 0666);
        QProcess stranger;
        stranger.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", client, sock, "3"});
        ASSERT_TRUE(stranger.waitForFinished(30000));
        EXPECT_NE(stranger.exitCode(), 0) << stranger.readAllStandardOutput().toStdString();
        EXPECT_FALSE(stranger.readAllStandardOutput().contains("RuleID"));
        EXPECT_TRUE(WaitFor([&] { return out().contains("IPC connection refused: peer uid 65534"); },
                            std::chrono::seconds(10)))
            << output.toStdString();
        ::chmod(QFile::encodeName(state).constData(), 0700);
    }

    window.reset();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(90000));
    out();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sock));
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TRuleOptions stored;
    ASSERT_TRUE(config->AppDBStore().ReadPersistent("Quillorex\\RuleID3\\DmRuleOptions", &stored));
    EXPECT_TRUE(stored.HoldState());
}
