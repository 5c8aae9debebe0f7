/*
 * Ties one SSH peer to one test: SetUp checks that the peer started, writes the host key it
 * reports into a known-hosts file and points the SFTP code at that file. A test then hands its own
 * rig to MakeSftpRule, which takes the module's port, user, key and folder from the same peer.
 * SetUp has to run first, because Remote is filled there. The known-hosts setting outlives the
 * fixture object, so TearDown clears it.
 */
#pragma once

// The SFTP source tests' fixture: an sshd of its own on loopback, a store
// that knows its key, and a rule of the source rig made an SFTP rule over
// the server's folder.

#include "PeerScript.h"
#include "RuleObject.h"
#include "SftpModule.h"
#include "SourceSFTP.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utime.h>

inline QByteArray Content(int seed, int size)
{
    QByteArray data(size, '\0');
    // Without k / 991 the bytes would repeat every 256, and a block written at the wrong offset
    // could go unnoticed. With seed 1, byte 0 is 7 and byte 991 is 12891 & 0xff = 91.
    for (int k = 0; k < size; ++k) data[k] = char((k * 13 + seed * 7 + k / 991) & 0xff);
    return data;
}

inline void Put(const QString& path, const QByteArray& data, time_t mtime = 0)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
    // Closing flushes the buffer first; a later write would overwrite the time set below.
    f.close();
    if (mtime != 0) {
        const utimbuf times{mtime, mtime};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
}

class SourceSftp : public ::testing::Test {
protected:
    // peerArgs: sshd_peer.py's options (a tapped server).
    explicit SourceSftp(const QStringList& peerArgs = {}) : Peer(QStringLiteral("sshd_peer.py"), peerArgs) {}
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        RegisterSftpSource();
        Remote = Peer.ReadyValue(QStringLiteral("root"));
        QFile key(Peer.ReadyValue(QStringLiteral("hostkey")));
        ASSERT_TRUE(key.open(QIODevice::ReadOnly));
        const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
        ASSERT_GE(parts.size(), 2);
        Store = Keys.File(QStringLiteral("known_hosts"));
        // The bracketed host with a port is the known_hosts form for a port other than 22.
        Put(Store, "[127.0.0.1]:" + QByteArray::number(Peer.Port()) + ' ' + parts[0] + ' ' + parts[1] + '\n');
        SetSftpKnownHostsFile(Store);
    }
    void TearDown() override { SetSftpKnownHostsFile(QString()); }

    // The rig's rule made an SFTP rule over the peer's folder.
    TDmSFTP& MakeSftpRule(TSourceRig& rig, int function)
    {
        // The entry comes from the global table, so RegisterSftpSource must have run before this.
        rig.Procedures.Register(QStringLiteral("[SFTP]"), TSourceProcedures::Global().Find(QStringLiteral("[SFTP]")));
        TRuleOptions& o = *rig.Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[SFTP]127.0.0.1"));
        o.SetDestRuleFunction(function);
        rig.Rule->CreateSourceModule(QStringLiteral("DmSFTPGet"), true);
        auto* m = qobject_cast<TDmSFTP*>(rig.Rule->Slot(QStringLiteral("DmSFTPGet")));
        m->Port = Peer.Port();
        m->Username = Peer.ReadyValue(QStringLiteral("user"));
        m->PrivateKey = Peer.ReadyValue(QStringLiteral("key"));
        m->AuthTypes = 0;
        m->Directory = Remote;
        m->DirectionId = 1;
        rig.Rule->UpdateInclExclMasks();
        return *m;
    }

    static QString DownloadFolder(const TSourceRig& rig)
    {
        return QDir(RuleEnv().TempFolder).filePath(RuleEnv().BaseName + rig.Rule->RuleExt);
    }

    TPeerScript Peer;
    TTempDir Keys;
    QString Store, Remote;
};

