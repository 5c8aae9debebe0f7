// A data command that fails still has replies on their way (its 150, its
// 426): the next command must get its own reply, or fail clearly, never
// take one of those for its own.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char* Fault;
    int ReplyTimeout;  // ms
    bool SessionKept;  // else closed: its replies could not be brought in step
};

QString ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EElFTPSError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

class FtpsRepliesInStep : public ::testing::TestWithParam<TCase> {};

TEST_P(FtpsRepliesInStep, FailedListingLeavesNoReplyForTheNextCommand)
{
    const TCase& t = GetParam();
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QLatin1String(t.Fault)});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    c.UseFEATCmd = false;  // LIST, not MLSD
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& s) { trace << QStringLiteral("> ") + s; };
    c.OnControlReceiveAsString = [&](const QString& s) { trace << QStringLiteral("< ") + s.trimmed(); };
    c.Open();
    c.Login();
    c.SetSocketTimeout(t.ReplyTimeout);
    QStringList lines;
    EXPECT_NE(ErrorOf([&] { c.GetFileList(lines); }), QStringLiteral("<no error>"));
    c.SetSocketTimeout(15000);
    if (t.SessionKept) {
        QString dir;
        EXPECT_EQ(ErrorOf([&] { dir = c.GetCurrentDir(); }), QStringLiteral("<no error>"))
            << trace.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dir, QStringLiteral("/"));
    } else {
        EXPECT_EQ(ErrorOf([&] { c.GetCurrentDir(); }), QStringLiteral("FTPS Connection not present"))
            << trace.join(QLatin1Char('\n')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpsRepliesInStep,
    ::testing::Values(
        // The data connection fails before it is up (as when the reset of a
        // cut listing arrives before the connect is seen done): 150 and 426
        // are still to be read.
        TCase{"list-refused", 15000, true},
        // The 426 of a cut listing comes after the reply time-out.
        TCase{"list-cut-late", 1000, false},
        TCase{"list-cut", 15000, true}),
    [](const auto& info) {
        std::string s = info.param.Fault;
        for (char& ch : s)
            if (ch == '-') ch = '_';
        return s;
    });

}  // namespace
