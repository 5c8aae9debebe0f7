// The actions of the status page: hold, release, execute and clearing logs,
// each by a POST form with the user's token, and every way of asking for
// one that must change nothing.

#include "support_HttpServer.h"

#include "AppStorage.h"
#include "RuleList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The account handed to the server's Start in these tests. The users "ann" and "bob" below belong
// to single rules instead.
const QString KUser = QStringLiteral("admin");
const QString KPass = QStringLiteral("pw");

// Gets the token the way a browser does, by loading the page as that user and taking it from the
// HTML. The checks are EXPECTs, so after a failure the caller goes on with whatever was found,
// perhaps an empty token.
QByteArray TokenFor(const THttpFixture& f, const QString& path, const QString& user = KUser,
                    const QString& password = KPass)
{
    const THttpAnswer page = f.Curl(path, {}, user, password);
    EXPECT_EQ(page.Status, 200) << page.Output.toStdString();
    const QByteArray token = THttpFixture::TokenOf(page.Body);
    EXPECT_FALSE(token.isEmpty()) << page.Text().toStdString();
    return token;
}

// Giving curl a body makes the request a form-encoded POST. With --data-raw a leading "@" is sent
// as it stands and not taken as a file name. The extra arguments can add or replace headers.
THttpAnswer Post(const THttpFixture& f, const QString& path, const QByteArray& form, const QString& user = KUser,
                 const QString& password = KPass, const QStringList& extra = {})
{
    return f.Curl(path, QStringList{QStringLiteral("--data-raw"), QString::fromLatin1(form)} + extra, user, password);
}

// Reads the settings store and not the rule object, so it shows what was saved, whatever the
// running rule holds. For id 1 the key ends in RuleID1\DmRuleOptions\HoldState.
bool StoredHold(THttpFixture& f, int id)
{
    return f.Config.AppDBStore().ReadBoolean(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions\\HoldState").arg(id));
}

bool Logged(const THttpFixture& f, int id, const QString& line)
{
    return f.RuleLog(id).contains(line);
}

// Finds the text anywhere within a line, so a test can look for a message without knowing what
// stands before or after it.
bool LogHas(const THttpFixture& f, int id, const QString& part)
{
    for (const QString& l : f.RunTimeLog(id))
        if (l.contains(part)) return true;
    return false;
}

}  // namespace

// Follows one rule through hold, a repeated hold and release, and compares four places each time
// it matters: the page, the store, the rule object and the log.
TEST(HttpActions, HoldAndReleaseByPostAreStoredAtOnce)
{
    THttpFixture f;
    f.StoreRule({.Id = 1, .EnaHold = true});
    f.LoadRules();
    f.Start(KUser, KPass);
    TDmRule& rule = f.Rule(1);
    const QByteArray token = TokenFor(f, QStringLiteral("/log?ruleid=1"));

    const THttpAnswer held = Post(f, QStringLiteral("/log?ruleid=1"), "token=" + token + "&hold=1");
    ASSERT_EQ(held.Status, 200) << held.Output.toStdString();
    // The button offers the opposite of the current state, so "Release Rule" means that the rule
    // is now on hold.
    EXPECT_TRUE(held.Text().contains(QStringLiteral("value=\"Release Rule\""))) << "the page shows the new state";
    // In the store before the host ever stops.
    EXPECT_TRUE(StoredHold(f, 1));
    EXPECT_TRUE(rule.RuleSaveHoldState.load());
    // The rule object is polled because it may change a little after the answer, while the store
    // above is read once and must already be right.
    EXPECT_TRUE(WaitFor([&] { return rule.DmRuleOptions->HoldState(); }));
    EXPECT_FALSE(rule.StartSourceThread()) << "a held rule does not start";
    EXPECT_TRUE(Logged(f, 1, QStringLiteral("0 [HTTPSRV] Remote Hold request from 127.0.0.1")));

    // The reload of the same form finds the rule on hold: nothing more.
    Post(f, QStringLiteral("/log?ruleid=1"), "token=" + token + "&hold=1");
    // Adding the result of contains counts the matching lines. The first POST logged one, so a
    // total of 1 proves that the repeat logged nothing.
    int holds = 0;
    for (const QString& l : f.RunTimeLog(1)) holds += l.contains(QStringLiteral("Remote Hold request"));
    EXPECT_EQ(holds, 1);

    // The same token is accepted for a third POST, so a press does not use it up.
    const THttpAnswer released = Post(f, QStringLiteral("/log?ruleid=1"), "token=" + token + "&hold=0");
    ASSERT_EQ(released.Status, 200);
    EXPECT_TRUE(released.Text().contains(QStringLiteral("value=\"Hold Rule\"")));
    EXPECT_FALSE(StoredHold(f, 1));
    EXPECT_TRUE(WaitFor([&] { return !rule.DmRuleOptions->HoldState(); }));
    EXPECT_TRUE(Logged(f, 1, QStringLiteral("0 [HTTPSRV] Remote Release request from 127.0.0.1")));
}

TEST(HttpActions, ExecuteByPostRunsTheRulesCycle)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    // A second rule with an id that is neither the first nor the default selection, so a run of
    // rule 5 shows that the id in the form was followed.
    f.StoreRule({.Id = 5});
    f.LoadRules();
    f.Start(KUser, KPass);
    {
        // The inner block closes the file before the request, so its data is on disk when the
        // cycle picks it up.
        QFile file(f.Src(5) + QStringLiteral("report.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    const QByteArray token = TokenFor(f, QStringLiteral("/log?ruleid=5"));
    // With the first rule selected by default the button carries 0 and does nothing.
    const THttpAnswer zero = Post(f, QStringLiteral("/log"), "token=" + token + "&exe=0");
    EXPECT_EQ(zero.Status, 200);
    // The page was asked for without a rule id, and its button still carries 0 after the POST.
    EXPECT_TRUE(zero.Text().contains(QStringLiteral("name=\"exe\" value=\"0\"")));
    EXPECT_FALSE(LogHas(f, 1, QStringLiteral("Remote Execute")));

    const THttpAnswer run = Post(f, QStringLiteral("/log?ruleid=5"), "token=" + token + "&exe=5");
    ASSERT_EQ(run.Status, 200) << run.Output.toStdString();
    // Waits for the file, since the answer may come before the cycle has copied it. On failure the
    // rule's log is printed to show how far it got.
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(f.Dst(5) + QStringLiteral("report.txt")); }))
        << f.RunTimeLog(5).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Logged(f, 5, QStringLiteral("0 [HTTPSRV] Remote Execute request from 127.0.0.1")));
    // Lets both threads of the rule finish before the fixture is torn down at the end of the test.
    EXPECT_TRUE(WaitFor([&] { return !f.Rule(5).SourceThread.Running() && !f.Rule(5).DestinationThread.Running(); }));
}

// The form carries a stamp in "time". The server clears for a stamp it has not just acted on,
// which tells a new press from a browser's reload of the old one.
TEST(HttpActions, ClearLogActsOncePerPressAndAReloadClearsNothing)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.AddLog(1, QStringLiteral("old line"));
    f.Start(KUser, KPass);
    const QByteArray token = TokenFor(f, QStringLiteral("/log?ruleid=1"));
    // Kept in a variable so that the first press and the reload send exactly the same bytes.
    const QByteArray form = "token=" + token + "&clear=1&time=261216101";
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/x-www-form-urlencoded"}};

    const THttpAnswer first = f.PyRequest("POST", "/log?ruleid=1", headers, form, KUser, KPass);
    ASSERT_EQ(first.Status, 200) << first.Output.toStdString();
    EXPECT_TRUE(f.RunTimeLog(1).isEmpty());
    EXPECT_FALSE(first.Text().contains(QStringLiteral("old line")));

    // Put in after the first clear, so a second clear by the reload would be seen as its loss.
    f.AddLog(1, QStringLiteral("new line"));
    const THttpAnswer reload = f.PyRequest("POST", "/log?ruleid=1", headers, form, KUser, KPass);
    ASSERT_EQ(reload.Status, 200);
    EXPECT_TRUE(LogHas(f, 1, QStringLiteral("new line"))) << "the same stamp clears nothing again";

    // Only the stamp differs from the earlier form, ending in 102 instead of 101, and that is
    // enough for the log to be cleared again.
    const THttpAnswer again =
        f.PyRequest("POST", "/log?ruleid=1", headers, "token=" + token + "&clear=1&time=261216102", KUser, KPass);
    ASSERT_EQ(again.Status, 200);
    EXPECT_TRUE(f.RunTimeLog(1).isEmpty());
}

// Rules 1 and 2 belong to ann, rule 3 to bob, and rule 4 to no web user. One request on the page
// of rule 1 must empty the first two logs and leave the others.
TEST(HttpActions, ClearAllEmptiesOnlyTheLogsOfRulesTheUserSees)
{
    THttpFixture f;
    f.StoreRule({.Id = 1, .User = QStringLiteral("ann"), .Password = QStringLiteral("a"), .EnaClearRTLogs = true});
    f.StoreRule({.Id = 2, .User = QStringLiteral("ann"), .Password = QStringLiteral("a")});
    f.StoreRule({.Id = 3, .User = QStringLiteral("bob"), .Password = QStringLiteral("b")});
    f.StoreRule({.Id = 4});
    f.LoadRules();
    // Each log gets a line with its own rule number, so a surviving line is known to come from the
    // right rule.
    for (int id : {1, 2, 3, 4}) f.AddLog(id, QStringLiteral("line of %1").arg(id));
    f.Start(KUser, KPass);
    // The token must be fetched as ann, because a token is tied to the user it was issued to.
    const QByteArray token = TokenFor(f, QStringLiteral("/log?ruleid=1"), QStringLiteral("ann"), QStringLiteral("a"));
    const THttpAnswer a = Post(f, QStringLiteral("/log?ruleid=1"), "token=" + token + "&clearall=1&time=1",
                               QStringLiteral("ann"), QStringLiteral("a"));
    ASSERT_EQ(a.Status, 200) << a.Output.toStdString();
    EXPECT_TRUE(f.RunTimeLog(1).isEmpty());
    EXPECT_TRUE(f.RunTimeLog(2).isEmpty());
    EXPECT_TRUE(LogHas(f, 3, QStringLiteral("line of 3"))) << "another user's rule";
    EXPECT_TRUE(LogHas(f, 4, QStringLiteral("line of 4"))) << "a rule without web user";
}

// Sends a table of requests that each get one thing wrong and checks after each one that nothing
// happened. A correct request at the end shows that the rule could have been put on hold all
// along.
TEST(HttpActions, ForgedAndTokenlessRequestsChangeNothing)
{
    THttpFixture f;
    // Rule 1 can be opened both by ann and by the server's own account, which gives two valid
    // tokens for the same page.
    f.StoreRule({.Id = 1, .User = QStringLiteral("ann"), .Password = QStringLiteral("a"), .EnaClearRTLogs = true,
                 .EnaHold = true});
    f.StoreRule({.Id = 2});
    f.LoadRules();
    f.Start(KUser, KPass);
    {
        // A file waiting in the source folder: an execute that got through would copy it to the
        // destination, where the loop below looks for it.
        QFile file(f.Src(1) + QStringLiteral("keep.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray token = TokenFor(f, QStringLiteral("/log?ruleid=1"));
    const QByteArray annToken = TokenFor(f, QStringLiteral("/log?ruleid=1"), QStringLiteral("ann"), QStringLiteral("a"));
    // If both users had the same token, the case with another user's token would prove nothing.
    ASSERT_NE(token, annToken);
    const QString port = QString::number(f.Port());
    struct TCase {
        const char* What;
        QString Path;
        QByteArray Form;  // empty: a GET
        QStringList Extra;
        int Status;
    };
    // Starts with "&" so that it can follow a token. The cases without one use mid(1), which drops
    // that character and leaves "hold=1&exe=1" and so on.
    const QByteArray acts = "&hold=1&exe=1&clear=1&clearall=1&time=7";
    // The acting GET is answered with 200 because it simply shows the page. The refusals are 403,
    // except for the wrong content type, which gives 415. Where the token is not the point of a
    // POST case, it is the valid one, so the refusal must come from the altered header.
    const TCase cases[] = {
        {"acting GET parameters", QStringLiteral("/log?ruleid=1&hold=1&exe=1&clear=1&clearall=1&time=7&token=") +
                                      QString::fromLatin1(token),
         {}, {}, 200},
        {"a POST without token", QStringLiteral("/log?ruleid=1"), acts.mid(1), {}, 403},
        {"a POST with a wrong token", QStringLiteral("/log?ruleid=1"), "token=00ff" + acts, {}, 403},
        {"the token of another user", QStringLiteral("/log?ruleid=1"), "token=" + annToken + acts, {}, 403},
        {"the token in the query only", QStringLiteral("/log?ruleid=1&token=") + QString::fromLatin1(token),
         acts.mid(1), {}, 403},
        {"a foreign Origin", QStringLiteral("/log?ruleid=1"), "token=" + token + acts,
         {QStringLiteral("-H"), QStringLiteral("Origin: http://evil.example")}, 403},
        {"an Origin on another port", QStringLiteral("/log?ruleid=1"), "token=" + token + acts,
         {QStringLiteral("-H"), QStringLiteral("Origin: http://127.0.0.1:1")}, 403},
        {"the null Origin", QStringLiteral("/log?ruleid=1"), "token=" + token + acts,
         {QStringLiteral("-H"), QStringLiteral("Origin: null")}, 403},
        {"a rebound host name", QStringLiteral("/log?ruleid=1"), "token=" + token + acts,
         {QStringLiteral("-H"), QStringLiteral("Host: evil.example:") + port}, 403},
        {"a rebound host name, GET", QStringLiteral("/log?ruleid=1"), {},
         {QStringLiteral("-H"), QStringLiteral("Host: evil.example")}, 403},
        {"a form body that is not form-encoded", QStringLiteral("/log?ruleid=1"), "token=" + token + acts,
         {QStringLiteral("-H"), QStringLiteral("Content-Type: text/plain")}, 415},
    };
    // The cases share one server and one rule, so an effect that shows up late would still fail a
    // following case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // An empty form selects a plain GET, since Post would hand curl a body and so turn the
        // request into a POST.
        const THttpAnswer a = c.Form.isEmpty() ? f.Curl(c.Path, c.Extra, KUser, KPass)
                                               : Post(f, c.Path, c.Form, KUser, KPass, c.Extra);
        EXPECT_EQ(a.Status, c.Status) << a.Output.toStdString();
        EXPECT_EQ(a.Header("x-frame-options"), "DENY");
        // Delivers what is queued for this thread, so a change posted by the server would have
        // taken effect before the state is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.Rule(1).DmRuleOptions->HoldState());
        EXPECT_FALSE(StoredHold(f, 1));
        EXPECT_FALSE(f.Rule(1).RuleSaveHoldState.load());
        // The log lines for hold, release and execute share the word "Remote", so one search
        // covers all three.
        EXPECT_FALSE(LogHas(f, 1, QStringLiteral("Remote"))) << f.RunTimeLog(1).join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFile::exists(f.Dst(1) + QStringLiteral("keep.txt")));
    }

    // The same form with the token and a matching Origin does act.
    const THttpAnswer ok = Post(f, QStringLiteral("/log?ruleid=1"), "token=" + token + "&hold=1", KUser, KPass,
                                {QStringLiteral("-H"), QStringLiteral("Origin: http://127.0.0.1:") + port});
    EXPECT_EQ(ok.Status, 200);
    // Without this counterpart the checks above would also pass if holding this rule never worked.
    EXPECT_TRUE(StoredHold(f, 1));
}

// A page on a foreign name that resolves to this machine would reach the server with that name in
// its Host header. The server therefore compares the header with the names of the machine and does
// not rely on the address alone.
TEST(HttpActions, TheHostHeaderMayNameTheMachineOnly)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(KUser, KPass);
    const QString port = QString::number(f.Port());
    struct TCase {
        QString Host;
        int Status;
    };
    const QStringList own = OwnHostNames();
    // The accepted names cover upper case and a bracketed IPv6 address. Two of the refused ones
    // begin with an accepted name, such as "localhost.attacker.example", so a comparison of the
    // beginning alone would let them in.
    const TCase cases[] = {
        {QStringLiteral("127.0.0.1:") + port, 200},
        {QStringLiteral("LOCALHOST:") + port, 200},
        {QStringLiteral("[::1]:") + port, 200},
        {own.value(0) + QLatin1Char(':') + port, 200},
        {QStringLiteral("attacker.example:") + port, 403},
        {QStringLiteral("localhost.attacker.example"), 403},
        {QStringLiteral("127.0.0.1.nip.io:") + port, 403},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host.toStdString());
        // Credentials and path are valid in every case, so the Host header alone decides between
        // 200 and 403.
        const THttpAnswer a = f.PyRequest("GET", "/log", {{"Host", c.Host.toUtf8()}}, {}, KUser, KPass);
        EXPECT_EQ(a.Status, c.Status) << a.Output.toStdString();
    }
}
