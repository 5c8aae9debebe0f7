// The common mail setup is made from the stored one when the window starts:
// a rule's event mail that uses it goes through the common server right
// after the start, with no mail dialog opened, and not through the event
// module's own server.

#include "AppStorage.h"
#include "Config.h"
#include "DmSMTP.h"
#include "EventOptions.h"
#include "MailPeer.h"
#include "MailSettings.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

TEST(MainFormCommonMail, RuleMailRightAfterTheStartUsesTheStoredCommonSetup)
{
    TMailPeer common, own;
    ASSERT_TRUE(common.Started()) << common.Error().toStdString();
    ASSERT_TRUE(own.Started()) << own.Error().toStdString();

    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    rig.Temp.Write("inbox/report.txt", "quarterly figures");
    StoreRules(rig.Data(), {{1, "Reports", "", from, to}});
    {
        auto config = OpenDesktopConfig(rig.Data());
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        // A delivered file sends a mail through the common setup.
        TDmEventOptions events;
        events.SetUseOnSuccess(true);
        ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID1\\DmEvtOptions", &events));
        // The event with its mail module nested below it, as the editor stores them.
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\RuleID1\\DmEvtOnSuccess\\UseMail", true));
        TDmSMTP mail;
        mail.UseCommonSetup = true;
        mail.Port = own.Port();  // used only when no common setup exists
        mail.MailData()->From = "cx@example.org";
        mail.MailData()->Too = "rcpt@example.org";
        mail.MailData()->Subject = "Report delivered";
        ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID1\\DmEvtOnSuccess\\DmSMTPevt", &mail));
        TDmSMTPSetup setup;
        setup.Port = common.Port();
        setup.EHLODomain = "common.example";
        ASSERT_TRUE(s.WritePersistent("Quillorex\\Options\\DmSMTPSetup", &setup));
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    ASSERT_TRUE(DmSMTPSetup()) << "made at the start";
    EXPECT_EQ(DmSMTPSetup()->Port, common.Port());

    ASSERT_TRUE(WaitFor([&] { return !common.Envelopes().isEmpty() || !own.Envelopes().isEmpty(); }))
        << "no mail reached either server";
    EXPECT_TRUE(own.Envelopes().isEmpty()) << "sent with the module's own server";
    ASSERT_EQ(common.Envelopes().size(), 1);
    const QList<QJsonObject> parsed = common.Parsed();
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_EQ(parsed.first().value("subject").toString(), "Report delivered");
    EXPECT_TRUE(common.Commands().join('\n').contains("common.example")) << "the common EHLO name";
    EXPECT_TRUE(QFileInfo::exists(to + "/report.txt"));

    ASSERT_TRUE(rig.Stop());
    EXPECT_FALSE(DmSMTPSetupAssigned()) << "freed with the window's modules";
}
