// What a WebDAV server's listing may make of the names it sends: each
// hostile href fails only its entry, a hostile document fails whole, and
// the reader gets the same result block by block as in one piece.

#include "DavMultiStatus.h"
#include "DmWebDAV.h"

#include <gtest/gtest.h>

namespace {

// A row whose Accepted is false carries filler in Self and Name: the test stops at the refusal and
// does not compare them.
struct THrefCase {
    const char* Href;
    bool Accepted;
    bool Self;
    const char* Name;
};

class DavChildNames : public ::testing::TestWithParam<THrefCase> {};

TEST_P(DavChildNames, OnlyDirectMembersWithFileNamesPass)
{
    const THrefCase& c = GetParam();
    QString name, why;
    bool self = false;
    const bool ok = DavChildName(QStringLiteral("http://127.0.0.1:8080/dav/in/"), QString::fromUtf8(c.Href), name,
                                 self, why);
    EXPECT_EQ(ok, c.Accepted) << c.Href << " " << why.toStdString();
    // After a refusal the outputs have no expected value, so neither self nor name is looked at.
    if (!ok) return;
    EXPECT_EQ(self, c.Self) << c.Href;
    EXPECT_EQ(name, QString::fromUtf8(c.Name)) << c.Href;
}

// The rows come in near pairs. "/dav/in" without its slash is still the folder itself, while
// "/dav/inx/y.txt" shares those characters but lies in another folder. "%C3%A4" is valid UTF-8 and
// gives a name, "%FF" can never occur in UTF-8 and is refused. "%2F", "%5C" and "%2e%2e" look
// harmless until decoded, so the check of the name has to see the decoded text. A full URL passes
// if scheme, host and port match, with the scheme in any case; port 8081, https or a user part are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Hrefs, DavChildNames,
    ::testing::Values(THrefCase{"/dav/in/", true, true, ""}, THrefCase{"/dav/in", true, true, ""},
                      THrefCase{"/dav/in/a.txt", true, false, "a.txt"},
                      THrefCase{"/dav/in/sub/", true, false, "sub"},
                      THrefCase{"/dav/in/a%20b.txt", true, false, "a b.txt"},
                      // decoded once: "%2541" stays "%41"
                      THrefCase{"/dav/in/x%2541.txt", true, false, "x%41.txt"},
                      THrefCase{"/dav/in/%C3%A4.txt", true, false, "\xc3\xa4.txt"},
                      THrefCase{"http://127.0.0.1:8080/dav/in/f.txt", true, false, "f.txt"},
                      THrefCase{"HTTP://127.0.0.1:8080/dav/in/f.txt", true, false, "f.txt"},
                      THrefCase{"/dav/in/../../etc/passwd", false, false, ""},
                      THrefCase{"/dav/in/%2e%2e/x.txt", false, false, ""},
                      THrefCase{"/dav/in/%2E%2E", false, false, ""},
                      THrefCase{"/dav/in/.", false, false, ""},
                      THrefCase{"/dav/in/a%2Fb.txt", false, false, ""},
                      THrefCase{"/dav/in/a%5Cb.txt", false, false, ""},
                      THrefCase{"/dav/in/a%00.txt", false, false, ""},
                      THrefCase{"/dav/in/a%0A.txt", false, false, ""},
                      THrefCase{"/dav/in/a%7F.txt", false, false, ""},
                      THrefCase{"/dav/in/bad%FF.txt", false, false, ""},
                      THrefCase{"/dav/in//x.txt", false, false, ""},
                      THrefCase{"/dav/in/deeper/x.txt", false, false, ""},
                      THrefCase{"/dav/other/x.txt", false, false, ""},
                      THrefCase{"/dav/", false, false, ""},
                      THrefCase{"/dav/inx/y.txt", false, false, ""},
                      THrefCase{"http://127.0.0.2:8080/dav/in/x.txt", false, false, ""},
                      THrefCase{"http://127.0.0.1:8081/dav/in/x.txt", false, false, ""},
                      THrefCase{"https://127.0.0.1:8080/dav/in/x.txt", false, false, ""},
                      THrefCase{"http://user@127.0.0.1:8080/dav/in/x.txt", false, false, ""},
                      THrefCase{"file:///etc/passwd", false, false, ""},
                      THrefCase{"x.txt", false, false, ""},
                      THrefCase{"/dav/in/x.txt?q=1", false, false, ""}, THrefCase{"", false, false, ""}));

// The argument goes between the root tags unchecked, so a test can pass a broken fragment and
// still have a proper root around it. The prefix D is bound here, which is why the fragments use
// it without declaring it.
QByteArray Listing(const QByteArray& responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

// The href is inserted as it is, so it must already be percent-encoded and hold no raw "&" or "<".
// The status stands after the properties, as part of the same propstat: a reader meets the type
// and size before it learns whether they were granted.
QByteArray Response(const QByteArray& href, bool collection, qint64 size, const QByteArray& status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" +
           (collection ? QByteArray("<D:resourcetype><D:collection/></D:resourcetype>")
                       : QByteArray("<D:resourcetype/>")) +
           "<D:getcontentlength>" + QByteArray::number(size) +
           "</D:getcontentlength><D:getlastmodified>Wed, 16 Dec 2026 10:00:00 GMT</D:getlastmodified>"
           "<D:getetag>\"e1\"</D:getetag></D:prop><D:status>" +
           status + "</D:status></D:propstat></D:response>";
}

TEST(DavMultiStatus, ReadsEntriesBlockByBlockAsInOnePiece)
{
    // A folder, a file and a subfolder, so that a flag or size left over from one entry would show
    // in the next: the file with 1234 bytes stands between two collections of size 0.
    const QByteArray doc = Listing(Response("/dav/in/", true, 0) + Response("/dav/in/a.txt", false, 1234) +
                                   Response("/dav/in/s/", true, 0));
    TDavMultiStatusReader whole;
    ASSERT_TRUE(whole.Feed(doc.constData(), doc.size()));
    ASSERT_TRUE(whole.Finish()) << whole.Error.toStdString();
    TDavMultiStatusReader bytes;
    // One byte per call puts a block boundary inside each tag, attribute and text. A text such as
    // "1234" arrives in four calls and has to be put together again before it is used.
    for (char c : doc) ASSERT_TRUE(bytes.Feed(&c, 1)) << bytes.Error.toStdString();
    ASSERT_TRUE(bytes.Finish()) << bytes.Error.toStdString();
    // Both counts are asserted, not just expected, because the lines below index up to entry 2 and
    // would read past the end of a shorter list.
    ASSERT_EQ(whole.Entries.size(), 3u);
    ASSERT_EQ(bytes.Entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(whole.Entries[i].Href, bytes.Entries[i].Href);
        EXPECT_EQ(whole.Entries[i].Size, bytes.Entries[i].Size);
        EXPECT_EQ(whole.Entries[i].IsCollection, bytes.Entries[i].IsCollection);
    }
    EXPECT_EQ(whole.Entries[1].Size, 1234);
    EXPECT_FALSE(whole.Entries[1].IsCollection);
    EXPECT_TRUE(whole.Entries[2].IsCollection);
    // The expected moment is the date written by Response(), taken as UTC. The entity tag keeps
    // its quotes, as they are part of the value the server sent.
    EXPECT_EQ(whole.Entries[1].MTimeUTC, QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(whole.Entries[1].ETag, QStringLiteral("\"e1\""));
}

// Only "DAV:" elements count: the same names in another namespace are
// not taken for a collection or a size.
TEST(DavMultiStatus, ElementsOfOtherNamespacesDoNotCount)
{
    // Here "DAV:" is bound to m instead of D, so matching on the usual prefix would find nothing.
    // The foreign collection sits inside the genuine resourcetype, and the foreign length 99
    // stands beside the genuine 7.
    const QByteArray doc =
        "<?xml version=\"1.0\"?><m:multistatus xmlns:m=\"DAV:\" xmlns:x=\"urn:x\"><m:response><m:href>/dav/in/f</m:href>"
        "<m:propstat><m:prop><m:resourcetype><x:collection/></m:resourcetype><x:getcontentlength>99</x:getcontentlength>"
        "<m:getcontentlength>7</m:getcontentlength></m:prop><m:status>HTTP/1.1 200 OK</m:status></m:propstat>"
        "</m:response></m:multistatus>";
    TDavMultiStatusReader r;
    // Finish() runs only if Feed() succeeded; either failure ends the test with the reader's error
    // text.
    ASSERT_TRUE(r.Feed(doc.constData(), doc.size()) && r.Finish()) << r.Error.toStdString();
    ASSERT_EQ(r.Entries.size(), 1u);
    EXPECT_FALSE(r.Entries[0].IsCollection);
    EXPECT_EQ(r.Entries[0].Size, 7);
}

// Properties of a propstat the server answered with an error are not taken;
// the error is (for the 207 answers of DELETE, MOVE and PROPPATCH).
TEST(DavMultiStatus, RefusedPropstatGivesTheErrorNotTheProperties)
{
    // The refused response says collection and size 5, both of which the reader has passed by the
    // time it reaches the 403. The entry must therefore still come out without properties and not
    // as a collection, with the number 403 taken from the status line.
    const QByteArray doc = Listing(Response("/dav/in/f", true, 5, "HTTP/1.1 403 Forbidden"));
    TDavMultiStatusReader r;
    ASSERT_TRUE(r.Feed(doc.constData(), doc.size()) && r.Finish());
    ASSERT_EQ(r.Entries.size(), 1u);
    EXPECT_FALSE(r.Entries[0].HasProps);
    EXPECT_FALSE(r.Entries[0].IsCollection);
    EXPECT_EQ(r.Entries[0].ErrorStatus, 403);
}

struct TBadDoc {
    const char* What;
    QByteArray Doc;
};

TEST(DavMultiStatus, HostileDocumentsAreRefusedWhole)
{
    // Eleven entries, one more than the limit of 10 given to the reader below.
    const QByteArray many = [] {
        QByteArray r;
        for (int i = 0; i < 11; ++i) r += Response("/dav/in/f" + QByteArray::number(i), false, 1);
        return Listing(r);
    }();
    // The nested case starts from 900 letters and replaces each run of nine by an opening tag,
    // which gives 100 levels of D:prop. The long text is an href with a name of 20000 letters.
    const std::vector<TBadDoc> cases = {
        {"internal entity", "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaa\">]>"
                            "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&a;</D:href></D:response>"
                            "</D:multistatus>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a SYSTEM \"file:///etc/passwd\">]>"
                            "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&a;</D:href></D:response>"
                            "</D:multistatus>"},
        {"undeclared entity", Listing("<D:response><D:href>&x;</D:href></D:response>")},
        {"not a multistatus", "<D:other xmlns:D=\"DAV:\"/>"},
        {"multistatus of another namespace", "<D:multistatus xmlns:D=\"urn:not-dav\"/>"},
        {"not closed", "<D:multistatus xmlns:D=\"DAV:\"><D:response>"},
        {"not XML", "<html><body>oops</body></html"},
        {"too many entries", many},
        {"too long a text", Listing(Response("/dav/in/" + QByteArray(20000, 'a'), false, 1))},
        {"nested too deep", Listing("<D:response>" + QByteArray(100 * 9, 'x').replace("xxxxxxxxx", "<D:prop>") + "")},
    };
    for (const TBadDoc& c : cases) {
        // Each case gets a fresh reader, since a failed one cannot serve the next document. The
        // byte cap stays at the class's own constant, so these small documents are refused for
        // their content and not for their size.
        TDavMultiStatusReader r(TDavMultiStatusReader::kMaxBytes, 10);
        // Where the refusal comes is left open: a document that merely stops in the middle can be
        // told from an unfinished download only at Finish(), while others may fail in Feed().
        const bool ok = r.Feed(c.Doc.constData(), c.Doc.size()) && r.Finish();
        EXPECT_FALSE(ok) << c.What;
        // A refusal without a message counts as a failure too.
        EXPECT_FALSE(r.Error.isEmpty()) << c.What;
    }
}

TEST(DavMultiStatus, BodyLargerThanTheCapIsRefusedBeforeItIsRead)
{
    // With a cap of 1000 bytes the first block of 600 fits; the second would bring the total to
    // 1200 and is refused. The cap thus applies to the sum over the calls, not to a single block.
    TDavMultiStatusReader r(1000, 10);
    const QByteArray block(600, ' ');
    EXPECT_TRUE(r.Feed(block.constData(), block.size()));
    EXPECT_FALSE(r.Feed(block.constData(), block.size()));
    // Once a block was refused, Finish() must not report success for the part that was read.
    EXPECT_FALSE(r.Finish());
}

TEST(DavMultiStatus, DatesInTheFormsServersWrite)
{
    // QDateTime compares moments, not their spelling, so the form with an offset has to be
    // converted: 11:00:05 at +01:00 is 10:00:05 UTC. Text that is no date must give an invalid
    // value, not some default moment.
    const QDateTime want(QDate(2026, 12, 16), QTime(10, 0, 5), Qt::UTC);
    EXPECT_EQ(DavParseDate(QStringLiteral("Wed, 16 Dec 2026 10:00:05 GMT")), want);
    EXPECT_EQ(DavParseDate(QStringLiteral("2026-12-16T10:00:05Z")), want);
    EXPECT_EQ(DavParseDate(QStringLiteral("2026-12-16T11:00:05+01:00")), want);
    EXPECT_FALSE(DavParseDate(QStringLiteral("yesterday")).isValid());
}

TEST(WebDAVNames, SchemeNormalised)
{
    // Blanks at both ends are dropped before the scheme is looked for. The flag decides which
    // scheme is put in front of a bare host.
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("  host/dav/ "), true), QStringLiteral("https://host/dav/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("http://host/dav/"), true), QStringLiteral("https://host/dav/"));
    // The flag works in one direction: true turns http into https, but false leaves an https
    // address as it is.
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("https://host/dav/"), false), QStringLiteral("https://host/dav/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("HTTP://host/dav/"), false), QStringLiteral("HTTP://host/dav/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("host"), false), QStringLiteral("http://host"));
    // Only a leading scheme counts, in any case; what follows stays as typed.
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("HTTP://host/dav/"), true), QStringLiteral("https://host/dav/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("HTTPS://host/"), false), QStringLiteral("HTTPS://host/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("host/go?to=http://other/"), true),
              QStringLiteral("https://host/go?to=http://other/"));
    EXPECT_EQ(NormalizeUrlScheme(QStringLiteral("host/go?to=https://other/"), false),
              QStringLiteral("http://host/go?to=https://other/"));
    // Depth counts names, not slashes: "/a/b/c/" has four slashes and gives 3. Backslashes
    // separate as well, and an empty path has depth 0.
    EXPECT_EQ(GetCurrentDepthWebDAV(QStringLiteral("/a/b/c/")), 3);
    EXPECT_EQ(GetCurrentDepthWebDAV(QStringLiteral("a\\b\\")), 2);
    EXPECT_EQ(GetCurrentDepthWebDAV(QString()), 0);
    EXPECT_EQ(ExtractFileNameWebDAV(QStringLiteral("http://h/d/f.txt")), QStringLiteral("f.txt"));
    EXPECT_EQ(ExtractFileNameWebDAV(QStringLiteral("f.txt")), QStringLiteral("f.txt"));
    // A bare file name has no folder part, so the path comes back empty.
    EXPECT_EQ(ExtractFilePathWebDAV(QStringLiteral("f.txt")), QString());
    // Slashes stay as separators while the text between them is encoded, and the closing slash is
    // dropped. A "%" becomes "%25", so the input must be a plain path: one already encoded would
    // be encoded twice.
    EXPECT_EQ(DavEncodePath(QStringLiteral("a b/c%d/")), QStringLiteral("a%20b/c%25d"));
}

}  // namespace
