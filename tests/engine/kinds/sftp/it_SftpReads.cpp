// The SFTP client's downloads against sshd, plain and behind a tap that
// changes the answers to reads: whatever the caller was told of the size, a
// download returns what the server's file holds to its end; a server that
// reads short gets asked for the rest; a file cut short comes back short
// (so no caller can take it for complete), and one whose reads do not add
// up fails. The session stays usable after each.

#include "support_SftpPeer.h"

#include "SftpClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A session to a peer started with args, a file of size on it.
class TReadRig {
public:
    explicit TReadRig(const QStringList& args) : Peer(args) {}
    bool Start(qint64 size)
    {
        if (!Peer.Started()) return false;
        Data = Content(int(size % 97), size);
        Remote = Peer.Root() + QStringLiteral("/read.bin");
        QFile f(Remote);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Data) != Data.size()) return false;
        f.close();
        const QString store = Dir.File(QStringLiteral("known_hosts"));
        TSftpPeer::WriteKnownHosts(store, {Peer.KnownHostsLine()});
        Client.Connect(Peer.Options(store));
        return true;
    }
    // Downloads into a fresh local file; the bytes it holds afterwards.
    qint64 Fetch(qint64 told, QByteArray* got = nullptr, qint64 offset = 0)
    {
        const QString local = Dir.File(QStringLiteral("got%1").arg(++FCount));
        QFile::remove(local);
        const int fd = ::open(QFile::encodeName(local).constData(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0) return -2;
        struct TClose {
            int Fd;
            ~TClose() { ::close(Fd); }
        } guard{fd};
        const qint64 n = Client.Download(Remote, fd, offset, nullptr, told);
        if (got) *got = ReadAll(local);
        return n;
    }
    TTempDir Dir;
    TSftpPeer Peer;
    TSftpClient Client;
    QByteArray Data;
    QString Remote;

private:
    int FCount = 0;
};

bool HaveSshd()
{
    return QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable();
}

}  // namespace

// Told the right size, nothing, too little or too much: the file arrives
// as it is on the server, whole, from any offset.
TEST(SftpReads, WhatTheServerHoldsArrivesWhateverTheCallerWasTold)
{
    if (!HaveSshd()) GTEST_SKIP() << "sshd is not installed";
    const qint64 size = 5 * 1024 * 1024 + 321;
    TReadRig rig({});
    ASSERT_TRUE(rig.Start(size)) << rig.Peer.Error().toStdString();
    struct TCase {
        const char* Name;
        qint64 Told, Offset;
    };
    const TCase cases[] = {
        {"told right", size, 0},        {"asked", -1, 0},           {"told too little", 1000, 0},
        {"told nothing left", 0, 0},    {"told too much", size * 2, 0}, {"from an offset", size, 777777},
        {"offset at the end", size, size},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray got;
        EXPECT_EQ(rig.Fetch(c.Told, &got, c.Offset), size - c.Offset);
        EXPECT_TRUE(got.mid(int(c.Offset)) == rig.Data.mid(int(c.Offset)));
    }
    TSftpEntry e;
    EXPECT_TRUE(rig.Client.Stat(rig.Remote, e));
}

// A server that never answers a read with more than 10,000 bytes gets asked
// for the rest of each: the file arrives whole and byte for byte.
TEST(SftpReads, ShortAnswersAreAskedForTheRest)
{
    if (!HaveSshd()) GTEST_SKIP() << "sshd is not installed";
    const qint64 size = 700001;
    TReadRig rig({QStringLiteral("--cap-reads"), QStringLiteral("10000")});
    ASSERT_TRUE(rig.Start(size)) << rig.Peer.Error().toStdString();
    QByteArray got;
    EXPECT_EQ(rig.Fetch(size, &got), size);
    EXPECT_TRUE(got == rig.Data);
}

// A server that ends the file at 100,000 bytes of 300,000 listed: the
// download returns 100,000, the bytes below the cut as they are. One that
// tells the end inside the file while later reads still bring data fails.
// Either way the session goes on.
TEST(SftpReads, ACutFileComesBackShortAndReadsThatDoNotAddUpFail)
{
    if (!HaveSshd()) GTEST_SKIP() << "sshd is not installed";
    const qint64 size = 300000;
    {
        TReadRig rig({QStringLiteral("--cut-reads"), QStringLiteral("100000")});
        ASSERT_TRUE(rig.Start(size)) << rig.Peer.Error().toStdString();
        for (const qint64 told : {size, qint64(-1)}) {
            QByteArray got;
            EXPECT_EQ(rig.Fetch(told, &got), 100000);
            EXPECT_TRUE(got == rig.Data.left(100000));
        }
        TSftpEntry e;
        EXPECT_TRUE(rig.Client.Stat(rig.Remote, e));
    }
    {
        TReadRig rig({QStringLiteral("--hole-at"), QStringLiteral("150000")});
        ASSERT_TRUE(rig.Start(size)) << rig.Peer.Error().toStdString();
        try {
            const qint64 n = rig.Fetch(size);
            ADD_FAILURE() << "a download with a hole returned " << n;
        } catch (const ESftpError& e) {
            EXPECT_NE(std::string(e.what()).find("changed while it was read"), std::string::npos) << e.what();
        }
        TSftpEntry e;
        EXPECT_TRUE(rig.Client.Stat(rig.Remote, e));
        EXPECT_EQ(e.Size, size);
    }
}
