// The S3 request signer against botocore signing the same requests: the
// query sorted and encoded once (continuation tokens hold "/", "+" and
// "="), keys with reserved, blank and non-ASCII characters, empty values,
// further signed headers, and the payload hash or the unsigned marker.

#include "SigV4.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace {

// One request to sign. PayloadHash is not set here; the test derives it from Body and Unsigned.
// Name appears only in failure messages.
struct TCase {
    const char* Name;
    TSigV4Request Request;
    std::string Body;  // signed unless Unsigned
    bool Unsigned = false;
};

// Takes path and query as plain text, because the signer does the percent-encoding; text encoded
// beforehand would be encoded twice.
TSigV4Request Req(const char* method, const char* scheme, const char* host, const char* path,
                  std::vector<std::pair<std::string, std::string>> query = {},
                  std::vector<std::pair<std::string, std::string>> headers = {})
{
    TSigV4Request r;
    r.Method = method;
    r.Scheme = scheme;
    r.Host = host;
    r.Path = path;
    r.Query = std::move(query);
    r.Headers = std::move(headers);
    return r;
}

std::vector<TCase> Cases()
{
    // The first row's query is deliberately out of order: sorted by name it runs
    // continuation-token, list-type, max-keys, prefix.
    return {
        {"list page with a token",
         Req("GET", "http", "127.0.0.1:9000", "/bucket",
             {{"list-type", "2"},
              {"prefix", "a b/ü+x"},
              {"continuation-token", "1/abc+def=="},
              {"max-keys", "1000"}}),
         ""},
        {"list buckets", Req("GET", "https", "s3.eu-central-1.amazonaws.com", "/"), "", true},
        {"key with reserved characters",
         Req("PUT", "http", "127.0.0.1:9000", "/b.dotted/dir/x y+z!'()*~&=.txt"), "content"},
        {"key in non-ASCII", Req("HEAD", "http", "localhost:4568", "/bucket/dïr/файл €.bin"), ""},
        {"multipart part",
         Req("PUT", "http", "127.0.0.1:9000", "/bucket/big.bin",
             {{"partNumber", "12"}, {"uploadId", "Xy/z+1=="}}),
         std::string(70000, 'p')},
        {"multipart start", Req("POST", "http", "127.0.0.1:9000", "/bucket/big.bin", {{"uploads", ""}}), ""},
        {"copy with headers",
         Req("PUT", "https", "bucket.s3.amazonaws.com", "/new key", {},
             {{"x-amz-copy-source", "/bucket/old%20key"},
              {"x-amz-server-side-encryption", "AES256"},
              {"If-None-Match", "*"},
              {"Content-Type", "application/octet-stream"}}),
         "", true},
        {"delete", Req("DELETE", "http", "127.0.0.1", "/bucket/a/b/c"), ""},
    };
}

}  // namespace

// One Python process handles all cases: it gets one JSON object a line and answers with one
// Authorization value a line, so results are matched by position.
TEST(SigV4, SignsAsBotocoreDoes)
{
    const QString script = QStringLiteral(CX_TEST_SOURCE_DIR "/sigv4_botocore.py");
    ASSERT_TRUE(QFileInfo::exists(script));
    // The time is part of what is signed, so both sides get this same fixed value instead of
    // reading the clock.
    const std::string date = "20261216T204500Z";
    TSigV4Credentials k;
    k.AccessKeyId = "AKIDEXAMPLE";
    k.SecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    k.Region = "eu-central-1";
    // A modifiable copy: the loop stores each PayloadHash in it, and the failure message at the
    // end needs the completed requests.
    std::vector<TCase> cases = Cases();
    QByteArray input;
    std::vector<std::string> ours;
    for (TCase& c : cases) {
        // Must be set before SigV4Sign, which is not given the body and knows the payload only
        // through this field.
        c.Request.PayloadHash = c.Unsigned ? "UNSIGNED-PAYLOAD" : Sha256Hex(c.Body);
        QJsonObject o;
        o[QStringLiteral("method")] = QString::fromStdString(c.Request.Method);
        o[QStringLiteral("base")] = QString::fromStdString(c.Request.Scheme + "://" + c.Request.Host);
        o[QStringLiteral("path")] = QString::fromStdString(c.Request.Path);
        // An array of pairs keeps the query in the order given; a QJsonObject would sort the names
        // and hide a difference in sorting.
        QJsonArray params;
        for (const auto& [n, v] : c.Request.Query)
            params.append(QJsonArray{QString::fromStdString(n), QString::fromStdString(v)});
        o[QStringLiteral("params")] = params;
        QJsonObject headers;
        for (const auto& [n, v] : c.Request.Headers)
            headers[QString::fromStdString(n)] = QString::fromStdString(v);
        o[QStringLiteral("headers")] = headers;
        o[QStringLiteral("body")] = QString::fromStdString(c.Body);
        o[QStringLiteral("unsigned")] = c.Unsigned;
        o[QStringLiteral("date")] = QString::fromStdString(date);
        o[QStringLiteral("key")] = QString::fromStdString(k.AccessKeyId);
        o[QStringLiteral("secret")] = QString::fromStdString(k.SecretKey);
        o[QStringLiteral("region")] = QString::fromStdString(k.Region);
        // Compact JSON holds no raw line breaks, so the newline reliably separates the requests.
        input += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        std::string auth;
        // The prefix "Authorization: " is 15 characters long, so substr(15) leaves the bare value.
        // Without such a line auth stays empty, which keeps the positions aligned and fails the
        // comparison.
        for (const std::string& line : SigV4Sign(c.Request, k, date))
            if (line.rfind("Authorization: ", 0) == 0) auth = line.substr(15);
        ours.push_back(auth);
    }
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {script});
    ASSERT_TRUE(p.waitForStarted());
    p.write(input);
    // Marks the end of the input; a script that reads until then would otherwise wait until the
    // timeout.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << " (python3-botocore installed?)";
    // The final newline is trimmed first, since split would turn it into an extra empty element
    // and upset the count below.
    const QList<QByteArray> theirs = p.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(size_t(theirs.size()), cases.size());
    // On a mismatch the canonical request is printed, because a signature alone does not show
    // which part differs.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ours[i], theirs[int(i)].toStdString()) << cases[i].Name << "\n"
                                                         << SigV4CanonicalRequest(cases[i].Request, date);
}

TEST(SigV4, UrlCarriesTheSignedEncoding)
{
    TSigV4Request r =
        Req("GET", "http", "127.0.0.1:9000", "/b/a b+c", {{"prefix", "x/y z"}, {"list-type", "2"}});
    // Shows where the encoding differs: "/" stays in the path but becomes %2F in the query, a
    // space is %20 and not "+", and list-type moves ahead of prefix.
    EXPECT_EQ(SigV4Url(r), "http://127.0.0.1:9000/b/a%20b%2Bc?list-type=2&prefix=x%2Fy%20z");
    EXPECT_EQ(Sha256Hex(""), kEmptySha256);
}
