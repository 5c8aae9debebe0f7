#pragma once

// An sshd of its own for one test (tests/peers/sshd_peer.py): host keys,
// the test user's key, and a known_hosts store that holds the server's key
// or not, as the test wants.

#include "PeerScript.h"
#include "SftpClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <QString>

class TSftpPeer {
public:
    // args: sshd_peer.py's options (a tapped server).
    explicit TSftpPeer(const QStringList& args = {});
    bool Started() const { return FPeer.Started(); }
    QString Error() const { return FPeer.Error(); }
    int Port() const { return FPeer.Port(); }
    QString User() const { return FPeer.ReadyValue(QStringLiteral("user")); }
    QString ClientKey() const { return FPeer.ReadyValue(QStringLiteral("key")); }
    // The server's folder for files of this test (an absolute path).
    QString Root() const { return FPeer.ReadyValue(QStringLiteral("root")); }
    QString Work() const { return FPeer.Work(); }
    // A known_hosts line for this server's ed25519 key (or the one of pubFile).
    QString KnownHostsLine(const QString& pubFile = QString()) const;
    // Writes a store at path holding the lines.
    static void WriteKnownHosts(const QString& path, const QStringList& lines);
    // Options that log in with the test user's key, checking against store.
    TSftpOptions Options(const QString& store) const;

private:
    TPeerScript FPeer;
};

// Bytes of a test file: the same for a seed, different between seeds.
QByteArray Content(int seed, qint64 size);

// A test with its own sshd and an empty known_hosts path in a temp folder;
// skipped where sshd is not installed.
class TSftpPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        store = t.File(QStringLiteral("known_hosts"));
    }
    TTempDir t;
    TSftpPeer peer;
    QString store;
};
