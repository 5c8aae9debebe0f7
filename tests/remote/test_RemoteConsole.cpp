// The console's pieces that need no host: names, its INI file, list
// answers, the host socket check, the rule list model and the shown values.

#include "AppStorageIni.h"
#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "LogHotLogger.h"
#include "RmtRuleModel.h"
#include "TestSupport.h"
#include "TfrmMainRmt.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Ties the global objects to a scope, so they are released even when an ASSERT leaves the test
// early. Declared after a TTempDir, it is destroyed first, while the folder still exists.
struct TGlobals {
    TGlobals() { CreateDmGlobalRmt(true); }
    ~TGlobals() { CreateDmGlobalRmt(false); }
};

QString ReadText(const QString& path)
{
    return QString::fromUtf8(ReadAll(path));
}

// Builds a rule description with only the id, caption and group set, which is what the model tests
// sort and look up by. The caller owns the result and moves it into its list.
std::unique_ptr<TIPCRuleInfo> Info(int id, const QString& name, const QString& group)
{
    auto i = std::make_unique<TIPCRuleInfo>();
    i->SetRuleID(id);
    i->SetDisplayName(name);
    i->SetGroupName(group);
    return i;
}

}  // namespace

// The extension goes first, then one trailing R in either case: "CorventaXR.exe" gives the
// application name "CorventaXR" and the server name "CorventaX". A name without that R, such as
// "Console", serves as both.
TEST(RemoteNames, ServerNameIsTheFileNameLessItsTrailingR)
{
    const struct {
        const char* File;
        const char* App;
        const char* Server;
    } cases[] = {
        {"CorventaXR", "CorventaXR", "CorventaX"},
        {"CorventaXR.exe", "CorventaXR", "CorventaX"},
        {"corventaxr", "corventaxr", "corventax"},
        {"Console", "Console", "Console"},
    };
    for (const auto& c : cases) {
        const TConsoleNames n = ConsoleNamesOf(QString::fromLatin1(c.File));
        EXPECT_EQ(n.AppName, QLatin1String(c.App)) << c.File;
        EXPECT_EQ(n.ServerName, QLatin1String(c.Server)) << c.File;
    }
}

TEST(RemoteNames, PipeNamesByDestination)
{
    TDmIPCClient c;
    // Destination 0 appends "Srv" and 1 appends "App". Other ids, negative ones included, give an
    // empty name, which the second half of the test relies on.
    const struct {
        int Id;
        const char* Pipe;
    } cases[] = {{0, "CorventaXSrv"}, {1, "CorventaXApp"}, {2, ""}, {-1, ""}};
    for (const auto& k : cases) {
        c.SetIPCDestinationID(k.Id);
        EXPECT_EQ(c.PipeName(QStringLiteral("CorventaX")), QLatin1String(k.Pipe)) << k.Id;
    }
    // A destination without a pipe name cannot be set up.
    CreateDmGlobalRmt(true);
    // This is the base name the pipe name is built from, so it is set before
    // SetIPCClientServerName() is called.
    DmGlobalRmt()->ServerName = QStringLiteral("CorventaX");
    ASSERT_TRUE(CreateDmIPCClient(true));
    // Id 5 has no pipe name, so the call must report failure. Back at 0 it succeeds and leaves
    // "CorventaX" plus "Srv" in the client.
    DmIPCClient()->SetIPCDestinationID(5);
    EXPECT_FALSE(SetIPCClientServerName());
    DmIPCClient()->SetIPCDestinationID(0);
    EXPECT_TRUE(SetIPCClientServerName());
    EXPECT_EQ(DmIPCClient()->ServerName(), QStringLiteral("CorventaXSrv"));
    CreateDmIPCClient(false);
    CreateDmGlobalRmt(false);
}

// The options reach the file at once, as "TRUE"/"FALSE" and decimal, in
// the settings folder below the data folder; the log lies below "Log/".
TEST(RemoteOptions, SavedAtOnceBesideTheLog)
{
    TTempDir t;
    TGlobals g;
    // AppName supplies the file names checked below, CorventaXR.ini and CorventaXR.log.
    DmGlobalRmt()->AppName = QStringLiteral("CorventaXR");
    DmGlobalRmt()->SetUpFolders(t.Path());
    EXPECT_EQ(DmGlobalRmt()->AppIniPath, t.Path() + "/Remote/");
    EXPECT_EQ(DmGlobalRmt()->AppLogPath, t.Path() + "/Remote/Log/");
    QFileInfo folder(t.Path() + "/Remote");
    // Masks out all but the read bits of group and others; comparing with an empty set demands
    // that both are off.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    DmAppOptionsRmt()->SetRuleGrpCollapse(true);
    DmAppOptionsRmt()->SetRuleSplitterPos(222);
    ASSERT_TRUE(SaveDmAppOptionsRmt());
    const QString ini = ReadText(t.Path() + "/Remote/CorventaXR.ini");
    EXPECT_TRUE(ini.contains("[DmAppOptionsRmt]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("RuleGrpCollapse=TRUE")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("RuleSplitterPos=222")) << ini.toStdString();
    // Saving the options must leave no IPCClient entry in the file.
    EXPECT_FALSE(ini.contains("IPCClient")) << ini.toStdString();
    DmGlobalRmt()->GLogger()->SendLogger(QStringLiteral("a line"));
    // Flushing first keeps the next check independent of when the logger would write by itself.
    DmGlobalRmt()->GLogger()->Flush();
    EXPECT_TRUE(QFile::exists(t.Path() + "/Remote/Log/CorventaXR.log"));
}

// What a file holds is read; junk values and damaged files give defaults.
TEST(RemoteOptions, FilesReadBackOrFallBackToDefaults)
{
    // "YES" and "y" count as true, while "maybe" gives the default false. Both "abc" and
    // 99999999999, which is beyond a 32-bit int, give the default 135. In the last row the final
    // newline is missing and the whole file is dropped: even the complete line
    // RuleGrpCollapse=TRUE has no effect.
    const struct {
        const char* Text;
        bool Collapse;
        int Pos;
    } cases[] = {
        {"[DmAppOptionsRmt]\nRuleGrpCollapse=YES\nRuleSplitterPos=300\n", true, 300},
        {"[DmAppOptionsRmt]\nRuleGrpCollapse=y\nRuleSplitterPos=140\n", true, 140},
        {"[DmAppOptionsRmt]\nRuleGrpCollapse=FALSE\nRuleSplitterPos=abc\n", false, 135},
        {"[DmAppOptionsRmt]\nRuleGrpCollapse=maybe\nRuleSplitterPos=99999999999\n", false, 135},
        {"not an ini file at all\n", false, 135},
        {"[DmAppOptionsRmt]\nRuleGrpCollapse=TRUE\nRuleSplitterPos=300", false, 135},  // cut short
    };
    for (const auto& c : cases) {
        // A new folder and new globals for every row keep values read in one case from passing for
        // defaults in the next.
        TTempDir t;
        t.Write("Remote/CorventaXR.ini", QByteArray(c.Text));
        TGlobals g;
        DmGlobalRmt()->AppName = QStringLiteral("CorventaXR");
        DmGlobalRmt()->SetUpFolders(t.Path());
        // Comes after SetUpFolders(), which determines the folder the INI file is read from.
        ReadDmAppOptionsRmt();
        EXPECT_EQ(DmAppOptionsRmt()->RuleGrpCollapse(), c.Collapse) << c.Text;
        EXPECT_EQ(DmAppOptionsRmt()->RuleSplitterPos(), c.Pos) << c.Text;
    }
}

TEST(RemoteAnswers, ListAnswersAreArraysReadWhole)
{
    // An answer counts whole or not at all. In the row ending in 7 the first element is fine, but
    // the second is no object, so nothing is taken over; a text where RuleID needs a number is
    // refused likewise.
    const struct {
        const char* Json;
        bool Ok;
        size_t Count;
    } cases[] = {
        {"[]", true, 0},
        {"[{\"RuleID\":3,\"RuleStatus\":5},{\"RuleID\":4,\"RuleStatus\":1}]", true, 2},
        {"{}", false, 0},
        {"", false, 0},
        {"not json", false, 0},
        {"[{\"RuleID\":3},7]", false, 0},
        {"[{\"RuleID\":\"x\"}]", false, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<TIPCRuleStatus>> items;
        // This earlier item tells replacing from appending: two parsed elements must leave 2
        // items, not 3, and "[]" must leave 0. After a refused answer the list must still hold
        // this 1 item.
        items.push_back(std::make_unique<TIPCRuleStatus>());  // what was there before
        const bool ok = JSONToObjectList(QString::fromLatin1(c.Json), items);
        EXPECT_EQ(ok, c.Ok) << c.Json;
        EXPECT_EQ(items.size(), c.Ok ? c.Count : 1u) << c.Json;
    }
}

// Only a socket file answers for a host; a link or another file does not,
// and the folder's owner is the one other user who may serve it.
TEST(RemoteHostCheck, OnlyASocketFileThatIsNoLink)
{
    TTempDir t;
    const QString sock = t.File("CorventaXSrv.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed first, so the path stays terminated when strncpy copies at most one byte less than
    // the array holds.
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, QFile::encodeName(sock).constData(), sizeof(a.sun_path) - 1);
    // Binding is what creates the socket file on disk; no listen() is needed, as only the file is
    // examined.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const QString link = t.File("link.sock");
    ASSERT_EQ(::symlink(QFile::encodeName(sock).constData(), QFile::encodeName(link).constData()), 0);
    const QString plain = t.Write("plain.sock", "x");

    // A starting value unlike the expected one, so the comparison with geteuid() shows that the
    // check really stored the file's owner.
    uid_t owner = 12345;
    QString error;
    EXPECT_TRUE(CheckHostSocketFile(sock, owner, error)) << error.toStdString();
    EXPECT_EQ(owner, ::geteuid());
    // The link points at the very socket just accepted, so the refusal comes from its being a link
    // and not from its target.
    EXPECT_FALSE(CheckHostSocketFile(link, owner, error));
    EXPECT_TRUE(error.contains("link")) << error.toStdString();
    EXPECT_FALSE(CheckHostSocketFile(plain, owner, error));
    EXPECT_TRUE(error.contains("not a socket")) << error.toStdString();
    EXPECT_FALSE(CheckHostSocketFile(t.File("none.sock"), owner, error));
    ::close(fd);

    // The peer must equal Self, Owner or 0. The last row shows that a console run by root gets no
    // wider choice: 3000 matches neither, so it is refused.
    const struct {
        uid_t Peer, Self, Owner;
        bool May;
    } peers[] = {
        {1000, 1000, 2000, true},   // ourselves
        {0, 1000, 2000, true},      // root
        {2000, 1000, 2000, true},   // the data folder's owner (the service user)
        {3000, 1000, 2000, false},  // anybody else
        {3000, 0, 0, false},
    };
    for (const auto& p : peers) EXPECT_EQ(PeerMayAnswer(p.Peer, p.Self, p.Owner), p.May) << p.Peer;
}

// The socket is looked for in each candidate folder in turn.
TEST(RemoteHostCheck, TheFirstFolderHoldingTheSocketIsUsed)
{
    TTempDir t;
    QDir().mkpath(t.File("a"));
    QDir().mkpath(t.File("b"));
    // An empty ordinary file is enough here, because SocketPath() only has to find the name; the
    // kind of file is the matter of CheckHostSocketFile().
    t.Write("b/CorventaXSrv.sock", "");
    TDmIPCClient c;
    c.SetSocketFolders({t.File("a"), t.File("b")});
    c.SetServerName(QStringLiteral("CorventaXSrv"));
    EXPECT_EQ(c.SocketPath(), t.File("b") + "/CorventaXSrv.sock");
    c.SetServerName(QStringLiteral("CorventaXApp"));
    // Neither folder holds this name, so the path falls back to the first candidate instead of
    // being empty.
    EXPECT_EQ(c.SocketPath(), t.File("a") + "/CorventaXApp.sock");
}

// "Beta" and "beta" merge into one group, which sorts after "alpha". Inside it the captions run
// "beta rule", "eta", "zeta", so the ids read from top to bottom are 2, then 4, 3, 1.
TEST(RemoteRuleModel, GroupsByNameIgnoringCaseRulesByCaption)
{
    std::vector<std::unique_ptr<TIPCRuleInfo>> infos;
    infos.push_back(Info(1, "zeta", "Beta"));
    infos.push_back(Info(2, "alpha one", "alpha"));
    infos.push_back(Info(3, "eta", "beta"));
    infos.push_back(Info(4, "beta rule", "Beta"));
    TRmtRuleModel m;
    m.Rebuild(infos);
    ASSERT_EQ(m.GroupCount(), 2);
    EXPECT_EQ(m.GroupName(0), QStringLiteral("alpha"));
    EXPECT_EQ(m.GroupName(1), QStringLiteral("Beta"));  // the form first met
    EXPECT_EQ(m.RuleIds(), (QList<int>{2, 4, 3, 1}));
    const QModelIndex r = m.IndexOfRule(3);
    EXPECT_EQ(m.data(r, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(m.data(r).toString(), QStringLiteral("eta"));
    // Id 0 means "no rule", so callers can tell a group row from a rule row by it.
    EXPECT_EQ(m.RuleIdAt(m.index(0, 0)), 0);  // a group carries no id
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable);
}

TEST(RemoteRuleModel, StatusUpdatesFindTheirRowAndSurviveARebuild)
{
    std::vector<std::unique_ptr<TIPCRuleInfo>> infos;
    for (int i = 1; i <= 50; ++i) infos.push_back(Info(i, QStringLiteral("rule %1").arg(i), "g"));
    TRmtRuleModel m;
    m.Rebuild(infos);
    int changes = 0;
    // Counts redraw signals and checks that each names the row of rule 17, so an update that
    // touched a neighbouring row among the 50 would show.
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex&) {
        ++changes;
        EXPECT_EQ(m.RuleIdAt(a), 17);
    });
    EXPECT_TRUE(m.SetStatus(17, 3));
    EXPECT_FALSE(m.SetStatus(17, 3));   // unchanged: nothing redrawn
    EXPECT_FALSE(m.SetStatus(999, 3));  // no such rule
    EXPECT_EQ(changes, 1);
    // The infos carry no status of their own, so the 3 read back afterwards must have been kept by
    // the model under the rule's id.
    m.Rebuild(infos);
    EXPECT_EQ(m.Status(17), 3);
    EXPECT_FALSE(m.data(m.IndexOfRule(17), Qt::DecorationRole).isNull());
    // Rule 18 never received a status and has no picture, which differs from having an unknown
    // code: those get a picture, as the last two checks show.
    EXPECT_TRUE(m.data(m.IndexOfRule(18), Qt::DecorationRole).isNull());  // never polled
    // A code without a picture of its own still shows one.
    EXPECT_FALSE(TRmtRuleModel::StatusIcon(12).isNull());
    EXPECT_FALSE(TRmtRuleModel::StatusIcon(-3).isNull());
}

TEST(RemoteShownValues, CounterProgressAndSplitter)
{
    EXPECT_EQ(TfrmMainRmt::CounterText(42), QStringLiteral(" 0000000042"));
    // The largest 32-bit unsigned value has exactly ten digits, so with its leading blank the text
    // keeps the same width for every counter value.
    EXPECT_EQ(TfrmMainRmt::CounterText(4294967295u), QStringLiteral(" 4294967295"));
    EXPECT_EQ(TfrmMainRmt::CounterText(0), QStringLiteral(" 0000000000"));
    // The value must be limited before it is narrowed to int: the low 32 bits of the last input
    // are 1, so narrowing first would show 1 instead of 0.
    const struct {
        qint64 In;
        int Out;
    } pct[] = {{-5, 0}, {250, 100}, {0, 0}, {100, 100}, {57, 57}, {-9223372036854775807LL, 0}};
    for (const auto& p : pct) EXPECT_EQ(TfrmMainRmt::ClampPercent(p.In), p.Out) << p.In;
    // A panel of 300 in a 1200 window is kept, 600 is cut to 500 and 100 is raised to 135. The
    // same 300 in an 800 window also drops to 135, so the result depends on both widths.
    const struct {
        int Panel, Window, Out;
    } split[] = {{300, 1200, 300}, {600, 1200, 500}, {300, 800, 135}, {100, 1200, 135}};
    for (const auto& s : split) EXPECT_EQ(TfrmMainRmt::SplitterWidthFor(s.Panel, s.Window), s.Out) << s.Panel;
}
