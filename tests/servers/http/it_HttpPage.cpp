// The status page as curl and http.client get it from the server hosted
// with real rules: what the global user and a rule user see, the refusals
// of authentication, the login toggle and the texts taken from rules.

#include "support_HttpServer.h"

#include "FileNameBytes.h"
#include "GlobalProgram.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Empty pieces are kept, so a page that ended in a line break would have an empty last entry. The
// checks of the last line rely on this.
QStringList Lines(const THttpAnswer& a)
{
    return a.Text().split(QStringLiteral("\r\n"));
}

// Compares whole lines, so one extra character in the page's line makes this false.
bool HasLine(const THttpAnswer& a, const QString& line)
{
    return Lines(a).contains(line);
}

// The line that starts the status line of a rule (up to the time stamp).
QString StatusLine(const QString& text)
{
    return QStringLiteral("<font size=\"3\">") + text + QStringLiteral(" &nbsp|&nbsp ");
}

// Compares only the start of a line, because the time stamp that follows changes. The text has to
// be passed as it stands in the page, already escaped for HTML.
bool HasStatus(const THttpAnswer& a, const QString& text)
{
    for (const QString& l : Lines(a))
        if (l.startsWith(StatusLine(text))) return true;
    return false;
}

// The marker is |E| for an active rule, |D| for an inactive one and |H| for one on hold. The
// caller passes the name already escaped; it is filled in last, so a percent sign and digit in it
// are not taken for a placeholder.
QString LinkLine(int id, const char* marker, const QString& name)
{
    return QStringLiteral("<a href=\"log?ruleid=%1\" class=\"llink\">%2&nbsp %3</a><br />")
        .arg(id)
        .arg(QLatin1String(marker))
        .arg(name);
}

}  // namespace

// The four rules differ in how the list treats them: active, inactive, hidden and on hold. One
// page checks them together with the layout, the escaping and the order of the log.
TEST(HttpPage, TheGlobalUserSeesEveryListedRuleAndTheSelectedRulesPanel)
{
    THttpFixture f;
    f.StoreRule({.Id = 1, .Name = QStringLiteral("Alpha")});
    // The name holds an angle bracket, an ampersand and quotes, so a page that inserted it raw
    // would fail both the link line and the status line checked below.
    f.StoreRule({.Id = 5, .Name = QStringLiteral("Beta <b> & \"q\""), .Active = false});
    f.StoreRule({.Id = 9, .Name = QStringLiteral("Hidden"), .HideRule = true});
    f.StoreRule({.Id = 12, .Name = QStringLiteral("Held"), .OnHold = true});
    f.LoadRules();
    // Added before the request, the older line first, so that the page's order can be compared
    // with the order of adding.
    f.AddLog(1, QStringLiteral("first <line>"));
    f.AddLog(1, QStringLiteral("second & last"));
    f.Start(QStringLiteral("admin"), QStringLiteral("s3cret"));

    // No "ruleid": the first rule is selected and its panel shown.
    const THttpAnswer a = f.Curl(QStringLiteral("/log"), {}, QStringLiteral("Admin"), QStringLiteral("s3cret"));
    // The request was sent as "Admin" to a server set up with "admin", so 200 also shows that the
    // case of the user name does not matter.
    ASSERT_EQ(a.Status, 200) << a.Output.toStdString();
    EXPECT_EQ(a.Header("content-type"), "text/HTML; charset=utf-8");
    EXPECT_EQ(a.Header("x-frame-options"), "DENY");
    const QStringList lines = Lines(a);
    EXPECT_EQ(lines.value(0), QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"));
    EXPECT_EQ(lines.value(1), QStringLiteral("<HTML>"));
    EXPECT_EQ(lines.value(2), QStringLiteral("<HEAD>"));
    EXPECT_EQ(lines.value(14), QStringLiteral("</HEAD>"));
    EXPECT_EQ(lines.value(15), QStringLiteral("<BODY><CENTER>"));
    EXPECT_EQ(lines.value(18), QStringLiteral("<br />"));
    EXPECT_TRUE(lines.value(19).startsWith(StatusLine(QStringLiteral("Alpha")))) << lines.value(19).toStdString();
    // The request named no rule, yet the button carries ruleid=1, the rule selected by default.
    EXPECT_TRUE(HasLine(a, QStringLiteral("<input type=\"button\" name=\"btn1\" onClick=\"location.href='log?ruleid=1'\" "
                                          "value=\"Refresh\"><br /><br />")));
    EXPECT_TRUE(HasLine(a, LinkLine(1, "|E|", QStringLiteral("Alpha"))));
    EXPECT_TRUE(HasLine(a, LinkLine(5, "|D|", QStringLiteral("Beta &lt;b&gt; &amp; &quot;q&quot;"))));
    EXPECT_TRUE(HasLine(a, LinkLine(12, "|H|", QStringLiteral("Held"))));
    EXPECT_FALSE(a.Text().contains(QStringLiteral("Hidden"))) << "a hidden rule is never listed";
    // The panel: the rights' buttons, then the log, newest first.
    EXPECT_TRUE(a.Text().contains(QStringLiteral("value=\"Clear Log\"")));
    EXPECT_TRUE(a.Text().contains(QStringLiteral("value=\"Execute Rule\"")));
    EXPECT_FALSE(a.Text().contains(QStringLiteral("Hold Rule"))) << "EnaHold is off";
    EXPECT_TRUE(HasLine(a, QStringLiteral("<br /><hr />")));
    // The leading .* takes whatever stands before the text on the log line. indexOf gives -1 when
    // no line matches.
    const qsizetype second = lines.indexOf(QRegularExpression(QStringLiteral(".*second &amp; last<br />$")));
    const qsizetype first = lines.indexOf(QRegularExpression(QStringLiteral(".*first &lt;line&gt;<br />$")));
    EXPECT_GE(second, 0);
    // The newer line must have the smaller index. As "second" is at least 0, this also proves that
    // the older line was found.
    EXPECT_GT(first, second);
    EXPECT_TRUE(HasLine(a, QStringLiteral("<a href=\"login\" class=\"llink\">Login</a> -- ")));
    // With an empty query two spaces remain between "Params:" and the dashes.
    EXPECT_TRUE(HasLine(a, ProgramBaseName() + QStringLiteral(" v") + ProgramVersion() +
                               QStringLiteral(" -- Requested: /log Params:  -- ")));
    EXPECT_EQ(lines.value(lines.size() - 1), QStringLiteral("</html>"));

    // A hidden rule selected: its status line only, no panel; an inactive
    // rule's panel has its log but no buttons.
    const THttpAnswer h =
        f.Curl(QStringLiteral("/log?ruleid=9"), {}, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // Hiding takes a rule out of the list only; the global user can still select it by its id.
    EXPECT_TRUE(HasStatus(h, QStringLiteral("Hidden")));
    EXPECT_FALSE(h.Text().contains(QStringLiteral("Clear Log")));
    const THttpAnswer d =
        f.Curl(QStringLiteral("/log?ruleid=5&x=%3Cy%3E"), {}, QStringLiteral("admin"), QStringLiteral("s3cret"));
    EXPECT_TRUE(HasStatus(d, QStringLiteral("Beta &lt;b&gt; &amp; &quot;q&quot;")));
    EXPECT_FALSE(d.Text().contains(QStringLiteral("Clear Log")));
    // The query is echoed as it was sent: %3C stays encoded and the ampersand is escaped for HTML.
    EXPECT_TRUE(d.Text().contains(QStringLiteral("Params: ruleid=5&amp;x=%3Cy%3E -- ")));
}

// A login opens the rules whose user name and password both match it. The test checks the list and
// the selection by id separately, since a rule missing from the list could still be asked for by
// its number.
TEST(HttpPage, ARuleUserSeesOnlyItsOwnRules)
{
    THttpFixture f;
    // Rules 1 and 3 differ only in the case of the user name and have the same password, so one
    // login opens both. Rule 4 has the same user name with another password and must stay out of
    // view.
    f.StoreRule({.Id = 1, .Name = QStringLiteral("Ann's"), .User = QStringLiteral("ann"), .Password = QStringLiteral("pw-a")});
    f.StoreRule({.Id = 2, .Name = QStringLiteral("Bob's"), .User = QStringLiteral("bob"), .Password = QStringLiteral("pw-b")});
    f.StoreRule({.Id = 3, .Name = QStringLiteral("Ann's too"), .User = QStringLiteral("ANN"), .Password = QStringLiteral("pw-a")});
    f.StoreRule({.Id = 4, .Name = QStringLiteral("Ann, other password"), .User = QStringLiteral("ann"),
                 .Password = QStringLiteral("pw-x")});
    f.LoadRules();
    // Gives the other user's rule a log line, so that the check for its absence can fail.
    f.AddLog(2, QStringLiteral("bob's secret line"));
    f.Start(QStringLiteral("admin"), QStringLiteral("s3cret"));

    const THttpAnswer own = f.PyRequest("GET", "/log?ruleid=3", {}, {}, QStringLiteral("Ann"), QStringLiteral("pw-a"));
    // Stops here without a page, because the checks for absent texts would pass on an empty
    // answer.
    ASSERT_EQ(own.Status, 200) << own.Output.toStdString();
    EXPECT_TRUE(HasStatus(own, QStringLiteral("Ann's too")));
    EXPECT_TRUE(HasLine(own, LinkLine(1, "|E|", QStringLiteral("Ann's"))));
    EXPECT_TRUE(HasLine(own, LinkLine(3, "|E|", QStringLiteral("Ann's too"))));
    EXPECT_FALSE(own.Text().contains(QStringLiteral("Bob's")));
    EXPECT_FALSE(own.Text().contains(QStringLiteral("other password")));

    // Another user's rule selected: "id not valid", no panel, no log line.
    const THttpAnswer other =
        f.PyRequest("GET", "/log?ruleid=2", {}, {}, QStringLiteral("ann"), QStringLiteral("pw-a"));
    // A rule of another user does not change the HTTP status: the normal page comes with 200, and
    // only its status line tells that the selection was refused.
    ASSERT_EQ(other.Status, 200);
    EXPECT_TRUE(HasStatus(other, QStringLiteral("id not valid")));
    EXPECT_FALSE(other.Text().contains(QStringLiteral("bob's secret line")));
    EXPECT_FALSE(other.Text().contains(QStringLiteral("Clear Log")));
}

// The rows with a name or password missing on the server's side check that an unset value does not
// match an empty one sent by the client. Such a match would open the page to anyone.
TEST(HttpPage, AuthenticationIsAlwaysOn)
{
    struct TCase {
        const char* What;
        QString GlobalUser, GlobalPassword;  // of the server
        QString RuleUser, RulePassword;      // of the one rule
        // A lone ":" as the user is a mark for the loop below: it sends an empty name and
        // password, which is not the same as sending no credentials.
        QString User, Password;              // sent; both empty: no credentials
        int Status;
    };
    const QString none;
    // The names are compared without regard to case, the passwords exactly: "ADMIN" with "pw" is
    // let in, "admin" with "PW" or with a trailing space is not.
    const TCase cases[] = {
        {"no credentials", "admin", "pw", none, none, none, none, 401},
        {"global user", "admin", "pw", none, none, "ADMIN", "pw", 200},
        {"wrong password", "admin", "pw", none, none, "admin", "PW", 401},
        {"a longer password", "admin", "pw", none, none, "admin", "pw ", 401},
        {"no user at all: nothing opens", none, none, none, none, none, none, 401},
        {"no user at all, any credentials", none, none, none, none, "x", "y", 401},
        {"no user at all, empty credentials", none, none, none, none, ":", none, 401},
        {"a global user without password never authenticates", "admin", none, none, none, "admin", none, 401},
        {"a rule user without password never authenticates", none, none, "ann", none, "ann", none, 401},
        {"a rule user without name never authenticates", none, none, none, "pw", none, "pw", 401},
        {"rule user", none, none, "ann", "pw", "ann", "pw", 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each row needs a server with its own credentials. A new one also keeps the failed login
        // of one row from delaying the next.
        THttpFixture f;
        f.StoreRule({.Id = 1, .User = c.RuleUser, .Password = c.RulePassword});
        f.LoadRules();
        f.Start(c.GlobalUser, c.GlobalPassword);
        QStringList args;
        // Curl() leaves out -u when user and password are both empty, so the empty pair has to be
        // passed as an extra argument.
        if (c.User == QLatin1String(":")) args << QStringLiteral("-u") << QStringLiteral(":");
        const THttpAnswer a = c.User == QLatin1String(":") ? f.Curl(QStringLiteral("/log"), args)
                                                           : f.Curl(QStringLiteral("/log"), {}, c.User, c.Password);
        EXPECT_EQ(a.Status, c.Status) << a.Output.toStdString();
        if (c.Status == 401) {
            EXPECT_EQ(a.Header("www-authenticate"), "Basic realm=\"AppName\"");
            // A refusal must not carry any part of the page.
            EXPECT_FALSE(a.Text().contains(QStringLiteral("<HTML>")));
        }
    }
}

// The first /login of an address gets 401 even with the right credentials, which makes a browser
// ask for them again. The address stays in LoginList until its next /login, which is answered with
// the page and takes it out.
TEST(HttpPage, TheLoginToggleChallengesEveryOtherRequestOfAnAddress)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    const THttpAnswer first = f.Curl(QStringLiteral("/login"), {}, QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(first.Status, 401);
    EXPECT_EQ(first.Header("www-authenticate"), "Basic realm=\"" + ProgramBaseName().toUtf8() + "\"");
    EXPECT_TRUE(f.Server->LoginList().Contains(QStringLiteral("127.0.0.1")));
    const THttpAnswer second = f.Curl(QStringLiteral("/login"), {}, QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(second.Status, 200);
    EXPECT_TRUE(second.Text().contains(QStringLiteral("Rule 1")));
    // The list is back where it began, so the pair of requests below starts with a challenge
    // again.
    EXPECT_FALSE(f.Server->LoginList().Contains(QStringLiteral("127.0.0.1")));
    // The toggle grants nothing: without credentials the page stays shut.
    f.Curl(QStringLiteral("/login"));
    // This is the turn at which the toggle would let the request through, so the 401 comes from
    // the missing credentials.
    EXPECT_EQ(f.Curl(QStringLiteral("/login")).Status, 401);
}

// Neither StoreRule nor LoadRules is called, and each fixture clears the global list when it ends,
// so no rule of an earlier test is left.
TEST(HttpPage, AnEmptyRuleListGivesThePageWithoutStatusLineAndPanel)
{
    THttpFixture f;
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    const THttpAnswer a = f.Curl(QStringLiteral("/log?ruleid=3"), {}, QStringLiteral("admin"), QStringLiteral("pw"));
    ASSERT_EQ(a.Status, 200) << a.Output.toStdString();
    EXPECT_FALSE(a.Text().contains(QStringLiteral("&nbsp|&nbsp")));
    // The id that was asked for matches no rule, so the button must not carry it on.
    EXPECT_TRUE(HasLine(a, QStringLiteral("<input type=\"button\" name=\"btn1\" onClick=\"location.href='log'\" "
                                          "value=\"Refresh\"><br /><br />")));
    EXPECT_EQ(Lines(a).last(), QStringLiteral("</html>"));
}

TEST(HttpPage, NamesThatAreNotUtf8AreShownEscaped)
{
    THttpFixture f;
    // A name taken from a folder listing: the byte 0xE9 kept as a lone surrogate.
    const QString name = NameFromBytes(QByteArray("caf\xE9<"));
    f.StoreRule({.Id = 1});
    f.LoadRules();
    // Set on the loaded rule and not through StoreRule, so the name does not pass through the
    // settings store on its way to the page.
    f.Rule(1).DmRuleOptions->SetDisplayName(name);
    f.AddLog(1, QStringLiteral("moved ") + name);
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    const THttpAnswer a = f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("pw"));
    ASSERT_EQ(a.Status, 200);
    // The byte appears as the four characters \xE9, while the bracket after it is escaped as in
    // any other name.
    EXPECT_TRUE(a.Text().contains(QStringLiteral("caf\\xE9&lt;</a><br />"))) << a.Text().toStdString();
    EXPECT_TRUE(a.Text().contains(QStringLiteral("moved caf\\xE9&lt;<br />")));
    // These three bytes are U+FFFD in UTF-8, the sign a lossy conversion leaves in place of a byte
    // it cannot decode.
    EXPECT_FALSE(a.Body.contains("\xEF\xBF\xBD")) << "no replacement character";
}

// Setters on a running server must not reach its requests until ApplySettings is called. The test
// tries the old and the new password on both sides of that call.
TEST(HttpPage, RequestsReadTheSnapshotTakenAtInitAndApply)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    TDmHTTPSrv& srv = f.Start(QStringLiteral("admin"), QStringLiteral("old"));
    srv.SetEncUserPassword(QStringLiteral("new"));
    // The quotes keep the text a single list item although it contains a space.
    srv.Head()->SetCommaText(QStringLiteral("\"<HEAD><TITLE>changed</TITLE></HEAD>\""));
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("old")).Status, 200);
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("new")).Status, 401);
    srv.ApplySettings();
    const THttpAnswer a = f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("new"));
    EXPECT_EQ(a.Status, 200);
    // The new head is one line where the default one takes 13, so the body line moves up from
    // index 15 to index 3.
    EXPECT_EQ(Lines(a).value(2), QStringLiteral("<HEAD><TITLE>changed</TITLE></HEAD>"));
    EXPECT_EQ(Lines(a).value(3), QStringLiteral("<BODY><CENTER>"));
    EXPECT_EQ(f.Curl(QStringLiteral("/log"), {}, QStringLiteral("admin"), QStringLiteral("old")).Status, 401);
}
