// The service running a folder-to-mail rule end to end against a real SMTP
// server: each file leaves as the attachment of its own mail, and a moved
// file is removed only after the server took the whole message.

#include "AppStorage.h"
#include "Config.h"
#include "DmSMTP.h"
#include "MailPeer.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <csignal>

namespace {

// A move rule from a folder to mail, run by the common cycle every 200 ms.
void WriteMailRule(const QString& state, const QString& from, int port)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    ids.Add("5");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName("Inbox to mail");
    o.SetSource("[WIN]" + from);
    o.Destinations()->Add("ID1[SMTP]mail");
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = "Quillorex\\RuleID5\\";
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
    TDmSMTP m;
    m.Address = "127.0.0.1";
    m.Port = port;
    m.EHLODomain = "corventax.test";
    // Stored on: the loader switches the common setup off for a destination.
    m.UseCommonSetup = true;
    TDmMailData* d = m.MailData();
    d->From = "CorventaX <robot@corventax.test>";
    d->Too = "desk@x.test";
    d->Subject = "Delivery %SFN (%SFZ bytes)";
    d->Body()->Add("Rule %RRN sends %SFN.");
    d->Attachment = true;
    ASSERT_TRUE(s.WritePersistent(root + "DmSMTPPutID1", &m));
}

class ServiceMailRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built";
        state = MakeStateFolder(t);
        QDir().mkpath(from);
    }

    TTempDir t;
    QString state;
    const QString from = t.File("inbox");
};

}  // namespace

TEST_F(ServiceMailRule, EachFileArrivesAsTheAttachmentOfItsOwnMail)
{
    TMailPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    WriteMailRule(state, from, peer.Port());
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        files[name] = TestBytes(1000 * i + 17, unsigned(i + 1));
        t.Write("inbox/" + name, files[name]);
    }

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved =
        WaitFor([&] { return QDir(from).entryList(QDir::Files).isEmpty() && peer.Envelopes().size() >= 4; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString();
    EXPECT_EQ(srv.ExitCode(), 0);

    const auto mails = peer.Parsed();
    ASSERT_EQ(mails.size(), 4);
    QSet<QString> seen;
    for (const QJsonObject& m : mails) {
        ASSERT_EQ(m.value("attachments").toArray().size(), 1);
        const QJsonObject a = m.value("attachments").toArray().at(0).toObject();
        const QString name = a.value("name").toString();
        ASSERT_TRUE(files.contains(name)) << name.toStdString();
        seen.insert(name);
        EXPECT_EQ(a.value("hex").toString().toLatin1(), files[name].toHex()) << name.toStdString();
        EXPECT_EQ(m.value("subject").toString(),
                  QStringLiteral("Delivery %1 (%2 bytes)").arg(name).arg(files[name].size()));
        EXPECT_EQ(m.value("text").toString().trimmed(),
                  QStringLiteral("Rule Inbox to mail sends %1.").arg(name));
        EXPECT_EQ(m.value("to").toArray(), QJsonArray({"desk@x.test"}));
    }
    EXPECT_EQ(seen.size(), 4);
    for (const QJsonObject& e : peer.Envelopes())
        EXPECT_EQ(e.value("from").toString(), "robot@corventax.test");

    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID5\\Options\\FilesCounter", -1), 4);
}

// A server that refuses the message at the end of its data: no mail is
// counted, the moved file stays whole in its folder and is tried again.
TEST_F(ServiceMailRule, RefusedMessageKeepsTheSource)
{
    TMailPeer peer(QStringLiteral("none"), {QStringLiteral("data-554")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    WriteMailRule(state, from, peer.Port());
    const QByteArray data = TestBytes(5000, 9);
    t.Write("inbox/keep.bin", data);

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Two attempts in two cycles: the first refusal did not remove the file.
    const bool tried = WaitFor([&] { return peer.Commands().filter(QStringLiteral("DATA ")).size() >= 2; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(tried) << srv.Output().toStdString();
    EXPECT_EQ(ReadAll(from + "/keep.bin"), data);
    EXPECT_TRUE(peer.Envelopes().isEmpty());
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID5\\Options\\FilesCounter", -1), 0);
}
