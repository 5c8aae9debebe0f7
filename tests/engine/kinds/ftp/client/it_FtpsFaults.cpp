// Faulty servers (pyftpdlib with faults) and unsafe input: the client fails
// with a clear error, in bounded time, and never sends what it must not.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// Runs the client against a local peer, in most tests started with one named fault, and compares
// the error text and code the client reports. The order is fixed: the peer starts first because
// its port is known only then, Configure fills the client, then Open and Login run. ErrorOf turns
// a thrown error into text that can be compared, and ListWithFault wraps a whole session for the
// listing tests. Many tests end with a PWD, which shows that the control channel is still in step
// after the failure.
void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer)
{
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
    c.ListenTimeout = 15000;
}

TFtpPeer::TKind Py = TFtpPeer::TKind::Pyftpd;

// Returns the message of the EElFTPSError that f throws, or a marker text if f returns normally,
// so a missing error shows up as a readable mismatch. The code is written only when an error was
// caught, which is why callers preset it to 0. Exceptions of other types pass through.
QString ErrorOf(const std::function<void()>& f, int* code = nullptr)
{
    try {
        f();
    } catch (const EElFTPSError& e) {
        if (code) *code = e.ErrorCode();
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

TEST(FtpsFaults, MultiLineReplyEndedByAnotherCode)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("bad-multiline")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    // Open stays outside ErrorOf: an error there fails the test, so the bad reply has to be met
    // during Login.
    c.Open();
    EXPECT_TRUE(ErrorOf([&] { c.Login(); }).startsWith(QLatin1String("Invalid server reply")));
}

TEST(FtpsFaults, EndlessAndOverlongRepliesFailAtTheCap)
{
    for (const char* fault : {"endless-reply", "long-line"}) {
        TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QLatin1String(fault)});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSimpleFTPSClient c;
        Configure(c, peer);
        c.Open();
        // The text tells the cap from a timeout: a client that just kept reading until its socket
        // timeout would report a transfer error instead.
        EXPECT_TRUE(ErrorOf([&] { c.Login(); }).startsWith(QLatin1String("Invalid server reply"))) << fault;
    }
}

TEST(FtpsFaults, SlowReplyTimesOut)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("slow-pwd")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    // Shortened only after Login, so the login keeps its 15 seconds and just the delayed PWD reply
    // runs into the one-second limit.
    c.SetSocketTimeout(1000);
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { c.GetCurrentDir(); }, &code), QStringLiteral("Control channel transfer error"));
    // A timeout carries this code on the control channel, and the same one on the data channel in
    // StalledDataIsNotEndOfData.
    EXPECT_EQ(code, 10060);
}

// A data connection that stalls after part of the file is an error even
// when the server already said 226.
TEST(FtpsFaults, StalledDataIsNotEndOfData)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("stall-data")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("f.bin"), TestBytes(100000));
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    c.TransferTimeout = 1500;
    QByteArray got;
    int code = 0;
    // The callback appends each block as it comes, so got holds exactly what was delivered before
    // the error was raised.
    EXPECT_EQ(ErrorOf([&] { c.Receive(QStringLiteral("f.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); }); },
                      &code),
              QStringLiteral("Data channel transfer error"));
    EXPECT_EQ(code, 10060);
    // Half of the 100,000 bytes: data that arrived before the stall reaches the callback, so a
    // caller has to discard partial output itself when Receive throws.
    EXPECT_EQ(got.size(), 50000);
    // The 226 sent before the stall does not answer the next command.
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

TEST(FtpsFaults, DroppedDataConnectionFails)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("drop-data")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("f.bin"), TestBytes(100000));
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    int code = 0;
    const QString err =
        ErrorOf([&] { c.Receive(QStringLiteral("f.bin"), [](const char*, size_t) {}); }, &code);
    // Two outcomes are right, depending on what the client meets first: the broken data
    // connection, or the server's 426 reply about the aborted transfer.
    EXPECT_TRUE(err == QStringLiteral("Data channel transfer error") || code == 426) << err.toStdString();
    // A reply left unread from the failed transfer would be taken as the answer to this PWD and
    // break the comparison.
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

TEST(FtpsFaults, PassiveReplyWithAnotherHostGoesToTheServer)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("pasv-foreign")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("a.txt"), "abc");
    for (bool adjust : {true, false}) {
        TElSimpleFTPSClient c;
        Configure(c, peer);
        c.AdjustPasvAddress = adjust;  // off: only a routable host would be taken; 10.1.2.3 is one
        QStringList log;
        c.OnLog = [&](int, const QString& s) { log << s; };
        c.Open();
        c.Login();
        QStringList names;
        if (adjust) {
            // The listing succeeds although the reply names another host, because the client
            // connects to the server's own address; the log must still mention the announced one.
            c.GetNameList(names);
            EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
            EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QLatin1String("10.1.2.3"))) << log.join(QLatin1Char('\n')).toStdString();
        } else {
            // Keeps the attempt to reach the announced host from holding the test for the full 15
            // seconds.
            c.TransferTimeout = 1500;
            // The setting asks for the announced host: the client tries it (and cannot reach it here).
            EXPECT_EQ(ErrorOf([&] { c.GetNameList(names); }), QStringLiteral("Connection failed"));
        }
        c.Close(true);
    }
}

TEST(FtpsFaults, PassiveNumbersOutOfRange)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("pasv-range")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    QStringList names;
    // Each number in a PASV reply stands for one byte, so it must lie in 0 to 255. The port is the
    // fifth times 256 plus the sixth: 19 and 137 give 4864 + 137 = 5001. A larger number has to be
    // rejected, not wrapped into some other port.
    EXPECT_EQ(ErrorOf([&] { c.GetNameList(names); }), QStringLiteral("Invalid server reply"));
}

// In active mode only the server may connect to the listening port.
TEST(FtpsFaults, ActiveModeRefusesAnotherHost)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("active-intruder")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("a.txt"), "abc");
    TElSimpleFTPSClient c;
    Configure(c, peer);
    // Overrides Configure, so the client listens and the server connects to it.
    c.PassiveMode = false;
    QStringList log;
    c.OnLog = [&](int, const QString& s) { log << s; };
    c.Open();
    c.Login();
    QStringList names;
    // The call has to succeed, not just refuse: after turning the other host away the client must
    // go on listening until the server's own connection arrives.
    c.GetNameList(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QLatin1String("127.0.0.2"))) << log.join(QLatin1Char('\n')).toStdString();
}

// CR, LF or NUL in an argument would start a command of the server's
// choosing; the command is refused before anything is sent.
TEST(FtpsFaults, LineBreaksInArgumentsAreNeverSent)
{
    TFtpPeer peer(Py, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s; };
    c.Open();
    c.Login();
    for (const QString& name : {QStringLiteral("x\r\nDELE a.txt"), QStringLiteral("x\nDELE a.txt"),
                                QStringLiteral("x") + QChar(0) + QStringLiteral("y")}) {
        // Drops the login commands and those of the previous name, so the emptiness check below
        // covers this MakeDir alone.
        sent.clear();
        EXPECT_TRUE(ErrorOf([&] { c.MakeDir(name); }).startsWith(QLatin1String("Command refused")));
        EXPECT_TRUE(sent.isEmpty());
    }
    // Shows that three refusals left no half-written command behind on the control channel.
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

// Without UTF-8 from the server a character beyond one byte is refused,
// not cut to its low byte (which could name another file).
TEST(FtpsFaults, NamesBeyondTheCharsetAreRefused)
{
    TFtpPeer peer(Py, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.UseFEATCmd = false;  // no UTF8 announcement known
    c.Open();
    c.Login();
    // Precondition for the refusal below: with the flag set, the name would go out as UTF-8 and be
    // accepted.
    EXPECT_FALSE(c.ExtOPTSUTF8Supported);
    const QString name = QStringLiteral("Stra") + QChar(0x0161) + QStringLiteral("e");  // š: low byte 0x61 'a'
    EXPECT_TRUE(ErrorOf([&] { c.MakeDir(name); }).startsWith(QLatin1String("The name cannot be sent")));

    // The same name in a second session that does use FEAT: it is accepted, so the refusal depends
    // on the negotiated charset and not on the name.
    TElSimpleFTPSClient u;
    Configure(u, peer);
    u.Open();
    u.Login();
    ASSERT_TRUE(u.ExtOPTSUTF8Supported);
    u.MakeDir(name);
    // Looks at the disk, not at a reply, to prove that the server got the whole name.
    EXPECT_TRUE(QFileInfo::exists(peer.Home() + QLatin1Char('/') + name));
}

}  // namespace

namespace {

// Runs one listing against a faulty peer and returns the names, with a marker added if PWD no
// longer answers as expected. The error receives the start-up error of the peer or else the result
// of ErrorOf. Callers compare the whole list, so the marker makes them fail too.
QStringList ListWithFault(const char* fault, QString* error)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QLatin1String(fault)});
    if (!peer.Started()) {
        *error = peer.Error();
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the start-up error goes out through the parameter.
        return {};
    }
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.UseFEATCmd = false;  // LIST, not MLSD
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& s) { trace << QStringLiteral("> ") + s; };
    c.OnControlReceiveAsString = [&](const QString& s) { trace << QStringLiteral("< ") + s.trimmed(); };
    QStringList names;
    try {
        c.Open();
        c.Login();
        TElFTPFileInfoList list;
        *error = ErrorOf([&] { c.ListDirectory(QString(), list, QStringLiteral("*"), false, true, true); });
        // Names are collected even when the listing failed, so entries delivered before the error
        // stay visible to the caller.
        for (const auto& e : list) names << e.Name;
        // The session is still usable after the listing, whatever happened.
        if (c.GetCurrentDir() != QStringLiteral("/")) names << QStringLiteral("<session lost>");
    } catch (const EElFTPSError& e) {
        // Reached when Open, Login or the closing PWD throws, as errors of the listing itself are
        // caught by ErrorOf. The trace shows the dialogue up to that point.
        ADD_FAILURE() << e.what() << "\n" << trace.join(QLatin1Char('\n')).toStdString();
    }
    return names;
}

TEST(FtpsListingFaults, LastLineWithoutLineEndIsDelivered)
{
    QString err;
    EXPECT_EQ(ListWithFault("list-noeol", &err), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(err, QStringLiteral("<no error>"));
}

TEST(FtpsListingFaults, BareLineFeedsAreLines)
{
    QString err;
    EXPECT_EQ(ListWithFault("list-lf", &err), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(err, QStringLiteral("<no error>"));
}

// A listing cut by a reset is not a complete (shorter) folder.
TEST(FtpsListingFaults, CutListingFails)
{
    QString err;
    // The names are ignored on purpose: what counts is that an error was raised, not how many
    // entries came through before the cut.
    ListWithFault("list-cut", &err);
    EXPECT_NE(err, QStringLiteral("<no error>"));
}

TEST(FtpsLoginFaults, AccountRequiredAfterPass)
{
    TFtpPeer peer(Py, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("account")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    {
        TElSimpleFTPSClient c;
        Configure(c, peer);
        c.Open();
        int code = 0;
        // Without AccountInfo the client has nothing to answer the 332 reply with, so Login fails
        // with its own text but keeps the server's code.
        EXPECT_EQ(ErrorOf([&] { c.Login(); }, &code), QStringLiteral("Account required"));
        EXPECT_EQ(code, 332);
        EXPECT_NE(c.FTPState(), TSBFTPState::fsLoggedIn);
    }
    {
        TElSimpleFTPSClient c;
        Configure(c, peer);
        // With an account set, the same 332 reply is answered and Login completes.
        c.AccountInfo = QStringLiteral("acct-1");
        c.Open();
        c.Login();
        EXPECT_EQ(c.FTPState(), TSBFTPState::fsLoggedIn);
        EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
    }
}

}  // namespace

namespace {

TEST(FtpsListingFaults, NamesThatLeaveTheFolderAreLeftOut)
{
    QString err;
    // The parent entry stays in the list, while names that point outside the folder are dropped
    // without an error, so one bad entry does not cost the user the rest.
    EXPECT_EQ(ListWithFault("list-evil", &err), (QStringList{QStringLiteral(".."), QStringLiteral("ok.txt")}));
    EXPECT_EQ(err, QStringLiteral("<no error>"));
}

}  // namespace
