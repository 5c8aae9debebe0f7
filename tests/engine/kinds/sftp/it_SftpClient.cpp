// The SFTP client against a real sshd on loopback: host keys checked before
// any login, the login kinds tried in turn, and transfers of every shape
// arriving byte for byte.

#include "support_SftpPeer.h"

#include "SftpClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

namespace {

class SftpClient : public TSftpPeerTest {};

}  // namespace

// The store decides before any login: a known key connects, an unknown or
// changed one is refused without a single authentication attempt.
TEST_F(SftpClient, HostKeyIsCheckedBeforeAnyLogin)
{
    struct TCase {
        const char* Name;
        QStringList Lines;
        bool Connects;
        ESftpError::TKind Kind;
    };
    const QString rsa = peer.Work() + QStringLiteral("/host_rsa.pub");
    // A key of the same type that is not the server's: the key "changed".
    const QString other = t.File(QStringLiteral("other"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                 QStringLiteral("-N"), QString(), QStringLiteral("-f"), other}),
              0);
    const TCase cases[] = {
        {"known", {peer.KnownHostsLine()}, true, ESftpError::General},
        {"empty store", {}, false, ESftpError::HostKeyUnknown},
        {"other host only", {QStringLiteral("[127.0.0.1]:1 ") + peer.KnownHostsLine().section(' ', 1)}, false,
         ESftpError::HostKeyUnknown},
        {"changed key", {peer.KnownHostsLine(other + QStringLiteral(".pub"))}, false, ESftpError::HostKeyChanged},
        {"only another key type known", {peer.KnownHostsLine(rsa)}, true, ESftpError::General},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSftpPeer::WriteKnownHosts(store, c.Lines);
        TSftpClient client;
        QStringList info;
        client.OnInfo = [&info](const QString& line) { info << line; };
        try {
            client.Connect(peer.Options(store));
            EXPECT_TRUE(c.Connects);
            EXPECT_TRUE(client.Connected());
            EXPECT_TRUE(client.HostKeySha256().startsWith(QStringLiteral("SHA256:")));
        } catch (const ESftpError& e) {
            EXPECT_FALSE(c.Connects) << e.what();
            EXPECT_EQ(e.Kind, c.Kind) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(client.HostKeySha256())) << e.what();
            EXPECT_TRUE(info.filter(QStringLiteral("Authentication Attemp")).isEmpty()) << info.join('\n').toStdString();
            EXPECT_FALSE(client.Connected());
        }
        // The key's fingerprint stands in the session lines in both forms.
        EXPECT_FALSE(info.filter(QStringLiteral("Server Key [")).isEmpty());
    }
}

// An attended caller admits the key it showed; the next session knows it.
TEST_F(SftpClient, AdmittedKeyIsKnownNextTime)
{
    TSftpClient client;
    TSftpOptions o = peer.Options(store);
    o.AcceptUnknownHostKey = true;
    client.Connect(o);
    client.AdmitHostKey();
    client.Disconnect();
    TSftpClient again;
    EXPECT_NO_THROW(again.Connect(peer.Options(store)));
    EXPECT_TRUE(QString::fromLatin1(ReadAll(store)).contains(QStringLiteral("[127.0.0.1]:%1").arg(peer.Port())));
}

// A failed kind does not end the session: the next one is tried, and only
// when all failed is the login refused, naming what the server offers.
TEST_F(SftpClient, LoginTriesEveryKindAndNamesWhatTheServerOffers)
{
    TSftpPeer::WriteKnownHosts(store, {peer.KnownHostsLine()});
    const QString wrong = t.File(QStringLiteral("wrong"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                 QStringLiteral("-N"), QString(), QStringLiteral("-f"), wrong}),
              0);
    TSftpOptions o = peer.Options(store);
    o.PrivateKeyFile = wrong.toStdString();
    o.AuthTypes = 3;
    o.Password = "secret-word";
    TSftpClient client;
    QStringList info;
    client.OnInfo = [&info](const QString& line) { info << line; };
    try {
        client.Connect(o);
        FAIL() << "a wrong key logged in";
    } catch (const ESftpError& e) {
        EXPECT_EQ(e.Kind, ESftpError::Auth) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("publickey"))) << e.what();
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("secret-word")));
    }
    EXPECT_EQ(info.filter(QStringLiteral("Authentication Failed, Type = 2")).size(), 1) << info.join('\n').toStdString();
}

// Uploads and downloads of every shape arrive whole, with several requests
// in flight; an append adds to the end; a resumed download continues.
TEST_F(SftpClient, TransfersArriveByteForByte)
{
    TSftpPeer::WriteKnownHosts(store, {peer.KnownHostsLine()});
    TSftpClient client;
    client.Connect(peer.Options(store));
    const qint64 sizes[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 7};
    int seed = 0;
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray data = Content(++seed, size);
        const QString local = t.Write(QStringLiteral("up%1").arg(seed), data);
        const QString remote = peer.Root() + QStringLiteral("/f%1").arg(seed);
        const int in = ::open(QFile::encodeName(local).constData(), O_RDONLY);
        ASSERT_GE(in, 0);
        EXPECT_EQ(client.Upload(in, remote, false), size);
        ::close(in);
        EXPECT_EQ(ReadAll(remote), data);

        const QString back = t.File(QStringLiteral("down%1").arg(seed));
        const int out = ::open(QFile::encodeName(back).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        EXPECT_EQ(client.Download(remote, out, 0), size);
        ::close(out);
        EXPECT_EQ(ReadAll(back), data);
    }
    // Resume: the first half is there, the rest comes.
    const QByteArray data = Content(99, 1000000);
    const QString remote = peer.Root() + QStringLiteral("/resume");
    QFile(remote).remove();
    {
        QFile f(remote);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString partial = t.Write(QStringLiteral("partial"), data.left(400000));
    const int out = ::open(QFile::encodeName(partial).constData(), O_WRONLY);
    EXPECT_EQ(client.Download(remote, out, 400000), 600000);
    ::close(out);
    EXPECT_EQ(ReadAll(partial), data);
    // Append.
    const QString more = t.Write(QStringLiteral("more"), Content(5, 70000));
    const int in = ::open(QFile::encodeName(more).constData(), O_RDONLY);
    EXPECT_EQ(client.Upload(in, remote, true), 70000);
    ::close(in);
    EXPECT_EQ(ReadAll(remote), data + Content(5, 70000));
}

// Folders, renames over an existing file, removal, and a missing file.
TEST_F(SftpClient, FileOperations)
{
    TSftpPeer::WriteKnownHosts(store, {peer.KnownHostsLine()});
    TSftpClient client;
    client.Connect(peer.Options(store));
    const QString root = peer.Root();
    client.MakeDir(root + QStringLiteral("/sub"));
    t.Write(QStringLiteral("x"), "new");
    QFile::copy(t.File(QStringLiteral("x")), root + QStringLiteral("/sub/a.tmp"));
    t.Write(QStringLiteral("y"), "old");
    QFile::copy(t.File(QStringLiteral("y")), root + QStringLiteral("/sub/a"));
    ASSERT_TRUE(client.HasPosixRename());
    client.Rename(root + QStringLiteral("/sub/a.tmp"), root + QStringLiteral("/sub/a"), true);
    EXPECT_EQ(ReadAll(root + QStringLiteral("/sub/a")), "new");
    TSftpEntry e;
    EXPECT_FALSE(client.Stat(root + QStringLiteral("/sub/a.tmp"), e));
    ASSERT_TRUE(client.Stat(root + QStringLiteral("/sub/a"), e));
    EXPECT_EQ(e.Size, 3);
    const std::vector<TSftpEntry> list = client.List(root);
    bool sawSub = false;
    for (const TSftpEntry& x : list)
        if (x.Name == QLatin1String("sub")) sawSub = x.Directory;
    EXPECT_TRUE(sawSub);
    client.RemoveFile(root + QStringLiteral("/sub/a"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/sub/a")));
    try {
        client.RemoveFile(root + QStringLiteral("/sub/none"));
        FAIL();
    } catch (const ESftpError& x) {
        EXPECT_EQ(x.Kind, ESftpError::NotFound) << x.what();
    }
    EXPECT_THROW(client.List(root + QStringLiteral("/none")), ESftpError);
}

// A keep-alive period arms the connection's keep-alive probes after that
// long idle; without one the connection has none.
TEST_F(SftpClient, KeepAlivePeriodArmsTheConnection)
{
    TSftpPeer::WriteKnownHosts(store, {peer.KnownHostsLine()});
    for (const int ms : {0, 30000}) {
        SCOPED_TRACE(ms);
        TSftpOptions o = peer.Options(store);
        o.KeepAliveMs = ms;
        TSftpClient client;
        EXPECT_EQ(client.KeepAliveSeconds(), -1);
        client.Connect(o);
        EXPECT_EQ(client.KeepAliveSeconds(), ms / 1000);
        TSftpEntry e;
        EXPECT_TRUE(client.Stat(QStringLiteral("/"), e));
        client.Disconnect();
    }
}

// The presets against a modern sshd: all algorithms and the counter-mode
// ciphers connect (the SSH library leaves out the names it does not carry);
// the restricted old set finds nothing in common and says so.
TEST_F(SftpClient, AlgorithmPresetsNegotiateWithAModernServer)
{
    for (const auto& [restrict, mode] : {std::pair{false, 0}, std::pair{false, 1}}) {
        SCOPED_TRACE(std::to_string(restrict) + "/" + std::to_string(mode));
        TSftpClient client;
        TSftpOptions o = peer.Options(store);
        o.AcceptUnknownHostKey = true;
        o.RestrictAlgo = restrict;
        o.CipherMode = mode;
        EXPECT_NO_THROW(client.Connect(o));
        EXPECT_TRUE(client.Connected());
    }
    TSftpClient client;
    TSftpOptions o = peer.Options(store);
    o.AcceptUnknownHostKey = true;
    o.RestrictAlgo = true;
    try {
        client.Connect(o);
        ADD_FAILURE() << "the restricted set connected";
    } catch (const ESftpError& e) {
        EXPECT_EQ(e.Kind, ESftpError::Algorithms) << e.what();
    }
}
