// The readers of S3 answers on answers a service (or something posing as
// one) may send: a listing is taken only whole, an error body is told from
// a listing, and a document type is refused (no entity is expanded).

#include "S3Xml.h"

#include <gtest/gtest.h>

namespace {

// Kept apart from Page so that bodies which are no listing, such as the error answers, can start
// with the same declaration.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The body is spliced in as it stands, so a caller writes it already escaped for XML. Each page
// built here names bucket "b", which the check of an entry's Bucket relies on.
QByteArray Page(const char* body)
{
    return QByteArray(kHead) +
           "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>" + body +
           "</ListBucketResult>";
}

}  // namespace

TEST(S3Xml, ListingIsTakenOnlyWhole)
{
    // The failing rows each spoil one thing. Without a token a truncated page gives no way to ask
    // for the rest. The cut at 150 bytes falls right after the closing IsTruncated tag (38 of
    // declaration, 80 up to the end of Name, 32 of IsTruncated), so what remains says "last page"
    // with no entries and would pass for an empty bucket if the missing end tags went unnoticed.
    struct {
        const char* Name;
        QByteArray Xml;
        bool Ok;
        // Compared only in rows that are Ok; the 0 of a refused row does not check what the page
        // holds then.
        int Objects;
    } cases[] = {
        {"whole, last page",
         Page("<IsTruncated>false</IsTruncated><Contents><Key>a b</Key><Size>3</Size>"
              "<ETag>&quot;x&quot;</ETag><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
              "</Contents>"),
         true, 1},
        {"truncated with a token",
         Page("<IsTruncated>true</IsTruncated><NextContinuationToken>t/+=</NextContinuationToken>"
              "<Contents><Key>k</Key><Size>0</Size></Contents>"),
         true, 1},
        {"truncated without a token",
         Page("<IsTruncated>true</IsTruncated><Contents><Key>k</Key><Size>1</Size></Contents>"), false, 0},
        {"no IsTruncated", Page("<Contents><Key>k</Key><Size>1</Size></Contents>"), false, 0},
        {"entry without a size", Page("<IsTruncated>false</IsTruncated><Contents><Key>k</Key></Contents>"),
         false, 0},
        {"negative size",
         Page("<IsTruncated>false</IsTruncated><Contents><Key>k</Key><Size>-5</Size></Contents>"), false, 0},
        {"cut short",
         Page("<IsTruncated>false</IsTruncated><Contents><Key>k</Key><Size>1</Size></Contents>").left(150),
         false, 0},
        {"an error body", QByteArray(kHead) + "<Error><Code>AccessDenied</Code><Message>no</Message></Error>",
         false, 0},
        {"not XML", QByteArray("<html>502 Bad Gateway"), false, 0},
        {"empty", QByteArray(), false, 0},
        {"with a DTD",
         QByteArray(kHead) + "<!DOCTYPE x [<!ENTITY e \"boom\">]><ListBucketResult><Name>b</Name>"
                             "<IsTruncated>false</IsTruncated><Contents><Key>&e;</Key><Size>1</Size>"
                             "</Contents></ListBucketResult>",
         false, 0},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that a message left by an earlier refusal cannot satisfy the
        // check for a non-empty error.
        TS3ListPage page;
        QString error;
        EXPECT_EQ(ReadS3ListPage(c.Xml, page, error), c.Ok) << c.Name << ": " << error.toStdString();
        if (c.Ok) {
            EXPECT_EQ(int(page.Objects.size()), c.Objects) << c.Name;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.Name;
        }
    }
    TS3ListPage page;
    QString error;
    // Asserted, since the lines below index the first entry.
    ASSERT_TRUE(ReadS3ListPage(cases[0].Xml, page, error));
    EXPECT_EQ(page.Objects[0].Key, QStringLiteral("a b"));
    EXPECT_EQ(page.Objects[0].Bucket, QStringLiteral("b"));
    // The quotes belong to the ETag's value and are kept; only the XML escape is undone.
    EXPECT_EQ(page.Objects[0].ETag, QStringLiteral("\"x\""));
    // Qt::ISODate prints no milliseconds, and the final Z shows that the time was read as UTC.
    EXPECT_EQ(page.Objects[0].MTimeUTC.toString(Qt::ISODate), QStringLiteral("2026-01-02T03:04:05Z"));
}

TEST(S3Xml, ErrorsAndResults)
{
    TS3Error e;
    ASSERT_TRUE(ReadS3Error(QByteArray(kHead) + "<Error><Code>PermanentRedirect</Code><Message>m</Message>"
                                                "<Region>eu-central-1</Region></Error>",
                            e));
    EXPECT_EQ(e.Code, QStringLiteral("PermanentRedirect"));
    EXPECT_EQ(e.Region, QStringLiteral("eu-central-1"));
    // A listing with no entries is still a listing, not an error.
    EXPECT_FALSE(ReadS3Error(Page("<IsTruncated>false</IsTruncated>"), e));
    QString etag, error;
    // A copy that answers 200 with an error inside failed.
    EXPECT_FALSE(ReadS3CopyResult(
        QByteArray(kHead) + "<Error><Code>InternalError</Code><Message>m</Message></Error>", etag, error));
    EXPECT_TRUE(error.contains(QStringLiteral("InternalError")));
    EXPECT_TRUE(ReadS3CopyResult(
        QByteArray(kHead) + "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", etag, error));
    QString id;
    // An upload id of a single blank counts as none.
    EXPECT_FALSE(ReadS3UploadId(QByteArray(kHead) + "<InitiateMultipartUploadResult><UploadId> </UploadId>"
                                                    "</InitiateMultipartUploadResult>",
                                id, error));
    QStringList buckets;
    EXPECT_TRUE(ReadS3Buckets(QByteArray(kHead) +
                                  "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket>"
                                  "<Bucket><Name>b.c</Name></Bucket></Buckets></ListAllMyBucketsResult>",
                              buckets, error));
    EXPECT_EQ(buckets, (QStringList{QStringLiteral("a"), QStringLiteral("b.c")}));
}

// A listing that names the URL encoding has its keys decoded ("+" a blank,
// "%XX" a byte of UTF-8), wherever the encoding is named; one that does not
// keeps its keys as they stand. A broken escape or bytes that are no UTF-8
// fail the page rather than name another object.
TEST(S3Xml, UrlEncodedKeysAreDecoded)
{
    struct {
        const char* Key;
        bool Ok;
        // A QString, because one expected key holds U+0000, where a C string would end. Decoding
        // happens once: in "a+b%2Bc.txt" the "+" becomes a blank, while "%2B" becomes a "+" that
        // stays. "%C3" alone lacks its second byte, and "%C0%AF" is an overlong "/", which UTF-8
        // forbids.
        QString Decoded;
    } cases[] = {
        {"a+b%2Bc.txt", true, QStringLiteral("a b+c.txt")},
        {"dir/ctl%01%7F.txt", true, QStringLiteral("dir/ctl\x01\x7f.txt")},
        {"%C3%BC%E2%82%AC", true, QStringLiteral("ü€")},
        {"nul%00x", true, QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x")},
        {"%25", true, QStringLiteral("%")},
        {"bad%G1", false, QString()},
        {"cut%4", false, QString()},
        {"cut%", false, QString()},
        {"half%C3", false, QString()},
        {"over%C0%AF", false, QString()},
    };
    for (const auto& c : cases) {
        // With the encoding named last, the key has been passed before the reader learns that it
        // needs decoding, so both orders must give the same result.
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(c.Key) + (before ? " (encoding first)" : " (encoding last)"));
            const QByteArray entry =
                QByteArray("<Contents><Key>") + c.Key + "</Key><Size>1</Size></Contents>";
            const QByteArray xml = Page((before ? "<EncodingType>url</EncodingType>" + entry
                                                : entry + "<EncodingType>url</EncodingType>") +
                                        "<IsTruncated>false</IsTruncated>");
            TS3ListPage page;
            QString error;
            // Stops the whole test at the first mismatch, which also keeps at(0) off an empty
            // page.
            ASSERT_EQ(ReadS3ListPage(xml, page, error), c.Ok) << error.toStdString();
            if (c.Ok) EXPECT_EQ(page.Objects.at(0).Key, c.Decoded);
        }
    }
    TS3ListPage page;
    QString error;
    ASSERT_TRUE(ReadS3ListPage(Page("<IsTruncated>false</IsTruncated><Contents><Key>a+b%41</Key>"
                                    "<Size>1</Size></Contents>"),
                               page, error));
    // Decoded by mistake, this key would read "a bA".
    EXPECT_EQ(page.Objects.at(0).Key, QStringLiteral("a+b%41"));
}
