// Every request kind against a host in this process over the real socket:
// request -> reply -> live and stored state, and the writes that change all
// or nothing.

#include "support_IPCTest.h"

#include "AppStorage.h"
#include "Config.h"
#include "JSON.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace {

// Sends requests of each kind to a host with real rules and compares the reply, the live rule and
// the store. Ask makes one exchange with a kind, a rule id and a JSON body. ReadStored then reads
// the rule's options and filter from the store into objects of their own, so stored state is
// judged apart from live state. Where an action may finish after its reply, WaitFor repeats the
// check until it holds; where the store is read once, the write must be done before the reply.
struct TStored {
    TRuleOptions Options;
    TFileFilter Filter;
};

void ReadStored(TDmConfig& config, int id, TStored& out)
{
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
    config.AppDBStore().ReadPersistent(root + "DmRuleOptions", &out.Options);
    config.AppDBStore().ReadPersistent(root + "DmFF", &out.Filter);
}

// Gives only the names, in reply order, so a reply without values gives an empty text and a
// refusal gives "Result,Error".
QString Values(const TIPCMessage& m)
{
    QStringList parts;
    for (const auto& v : m.Values()) parts << v.Name;
    return parts.join(QLatin1Char(','));
}

}  // namespace

// Identifier handling and the kinds that find no rule: the reply has the
// identifier alone (or nothing at all) and nothing changes.
TEST_F(IPCHost, RepliesWithoutBodyLeaveEverythingAsItWas)
{
    // Rule 5 exists so that the unknown kinds sent with its id fail because of the kind and not
    // for want of a rule.
    AddRule(5, "Five");
    // A kind that is not a number, or is 0, gets a reply without an identifier, while other
    // unknown numbers, even -4, are echoed. With no such rule, the kinds that read answer with the
    // identifier alone, and those that write add Result and Error. In "999;x" neither part names a
    // rule.
    struct TCase {
        const char* Kind;
        qint64 RuleId;
        const char* Json;
        const char* WantId;
        const char* WantValues;
    } cases[] = {
        {"abc", 5, nullptr, "", ""},
        {"0", 5, nullptr, "", ""},
        {"2", 5, nullptr, "2", ""},
        {"21", 5, nullptr, "21", ""},
        {"-4", 5, nullptr, "-4", ""},
        {"7", 0, nullptr, "7", ""},
        {"7", 999, nullptr, "7", ""},
        {"9", 999, nullptr, "9", ""},
        {"13", 0, nullptr, "13", ""},
        {"17", 999, nullptr, "17", ""},
        {"16", 999, "{\"Information\":\"x\"}", "16", "Result,Error"},
        {"18", 0, "{\"DisplayName\":\"x\"}", "18", "Result,Error"},
        {"20", 999, "{}", "20", "Result,Error"},
        {"12", 0, "{\"ActionID\":4,\"RuleIDS\":\"999;x\"}", "12", "Result,Error"},
    };
    for (const TCase& c : cases) {
        const TIPCMessage reply = Ask(c.Kind, c.RuleId, c.Json ? QString::fromLatin1(c.Json) : QString());
        EXPECT_EQ(reply.Id(), QString::fromLatin1(c.WantId)) << c.Kind;
        EXPECT_EQ(Values(reply), QString::fromLatin1(c.WantValues)) << c.Kind << " " << c.RuleId;
        if (reply.Has("Result")) EXPECT_EQ(reply.Integer("Result"), IPCResultNoRule) << c.Kind;
    }
    // One look after all the cases is enough, since a change made by any of them would still be
    // stored.
    TStored stored;
    ReadStored(*Config, 5, stored);
    EXPECT_EQ(stored.Options.DisplayName(), "Five");
    EXPECT_TRUE(stored.Options.Information()->IsEmpty());
}

TEST_F(IPCHost, ReadingKindsAnswerTheirMessages)
{
    // Without any rule the answer is an empty array, not an empty reply.
    EXPECT_EQ(Ask("3", 0, QString(), false).String("JSON"), "[]");
    // The semicolon comes back as a comma in the replies below.
    TDmRule* five = AddRule(5, "Five;and more");
    AddRule(6, "Six");
    // These values are set on the live rule and not saved, so replies that show them were built
    // from memory and not from the store.
    five->MRFilesCounter.store(42);
    five->RuleStatus.store(3);
    five->DmRuleOptions->Information()->Add("first line");
    auto* rtl = five->SlotAs<TRunTimeLogger>("RunTimeLogger");
    ASSERT_NE(rtl, nullptr);
    // Lines logged earlier would break the exact text expected of kind 9.
    rtl->LogList()->Clear();
    rtl->LogList()->Add("2026-12-16 10:00:00 newest");
    rtl->LogList()->Add("older");

    const QJsonArray infos = QJsonDocument::fromJson(Ask("3", 0, QString(), false).String("JSON").toUtf8()).array();
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0].toObject()["RuleID"].toInt(), 5);
    EXPECT_EQ(infos[0].toObject()["DisplayName"].toString(), "Five,and more");

    // Compared as text, so the order of the keys and of the rules counts as well.
    EXPECT_EQ(Ask("5", 0, QString(), false).String("JSON"),
              "[{\"RuleID\":5,\"RuleStatus\":3},{\"RuleID\":6,\"RuleStatus\":0}]");
    const QJsonObject ext = QJsonDocument::fromJson(Ask("7", 5).String("JSON").toUtf8()).object();
    EXPECT_EQ(ext["FilesCounter"].toInt(), 42);
    EXPECT_EQ(ext["Active"].toInt(), 0);
    // The log is one comma-separated text. A line with spaces is put in quotes, which JSON then
    // escapes, while "older" stands bare. The reply's RuleID is 0 although rule 5 was asked for.
    EXPECT_EQ(Ask("9", 5).String("JSON"), "{\"RuleID\":0,\"RuleLog\":\"\\\"2026-12-16 10:00:00 newest\\\",older\"}");
    EXPECT_EQ(Ask("15", 5).String("JSON"), "{\"Information\":\"\\\"first line\\\"\"}");
    const QJsonObject report = QJsonDocument::fromJson(Ask("13", 5).String("JSON").toUtf8()).object();
    EXPECT_TRUE(report["HTMLReport"].toString().contains("Five,and more")) << report["HTMLReport"].toString().left(300).toStdString();
    const QJsonObject options = QJsonDocument::fromJson(Ask("17", 5).String("JSON").toUtf8()).object();
    EXPECT_EQ(options["DisplayName"].toString(), "Five,and more");
    EXPECT_TRUE(options["Destinations"].isArray());
    EXPECT_TRUE(QJsonDocument::fromJson(Ask("19", 5).String("JSON").toUtf8()).isObject());
    EXPECT_TRUE(QJsonDocument::fromJson(Ask("1", 0, QString(), false).String("JSON").toUtf8()).isObject());
}

TEST_F(IPCHost, ActionsReachEveryListedRuleAndHoldIsStored)
{
    TDmRule* five = AddRule(5, "Five");
    TDmRule* six = AddRule(6, "Six");
    // Both counters start above zero, so the reset is visible on each rule.
    five->MRFilesCounter.store(7);
    six->MRFilesCounter.store(8);
    // The x is no rule id; it is passed over, and rule 6 after it is still reached.
    TIPCMessage reply = Ask("12", 0, "{\"ActionID\":1,\"RuleIDS\":\"5;x;6\"}", false);
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone);
    EXPECT_EQ(five->MRFilesCounter.load(), 0u);
    EXPECT_EQ(six->MRFilesCounter.load(), 0u);

    reply = Ask("12", 0, "{\"ActionID\":6,\"RuleIDS\":\"5\"}", false);
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone);
    TStored stored;
    // The store is polled because the reply may arrive before the hold is written.
    EXPECT_TRUE(WaitFor([&] {
        ReadStored(*Config, 5, stored);
        return stored.Options.HoldState();
    }));
    EXPECT_TRUE(five->DmRuleOptions->HoldState());
    Ask("12", 0, "{\"ActionID\":7,\"RuleIDS\":\"5\"}", false);
    // stored still says held from the poll before, so this can only pass once a new read brings
    // false.
    EXPECT_TRUE(WaitFor([&] {
        ReadStored(*Config, 5, stored);
        return !stored.Options.HoldState();
    }));
    EXPECT_FALSE(five->DmRuleOptions->HoldState());
    // Rule 5 exists, so the result is about the action number alone. A body that is not JSON gets
    // a result of its own.
    EXPECT_EQ(Ask("12", 0, "{\"ActionID\":9,\"RuleIDS\":\"5\"}", false).Integer("Result"), IPCResultUnknownAction);
    EXPECT_EQ(Ask("12", 0, "not json", false).Integer("Result"), IPCResultBadBody);
}

TEST_F(IPCHost, InformationIsReplacedAndStored)
{
    TDmRule* five = AddRule(5, "Five");
    // Two layers of quoting: JSON decoding leaves "line one","line two", and that comma text is
    // then split into two lines.
    const TIPCMessage reply = Ask("16", 5, "{\"Information\":\"\\\"line one\\\",\\\"line two\\\"\"}");
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone) << reply.String("Error").toStdString();
    EXPECT_EQ(five->DmRuleOptions->Information()->ToQStringList(), QStringList({"line one", "line two"}));
    TStored stored;
    // Read once, without polling: this kind must have stored the text before it replies.
    ReadStored(*Config, 5, stored);
    EXPECT_EQ(stored.Options.Information()->ToQStringList(), QStringList({"line one", "line two"}));
}

// Kind 18 and 20: a body that does not read, a busy rule and a store that
// refuses change nothing, live or stored; a good body changes both.
TEST_F(IPCHost, OptionsAndFilterChangeAllOrNothing)
{
    TDmRule* five = AddRule(5, "Five");
    auto* filter = five->SlotAs<TFileFilter>("DmFF");
    ASSERT_NE(filter, nullptr);
    // The whole filter as text, so a change to any property it writes shows up, not only one to
    // InclName.
    const QString liveFilter = WriteObjectAsJSON(filter);
    // Each case has a single obstacle: a bad body, a rule being edited, or no store. Its result
    // code therefore points to that obstacle.
    struct TCase {
        const char* Kind;
        const char* Json;
        bool Busy;
        bool NoStore;
        int Result;
    } cases[] = {
        // DisplayName comes before ScanTime: reading onto the live object would keep it.
        {"18", "{\"DisplayName\":\"Changed\",\"ScanTime\":\"abc\"}", false, false, IPCResultBadBody},
        {"18", "{\"DisplayName\":\"Changed\"}", true, false, IPCResultBusy},
        {"18", "{\"DisplayName\":\"Changed\"}", false, true, IPCResultStoreFailed},
        {"20", "not json", false, false, IPCResultBadBody},
        {"20", "{\"InclName\":\"*.changed\"}", true, false, IPCResultBusy},
        {"20", "{\"InclName\":\"*.changed\"}", false, true, IPCResultStoreFailed},
    };
    for (const TCase& c : cases) {
        // An open edit makes the rule busy. It has to end before the next case, which would
        // otherwise be answered as busy too.
        if (c.Busy) five->BeginEdit();
        // Without a configuration the server has nowhere to write, which stands for a store that
        // refuses.
        if (c.NoStore) Server->SetConfig(nullptr);
        const TIPCMessage reply = Ask(c.Kind, 5, c.Json);
        if (c.Busy) five->EndEdit();
        // Put back after every case, whether it was taken away or not, since later cases and the
        // good request below need it.
        Server->SetConfig(Config.get());
        EXPECT_EQ(reply.Integer("Result"), c.Result) << c.Kind << " " << c.Json;
        EXPECT_FALSE(reply.String("Error").isEmpty()) << c.Kind << " " << c.Json;
        EXPECT_EQ(five->DmRuleOptions->DisplayName(), "Five") << c.Json;
        EXPECT_EQ(WriteObjectAsJSON(filter), liveFilter) << c.Json;
        TStored stored;
        ReadStored(*Config, 5, stored);
        EXPECT_EQ(stored.Options.DisplayName(), "Five") << c.Json;
        EXPECT_NE(stored.Filter.property("InclName").toString(), "*.changed") << c.Json;
    }

    // The same body that was refused twice above now passes, so those refusals came from the edit
    // and the missing store and not from the text.
    TIPCMessage reply = Ask("20", 5, "{\"InclName\":\"*.changed\"}");
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone) << reply.String("Error").toStdString();
    EXPECT_EQ(filter->property("InclName").toString(), "*.changed");
    TStored stored;
    ReadStored(*Config, 5, stored);
    EXPECT_EQ(stored.Filter.property("InclName").toString(), "*.changed");
}

// A new destination list keeps the module of an entry that stays, frees the
// one that went and makes the new one through the loader.
TEST_F(IPCHost, NewDestinationsGetTheirModules)
{
    TDmRule* five = AddRule(5, "Five");
    TStringList* dests = five->DmRuleOptions->Destinations();
    ASSERT_EQ(dests->Count(), 1);
    TObject* kept = dests->Objects(0);
    ASSERT_NE(kept, nullptr);
    // Copied before the request, because the list is rewritten by it. Sending the line back
    // unchanged is what marks the entry as one that stays.
    const QString keptLine = dests->Get(0);
    const QString extra = Temp.File("extra");
    // The new module's settings must be in the store before the request, as the loader makes the
    // module from them. The entry ID2[WIN] belongs to the key DmWINPutID2.
    ASSERT_TRUE(Config->AppDBStore().WriteString("Quillorex\\RuleID5\\DmWINPutID2\\Path", extra));

    // Each line is quoted as a JSON string, so special characters in a path cannot break the body.
    const QString body = QStringLiteral("{\"DisplayName\":\"Two targets\",\"Destinations\":[%1,%2]}")
                             .arg(QuoteJSONString(keptLine), QuoteJSONString("ID2[WIN]" + extra));
    const TIPCMessage reply = Ask("18", 5, body);
    EXPECT_EQ(reply.Integer("Result"), IPCResultDone) << reply.String("Error").toStdString();
    ASSERT_EQ(dests->Count(), 2);
    // The same pointer, so the module was carried over and not made anew with equal settings.
    EXPECT_EQ(dests->Objects(0), kept);
    ASSERT_NE(dests->Objects(1), nullptr);
    EXPECT_EQ(five->DmRuleOptions->DisplayName(), "Two targets");
    TStored stored;
    ReadStored(*Config, 5, stored);
    EXPECT_EQ(stored.Options.Destinations()->Count(), 2);
    EXPECT_EQ(stored.Options.DisplayName(), "Two targets");
}

// Disabling waits for the rule's threads and sessions: the action goes to
// the main thread and the reply does not wait for it, so a main thread that
// is busy (here: not running its loop at all) holds no request.
TEST_F(IPCHost, DisableIsPostedToTheMainThreadAndTheReplyComesFirst)
{
    TDmRule* five = AddRule(5, "Five");
    five->DmRuleOptions->SetActive(true);
    // Carries the flag just set in the options over into the rule's own state.
    five->SyncStateFromOptions();
    // The store has to say active as well, or the check at the end could pass without anything
    // being written.
    ASSERT_TRUE(Config->AppDBStore().WriteBoolean("Quillorex\\RuleID5\\DmRuleOptions\\Active", true));
    TIPCMessage action("12"), status("5"), actionReply, statusReply;
    action.AddString("JSON", "{\"ActionID\":4,\"RuleIDS\":\"5\"}");
    bool ok = false;
    // The client needs its own thread, as this one stands still in join. It sends both requests
    // over one connection, so the status answer shows that the posted disable does not hold up the
    // next request. The chain stops at the first failure and leaves ok false.
    std::thread client([&] {
        auto c = ConnectTo(Server->SocketPath());
        ok = c && c->ExecuteRequest(action, actionReply) && c->ExecuteRequest(status, statusReply);
    });
    client.join();  // the main thread runs no events meanwhile
    ASSERT_TRUE(ok);
    EXPECT_EQ(actionReply.Integer("Result"), IPCResultDone);
    EXPECT_EQ(statusReply.Id(), "5");
    // This holds only because no events have run since the action was posted; waiting before this
    // line would let the disable through.
    EXPECT_TRUE(five->DmRuleOptions->Active()) << "the disable ran on the pipe thread";
    TStored stored;
    // Now the main thread's events get to run and the posted disable is carried out. Both the live
    // flag and the stored one must turn false.
    EXPECT_TRUE(WaitFor([&] {
        ReadStored(*Config, 5, stored);
        return !five->DmRuleOptions->Active() && !stored.Options.Active();
    }));
}
