// The status server's checks on their own: login delays on a test clock,
// the capped lists, Host and Origin, tokens, and the page's escaping.

#include "HttpDaemon.h"
#include "HttpGuards.h"

#include "FileNameBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Tests the status server's guards directly, without a server or a socket. The throttle tests move
// time by hand: the throttle reads Now through a lambda that points back to the TTestClock, so the
// clock must outlive the throttle. An attempt asks Admit for its turn, Failed or Succeeded records
// how it ended, and Done gives back the place of one that waited. The remaining tests compare the
// smaller helpers with fixed inputs, many of them in tables of accepted and refused values.
struct TTestClock {
    // Starts 1000 hours after the clock's zero, so a time point left at its default cannot pass
    // for now.
    TLoginThrottle::TTime Now = TLoginThrottle::TTime() + 1000h;
    TLoginThrottle::TClock Clock()
    {
        return [this] { return Now; };
    }
};

}  // namespace

TEST(HttpGuards, TheLoginDelayDoublesUpToThirtySeconds)
{
    // The delay is 2 to the power of failures minus 1, in seconds: 5 failures give 16 s, and 6
    // would give 32 s but stop at 30 s. The entry for 60 shows that a long run stays at the cap,
    // where plain doubling would overflow 64-bit milliseconds.
    const std::pair<int, std::chrono::milliseconds> table[] = {
        {0, 0ms}, {1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 30s}, {7, 30s}, {60, 30s},
    };
    for (const auto& [failures, delay] : table) EXPECT_EQ(TLoginThrottle::DelayAfter(failures), delay) << failures;
}

TEST(HttpGuards, AttemptsAfterFailuresWaitTheirTurnPerAddressAndUser)
{
    TTestClock clock;
    TLoginThrottle t(16, clock.Clock());
    const QString a = QStringLiteral("192.0.2.1"), b = QStringLiteral("192.0.2.2");
    const QString admin = QStringLiteral("admin");
    TLoginThrottle::TTurn first = t.Admit(a, admin);
    EXPECT_FALSE(first.Refused);
    EXPECT_FALSE(first.Waits);
    EXPECT_EQ(first.When, clock.Now) << "no failure yet: at once";
    t.Failed(a, admin);
    t.Failed(a, admin);  // two failures: 2 s
    // Both failures happened at this one moment, so the turns below are counted from here.
    const auto failedAt = clock.Now;
    EXPECT_EQ(t.Admit(b, admin).When, clock.Now) << "another address is not held";
    EXPECT_EQ(t.Admit(a, QStringLiteral("guest")).When, clock.Now) << "another user of the address is not held";
    // One attempt of the pair waits its turn (user names in any case) ...
    const TLoginThrottle::TTurn waiting = t.Admit(a, QStringLiteral("ADMIN"));
    EXPECT_FALSE(waiting.Refused);
    EXPECT_TRUE(waiting.Waits);
    EXPECT_EQ(waiting.When, failedAt + 2s);
    // ... the next is refused at once with the seconds until its turn.
    const TLoginThrottle::TTurn next = t.Admit(a, admin);
    EXPECT_TRUE(next.Refused);
    // The clock has not moved, so this is 4 s after failedAt, 2 s beyond the turn that the waiting
    // attempt already holds.
    EXPECT_EQ(next.RetryAfterSeconds, 4);
    // Done takes the turn it was given and only frees the waiting place; the two failures still
    // count.
    t.Done(a, admin, waiting);
    // The 2 s delay is long past by now, but the failure count is not, so the next failure is the
    // third and costs 4 s.
    clock.Now += 10s;
    t.Failed(a, admin);  // the third failure: 4 s, longer than an attempt waits
    const TLoginThrottle::TTurn third = t.Admit(a, admin);
    EXPECT_TRUE(third.Refused);
    EXPECT_EQ(third.RetryAfterSeconds, 4);
    clock.Now += 4s;
    // The refused attempt did not push the turn back: exactly 4 s after the failure the pair is
    // let in at once.
    EXPECT_EQ(t.Admit(a, admin).When, clock.Now) << "its turn has come";
    t.Succeeded(a, admin);
    EXPECT_EQ(t.Failures(a, admin), 0);
    EXPECT_EQ(t.Admit(a, admin).When, clock.Now) << "a success forgets the pair";
}

TEST(HttpGuards, AttemptsWaitingInAllAreBounded)
{
    TTestClock clock;
    TLoginThrottle t(16, clock.Clock(), 3);
    const QString a = QStringLiteral("192.0.2.1");
    std::vector<TLoginThrottle::TTurn> turns;
    // Each user has one failure and so a 1 s delay, short enough to wait for. No pair has two
    // attempts, so the refusal of the fourth comes from the limit of 3 over all pairs.
    for (int i = 0; i < 4; ++i) t.Failed(a, QStringLiteral("u%1").arg(i));
    for (int i = 0; i < 4; ++i) turns.push_back(t.Admit(a, QStringLiteral("u%1").arg(i)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(turns[size_t(i)].Waits) << i;
    EXPECT_TRUE(turns[3].Refused);
    EXPECT_EQ(turns[3].RetryAfterSeconds, 1);
    EXPECT_EQ(t.Waiting(), 3);
    // This takes the number waiting from 3 to 2, which lets u3 in.
    t.Done(a, QStringLiteral("u0"), turns[0]);
    EXPECT_TRUE(t.Admit(a, QStringLiteral("u3")).Waits) << "a place became free";
}

TEST(HttpGuards, TheThrottleTableIsCapped)
{
    TTestClock clock;
    TLoginThrottle t(4, clock.Clock());
    for (int i = 0; i < 100; ++i) {
        // Each failure comes a second after the last, so no two entries have the same age and it
        // is certain which must go.
        clock.Now += 1s;
        t.Failed(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("admin"));
    }
    EXPECT_EQ(t.Count(), 4u);
    EXPECT_EQ(t.Failures(QStringLiteral("10.0.0.99"), QStringLiteral("admin")), 1) << "the newest stays";
    // A pair that was dropped answers 0, just like one that never failed.
    EXPECT_EQ(t.Failures(QStringLiteral("10.0.0.0"), QStringLiteral("admin")), 0) << "the quietest left";
}

TEST(HttpGuards, AbortWakesAWaitingAttempt)
{
    TLoginThrottle t;
    bool result = true;
    // With a deadline an hour away, the test can only end soon if Abort ends the wait. It does not
    // matter which thread is first, because an abort that comes before the wait still makes it
    // return false.
    std::thread waiter([&] { result = t.WaitUntil(std::chrono::steady_clock::now() + 1h); });
    t.Abort();
    // The join comes before result is read, since the thread writes it.
    waiter.join();
    EXPECT_FALSE(result);
    // This deadline has already passed and would give true, as it does after Reset, so false can
    // only come from the abort.
    EXPECT_FALSE(t.WaitUntil(std::chrono::steady_clock::now())) << "stays aborted until reset";
    t.Reset();
    EXPECT_TRUE(t.WaitUntil(std::chrono::steady_clock::now()));
}

TEST(HttpGuards, TheLoginListTogglesAndIsCapped)
{
    TLoginList list(3);
    // Toggle returns whether the name is in the list afterwards.
    EXPECT_TRUE(list.Toggle(QStringLiteral("a")));
    EXPECT_FALSE(list.Toggle(QStringLiteral("a")));
    EXPECT_FALSE(list.Contains(QStringLiteral("a")));
    // The list is empty again here, so all four names are added and the fourth pushes out the
    // first.
    for (const char* x : {"a", "b", "c", "d"}) list.Toggle(QString::fromLatin1(x));
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_FALSE(list.Contains(QStringLiteral("a"))) << "the oldest left";
    EXPECT_TRUE(list.Contains(QStringLiteral("d")));
}

TEST(HttpGuards, HostNamesAnIpLiteralLocalhostOrThisMachine)
{
    const QStringList own{QStringLiteral("build-7.example.org"), QStringLiteral("build-7")};
    // Names are compared whole, so localhost.evil.example and 127.0.0.1.nip.io fail although they
    // begin like allowed ones. An IPv6 address needs its brackets, because its colons could not be
    // told from the port's. 0x7f.1 is refused even though some resolvers read it as 127.0.0.1.
    const std::pair<const char*, bool> table[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"10.1.2.3:80", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"localhost", true},
        {"LocalHost:8080", true},
        {"localhost.", true},
        {"BUILD-7", true},
        {"build-7.example.org:8080", true},
        {"", false},
        {"::1", false},
        {"[::1]x", false},
        {"[evil]:80", false},
        {"127.0.0.1:http", false},
        {"evil.example", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.nip.io", false},
        {"build-7.evil.example", false},
        {"0x7f.1", false},
    };
    for (const auto& [host, ok] : table) EXPECT_EQ(HostAllowed(host, own), ok) << host;
}

TEST(HttpGuards, OriginMustBeTheServerItself)
{
    // Scheme, host and port must all agree, with letter case ignored. Browsers send "null" for an
    // origin they do not disclose, and it matches nothing; nor does any origin when the Host is
    // empty.
    const std::tuple<const char*, const char*, bool> table[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", true},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8080.evil", "127.0.0.1:8080", false},
    };
    for (const auto& [origin, host, ok] : table) EXPECT_EQ(OriginMatches(origin, host), ok) << origin << " " << host;
}

TEST(HttpGuards, TokensBelongToOneUserAndOneStart)
{
    const TFormTokens tokens, other;
    const QByteArray t = tokens.Token(QStringLiteral("Admin"));
    EXPECT_EQ(t.size(), 64);
    EXPECT_TRUE(tokens.Valid(QStringLiteral("admin"), t)) << "names match in any case";
    EXPECT_FALSE(tokens.Valid(QStringLiteral("ann"), t));
    EXPECT_FALSE(other.Valid(QStringLiteral("admin"), t)) << "a new start has a new key";
    EXPECT_FALSE(tokens.Valid(QStringLiteral("admin"), QByteArray()));
    // A token one character short is refused, so a correct beginning is not enough.
    EXPECT_FALSE(tokens.Valid(QStringLiteral("admin"), t.left(63)));
}

TEST(HttpGuards, SecretsCompareWhole)
{
    EXPECT_TRUE(ConstantTimeEquals("pw", "pw"));
    EXPECT_FALSE(ConstantTimeEquals("pw", "pw "));
    EXPECT_FALSE(ConstantTimeEquals("pw", "PW"));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));
    // User names ignore case beyond ASCII too, while passwords above differ by case.
    EXPECT_TRUE(SameUserName(QStringLiteral("Ärger"), QStringLiteral("äRGER")));
    EXPECT_FALSE(SameUserName(QStringLiteral("ann"), QStringLiteral("anna")));
}

TEST(HttpGuards, PageTextsAreEscaped)
{
    // The ampersands of the new entities must not be escaped again, or &lt; would come out as
    // &amp;lt;.
    EXPECT_EQ(HtmlEscaped(QStringLiteral("<a href=\"x\">&</a>")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    // A lone surrogate (a byte that was not UTF-8) is shown as its escape first.
    EXPECT_EQ(PageText(NameFromBytes(QByteArray("a\xFF<b"))), QStringLiteral("a\\xFF&lt;b"));
    EXPECT_EQ(PageText(QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9"));
}

TEST(HttpGuards, FormBodiesDecode)
{
    // The body is split at & before the percent codes are decoded. The other way round, %26 would
    // end the name field early and leave "a b".
    const THttpFields f = ParseFormBody("token=ab12&time=2612&name=a+b%26c&empty=&flag&=x");
    EXPECT_EQ(FieldValue(f, "token"), "ab12");
    EXPECT_EQ(FieldValue(f, "name"), "a b&c");
    // Tells a field sent without a value from one not sent. Every call sets it anew: the true left
    // by flag must turn false for missing.
    bool found = false;
    EXPECT_EQ(FieldValue(f, "empty", &found), "");
    EXPECT_TRUE(found);
    FieldValue(f, "flag", &found);
    EXPECT_TRUE(found);
    FieldValue(f, "missing", &found);
    EXPECT_FALSE(found);
}

TEST(HttpGuards, ContentTypesByExtension)
{
    // Only the last extension counts, in any case, so archive.tar.gz is looked up as gz. Unknown
    // extensions, names without one and names that only begin with a dot get the general binary
    // type.
    EXPECT_EQ(ContentTypeFor("a/b/Page.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(ContentTypeFor("logo.png"), "image/png");
    EXPECT_EQ(ContentTypeFor("archive.tar.gz"), "application/octet-stream");
    EXPECT_EQ(ContentTypeFor(".htaccess"), "application/octet-stream");
    EXPECT_EQ(ContentTypeFor("noext"), "application/octet-stream");
}
