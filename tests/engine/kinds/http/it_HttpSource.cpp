// The HTTP source's cycle against apache on loopback, into the copying
// stage of the source rig.

#include "DmHTTP.h"
#include "FileMemoryRule.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SourceHTTP.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

class HttpSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Pages = Peer.ReadyValue(QStringLiteral("pages"));
        RegisterHTTPSource();
    }
    void Put(const QString& name, const QByteArray& data) const
    {
        QFile f(Pages + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
    }
    // A move (the local download goes once delivered) of the listed pages.
    void MakeSource(TSourceRig& rig, const QStringList& names) const
    {
        const QString tag = QStringLiteral("[HTTP]");
        rig.Procedures.Register(tag, TSourceProcedures::Global().Find(tag));
        TRuleOptions& o = *rig.Rule->DmRuleOptions;
        o.SetSource(tag + QStringLiteral("127.0.0.1"));
        o.SetDestRuleFunction(0);
        ASSERT_TRUE(rig.Rule->CreateSourceModule(QStringLiteral("DmHTTPGet"), true));
        auto* m = qobject_cast<TDmHTTP*>(rig.Rule->Slot(QStringLiteral("DmHTTPGet")));
        ASSERT_TRUE(m);
        m->Address = QStringLiteral("127.0.0.1");
        m->Port = Peer.Port();
        m->GetId = 1;
        QStringList urls;
        for (const QString& name : names)
            urls << QStringLiteral("http://127.0.0.1:%1/pages/").arg(Peer.Port()) + name;
        m->ListURLs = urls.join(QLatin1Char(','));
        rig.Rule->UpdateInclExclMasks();
    }

    TPeerScript Peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("none")}};
    QString Pages;
};

}  // namespace

// What the memory knows is not fetched again, whichever key it keeps: the
// URL, the content's checksum, or both. A changed content under the same
// URL is new to the checksum keys. (The time an HTTP file has is that of
// its download, so "name, size and date" would match only within the
// second: the URL case takes "name and size".)
TEST_F(HttpSource, FileMemoryKnowsEveryDeliveredFileByItsKey)
{
    struct TCase {
        int Config;
        bool ChangedIsNew;
    };
    for (const TCase c : {TCase{1, false}, TCase{5, true}, TCase{6, true}}) {
        SCOPED_TRACE(QStringLiteral("Config %1").arg(c.Config).toStdString());
        Put(QStringLiteral("x.dat"), TestBytes(5000, 1));
        Put(QStringLiteral("y.dat"), TestBytes(7000, 2));
        TSourceRig rig;
        MakeSource(rig, {QStringLiteral("x.dat"), QStringLiteral("y.dat")});
        ASSERT_NE(AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")),
                                   [&](TDmFileMem& m) { m.SetConfig(c.Config); }),
                  nullptr);
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_EQ(rig.Destination->Requests().size(), 2u) << rig.Log.Lines().join('\n').toStdString();
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Requests().size(), 2u) << rig.Log.Lines().join('\n').toStdString();
        // Same size and time, other bytes: only a checksum sees it.
        Put(QStringLiteral("y.dat"), TestBytes(7000, 3));
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Requests().size(), c.ChangedIsNew ? 3u : 2u)
            << rig.Log.Lines().join('\n').toStdString();
    }
}

// A download keeps the server's time of its file, so that the memory in its
// first mode (name, size and date) knows a file across cycles seconds apart;
// a file changed on the server is new to it.
TEST_F(HttpSource, DownloadKeepsTheServersTimeAndTheMemoryKnowsItLater)
{
    const QDateTime then(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    Put(QStringLiteral("t.dat"), TestBytes(4000, 5));
    {
        QFile f(Pages + QStringLiteral("/t.dat"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
    }
    TSourceRig rig;
    MakeSource(rig, {QStringLiteral("t.dat")});
    ASSERT_NE(AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")),
                               [](TDmFileMem& m) { m.SetConfig(0); }),
              nullptr);
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_EQ(rig.Destination->Requests().size(), 1u) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Requests()[0].MTimeUTC, then);
    // The next cycle's download falls in another second.
    QThread::msleep(1100);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Requests().size(), 1u) << rig.Log.Lines().join('\n').toStdString();
    Put(QStringLiteral("t.dat"), TestBytes(4000, 6));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Requests().size(), 2u) << rig.Log.Lines().join('\n').toStdString();
}

// A cycle with no page to fetch re-arms the error-once memories, as every
// remote source does; one with a page leaves them.
TEST_F(HttpSource, NoPageToFetchClearsTheErrorOnceMemories)
{
    TSourceRig rig;
    MakeSource(rig, {});
    ASSERT_TRUE(rig.Rule->CreateDmEventOptions(true));
    const QString cleared = QStringLiteral("ClearDmEventErrorOnceList Successful");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Log.Lines().join('\n').contains(cleared)) << rig.Log.Lines().join('\n').toStdString();
    Put(QStringLiteral("page.dat"), TestBytes(3000, 4));
    qobject_cast<TDmHTTP*>(rig.Rule->Slot(QStringLiteral("DmHTTPGet")))->ListURLs =
        QStringLiteral("http://127.0.0.1:%1/pages/page.dat").arg(Peer.Port());
    rig.Log.Clear();
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Requests().size(), 1u) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(rig.Log.Lines().join('\n').contains(cleared)) << rig.Log.Lines().join('\n').toStdString();
}
