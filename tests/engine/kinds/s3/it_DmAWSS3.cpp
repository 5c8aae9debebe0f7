// The S3 module's operations against s3rver on loopback: listings past
// 1,000 keys page by page through their continuation tokens (keys with
// blanks and "+" in the prefix), existence found, absent or unknown (never
// "absent" on an error), a multipart upload cancelled half-way leaves no
// object and is aborted, a rename replaces the target whole, and TLS
// trusts only a certificate for the host.

#include "DmAWSS3.h"
#include "PeerScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Drives a TDmAWSS3 module against a running s3rver process and checks the outcome by a second
// route: the bytes read back, an existence probe, the lines of the HTTP trace, or the file the
// server stored on disk. The fixture starts the server, points the module at it and collects the
// module's log lines. gtest builds a new fixture for each test, so settings and hooks do not carry
// over. Tests change the module's public fields between calls, and those that alter the address,
// the proxy or the delayed put run InitAWSS3 again before the next request. Many hooks capture
// test locals by reference, so they must not fire after the test body.
class DmAWSS3Peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test talks to a
        // server that did not start.
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Setup(M, Peer);
        // Hooked up after Setup, so whatever the first InitAWSS3 logs is not in Lines.
        M.OnLog = [this](int, const QString& text) { Lines << text; };
        if (qEnvironmentVariableIsSet("CX_TEST_TRACE"))
            M.Http.OnTrace = [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };
    }
    // Static and given its module, so a test can set up a second one beside M, as the wrong-secret
    // test does. It returns void because the ASSERT macros need that; a failure here ends Setup
    // alone, not its caller.
    static void Setup(TDmAWSS3& m, const TPeerScript& peer, bool tls = false,
                      const QString& host = "127.0.0.1")
    {
        m.Region = 0;
        m.BaseUrl = host + QStringLiteral(":") + QString::number(peer.Port());
        m.UseSSL = tls;
        ASSERT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
        ASSERT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
        // Comes last, once the address, TLS choice and keys are in place.
        m.InitAWSS3();
    }
    // The caller owns the descriptor and closes it. Calls that keep the default name write to the
    // same local file, so 1,203 uploads do not leave 1,203 files behind.
    int Open(const QByteArray& data, const QString& name = QStringLiteral("f"))
    {
        T.Write(name, data);
        return ::open(QFile::encodeName(T.File(name)).constData(), O_RDONLY | O_CLOEXEC);
    }
    // Reports a failure itself, with key and error text, and also returns it: ASSERT cannot be
    // used in a function returning bool, so callers wrap the call in ASSERT_TRUE when the rest of
    // the test depends on the object.
    bool Put(const QString& key, const QByteArray& data)
    {
        const int fd = Open(data);
        QString error;
        const bool ok = M.UploadFdAWSS3(fd, data.size(), QStringLiteral("one"), key, false, error);
        ::close(fd);
        EXPECT_TRUE(ok) << key.toStdString() << ": " << error.toStdString();
        return ok;
    }
    // A failed read comes back as "<failed: reason>" instead of empty bytes, so a comparison with
    // the expected data prints the cause, and tests that want a failure can look for "<failed" or
    // a word of the reason.
    QByteArray Get(const QString& key)
    {
        QByteArray got;
        QString error;
        if (!M.ReadObjectAWSS3(
                QStringLiteral("one"), key,
                [&](const char* d, size_t n) {
                    got.append(d, qsizetype(n));
                    return true;
                },
                error))
            return QByteArray("<failed: ") + error.toUtf8() + '>';
        return got;
    }

    // Declared before M, so the server is up before the module exists and is stopped after the
    // module is destroyed.
    TPeerScript Peer{QStringLiteral("s3rver_peer.py"),
                     {QStringLiteral("--bucket"), QStringLiteral("one"), QStringLiteral("--bucket"),
                      QStringLiteral("two.dotted")}};
    TTempDir T;
    TDmAWSS3 M;
    QStringList Lines;
};

}  // namespace

TEST_F(DmAWSS3Peer, ListingPagesPastAThousandKeys)
{
    // Keys in the prefix that a listing's query must carry encoded once.
    const QString prefix = QStringLiteral("in dir+x/");
    // More than one page of 1,000 holds: a full first page leaves 203 keys for a second.
    constexpr int kKeys = 1203;
    // Keys run from k00000 to k01202. The body is the number's own text, so no object is empty,
    // which the size check in the page callback relies on.
    for (int i = 0; i < kKeys; ++i)
        ASSERT_TRUE(Put(prefix + QStringLiteral("k%1 ü+=.txt").arg(i, 5, 10, QLatin1Char('0')),
                        QByteArray::number(i)));
    // Lies outside the prefix; a listing that ignored the prefix would end with 1,204 keys instead
    // of 1,203.
    ASSERT_TRUE(Put(QStringLiteral("other/x"), "x"));
    QSet<QString> seen;
    int pages = 0;
    size_t largest = 0;
    QString error;
    ASSERT_TRUE(M.ListObjectsAWSS3(
        QStringLiteral("one"), prefix,
        [&](const std::vector<TS3Object>& page) {
            ++pages;
            largest = std::max(largest, page.size());
            for (const TS3Object& o : page) {
                // Checked before the insert, because the set swallows repeats: a page delivered
                // twice would still leave the right count at the end.
                EXPECT_FALSE(seen.contains(o.Key)) << o.Key.toStdString();
                seen << o.Key;
                EXPECT_EQ(o.Bucket, QStringLiteral("one"));
                EXPECT_GT(o.Size, 0);
            }
            return true;
        },
        error))
        << error.toStdString();
    EXPECT_EQ(seen.size(), kKeys);
    EXPECT_GE(pages, 2);
    EXPECT_LE(largest, size_t(1000));
    // One byte per decimal digit: 10 + 90*2 + 900*3 + 203*4 = 3702. A sum taken from the first
    // page alone would fall short.
    qint64 bytes = 0;
    for (int i = 0; i < kKeys; ++i) bytes += QByteArray::number(i).size();
    EXPECT_EQ(M.GetFolderSizeAWSS3(QStringLiteral("one"), prefix), bytes);
}

TEST_F(DmAWSS3Peer, ExistsAbsentOrUnknown)
{
    ASSERT_TRUE(Put(QStringLiteral("there.txt"), "content"));
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("there.txt")), TExistProbe::Taken);
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("absent.txt")), TExistProbe::Free);
    EXPECT_EQ(M.BucketExists(QStringLiteral("one")), TExistProbe::Taken);
    EXPECT_EQ(M.BucketExists(QStringLiteral("none")), TExistProbe::Free);
    // A refused signature tells nothing about the object.
    TDmAWSS3 wrong;
    Setup(wrong, Peer);
    ASSERT_TRUE(wrong.SetEncAccessKey(QStringLiteral("not the secret")));
    EXPECT_EQ(wrong.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("absent.txt")),
              TExistProbe::Failed);
    EXPECT_EQ(wrong.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("there.txt")),
              TExistProbe::Failed);
    // The failure value is -1, since 0 is a valid size for a folder without bytes.
    EXPECT_EQ(wrong.GetFolderSizeAWSS3(QStringLiteral("one"), QString()), -1);
    // A bool has no room for "unknown", so a listing that failed must come out as not empty, even
    // though this test puts nothing under none/.
    EXPECT_FALSE(wrong.FolderIsEmptyAWSS3(QStringLiteral("one"), QStringLiteral("none/")));
}

TEST_F(DmAWSS3Peer, FolderTestsCountOnlyBytes)
{
    // A folder marker and a zero-byte file together still count as an empty folder.
    ASSERT_TRUE(Put(QStringLiteral("d/"), ""));
    ASSERT_TRUE(Put(QStringLiteral("d/zero"), ""));
    EXPECT_TRUE(M.FolderIsEmptyAWSS3(QStringLiteral("one"), QStringLiteral("d/")));
    // One byte a level deeper ends the emptiness, so the test covers nested keys too; the size is
    // then 0 + 0 + 1 = 1.
    ASSERT_TRUE(Put(QStringLiteral("d/sub/one"), "1"));
    EXPECT_FALSE(M.FolderIsEmptyAWSS3(QStringLiteral("one"), QStringLiteral("d/")));
    EXPECT_EQ(M.GetFolderSizeAWSS3(QStringLiteral("one"), QStringLiteral("d/")), 1);
}

TEST_F(DmAWSS3Peer, LargeFilesGoUpInParts)
{
    M.MultipartThreshold = qint64(5) << 20;
    M.PartSize = qint64(5) << 20;
    // With 5 MiB parts this makes three: 5 MiB, 5 MiB and a last one of 2 MiB + 17 bytes. S3
    // allows just the last part to be smaller than 5 MiB, and the odd 17 bytes show a tail cut off
    // or padded.
    const QByteArray data = TestBytes((qint64(12) << 20) + 17, 3);
    const int fd = Open(data);
    QString error;
    int starts = 0;
    M.Http.OnTrace = [&](const std::string& line) {
        // Matches the request that opens a multipart upload. The closing POST carries "uploadId",
        // which does not contain "uploads", so it is not counted.
        if (line.rfind("> POST ", 0) == 0 && line.find("uploads") != std::string::npos) ++starts;
    };
    ASSERT_TRUE(
        M.UploadFdAWSS3(fd, data.size(), QStringLiteral("one"), QStringLiteral("big.bin"), false, error))
        << error.toStdString();
    ::close(fd);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(Get(QStringLiteral("big.bin")), data);
}

TEST_F(DmAWSS3Peer, MultipartCancelledHalfWayLeavesNoObject)
{
    M.MultipartThreshold = qint64(5) << 20;
    M.PartSize = qint64(5) << 20;
    // Four parts of 5 MiB, so cancelling after two leaves work both done and undone.
    const QByteArray data = TestBytes(qint64(20) << 20, 4);
    const int fd = Open(data);
    int partsDone = 0;
    bool cancel = false;
    M.Http.OnProgress = [&](int64_t done, int64_t total) {
        // The lower bound on total keeps small requests, such as the one that opens the upload,
        // from counting as parts.
        if (total >= (qint64(5) << 20) && done == total) ++partsDone;
        // Waits for a later transfer to be partly through, so the cancel lands inside a body and
        // not between two requests.
        if (partsDone >= 2 && done > 0 && done < total) cancel = true;
    };
    // Still answers true while the module cleans up, so the abort request has to go out in spite
    // of it.
    M.Http.ShouldCancel = [&] { return cancel; };
    bool aborted = false;
    M.Http.OnTrace = [&](const std::string& line) {
        if (line.rfind("> DELETE /one/half.bin?uploadId=", 0) == 0) aborted = true;
    };
    QString error;
    EXPECT_FALSE(
        M.UploadFdAWSS3(fd, data.size(), QStringLiteral("one"), QStringLiteral("half.bin"), false, error));
    ::close(fd);
    // cancel stays true, so a hook left in place could stop the existence probe below as well.
    M.Http.OnProgress = nullptr;
    M.Http.ShouldCancel = nullptr;
    // Shows that the cancel point was reached and the upload did not fail earlier for another
    // reason.
    EXPECT_TRUE(cancel);
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("half.bin")), TExistProbe::Free);
    // The upload was given up on the service (s3rver keeps the parts, it
    // has no abort; the request is what this side owes).
    EXPECT_TRUE(aborted);
}

TEST_F(DmAWSS3Peer, RenameReplacesTheTargetWhole)
{
    ASSERT_TRUE(Put(QStringLiteral("r.txt"), "old"));
    // Far longer than "old" and of one repeated letter, so leftovers of the former content or a
    // short copy would show.
    const QByteArray data(200000, 'n');
    ASSERT_TRUE(Put(QStringLiteral("r.txt.tmp"), data));
    ASSERT_TRUE(
        M.RenameObjectAWSS3(QStringLiteral("one"), QStringLiteral("r.txt.tmp"), QStringLiteral("r.txt")));
    EXPECT_EQ(Get(QStringLiteral("r.txt")), data);
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("r.txt.tmp")), TExistProbe::Free);
    // A missing source must fail without touching the target, which the next read confirms.
    EXPECT_FALSE(M.RenameObjectAWSS3(QStringLiteral("one"), QStringLiteral("gone"), QStringLiteral("r.txt")));
    EXPECT_EQ(Get(QStringLiteral("r.txt")), data);
}

TEST_F(DmAWSS3Peer, UploadsThatMayNotGoOutFail)
{
    const int fd = Open("12345");
    QString error;
    // A shorter file than announced.
    EXPECT_FALSE(M.UploadFdAWSS3(fd, 10, QStringLiteral("one"), QStringLiteral("short"), false, error));
    EXPECT_FALSE(error.isEmpty());
    // Protection asked for and not at hand: nothing in the clear.
    M.UseProtection = true;
    // Cleared so that the first failure's text cannot satisfy the second check.
    error.clear();
    // The size is now the file's real 5 bytes, unlike the 10 announced above.
    EXPECT_FALSE(M.UploadFdAWSS3(fd, 5, QStringLiteral("one"), QStringLiteral("plain"), false, error));
    EXPECT_FALSE(error.isEmpty());
    ::close(fd);
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("plain")), TExistProbe::Free);
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("short")), TExistProbe::Free);
    // SOAP is not offered.
    M.Protocol = 1;
    QString text;
    EXPECT_FALSE(M.ConnectAWSS3(text));
    EXPECT_TRUE(text.contains(QStringLiteral("SOAP")));
}

TEST(DmAWSS3Tls, TrustsOnlyACertificateForTheHost)
{
    TPeerScript peer{QStringLiteral("s3rver_peer.py"),
                     {QStringLiteral("--tls"), QStringLiteral("--bucket"), QStringLiteral("b.dotted")}};
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    // OpenSSL takes its default trusted certificates from this variable. It holds for the whole
    // process, so it is unset at the end.
    qputenv("SSL_CERT_FILE", QFile::encodeName(peer.ReadyValue(QStringLiteral("cert"))));
    TDmAWSS3 m;
    m.Region = 0;
    m.BaseUrl = QStringLiteral("https://localhost:%1").arg(peer.Port());
    m.UseSSL = true;
    m.UseVersion4Signatures = true;
    ASSERT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
    ASSERT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
    m.InitAWSS3();
    TTempDir t;
    const QString file = t.Write(QStringLiteral("x"), "over tls");
    QString error;
    m.FailIfExistId = 0;
    EXPECT_TRUE(m.UploadFileAWSS3(file, QStringLiteral("b.dotted"), QStringLiteral("k/x"), error))
        << error.toStdString();
    EXPECT_EQ(m.ObjectExistsAWSS3(QStringLiteral("b.dotted"), QStringLiteral("k/x")), TExistProbe::Taken);
    // The certificate names localhost and 127.0.0.1, not this name.
    m.BaseUrl = QStringLiteral("localhost.localdomain:%1").arg(peer.Port());
    m.InitAWSS3();
    // The object was found a moment ago under localhost, so the answer must be Failed: a refused
    // connection may not pass for a free name.
    EXPECT_EQ(m.ObjectExistsAWSS3(QStringLiteral("b.dotted"), QStringLiteral("k/x")), TExistProbe::Failed);
    qunsetenv("SSL_CERT_FILE");
}

// Through tinyproxy with its login: the requests go by the proxy (a wrong
// proxy password fails them), signed for the service's host.
TEST_F(DmAWSS3Peer, ThroughAnHttpProxy)
{
    TPeerScript proxy(QStringLiteral("proxy_peer.py"),
                      {QStringLiteral("--kind"), QStringLiteral("http-login")});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    M.UseHTTPProxy = true;
    M.HTTPProxyHost = QStringLiteral("127.0.0.1");
    M.HTTPProxyPort = proxy.Port();
    M.HTTPProxyAuth = 1;
    M.HTTPProxyUsername = QStringLiteral("cxproxy");
    ASSERT_TRUE(M.SetEncHTTPProxyPassword(QStringLiteral("pr0xy-pass")));
    // SetUp has already initialised M without a proxy, so the proxy settings need a second run.
    M.InitAWSS3();
    ASSERT_TRUE(Put(QStringLiteral("via/proxy.txt"), "proxied"));
    EXPECT_EQ(Get(QStringLiteral("via/proxy.txt")), QByteArray("proxied"));
    ASSERT_TRUE(M.SetEncHTTPProxyPassword(QStringLiteral("wrong")));
    M.InitAWSS3();
    // The object is known to exist, so a request that bypassed the proxy would answer Taken here.
    EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("via/proxy.txt")),
              TExistProbe::Failed);
}

namespace {

// Gives the path where s3rver keeps an object's bytes, for example
// <data>/one/r.txt._S3rver_object, so tests can inspect or alter them behind the service's back.
QString ObjectFile(const TPeerScript& peer, const QString& bucket, const QString& key)
{
    return peer.ReadyValue(QStringLiteral("data")) + QLatin1Char('/') + bucket + QLatin1Char('/') + key +
           QStringLiteral("._S3rver_object");
}

int Count(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& l : lines) n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

}  // namespace

// A failing service answer (s3rver answers 500 for an object whose
// metadata it cannot read) is asked again RetryCount times, then fails.
TEST_F(DmAWSS3Peer, RetryCountAsksAgainAfterAServiceFailure)
{
    ASSERT_TRUE(Put(QStringLiteral("r.txt"), "retry"));
    // The metadata file lies beside the object and differs in its suffix alone.
    QFile meta(ObjectFile(Peer, "one", "r.txt").replace("_S3rver_object", "_S3rver_metadata.json"));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
    meta.write("{broken");
    meta.close();
    for (int retries : {0, 2}) {
        QStringList trace;
        M.Http.OnTrace = [&](const std::string& line) { trace << QString::fromStdString(line); };
        M.RetryCount = retries;
        EXPECT_TRUE(Get(QStringLiteral("r.txt")).startsWith("<failed")) << retries;
        // The first request is not a retry: 0 retries give one GET, 2 give three.
        EXPECT_EQ(Count(trace, QStringLiteral("> GET /one/r.txt")), retries + 1) << trace.join('\n').toStdString();
    }
}

// UseCrcCheck: uploads carry their Content-MD5, and bytes that differ from
// what the object's ETag stands for fail the read.
TEST_F(DmAWSS3Peer, CrcCheckSendsTheDigestAndCatchesChangedBytes)
{
    QStringList trace;
    M.Http.OnTrace = [&](const std::string& line) { trace << QString::fromStdString(line); };
    M.UseCrcCheck = true;
    ASSERT_TRUE(Put(QStringLiteral("c.txt"), "hello"));
    // The header is the base64 form of the body's 16-byte MD5, so this value belongs to "hello"
    // and must change with it. contains() on a string list compares whole lines.
    EXPECT_TRUE(trace.contains(QStringLiteral("> Content-MD5: XUFAKrxLKna5cZ2REBfFkg=="))) << trace.join('\n').toStdString();
    EXPECT_EQ(Get(QStringLiteral("c.txt")), QByteArray("hello"));
    QFile object(ObjectFile(Peer, "one", "c.txt"));
    ASSERT_TRUE(object.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // As long as "hello", so a length check could not notice the change; the digest has to.
    object.write("jello");
    object.close();
    EXPECT_TRUE(Get(QStringLiteral("c.txt")).contains("checksum"));
    M.UseCrcCheck = false;
    // With the check off the same bytes are delivered, which pins the failure above on the check.
    EXPECT_EQ(Get(QStringLiteral("c.txt")), QByteArray("jello"));
}

// UseUrlEncoding off: a key is taken as URL-encoded already.
TEST_F(DmAWSS3Peer, UrlEncodingOffTakesKeysAsEncoded)
{
    struct {
        bool Encode;
        // With encoding on, the key's percent sign goes out as %25 and the server decodes back to
        // a%20b.txt; with it off, %20 goes out as it stands and is decoded to a blank.
        const char* Stored;
    } cases[] = {{true, "a%20b.txt"}, {false, "a b.txt"}};
    for (const auto& c : cases) {
        M.UseUrlEncoding = c.Encode;
        ASSERT_TRUE(Put(QStringLiteral("a%20b.txt"), "x"));
        EXPECT_TRUE(QFile::exists(ObjectFile(Peer, "one", QString::fromUtf8(c.Stored)))) << c.Stored;
        EXPECT_EQ(Get(QStringLiteral("a%20b.txt")), QByteArray("x")) << c.Stored;
        QFile::remove(ObjectFile(Peer, "one", QString::fromUtf8(c.Stored)));
    }
}

// UseDelayedPut: the body waits for the service's 100 Continue.
TEST_F(DmAWSS3Peer, DelayedPutAsksToContinueFirst)
{
    // Runs with the setting on first, so the second pass also shows that it can be switched off
    // again on the same module.
    for (bool delayed : {true, false}) {
        QStringList trace;
        M.Http.OnTrace = [&](const std::string& line) { trace << QString::fromStdString(line); };
        M.UseDelayedPut = delayed;
        M.InitAWSS3();
        ASSERT_TRUE(Put(QStringLiteral("d.txt"), "delayed"));
        EXPECT_EQ(trace.contains(QStringLiteral("> Expect: 100-continue")), delayed) << trace.join('\n').toStdString();
    }
}

// With UseCtrlInfo each operation's start and end are logged by name.
TEST_F(DmAWSS3Peer, OperationStartAndFinishedLines)
{
    for (bool ctrl : {false, true}) {
        // Drops the earlier pass's lines, so each check sees one setting.
        Lines.clear();
        M.UseCtrlInfo = ctrl;
        ASSERT_TRUE(Put(QStringLiteral("o.txt"), "op"));
        EXPECT_EQ(M.ObjectExistsAWSS3(QStringLiteral("one"), QStringLiteral("o.txt")), TExistProbe::Taken);
        EXPECT_EQ(Get(QStringLiteral("o.txt")), QByteArray("op"));
        ASSERT_TRUE(M.DeleteObjectAWSS3(QStringLiteral("one"), QStringLiteral("o.txt")));
        // The names belong to Put, ObjectExistsAWSS3, Get and DeleteObjectAWSS3, in that order.
        // Whole lines are compared, so a ReadInfo line cannot stand in for Read.
        for (const char* op : {"Write", "ReadInfo", "Read", "Delete"}) {
            EXPECT_EQ(Lines.contains(QStringLiteral("Operation Start: ") + op), ctrl) << op;
            EXPECT_EQ(Lines.contains(QStringLiteral("Operation Finished: ") + op), ctrl) << op;
        }
    }
}
