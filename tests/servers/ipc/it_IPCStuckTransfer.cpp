// Enable and disable over IPC while a rule's download is stuck on a server
// that stopped sending: the host's main thread, which runs every timer, must
// not wait for the transfer's time-out.

#include "support_IPCTest.h"

#include "AppStorage.h"
#include "Config.h"
#include "MainUnitSrvRuleIO.h"
#include "PeerScript.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitFTP.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

// A download file of the rule's temporary folder that holds bytes bytes.
bool DownloadHas(qint64 bytes)
{
    QDirIterator it(RuleEnv().TempFolder, {QStringLiteral("*.tmpdwnld")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFileInfo(it.next()).size() >= bytes) return true;
    return false;
}

}  // namespace

class IPCStuckHost : public IPCHost {
protected:
    // RETR sends half of the file, then nothing more.
    TPeerScript Peer{QStringLiteral("pyftpd_peer.py"),
                     {QStringLiteral("--tls"), QStringLiteral("none"), QStringLiteral("--fault"),
                      QStringLiteral("stall-data")}};
    const QString Root = QStringLiteral("Quillorex\\RuleID9\\");
    const QString SavedTemp = RuleEnv().TempFolder;
    void TearDown() override
    {
        IPCHost::TearDown();
        RuleEnv().TempFolder = SavedTemp;
    }

    // A stored FTP rule loaded as the host loads it, its cycle started and
    // stuck in the middle of the download.
    TDmRule* StuckRule()
    {
        EXPECT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        const QString file = Peer.Work() + QStringLiteral("/home/big.bin");
        {
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(TestBytes(100000));
        }
        EXPECT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        QDir().mkpath(RuleEnv().TempFolder);
        TJvCustomAppStorage& s = Config->AppDBStore();
        const QString to = Temp.File(QStringLiteral("out9"));
        QDir().mkpath(to);
        TRuleOptions o;
        o.SetDisplayName(QStringLiteral("Stuck"));
        o.SetSource(QStringLiteral("[FTP]127.0.0.1"));
        o.Destinations()->Add(QStringLiteral("ID1[WIN]") + to);
        o.SetActive(true);
        EXPECT_TRUE(s.WritePersistent(Root + QStringLiteral("DmRuleOptions"), &o));
        TdmFTP m;
        m.Port = Peer.Port();
        m.Username = QStringLiteral("cx");
        EXPECT_TRUE(m.SetEncUserPassword(QStringLiteral("secret")));
        m.Directory = QStringLiteral("/");
        m.ConnectTimeout = 15000;
        m.TransferTimeOut = 8000;  // how long the stuck download holds its thread
        EXPECT_TRUE(s.WritePersistent(Root + QStringLiteral("DmFTPGet"), &m));
        EXPECT_TRUE(s.WriteString(Root + QStringLiteral("DmWINPutID1\\Path"), to));
        auto* rule = new TDmRule(9);
        bool stored = false;
        SrvReadRule(*rule, s, nullptr, stored);
        EXPECT_TRUE(TRuleList::Global().Add(rule));
        rule->SyncStateFromOptions();
        EXPECT_TRUE(rule->StartSourceThread());
        EXPECT_TRUE(WaitFor([&] { return DownloadHas(50000); }, std::chrono::seconds(30)));
        return rule;
    }
    // The options as stored: display name and Active.
    std::pair<QString, bool> StoredOptions()
    {
        TRuleOptions o;
        Config->AppDBStore().ReadPersistent(Root + QStringLiteral("DmRuleOptions"), &o);
        return {o.DisplayName(), o.Active()};
    }
};

TEST_F(IPCStuckHost, DisableDuringAStuckDownloadLeavesTheTimersRunning)
{
    TDmRule* rule = StuckRule();
    ASSERT_TRUE(rule->SourceThread.Running());

    // The host's status timer; it counts the ticks that come while the rule
    // is disabled and its cycle is still stuck.
    std::atomic<int> ticksWhileStuck{0};
    QTimer status;
    status.setInterval(50);
    QObject::connect(&status, &QTimer::timeout, [&] {
        if (!rule->DmRuleOptions->Active() && rule->SourceThread.Running()) ++ticksWhileStuck;
    });
    status.start();

    TIPCMessage reply = Ask(QStringLiteral("12"), 0, QStringLiteral("{\"ActionID\":4,\"RuleIDS\":\"9\"}"), false);
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone);
    EXPECT_TRUE(WaitFor([&] { return ticksWhileStuck.load() >= 5 || !rule->ThreadsRunning(); },
                        std::chrono::seconds(30)));
    EXPECT_GE(ticksWhileStuck.load(), 5) << "the main thread waited for the stuck download";
    EXPECT_TRUE(rule->ThreadsRunning()) << "the download ended before its time-out";
    EXPECT_FALSE(StoredOptions().second);

    // Once the download gave up, the disable finishes.
    EXPECT_TRUE(WaitFor([&] { return !rule->ThreadsRunning() && !rule->AfterCyclePending(); },
                        std::chrono::seconds(60)));
    EXPECT_FALSE(rule->DmRuleOptions->Active());
    EXPECT_FALSE(rule->StartSourceThread());
    status.stop();
}

// Options and filter sent while a cycle runs are checked and stored at once
// and taken by the rule when the cycle has ended; no cycle starts before.
TEST_F(IPCStuckHost, OptionsAndFilterWaitForTheCyclesEnd)
{
    TDmRule* rule = StuckRule();
    ASSERT_TRUE(rule->SourceThread.Running());
    auto* filter = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    ASSERT_NE(filter, nullptr);
    const QString filterBefore = filter->property("InclName").toString();

    TIPCMessage reply = Ask(QStringLiteral("18"), 9, QStringLiteral("{\"DisplayName\":\"Renamed\"}"));
    EXPECT_EQ(reply.Integer("Result"), IPCResultQueued) << reply.String("Error").toStdString();
    reply = Ask(QStringLiteral("20"), 9, QStringLiteral("{\"InclName\":\"*.later\"}"));
    EXPECT_EQ(reply.Integer("Result"), IPCResultQueued) << reply.String("Error").toStdString();
    // A body that does not read is refused at once, queued or not.
    reply = Ask(QStringLiteral("18"), 9, QStringLiteral("{\"ScanTime\":\"abc\"}"));
    EXPECT_EQ(reply.Integer("Result"), IPCResultBadBody);

    EXPECT_EQ(StoredOptions().first, QStringLiteral("Renamed"));
    TFileFilter storedFilter;
    Config->AppDBStore().ReadPersistent(Root + QStringLiteral("DmFF"), &storedFilter);
    EXPECT_EQ(storedFilter.property("InclName").toString(), QStringLiteral("*.later"));
    // The running cycle keeps what it started with.
    EXPECT_EQ(rule->DmRuleOptions->DisplayName(), QStringLiteral("Stuck"));
    EXPECT_EQ(filter->property("InclName").toString(), filterBefore);
    EXPECT_TRUE(rule->ThreadsRunning());

    EXPECT_TRUE(WaitFor([&] { return !rule->ThreadsRunning() && !rule->AfterCyclePending(); },
                        std::chrono::seconds(60)));
    EXPECT_EQ(rule->DmRuleOptions->DisplayName(), QStringLiteral("Renamed"));
    EXPECT_EQ(filter->property("InclName").toString(), QStringLiteral("*.later"));
    EXPECT_TRUE(rule->DmRuleOptions->Active());
    EXPECT_EQ(StoredOptions().first, QStringLiteral("Renamed"));
}
