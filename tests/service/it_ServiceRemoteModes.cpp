// Files fetched from each remote kind through the real service program: a
// delivered file gets the rights any new file in the target folder gets (the
// service's creation mask), not the private mode of its download, whether the
// folder destination copies the download or renames it into place.

#include "AppStorage.h"
#include "Config.h"
#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace {

using namespace cxroad;

struct TModeCase {
    TKind Kind;
    bool Rename;  // the folder destination moves natively
};

std::string CaseName(const ::testing::TestParamInfo<TModeCase>& i)
{
    return KindName(i.param.Kind) + (i.param.Rename ? "Renamed" : "Copied");
}

class ServiceRemoteModes : public ::testing::TestWithParam<TModeCase> {
protected:
    void SetUp() override { PrepareRoad(road, t, state, local); }

    TTempDir t;
    TRemoteRoad road{GetParam().Kind, 0};
    QString state;
    const QString local = t.File(QStringLiteral("local"));
};

// Restores the process's creation mask when the test ends.
struct TUmask {
    explicit TUmask(mode_t m) : Old(::umask(m)) {}
    ~TUmask() { ::umask(Old); }
    const mode_t Old;
};

}  // namespace

TEST_P(ServiceRemoteModes, DeliveredFilesTakeTheModeOfANewFileThere)
{
    road.WriteRule(state, local, true, true);
    if (HasFatalFailure()) return;
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        ASSERT_TRUE(config->AppDBStore().WriteBoolean("Quillorex\\RuleID5\\DmWINPutID1\\UseMoveFile",
                                                      GetParam().Rename));
    }
    const QStringList names{QStringLiteral("m1.txt"), QStringLiteral("m2.bin")};
    for (const QString& name : names) road.Put(name, QByteArray(2000 + name.size(), 'm'));
    // Neither the download's 0600 nor the usual 0644: only the mask gives 0640.
    TUmask mask(027);
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool arrived = WaitFor([&] { return Tree(local).size() == names.size() && road.Names().isEmpty(); },
                                 std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(30))) << RuleLogs(state);
    ASSERT_TRUE(arrived) << "local: " << Tree(local).join(' ').toStdString() << "\n" << RuleLogs(state);
    for (const QString& name : names) {
        struct stat st {};
        ASSERT_EQ(::stat(QString(local + QLatin1Char('/') + name).toLocal8Bit().constData(), &st), 0)
            << name.toStdString();
        EXPECT_EQ(st.st_mode & 07777, mode_t(0640)) << name.toStdString() << " has mode " << std::oct
                                                     << (st.st_mode & 07777);
    }
}

const TModeCase kModes[] = {{TKind::Ftp, false},    {TKind::Ftp, true},    {TKind::Sftp, false},
                            {TKind::Sftp, true},    {TKind::WebDAV, false}, {TKind::WebDAV, true},
                            {TKind::S3, false},     {TKind::S3, true}};

INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteModes, ::testing::ValuesIn(kModes), CaseName);
