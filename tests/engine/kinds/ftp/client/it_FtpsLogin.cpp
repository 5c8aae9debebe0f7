// Login directly and through each FTP proxy kind (a stand-in that takes the
// proxy's login form and relays to proftpd), FEAT, PWD and the listings.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// Logs in to real local servers and checks what the client then knows and returns: feature flags,
// state, current folder, listings, sizes and times. Configure sets the common values, and tests
// change single settings after it and before Open. Files are put straight into the server's home,
// so the expected results do not depend on the client's own uploads. The proxy tests chain two
// peers: the server starts first, the proxy is told its port, and the client gets both.
void Configure(TElSimpleFTPSClient& c, int port)
{
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = port;
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
}

// One proxy login form. Kind is the name the peer takes on its command line and Type the client's
// setting, so both must mean the same form. ProxyLogin says whether the proxy wants a user and
// password of its own.
struct TProxyCase {
    const char* Kind;
    TSBFTPProxyType Type;
    bool ProxyLogin;
};

class FtpsProxyLogin : public testing::TestWithParam<TProxyCase> {};

TEST_P(FtpsProxyLogin, LogsInAndLists)
{
    const TProxyCase& pc = GetParam();
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    server.PutFile(QStringLiteral("a.txt"), "abc");
    // The port of the real server goes on the proxy's command line, so the server has to be
    // running before the proxy is started.
    QStringList args{QStringLiteral("--kind"), QLatin1String(pc.Kind), QStringLiteral("--target-port"),
                     QString::number(server.Port())};
    if (pc.ProxyLogin) args << QStringLiteral("--proxy-user") << QStringLiteral("pu") << QStringLiteral("--proxy-pass") << QStringLiteral("pp");
    TFtpPeer proxy(TFtpPeer::TKind::Proxy, QString(), args);
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();

    TElSimpleFTPSClient c;
    // The client's own address and port stay those of the final server; where to connect first is
    // set in ProxySettings.
    Configure(c, server.Port());
    c.ProxySettings.ProxyType = pc.Type;
    c.ProxySettings.Host = QStringLiteral("127.0.0.1");
    c.ProxySettings.Port = proxy.Port();
    if (pc.ProxyLogin) {
        c.ProxySettings.Username = QStringLiteral("pu");
        c.ProxySettings.Password = QStringLiteral("pp");
    }
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& s) { trace << s; };
    c.Open();
    c.Login();
    QStringList names;
    c.GetNameList(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
    // The same session lists once more with the client listening, so both directions of data
    // connection are tried with each proxy kind.
    c.PassiveMode = false;
    // Cleared so that names left from the passive listing cannot satisfy the second check.
    names.clear();
    c.GetNameList(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
    const QString all = trace.join(QLatin1Char('\n'));
    // The callback must not show either password, neither the server's nor the proxy's. The search
    // is case-sensitive, so an upper-case command such as APPE would not trip the check for the
    // short one.
    EXPECT_FALSE(all.contains(QLatin1String("secret"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1String("pp"))) << all.toStdString();
    c.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FtpsProxyLogin,
                         testing::Values(TProxyCase{"user-site", TSBFTPProxyType::ptUserSite, true},
                                         TProxyCase{"site", TSBFTPProxyType::ptSite, true},
                                         TProxyCase{"open", TSBFTPProxyType::ptOpen, false},
                                         TProxyCase{"user-pass", TSBFTPProxyType::ptUserPass, true},
                                         TProxyCase{"transparent", TSBFTPProxyType::ptTransparent, true}),
                         [](const testing::TestParamInfo<TProxyCase>& i) {
                             // Test names in gtest may hold only letters, digits and underscores,
                             // so "user-site" becomes "user_site".
                             std::string s = i.param.Kind;
                             for (char& ch : s)
                                 if (ch == '-') ch = '_';
                             return s;
                         });

TEST(FtpsLogin, FeaturesOfProftpd)
{
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, server.Port());
    c.Open();
    c.Login();
    // The flags are filled by the time Login returns; no separate call is needed to ask for the
    // features.
    EXPECT_TRUE(c.ExtMLSTSupported);
    EXPECT_TRUE(c.ExtMDTMSupported);
    EXPECT_TRUE(c.ExtMFMTSupported);
    EXPECT_TRUE(c.ExtSIZESupported);
    EXPECT_TRUE(c.ExtOPTSUTF8Supported);
    EXPECT_TRUE(c.ExtHOSTSupported);
    EXPECT_FALSE(c.ExtRESTSupported);  // "REST STREAM" is not the bare feature
    EXPECT_EQ(c.FTPState(), TSBFTPState::fsLoggedIn);
}

TEST(FtpsLogin, WrongPasswordFails)
{
    TFtpPeer server(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, server.Port());
    c.Password = QStringLiteral("wrong");
    c.Open();
    // A try block instead of EXPECT_THROW, because the reply code inside the exception is checked
    // as well.
    try {
        c.Login();
        FAIL() << "logged in";
    } catch (const EElFTPSUnacceptedReplyError& e) {
        EXPECT_EQ(e.ErrorCode(), 530);
    }
    // A rejected password does not drop the connection: the state stays at connected, short of
    // logged in.
    EXPECT_EQ(c.FTPState(), TSBFTPState::fsConnected);
}

// A folder name with a doubled quote comes back whole from PWD.
TEST(FtpsLogin, CurrentDirWithQuotes)
{
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    const QString dir = QStringLiteral("say \"hi\" now");
    // Created on disk and not through the client, so only CWD and PWD are under test. PWD doubles
    // quotes inside the path: the reply carries "/say ""hi"" now", and the client has to turn each
    // pair back into one quote.
    QDir().mkpath(server.Home() + QLatin1Char('/') + dir);
    TElSimpleFTPSClient c;
    Configure(c, server.Port());
    c.Open();
    c.Login();
    c.Cwd(dir);
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/") + dir);
}

TEST(FtpsListing, ListDirectoryOverMlsdAndList)
{
    // Two servers, each with and without FEAT, give four runs that must return the same entries,
    // whichever listing format is parsed.
    for (auto kind : {TFtpPeer::TKind::Proftpd, TFtpPeer::TKind::Pyftpd}) {
        TFtpPeer server(kind, QStringLiteral("none"));
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        server.PutFile(QStringLiteral("a.txt"), "abc");
        server.PutFile(QStringLiteral("b.log"), TestBytes(5000));
        server.PutFile(QStringLiteral("c d.TXT"), "x");
        QDir().mkpath(server.Home() + QStringLiteral("/sub"));
        for (bool feat : {true, false}) {  // with FEAT: MLSD; without: LIST
            TElSimpleFTPSClient c;
            Configure(c, server.Port());
            c.UseFEATCmd = feat;
            c.Open();
            c.Login();
            TElFTPFileInfoList list;
            // The first flag, false, makes the wildcard masks ignore case, which is why *.txt also
            // takes "c d.TXT".
            c.ListDirectory(QString(), list, QStringLiteral("*.txt|*.log"), false, true, false);
            QStringList names;
            for (const auto& e : list) names << e.Name;
            // Servers list in their own order, so names are sorted before the comparison.
            names.sort();
            EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.log"), QStringLiteral("c d.TXT")}))
                << names.join(QLatin1Char('|')).toStdString();
            for (const auto& e : list)
                if (e.Name == QLatin1String("b.log")) EXPECT_EQ(e.Size, 5000);
            list.clear();
            c.ListDirectory(QString(), list, QStringLiteral("regex:^c"), false, true, true);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list.front().Name, QStringLiteral("c d.TXT"));
            // An empty match does not count: only the name with an "x".
            list.clear();
            c.ListDirectory(QString(), list, QStringLiteral("regex:x*"), false, true, false);
            ASSERT_EQ(list.size(), 1u);
            // "c d.TXT" has only a capital X and is not returned: the regular expression stays
            // case-sensitive although the flag that frees wildcards from case is false.
            EXPECT_EQ(list.front().Name, QStringLiteral("a.txt"));
            list.clear();
            // b.log passes by its 5000 bytes and "c d.TXT", one byte long, by its name; a.txt with
            // 3 bytes fails both parts.
            c.ListDirectory(QString(), list, QStringLiteral("expr:FileSize > 100 or FileName = 'c d.TXT'"), false,
                            true, false);
            names.clear();
            for (const auto& e : list) names << e.Name;
            names.sort();
            EXPECT_EQ(names, (QStringList{QStringLiteral("b.log"), QStringLiteral("c d.TXT")}));
            list.clear();
            // Files off and folders on. Other entries may be present too, so the loop only looks
            // for the one folder that was made.
            c.ListDirectory(QString(), list, QStringLiteral("*"), false, false, true);
            bool sub = false;
            for (const auto& e : list) sub |= e.Name == QLatin1String("sub");
            EXPECT_TRUE(sub);
            EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
        }
    }
}

TEST(FtpsListing, FileSizeAndTimes)
{
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    server.PutFile(QStringLiteral("t.bin"), TestBytes(1234));
    TElSimpleFTPSClient c;
    Configure(c, server.Port());
    c.Open();
    c.Login();
    EXPECT_EQ(c.GetFileSize(QStringLiteral("t.bin")), 1234);
    // A missing file gives -1 here and false from FileExists, while GetFileTime throws; callers
    // have to handle the two styles differently.
    EXPECT_EQ(c.GetFileSize(QStringLiteral("missing.bin")), -1);
    EXPECT_TRUE(c.FileExists(QStringLiteral("t.bin")));
    EXPECT_FALSE(c.FileExists(QStringLiteral("missing.bin")));
    // A local time goes out as UTC and comes back as the same instant.
    const QDateTime when(QDate(2021, 7, 1), QTime(15, 30, 0), Qt::OffsetFromUTC, 2 * 3600);
    // 15:30 at an offset of two hours is 13:30 UTC, the time the server has to store.
    ASSERT_TRUE(c.SetFileTime(QStringLiteral("t.bin"), when));
    EXPECT_EQ(c.GetFileTime(QStringLiteral("t.bin")), when);
    // QDateTime compares instants, so the check above would also pass with a local time; the time
    // spec needs its own check.
    EXPECT_EQ(c.GetFileTime(QStringLiteral("t.bin")).timeSpec(), Qt::UTC);
    EXPECT_THROW(c.GetFileTime(QStringLiteral("missing.bin")), EElFTPSError);
}

}  // namespace
