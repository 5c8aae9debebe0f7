// The event module's mails through the real mail module and a real SMTP
// server (aiosmtpd on loopback): one mail per error, one after-scan mail per
// cycle, and the module as the rule's loader makes it from stored settings.

#include "Config.h"
#include "EventOptions.h"
#include "MailPeer.h"
#include "RuleList.h"
#include "RulePersistence.h"
#include "support_DmEvent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

namespace {

class DmEventMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRuleModuleRegistry::Global().Register(QStringLiteral("TDmSMTP"),
                                               [](TDmRule&) -> QObject* { return new TDmSMTP(); });
        RegisterDmEventModules();
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        QDir().mkpath(RuleEnv().TempFolder);
    }
    void TearDown() override { TRuleModuleRegistry::Global().Unregister(QStringLiteral("TDmSMTP")); }

    void StartPeer()
    {
        Peer = std::make_unique<TMailPeer>();
        ASSERT_TRUE(Peer->Started()) << Peer->Error().toStdString();
    }
    // The event's mail module pointed at the peer.
    void Configure(TDmEvent& e)
    {
        TDmSMTP* m = e.DmSMTPevt();
        ASSERT_NE(m, nullptr);
        m->UseCommonSetup = false;
        m->Address = QStringLiteral("127.0.0.1");
        m->Port = Peer->Port();
        m->EHLODomain = QStringLiteral("client.test");
        TDmMailData* d = m->MailData();
        d->From = QStringLiteral("rules@corventax.test");
        d->Too = QStringLiteral("admin@x.test");
        d->Subject = QStringLiteral("Event %SFN");
        d->Body()->Clear();
        d->Body()->Add(QStringLiteral("Files:"));
        d->Body()->Add(QStringLiteral("%SFN"));
        e.SetUseMail(true);
        ASSERT_TRUE(e.InitDmSMTPEvt());
    }
    QStringList BodyLines(const QJsonObject& mail)
    {
        QStringList out;
        for (const QString& l : mail.value("text").toString().split('\n'))
            if (!l.trimmed().isEmpty()) out << l.trimmed();
        return out;
    }

    TTempDir Dir;
    std::unique_ptr<TMailPeer> Peer;
    TEventRule R{1};
};

TEST_F(DmEventMail, OneMailPerError)
{
    StartPeer();
    TDmEvent e(R.Rule);
    Configure(e);
    Fire(e, *R, false, 2, QStringLiteral("a.txt"));
    const auto mails = Peer->Parsed();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].value("subject").toString(), QStringLiteral("Event a.txt"));
    EXPECT_EQ(BodyLines(mails[0]), QStringList({"Files:", "a.txt"}));
}

// Ten failures of three files in one cycle: one mail that lists each file
// once, names told apart exactly; a cycle that collected nothing sends none.
TEST_F(DmEventMail, AfterScanMailListsEachFileOnce)
{
    StartPeer();
    TDmEvent e(R.Rule);
    Configure(e);
    e.SetUseMailEventAfterScan(true);
    const char* names[] = {"a.txt", "A.txt", "c.txt", "a.txt", "a.txt",
                           "A.txt", "c.txt", "c.txt", "a.txt", "A.txt"};
    for (const char* n : names) Fire(e, *R, false, 2, QString::fromLatin1(n), QStringLiteral("/src/"));
    EXPECT_TRUE(Peer->Parsed().isEmpty());
    EXPECT_EQ(e.DirScanList(), QStringList({"/src/a.txt", "/src/A.txt", "/src/c.txt"}));
    // A file-in-use success at the end of the cycle sends nothing and keeps the collection.
    e.ExecuteEventAfterScan(true, 7);
    EXPECT_EQ(e.FileScanList().size(), 3);
    e.ExecuteEventAfterScan(false, 10);
    const auto mails = Peer->Parsed();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(BodyLines(mails[0]), QStringList({"Files:", "a.txt", "A.txt", "c.txt"}));
    EXPECT_TRUE(e.FileScanList().isEmpty());
    e.ExecuteEventAfterScan(false, 10);
    EXPECT_EQ(Peer->Parsed().size(), 1);
}

// A popup that fails after the file's error was remembered does not cost
// the mail of that error.
TEST_F(DmEventMail, AFailingPopupDoesNotLoseTheMail)
{
    StartPeer();
    TFakePresenter popups;
    popups.Throw = true;
    TDmEvent e(R.Rule);
    Configure(e);
    e.SetUseErrorOnce(true);
    e.SetUsePopup(true);
    Fire(e, *R, false, 2, QStringLiteral("a.txt"));
    Fire(e, *R, false, 2, QStringLiteral("a.txt"));
    EXPECT_EQ(Peer->Parsed().size(), 1);
}

// Loaded as a rule loads it: the stored event with its nested mail module,
// fired through the rule's slot as the engine's callers do; a change of the
// common mail setup reaches the event's mail module.
TEST_F(DmEventMail, TheLoadedEventMailsThroughTheRulesSlot)
{
    StartPeer();
    TDmConfig config;
    config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
    ASSERT_TRUE(config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    RegisterRulePersistenceModules();
    RegisterDmEventModules();
    TJvCustomAppStorage& settings = config.AppDBStore();
    auto* loaded = new TDmRule(7);
    {
        TDmEvent stored(loaded);
        Configure(stored);
        ASSERT_TRUE(settings.WritePersistent(loaded->RuleIdPath + QStringLiteral("DmEvtOnError"), &stored));
        TDmEventOptions options;
        options.SetUseOnError(true);
        ASSERT_TRUE(settings.WritePersistent(loaded->RuleIdPath + QStringLiteral("DmEvtOptions"), &options));
    }
    ReadDMZuraDo(*loaded, &settings, nullptr);
    ASSERT_TRUE(TRuleList::Global().Add(loaded));
    auto* event = loaded->SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnError"));
    ASSERT_NE(event, nullptr);
    event->ExecuteEvents(*loaded, false, 2, 2, QStringLiteral("b.txt"), QStringLiteral("/src/"),
                         QStringLiteral("/src/"), QString(), QString(), 1, QDateTime::currentDateTime(),
                         QString());
    EXPECT_EQ(Peer->Parsed().size(), 1);
    auto* module = qobject_cast<TDmEvent*>(loaded->Slot(QStringLiteral("DmEvtOnError")));
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->DmSMTPevt()->DmSMTPSetupUpdate.load());
    MarkRulesSMTPSetupUpdate();
    EXPECT_TRUE(module->DmSMTPevt()->DmSMTPSetupUpdate.load());
    TRuleList::Global().Remove(QStringLiteral("7"));
}

// Without a mail module the event sends nothing, says so once, and leaves
// the stored mail settings as they are.
TEST_F(DmEventMail, WithoutAMailModuleMailIsOffAndItsStoredKeysStay)
{
    TRuleModuleRegistry::Global().Unregister(QStringLiteral("TDmSMTP"));
    TDmConfig config;
    config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
    ASSERT_TRUE(config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    TJvCustomAppStorage& settings = config.AppDBStore();
    const QString path = R->RuleIdPath + QStringLiteral("DmEvtOnError");
    ASSERT_TRUE(
        settings.WriteString(path + QStringLiteral("\\DmSMTPevt\\Address"), QStringLiteral("mail.example")));
    ASSERT_TRUE(settings.WriteBoolean(path + QStringLiteral("\\UseMail"), true));
    TDmEvent e(R.Rule);
    ASSERT_EQ(e.DmSMTPevt(), nullptr);
    ASSERT_TRUE(settings.ReadPersistent(path, &e));
    EXPECT_TRUE(e.UseMail());
    EXPECT_FALSE(e.InitDmSMTPEvt());
    int lines = 0;
    for (const TLogLine& l : R.Log.Lines())
        lines += (l.Level == 1 && l.Text.contains(QStringLiteral("No mail module"))) ? 1 : 0;
    EXPECT_EQ(lines, 1);
    e.SetUseMailEventAfterScan(true);
    EXPECT_NO_THROW(Fire(e, *R, false, 2));
    EXPECT_NO_THROW(e.ExecuteEventAfterScan(false, 10));
    EXPECT_TRUE(e.FileScanList().isEmpty());
    ASSERT_TRUE(settings.WritePersistent(path, &e));
    EXPECT_EQ(settings.ReadString(path + QStringLiteral("\\DmSMTPevt\\Address")),
              QStringLiteral("mail.example"));
}

}  // namespace
