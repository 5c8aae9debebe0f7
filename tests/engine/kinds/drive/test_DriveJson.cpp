// The readers of Drive answers take what they rely on and refuse the
// rest: wrong types, missing ids, negative or non-numeric sizes, answers
// above the cap; query literals carry quotes and backslashes escaped; the
// address decides which endpoints a module talks to.

#include "DmDrive.h"
#include "DriveJson.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

// One bad entry costs only itself. The reader drops it into the refused list and still returns
// true, and the good entries keep their order, so the indexes below follow the page.
TEST(DriveJson, ItemsOfAListingPage)
{
    // Twelve entries: a, f, d and t are taken, the other eight each break one rule. A size has to
    // be a JSON string, so "12" passes while the bare number 12 is refused.
    const QByteArray page = R"({"nextPageToken":"p2","files":[
        {"id":"a","name":"x.txt","mimeType":"text/plain","size":"12","md5Checksum":"abc",
         "modifiedTime":"2024-05-06T07:08:09.123Z","createdTime":"2024-05-06T07:00:00Z","trashed":false},
        {"id":"f","name":"dir","mimeType":"application/vnd.google-apps.folder"},
        {"id":"d","name":"Notes","mimeType":"application/vnd.google-apps.document"},
        {"id":"t","name":"old","mimeType":"text/plain","size":"1","trashed":true},
        {"id":7,"name":"bad id"},
        {"name":"no id"},
        {"id":"s","name":"neg","size":"-5"},
        {"id":"n","name":"numeric size","size":12},
        {"id":"m","name":["list"]},
        {"id":"w","name":"bad time","modifiedTime":"yesterday"},
        {"id":"b","name":"bad flag","trashed":"yes"},
        "not an object"
    ]})";
    std::vector<TDriveItem> items;
    QString next, error;
    QStringList refused;
    ASSERT_TRUE(ReadDriveList(page, items, next, refused, error)) << error.toStdString();
    EXPECT_EQ(next, QStringLiteral("p2"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(refused.size(), 8);
    EXPECT_EQ(items[0].Size, 12);
    EXPECT_EQ(items[0].MTimeUTC, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC));
    EXPECT_FALSE(items[0].IsFolder() || items[0].IsDocument());
    EXPECT_TRUE(items[1].IsFolder());
    EXPECT_FALSE(items[1].IsDocument());
    // A folder entry carries no size, and -1 keeps that apart from a real file of zero bytes.
    EXPECT_EQ(items[1].Size, -1);
    EXPECT_TRUE(items[2].IsDocument());
    // A trashed entry is not refused; it comes through with its flag set, so a caller that wants
    // live files has to look at the flag.
    EXPECT_TRUE(items[3].Trashed);
}

// Faults of the page itself, unlike those of a single entry, fail the whole read and have to leave
// an error text.
TEST(DriveJson, PagesThatAreNotReadable)
{
    // A missing "files" key is an error and not an empty folder. The last page is cut off after a
    // good entry, and that entry must not make the read succeed.
    const char* bad[] = {
        "",
        "{",
        "[]",
        R"({"files":{}})",
        R"({"nextPageToken":3,"files":[]})",
        R"({"kind":"drive#fileList"})",
        R"({"files":[{"id":"a"},)",
    };
    for (const char* body : bad) {
        SCOPED_TRACE(body);
        std::vector<TDriveItem> items;
        QString next, error;
        QStringList refused;
        EXPECT_FALSE(ReadDriveList(body, items, next, refused, error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Above the cap, whatever it holds.
    QByteArray huge = R"({"files":[]})";
    // Spaces after the closing brace are valid JSON, so the length alone can cause the refusal.
    huge += QByteArray(kDriveMaxAnswer, ' ');
    std::vector<TDriveItem> items;
    QString next, error;
    QStringList refused;
    EXPECT_FALSE(ReadDriveList(huge, items, next, refused, error));
}

TEST(DriveJson, TokenAndErrorAnswers)
{
    QString token, error, reason, message;
    qint64 life = 0;
    ASSERT_TRUE(ReadDriveToken(R"({"access_token":"ya29.x","expires_in":3599,"token_type":"Bearer"})", token,
                               life, error));
    EXPECT_EQ(token, QStringLiteral("ya29.x"));
    EXPECT_EQ(life, 3599);
    // A token needs both a non-empty text and a numeric lifetime of at least one second: 0.5 is
    // refused just as 0 is, and "5" fails for being a string.
    for (const char* bad :
         {R"({"access_token":"","expires_in":5})", R"({"access_token":"t"})",
          R"({"access_token":"t","expires_in":"5"})", R"({"access_token":"t","expires_in":0})",
          R"({"access_token":"t","expires_in":0.5})", "<html>"})
        EXPECT_FALSE(ReadDriveToken(bad, token, life, error)) << bad;
    // A lifetime past any the service gives is held to a day: the renewal
    // time stays a time.
    for (const char* longLife :
         {R"({"access_token":"t","expires_in":1e300})", R"({"access_token":"t","expires_in":86401})"}) {
        // 86401 is one second over the limit. 1e300 does not fit a qint64, so the limit has to be
        // applied while the value is still a double.
        ASSERT_TRUE(ReadDriveToken(longLife, token, life, error)) << longLife;
        EXPECT_EQ(life, 86400) << longLife;
    }
    // Two shapes share one reader: the token endpoint gives "error" as a plain string, the Drive
    // API as an object whose reason sits in its "errors" list.
    ReadDriveError(R"({"error":"invalid_grant","error_description":"revoked"})", reason, message);
    EXPECT_EQ(reason, QStringLiteral("invalid_grant"));
    ReadDriveError(
        R"({"error":{"code":403,"message":"slow down","errors":[{"reason":"userRateLimitExceeded"}]}})",
        reason, message);
    EXPECT_EQ(reason, QStringLiteral("userRateLimitExceeded"));
    EXPECT_EQ(message, QStringLiteral("slow down"));
    // The variables still hold the previous answer's values, so this also proves that an
    // unreadable body clears the reason.
    ReadDriveError("not json", reason, message);
    EXPECT_TRUE(reason.isEmpty());
}

TEST(DriveJson, QueryLiterals)
{
    // Backslashes must be doubled before quotes are escaped, or in the same pass. Otherwise the
    // backslash added for a quote would be doubled too, and the quote would end the literal early.
    // Double quotes pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "'plain'"},
        {"it's", "'it\\'s'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\"double\"", "'\"double\"'"},
        {"' or name != '", "'\\' or name != \\''"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DriveQueryLiteral(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(DriveJson, EndpointsByAddress)
{
    // Tls decides the scheme for other hosts, whatever Root says. The Google host, or an empty
    // Root, gives the fixed https v3 addresses even with Tls false.
    struct Case {
        const char* Root;
        bool Tls;
        const char* Api;
        const char* Token;
    } cases[] = {
        {"", true, "https://www.googleapis.com/drive/v3", "https://oauth2.googleapis.com/token"},
        {"https://www.googleapis.com/drive/v2", true, "https://www.googleapis.com/drive/v3",
         "https://oauth2.googleapis.com/token"},
        {"http://www.googleapis.com/drive/v2", false, "https://www.googleapis.com/drive/v3",
         "https://oauth2.googleapis.com/token"},
        {"http://127.0.0.1:8080/drive/v3", false, "http://127.0.0.1:8080/drive/v3",
         "http://127.0.0.1:8080/token"},
        {"http://127.0.0.1:8080/drive/v3", true, "https://127.0.0.1:8080/drive/v3",
         "https://127.0.0.1:8080/token"},
        {"127.0.0.1:9", false, "http://127.0.0.1:9/drive/v3", "http://127.0.0.1:9/token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Root);
        const TDriveEndpoints e = DriveEndpointsFor(QLatin1String(c.Root), c.Tls);
        EXPECT_EQ(e.Api, QLatin1String(c.Api));
        EXPECT_EQ(e.Token, QLatin1String(c.Token));
    }
    EXPECT_EQ(GetCurrentDepthDrive(QStringLiteral("\\a\\b\\c\\")), 3);
    EXPECT_EQ(GetCurrentDepthDrive(QStringLiteral("a\\b\\")), 2);
    EXPECT_EQ(GetCurrentDepthDrive(QString()), 0);
}

// Random bytes and mangled pages never crash a reader nor pass a page
// with an item lacking its id.
TEST(DriveJson, MangledAnswers)
{
    const QByteArray good = R"({"nextPageToken":"p","files":[{"id":"a","name":"x","size":"3"}]})";
    // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
    QRandomGenerator rng(56);
    for (int round = 0; round < 3000; ++round) {
        QByteArray body = good;
        const int edits = 1 + int(rng.bounded(4));
        for (int e = 0; e < edits; ++e) {
            // The body cannot run empty here: it starts at 64 bytes, and four edits remove at most
            // 20.
            const int at = int(rng.bounded(body.size()));
            switch (rng.bounded(3)) {
                case 0:
                    body[at] = char(rng.bounded(256));
                    break;
                case 1:
                    body.remove(at, 1 + int(rng.bounded(5)));
                    break;
                default:
                    body.insert(at, char(rng.bounded(256)));
                    break;
            }
        }
        std::vector<TDriveItem> items;
        QString next, error;
        QStringList refused;
        // An edit may leave the page readable, for instance inside the name, so success is allowed
        // but its items must have ids.
        if (ReadDriveList(body, items, next, refused, error)) {
            for (const TDriveItem& i : items) EXPECT_FALSE(i.Id.isEmpty());
        }
        QString token;
        qint64 life = 0;
        // The results of these two readers are not checked; the calls only have to return.
        ReadDriveToken(body, token, life, error);
        TDriveItem item;
        ReadDriveItem(body, item, error);
    }
}
