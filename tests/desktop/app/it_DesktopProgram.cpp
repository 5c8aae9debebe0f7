// The CorventaX program itself: one copy per data folder, a lock file that
// is planted, SIGTERM in the middle of a cycle, and the real CorventaXSrv on
// the same data folder keeping the window's scanning off.

#include "AppStorage.h"
#include "Config.h"
#include "HostRunLock.h"
#include "StringList.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString BuildBinary(const QString& relative)
{
    // build/tests/desktop/app/<test> -> build/<relative>
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../../" + relative);
}

// A program of the build run as a child on a data folder.
class TProgram {
public:
    // STATE_DIRECTORY points the child at the test's own data folder, and the offscreen platform
    // lets the window program run without a display. NOTIFY_SOCKET is removed so that the child
    // cannot report its state to a systemd that runs the tests. The merged channels let Output see
    // what the program writes to stderr.
    TProgram(const QString& binary, const QString& state) : FBinary(binary)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATE_DIRECTORY", state);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("NOTIFY_SOCKET");
        Process.setProcessEnvironment(env);
        Process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // A failed ASSERT leaves the test early with the child still running; it is killed here so
    // that it does not outlive the test.
    ~TProgram()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(60000);
        }
    }
    bool Start()
    {
        Process.start(FBinary, {});
        return Process.waitForStarted(30000);
    }
    // readAll empties the process buffer, so the text is collected in FOutput and each call
    // returns everything printed so far.
    QString Output()
    {
        FOutput += QString::fromLocal8Bit(Process.readAll());
        return FOutput;
    }
    // Searches all output since the start, so a text that was printed earlier matches at once.
    bool WaitForOutput(const QString& part, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return WaitFor([&] { return Output().contains(part); }, timeout);
    }
    bool WaitForExit()
    {
        return WaitFor([&] { return Process.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    }
    // Call it only while the child runs: processId() is 0 otherwise, and kill with pid 0 signals
    // the caller's own process group.
    void Signal(int sig) { ::kill(static_cast<pid_t>(Process.processId()), sig); }
    QProcess Process;

private:
    QString FBinary;
    QString FOutput;
};

// Writes one active folder rule straight into the configuration database, before any program is
// started on it. The ASSERT macros need a function returning void, and a failure leaves only this
// helper, not the calling test.
void StoreFolderRule(const QString& state, const QString& from, const QString& to, bool slow)
{
    TDmConfig config;
    ASSERT_TRUE(config.OpenDBConfig(QString(), false, state + "/CorventaX.sqlite"));
    TJvCustomAppStorage& s = config.AppDBStore();
    TStringList ids;
    // The id in this list has to match the "RuleID1" part of the keys below.
    ids.Add("1");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName("Inbox to archive");
    o.SetSource("[WIN]" + from);
    // The "ID1" in front of the destination ties it to the settings under "DmWINPutID1".
    o.Destinations()->Add("ID1[WIN]" + to);
    o.SetActive(true);
    ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID1\\DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINGet\\Path", from));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINPutID1\\Path", to));
    if (slow) {
        // Turns UseMoveFile off and sets a copy function, a buffer size and a sleep per chunk, for
        // the test that has to catch a copy while it is running.
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\RuleID1\\DmWINPutID1\\UseMoveFile", false));
            ASSERT_TRUE(s.WriteInteger("Quillorex\\RuleID1\\DmWINPutID1\\CopyFileFunction", 1));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\RuleID1\\DmWINPutID1\\CopyFileBufSize", 64));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\RuleID1\\DmWINPutID1\\ChunkSleep", 2));
    }
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a build without the desktop
        // program does not count as a failure.
        if (!QFileInfo(Desktop).isExecutable()) GTEST_SKIP() << "CorventaX is not built: " << Desktop.toStdString();
        ASSERT_TRUE(QDir().mkpath(State));
        ::chmod(QFile::encodeName(State).constData(), 0700);
        QDir().mkpath(From);
        QDir().mkpath(To);
    }
    // T comes first because the paths below are initialised from it in order of declaration.
    TTempDir T;
    const QString State = T.File("state"), From = T.File("inbox"), To = T.File("archive");
    const QString Desktop = BuildBinary("desktop/app/CorventaX");
    const QString Service = BuildBinary("service/CorventaXSrv");
};

// Gives the bytes 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6.
// As 7 is odd, each run of 256 bytes holds every value once, so lost, zeroed or overwritten parts
// show up in a comparison.
QByteArray Pattern(int size)
{
    QByteArray d(size, '\0');
    for (int i = 0; i < size; ++i) d[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return d;
}

}  // namespace

// The second copy must end with code 1 and a message, while the first keeps running and still
// stops in order with code 0.
TEST_F(DesktopProgram, SecondCopyOnTheDataFolderSaysSoAndLeavesTheDatabaseAlone)
{
    TProgram first(Desktop, State);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForOutput("started on the data folder")) << first.Output().toStdString();
    // Taken only once the first copy has reported its start, so its own start-up writes are not
    // blamed on the second.
    const QDateTime before = QFileInfo(State + "/CorventaX.sqlite").lastModified();
    const qint64 size = QFileInfo(State + "/CorventaX.sqlite").size();

    TProgram second(Desktop, State);
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_EQ(second.Process.exitCode(), 1);
    EXPECT_TRUE(second.Output().contains("CorventaX is already running")) << second.Output().toStdString();
    EXPECT_EQ(QFileInfo(State + "/CorventaX.sqlite").lastModified(), before);
    EXPECT_EQ(QFileInfo(State + "/CorventaX.sqlite").size(), size);
    EXPECT_EQ(first.Process.state(), QProcess::Running);
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitForExit());
    EXPECT_EQ(first.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.Process.exitCode(), 0) << first.Output().toStdString();
}

// The lock file's name is occupied by a symbolic link to a foreign file. The program must refuse
// to start and name the lock file, leave the link's target unchanged, and not have created the
// database by then.
TEST_F(DesktopProgram, PlantedLockFileIsRefused)
{
    const QString target = T.Write("elsewhere", "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(State + "/corventax.lock").constData()), 0);
    TProgram p(Desktop, State);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitForExit());
    EXPECT_EQ(p.Process.exitCode(), 1);
    EXPECT_TRUE(p.Output().contains("corventax.lock")) << p.Output().toStdString();
    EXPECT_EQ(ReadAll(target), "keep");
    EXPECT_FALSE(QFileInfo::exists(State + "/CorventaX.sqlite"));
}

// Either outcome of the interrupted copy is accepted, finished or given up, as long as one
// complete file remains and the stored counter agrees with it.
TEST_F(DesktopProgram, SigtermInTheMiddleOfACycleStopsInOrderAndLosesNothing)
{
    StoreFolderRule(State, From, To, true);
    // 16 << 20 is 16,777,216 bytes, large enough together with the slow settings for the signal to
    // arrive during the copy.
    const QByteArray data = Pattern(16 << 20);
    T.Write("inbox/big.bin", data);
    TProgram p(Desktop, State);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitForOutput("started on the data folder")) << p.Output().toStdString();
    // The copy is under way once its temporary file shows in the archive.
    ASSERT_TRUE(WaitFor([&] {
        // Hidden files are listed too, so a temporary file with a leading dot counts. The second
        // condition covers a copy that has already finished.
        return !QDir(To).entryList(QDir::Files | QDir::Hidden).isEmpty() || QFileInfo::exists(To + "/big.bin");
    })) << p.Output().toStdString();
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitForExit());
    EXPECT_EQ(p.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.Process.exitCode(), 0) << p.Output().toStdString();
    EXPECT_TRUE(p.Output().contains("Stopping"));
    EXPECT_TRUE(p.Output().contains("Stopped"));
    const bool delivered = ReadAll(To + "/big.bin") == data;
    EXPECT_TRUE(delivered || ReadAll(From + "/big.bin") == data) << "the file is whole in one of the two places";
    TDmConfig config;
    ASSERT_TRUE(config.OpenDBConfig(QString(), false, State + "/CorventaX.sqlite"));
    // The default of -1 tells a counter that was never saved from a saved 0, so the value must be
    // in the database even when nothing was delivered.
    EXPECT_EQ(config.RunTimeDBStore().ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1), delivered ? 1 : 0);
}

TEST_F(DesktopProgram, RealServiceOnTheSameDataFolderKeepsTheWindowsScanningOff)
{
    if (!QFileInfo(Service).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    StoreFolderRule(State, From, To, false);
    TProgram srv(Service, State);
    ASSERT_TRUE(srv.Start());
    // The leading space matches the service's event line, where the version stands before
    // "Started".
    ASSERT_TRUE(srv.WaitForOutput(" Started")) << srv.Output().toStdString();
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(State, "CorventaX"));
    // The desktop program may start only after the service holds the run lock; otherwise it could
    // take the lock itself and the test would depend on timing.
    ASSERT_TRUE(WaitFor([&] { return probe.HeldByOther(); }));

    TProgram desk(Desktop, State);
    ASSERT_TRUE(desk.Start());
    ASSERT_TRUE(desk.WaitForOutput("started on the data folder")) << desk.Output().toStdString();
    EXPECT_TRUE(desk.WaitForOutput("CorventaXSrv runs the rules of this data folder: scanning stays off"))
        << desk.Output().toStdString();
    // The service runs the rule, once.
    T.Write("inbox/c.txt", "gamma");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(To + "/c.txt"); }));
    EXPECT_EQ(ReadAll(To + "/c.txt"), "gamma");

    // The window is closed first, while the service still runs, and both must end with code 0.
    desk.Signal(SIGTERM);
    ASSERT_TRUE(desk.WaitForExit());
    EXPECT_EQ(desk.Process.exitCode(), 0) << desk.Output().toStdString();
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.Process.exitCode(), 0) << srv.Output().toStdString();
}

// The user guide that Help opens lies beside the program, its pictures with it.
TEST_F(DesktopProgram, TheUserGuideLiesBesideTheProgram)
{
    const QString guide = QFileInfo(Desktop).absolutePath() + "/guide/";
    ASSERT_TRUE(QFileInfo::exists(guide + "index.html"));
    QFile page(guide + "index.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const QRegularExpression picture(QStringLiteral("<img src=\"([^\"]+)\""));
    int pictures = 0;
    // The loop header counts the pictures, while the body checks that each referenced file exists
    // relative to the guide folder.
    for (auto it = picture.globalMatch(text); it.hasNext(); ++pictures) {
        const QString file = it.next().captured(1);
        EXPECT_TRUE(QFileInfo::exists(guide + file)) << file.toStdString();
    }
    // Without a minimum, a page in which the pattern finds nothing would pass, since the loop
    // would check no file at all.
    EXPECT_GE(pictures, 3);
}
