// Links taken from a page, the names of file URLs and the success-code
// rule of the HTTP module.

#include "DmHTTP.h"
#include "HttpLinks.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpLinks, QuotedLinksAfterEachMarker)
{
    const QStringList href{QStringLiteral("href=")};
    // A single-quoted link gives an empty entry (which no file name passes).
    EXPECT_EQ(ExtractLinks(QStringLiteral("<a href=\"a.zip\">a</a> <a href='b.zip'>b</a>"), href),
              (QStringList{QStringLiteral("a.zip"), QString()}));
    // The marker is matched without regard to case, and the search goes on behind each link, so
    // one text gives both links in their order.
    EXPECT_EQ(ExtractLinks(QStringLiteral("<a HREF=\"x/1.txt\"><a href=\"2.txt\">"), href),
              (QStringList{QStringLiteral("x/1.txt"), QStringLiteral("2.txt")}));
    // A later marker searches only what the earlier one left of the line.
    EXPECT_EQ(ExtractLinks(QStringLiteral("<img src=\"i.png\"><a href=\"h.txt\">"),
                           {QStringLiteral("href="), QStringLiteral("src=")}),
              QStringList{QStringLiteral("h.txt")});
    // A quote that is never closed yields an empty entry, as the single-quoted link does, and not
    // the rest of the text.
    EXPECT_EQ(ExtractLinks(QStringLiteral("<a href=\"open"), href), QStringList{QString()});
    // The marker is still found behind 5000 characters that hold no line break.
    EXPECT_EQ(ExtractLinks(QString(5000, QLatin1Char('x')) + QStringLiteral("href=\"y\"") , href, 1).size(), 1);
}

// A link is the attribute's text: its character references stand for their
// characters (apache's index page writes a name's "&" as "&amp;"); an "&"
// that starts no reference stays.
TEST(HttpLinks, CharacterReferencesInALinkAreRead)
{
    struct TCase {
        const char* Page;
        const char* Link;
    };
    // Decimal and hexadecimal references are both read: "&#38;" and "&#x26;" each give "&". A
    // reference without its ";", an unlisted name such as "&copy;", and the numbers 0, D800 (a
    // surrogate) and 99999999 (beyond Unicode) stay as written. Reading is a single pass, so
    // "&amp;amp;" ends as "&amp;". Percent escapes are left alone here.
    const TCase cases[] = {
        {"<a href=\"100%25%20a+b%23c;d=e&amp;f.txt\">", "100%25%20a+b%23c;d=e&f.txt"},
        {"<a href=\"get?a=1&amp;b=2\">", "get?a=1&b=2"},
        {"<a href=\"x&#38;y&#x26;z&lt;&gt;&apos;&quot;.txt\">", "x&y&z<>'\".txt"},
        {"<a href=\"a&b.txt\">", "a&b.txt"},
        {"<a href=\"a&copy;b&amp\">", "a&copy;b&amp"},
        {"<a href=\"a&#0;b&#xD800;c&#99999999;\">", "a&#0;b&#xD800;c&#99999999;"},
        {"<a href=\"&amp;amp;\">", "&amp;"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExtractLinks(QString::fromUtf8(c.Page), {QStringLiteral("href=")}),
                  QStringList{QString::fromUtf8(c.Link)})
            << c.Page;
}

// An empty Want means that the link is refused: another scheme, a login inside the URL, or no link
// at all.
struct TResolve {
    const char* Link;
    const char* Want;
};

TEST(HttpLinks, LinksResolveAgainstThePage)
{
    const QString page = QStringLiteral("http://127.0.0.1:8080/pages/index.html");
    const TResolve cases[] = {
        {"f.txt", "http://127.0.0.1:8080/pages/f.txt"},
        {"/files/x.zip", "http://127.0.0.1:8080/files/x.zip"},
        {"http://127.0.0.1:8080/a.txt", "http://127.0.0.1:8080/a.txt"},
        // the scheme is not doubled
        {"https://other/b.txt", "https://other/b.txt"},
        {"../up.txt", "http://127.0.0.1:8080/up.txt"},
        {"ftp://x/y", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"http://user:pw@127.0.0.1:8080/x", ""},
        {"", ""},
    };
    for (const TResolve& c : cases)
        EXPECT_EQ(ResolveLink(page, QString::fromUtf8(c.Link)), QString::fromUtf8(c.Want)) << c.Link;
    EXPECT_TRUE(SameServer(page, QStringLiteral("http://127.0.0.1:8080/x")));
    // Host and port both have to match, while the path plays no part.
    EXPECT_FALSE(SameServer(page, QStringLiteral("http://127.0.0.2:8080/x")));
    EXPECT_FALSE(SameServer(page, QStringLiteral("http://127.0.0.1:8081/x")));
}

TEST(HttpLinks, FileNamesOfUrls)
{
    EXPECT_EQ(UrlFileName(QStringLiteral("http://h/a/b%20c.txt")), QStringLiteral("b c.txt"));
    // Escapes are decoded once: "%2541" becomes "%41" and is not read again as "A".
    EXPECT_EQ(UrlFileName(QStringLiteral("http://h/a/x%2541")), QStringLiteral("x%41"));
    // The name is judged after decoding, so an escaped "..", slash, NUL or backslash is refused
    // like a plain one; a refused name comes back empty.
    for (const char* bad : {"http://h/a/", "http://h/a/%2e%2e", "http://h/a%2Fb", "http://h/a%00", "http://h/a%5Cb", "http://h/.."})
        EXPECT_EQ(UrlFileName(QString::fromUtf8(bad)), QString()) << bad;
}

struct TCode {
    int Type;
    const char* Codes;
    long Code;
    bool Ok;
};

TEST(HttpModule, SuccessCodeRule)
{
    // Type 0 takes 204 but neither 199 nor 302. Type 1 takes just the listed codes, split at ","
    // or ";", with blanks and empty entries ignored, so an empty list accepts nothing. Type 2
    // refuses even a code that is listed.
    const TCode cases[] = {
        {0, "", 204, true},          {0, "", 302, false},           {0, "", 199, false},
        {1, "200,201", 201, true},   {1, "200,201", 204, false},    {1, " 200 ; 201 ", 201, true},
        {1, "200;;", 200, true},     {1, "", 200, false},           {2, "200", 200, false},
    };
    for (const TCode& c : cases) {
        TDmHTTP m;
        m.SuccessCodeType = c.Type;
        m.SuccessCode = QString::fromUtf8(c.Codes);
        EXPECT_EQ(m.CheckResultCode(c.Code), c.Ok) << c.Type << " '" << c.Codes << "' " << c.Code;
    }
    TDmHTTP m;
    // Blanks around the path go, the backslash turns into a slash and a leading slash is added; an
    // empty path becomes the root.
    m.SetPath(QStringLiteral(" files\\in "));
    EXPECT_EQ(m.Path(), QStringLiteral("/files/in"));
    m.SetPath(QString());
    EXPECT_EQ(m.Path(), QStringLiteral("/"));
}

}  // namespace
