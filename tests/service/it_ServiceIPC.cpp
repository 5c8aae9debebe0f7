// The service answers every request kind over its 0600 socket to a client
// process, refuses a peer of another uid, survives a table of bad frames
// sent by an independent client, and stores what the writes change.

#include "AppStorage.h"
#include "Config.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs one service process against a separate client program, whose exit code and "name=value"
// output lines carry the answer back to the checks. The fixture stores a single inactive rule, ID
// 3, before the service starts, and the test then sends reads, writes, calls under a foreign uid
// and malformed frames to that same process. The order matters: the reads expect the stored
// values, and the later steps expect what the writes left behind. The storage is opened again only
// after the service has exited, so the closing checks see what was persisted.
QString ClientProgram()
{
    // Resolved from the test binary's own folder, so the build tree's layout matters:
    // /b/tests/service gives /b/tests/servers/ipc/ipc_request_client.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../servers/ipc/ipc_request_client");
}

struct TAnswer {
    int Exit = -1;
    QString Out;
    QString Err;
    QString Value(const QString& name) const
    {
        // The "=" belongs to the match, so "ID" does not pick up a longer name. For "Result=0" the
        // first 7 characters are dropped and "0" is returned; a missing name gives a null string.
        for (const QString& line : Out.split('\n'))
            if (line.startsWith(name + "=")) return line.mid(name.size() + 1);
        return QString();
    }
};

// With a prefix, its first element becomes the program, and the client's path and arguments follow
// the prefix's own options. This is how the client runs under another uid.
TAnswer Call(const QStringList& args, const QStringList& prefix = {})
{
    QProcess p;
    if (prefix.isEmpty())
        p.start(ClientProgram(), args);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{ClientProgram()} + args);
    TAnswer a;
    // A client that did not start or finish within 60 s leaves Exit at -1, which matches none of
    // the expected codes.
    if (!p.waitForFinished(60000)) return a;
    a.Exit = p.exitCode();
    a.Out = QString::fromUtf8(p.readAllStandardOutput());
    a.Err = QString::fromUtf8(p.readAllStandardError());
    return a;
}

class ServiceIPC : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable() || !QFileInfo(ClientProgram()).isExecutable())
            GTEST_SKIP() << "the service or the client program is not built";
        state = MakeStateFolder(t);
        QDir().mkpath(from);
        QDir().mkpath(to);
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add("3");
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        TRuleOptions o;
        o.SetDisplayName("Inbox to archive");
        o.SetSource("[WIN]" + from);
        o.Destinations()->Add("ID1[WIN]" + to);
        // Stored inactive so that the read of kind 7 finds "Active":0 and the later action makes a
        // visible change.
        o.SetActive(false);
        ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID3\\DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID3\\DmWINGet\\Path", from));
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID3\\DmWINPutID1\\Path", to));
    }

    TTempDir t;
    QString state;
    // Members are initialised in declaration order, so t must stay declared above these two, which
    // call it.
    const QString from = t.File("inbox"), to = t.File("archive");
};

}  // namespace

TEST_F(ServiceIPC, AnswersEveryKindAndRefusesOthers)
{
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const QString sock = state + "/CorventaXSrv.sock";
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path would fail the socket check.
    ASSERT_EQ(::lstat(QFile::encodeName(sock).constData(), &st), 0) << srv.Output().toStdString();
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Reads: each kind answers JSON of its message.
    struct TRead {
        const char* Kind;
        const char* RuleId;
        const char* Part;
    } reads[] = {
        {"1", nullptr, "\"AppName\":\"CorventaX\""},
        {"1", nullptr, "\"AppSrvVersion\":1"},
        {"3", nullptr, "\"DisplayName\":\"Inbox to archive\""},
        {"5", nullptr, "{\"RuleID\":3,\"RuleStatus\":"},
        {"7", "3", "\"Active\":0"},
        {"9", "3", "\"RuleLog\":"},
        {"13", "3", "Inbox to archive"},
        {"15", "3", "{\"Information\":\"\"}"},
        {"17", "3", "\"Destinations\":[\"ID1[WIN]"},
        {"19", "3", "\"InclName\":"},
    };
    for (const TRead& r : reads) {
        QStringList args{sock, r.Kind};
        if (r.RuleId) args << r.RuleId;
        const TAnswer a = Call(args);
        EXPECT_EQ(a.Exit, 0) << r.Kind << ": " << a.Err.toStdString();
        EXPECT_EQ(a.Value("ID"), r.Kind);
        EXPECT_TRUE(a.Value("JSON").contains(r.Part)) << r.Kind << ": " << a.Out.toStdString();
    }
    // Writes and an action: Result 0 each, and what they change is stored.
    struct TWrite {
        const char* Kind;
        const char* RuleId;
        const char* Json;
    } writes[] = {
        {"16", "3", "{\"Information\":\"\\\"first line\\\",second\"}"},
        {"18", "3", "{\"DisplayName\":\"Renamed by the console\"}"},
        {"20", "3", "{\"InclName\":\"*.txt\"}"},
        {"12", "0", "{\"ActionID\":3,\"RuleIDS\":\"3\"}"},
    };
    for (const TWrite& w : writes) {
        const TAnswer a = Call({sock, w.Kind, w.RuleId, w.Json});
        EXPECT_EQ(a.Exit, 0) << w.Kind << ": " << a.Err.toStdString();
        EXPECT_EQ(a.Value("Result"), "0") << w.Kind << ": " << a.Out.toStdString();
    }
    // Polled, since Result 0 alone does not show that the rule has become active.
    EXPECT_TRUE(WaitFor([&] { return Call({sock, "7", "3"}).Value("JSON").contains("\"Active\":1"); }));

    // Changing the uid needs root; for other users this block is skipped and the rest of the test
    // still runs.
    if (::geteuid() == 0 && QFileInfo::exists("/usr/bin/setpriv")) {
        const QStringList other{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // The file's mode keeps another user out; where it would not, the peer check does.
        ::chmod(QFile::encodeName(t.Path()).constData(), 0711);
        ::chmod(QFile::encodeName(state).constData(), 0711);
        // The folders can be traversed at 0711, so it is the socket's own 0600 that stops this
        // client, with exit code 3. Once the mode is 0666 the service itself refuses, and the code
        // is 2.
        EXPECT_EQ(Call({sock, "1"}, other).Exit, 3);
        ::chmod(QFile::encodeName(sock).constData(), 0666);
        EXPECT_EQ(Call({sock, "1"}, other).Exit, 2);
        EXPECT_EQ(Call({sock, "12", "0", "{\"ActionID\":4,\"RuleIDS\":\"3\"}"}, other).Exit, 2);
        ::chmod(QFile::encodeName(sock).constData(), 0600);
        ::chmod(QFile::encodeName(state).constData(), 0700);
        ::chmod(QFile::encodeName(t.Path()).constData(), 0700);
        EXPECT_TRUE(srv.WaitForOutput("IPC connection refused: peer uid 65534", std::chrono::seconds(10)));
        EXPECT_TRUE(Call({sock, "2"}).Exit == 0);
        // Two calls were refused, yet a single line is expected: the repeated refusal must not add
        // another.
        EXPECT_EQ(srv.Output().count("IPC connection refused: peer uid 65534"), 1) << srv.Output().toStdString();
        EXPECT_TRUE(Call({sock, "7", "3"}).Value("JSON").contains("\"Active\":1")) << "the refused disable did nothing";
    }

    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start("/usr/bin/python3", {QStringLiteral(CX_TEST_SOURCE_DIR) + "/../servers/ipc/ipc_bad_frames.py", sock,
                                  QString::number(srv.Process.processId())});
    ASSERT_TRUE(py.waitForFinished(180000));
    const QString table = QString::fromUtf8(py.readAll());
    EXPECT_EQ(py.exitCode(), 0) << table.toStdString();
    // A row marked FAIL fails the test even if the script exits with 0.
    EXPECT_FALSE(table.contains("FAIL")) << table.toStdString();

    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(sock)) << "the socket file is removed at the stop";

    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TRuleOptions stored;
    ASSERT_TRUE(config->AppDBStore().ReadPersistent("Quillorex\\RuleID3\\DmRuleOptions", &stored));
    EXPECT_EQ(stored.DisplayName(), "Renamed by the console");
    // The JSON value "first line",second is comma text, so it comes back as two lines, the quotes
    // keeping the space inside the first.
    EXPECT_EQ(stored.Information()->ToQStringList(), QStringList({"first line", "second"}));
    EXPECT_TRUE(stored.Active());
    TFileFilter filter;
    // SetUp writes no DmFF entry, so this read relies on the write of kind 20 having stored one.
    ASSERT_TRUE(config->AppDBStore().ReadPersistent("Quillorex\\RuleID3\\DmFF", &filter));
    EXPECT_EQ(filter.InclName(), "*.txt");
}
