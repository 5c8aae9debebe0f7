// Every remote destination kind through the real service program and its
// peer on loopback: a folder moved to the server in two batches, the second
// dropped in after the first has arrived, then an orderly stop. Each batch
// arrives whole, and the service ends by itself with exit code 0 (a module
// whose callbacks outlived the delivery that set them logged into freed
// memory once its session was closed, and the service hung or aborted).

#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace cxroad;

class ServiceRemoteStops : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override { PrepareRoad(road, t, state, local); }

    void AddBatch(std::mt19937& rng, int batch)
    {
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("b%1_%2.bin").arg(batch).arg(i);
            const QByteArray data = RandomContent(rng, 40 * 1024 + int(rng() % (200 * 1024)));
            t.Write(QStringLiteral("local/") + name, data);
            hashes[name] = Sha256(data);
        }
    }

    // The folder is empty and the server has every file so far, whole (the
    // HTTP script keeps requests, not names: counted only).
    bool Arrived() const
    {
        if (!Tree(local).isEmpty()) return false;
        const QStringList names = road.Names();
        if (names.size() != qsizetype(hashes.size())) return false;
        if (road.Kind == TKind::Http || road.Kind == TKind::Drive) return true;
        for (const auto& [name, hash] : hashes)
            if (Sha256(ReadAll(road.Path(name))) != hash) return false;
        return true;
    }

    TTempDir t;
    TRemoteRoad road{GetParam(), 0};
    QString state;
    const QString local = t.File(QStringLiteral("local"));
    std::map<QString, QByteArray> hashes;
};

}  // namespace

TEST_P(ServiceRemoteStops, TwoBatchesArriveAndTheServiceStopsCleanly)
{
    // The session closed after each cycle (as a new rule has it), its lines
    // logged: the close logs through the module after the delivery's end.
    road.StayConnected = false;
    road.CtrlInfo = true;
    road.WriteRule(state, local, false, true);
    if (HasFatalFailure()) return;
    std::mt19937 rng(8500 + int(GetParam()));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    for (int batch = 0; batch < 2; ++batch) {
        AddBatch(rng, batch);
        const bool arrived = WaitFor([&] { return Arrived(); }, std::chrono::seconds(60));
        EXPECT_TRUE(arrived) << "batch " << batch << "\nleft: " << Tree(local).join(' ').toStdString()
                             << "\nserver: " << road.Names().join(' ').toStdString() << "\n"
                             << RuleLogs(state);
        if (!arrived) break;
    }
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(30))) << "no end after SIGTERM\n" << RuleLogs(state);
    EXPECT_FALSE(srv.CrashedOrSignalled()) << srv.Output().toStdString();
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServiceRemoteStops,
                         ::testing::Values(TKind::Ftp, TKind::Ftps, TKind::Sftp, TKind::WebDAV, TKind::S3,
                                           TKind::Drive, TKind::Http),
                         [](const ::testing::TestParamInfo<TKind>& i) { return KindName(i.param); });
