// The delivery table: the same cases on every remote destination kind
// against its real server, through the real destination stage. A case a
// kind cannot take skips with the reason.

#include "ConformanceKind.h"
#include "ConformanceRig.h"

#include "Crypto.h"
#include "CryptoFileFormat.h"
#include "EventOptions.h"
#include "LoadBalance.h"
#include "NotedModules.h"
#include "FileMem.h"
#include "TcpRelay.h"
#include "UnitTypesSmall.h"

#include <QFile>
#include <QSet>
#include <QUrl>

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RemoteDelivery);

namespace {

QUrl AsUrl(const QString& url)
{
    return QUrl(url.contains(QLatin1String("://")) ? url : QStringLiteral("http://") + url);
}

}  // namespace

int UrlPort(const QString& url)
{
    return AsUrl(url).port(0);
}

QString WithUrlPort(const QString& url, int port)
{
    QUrl u = AsUrl(url);
    u.setPort(port);
    const QString text = u.toString();
    return url.contains(QLatin1String("://")) ? text : text.mid(QStringLiteral("http://").size());
}

namespace {

constexpr int kHash = 1;     // SHA-256
constexpr int kCipher = 15;  // Rijndael
const QString kPass = QStringLiteral("conformance pass");

TDmCrypto* CryptoOf(QObject* module)
{
    return qobject_cast<TDmCrypto*>(module->property("Crypto").value<QObject*>());
}

void SetCrypto(QObject* module, int encDec)
{
    TDmCrypto* c = CryptoOf(module);
    ASSERT_TRUE(c);
    c->SetActive(true);
    c->SetEncDec(encDec);
    c->SetHashAlg(kHash);
    c->SetCipherAlg(kCipher);
    c->SetCipherMode(0);
    ASSERT_TRUE(c->SetEncPassphrase(kPass));
}

QByteArray Encrypted(TTempDir& temp, const QByteArray& plain)
{
    const QString in = temp.Write(QStringLiteral("plain.bin"), plain);
    const QString out = temp.File(QStringLiteral("enc.bin"));
    EXPECT_TRUE(EncryptFileWithPassphrase(in, out, kHash, kPass, kCipher, 0));
    return ReadAll(out);
}

QByteArray Decrypted(TTempDir& temp, const QByteArray& data)
{
    const QString in = temp.Write(QStringLiteral("cipher.bin"), data);
    const QString out = temp.File(QStringLiteral("dec.bin"));
    EXPECT_TRUE(DecryptFileWithPassphrase(in, out, kHash, kPass, kCipher, 0));
    return ReadAll(out);
}

int LinesWith(const TLogCollector& log, const QString& text)
{
    int n = 0;
    for (const QString& line : log.Lines())
        if (line.contains(text)) ++n;
    return n;
}

}  // namespace

// "Decrypt Files": the server receives the plain file under its own name.
TEST_P(RemoteDelivery, DecryptsBeforeSending)
{
    TTempDir temp;
    const QByteArray plain = TestBytes(40000, 3);
    TDeliveryRig rig(*Kind);
    SetCrypto(rig.Module, 1);
    rig.Local(QStringLiteral("d.dat"), Encrypted(temp, plain));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("d.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("d.dat")), std::optional<QByteArray>(plain));
    EXPECT_FALSE(rig.HasLocal(QStringLiteral("d.dat")));
    EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Decryption Successful on ")), 1) << rig.Log.Text().toStdString();
}

// "Encrypt Files": the server receives the encrypted file with the
// extension, which decrypts to the local one.
TEST_P(RemoteDelivery, EncryptsWithTheExtension)
{
    TTempDir temp;
    const QByteArray plain = TestBytes(30001, 4);
    TDeliveryRig rig(*Kind);
    SetCrypto(rig.Module, 0);
    rig.Local(QStringLiteral("e.dat"), plain);
    ASSERT_TRUE(rig.Deliver(QStringLiteral("e.dat"), 1)) << rig.Log.Text().toStdString();
    const std::optional<QByteArray> sent = Kind->Get(Kind->EncryptedName(QStringLiteral("e.dat")));
    ASSERT_TRUE(sent.has_value()) << rig.Log.Text().toStdString();
    EXPECT_EQ(Decrypted(temp, *sent), plain);
    EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Encryption Successful on ")), 1) << rig.Log.Text().toStdString();
}

// A step that fails sends nothing, logs its error line once, and a move
// keeps its source.
TEST_P(RemoteDelivery, CryptoErrorSendsNothingAndKeepsTheSource)
{
    TDeliveryRig rig(*Kind);
    SetCrypto(rig.Module, 1);
    rig.Local(QStringLiteral("short.dat"), QByteArray("tiny"));  // shorter than the header
    EXPECT_FALSE(rig.Deliver(QStringLiteral("short.dat"), 0));
    EXPECT_TRUE(rig.HasLocal(QStringLiteral("short.dat")));
    EXPECT_FALSE(Kind->Exists(QStringLiteral("short.dat")));
    EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Decryption Error on ")), 1) << rig.Log.Text().toStdString();
    EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Move Error ")), 1) << rig.Log.Text().toStdString();
}

// FailIfExistId 1 ("only newer" on Drive, reserved elsewhere) and 13
// ("delete first" where the kind can) with a file of the name there.
TEST_P(RemoteDelivery, ExistingFileOneAndThirteen)
{
    if (!Has(cfExistingFile)) GTEST_SKIP() << "the kind has no existing-file options";
    const QByteArray before("the server's own file");
    const QByteArray now = TestBytes(5000, 8);
    for (const int id : {1, 13}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Kind->Put(QStringLiteral("x.dat"), before));
        TDeliveryRig rig(*Kind);
        Kind->SetExistingFile(rig.Module, id);
        rig.Local(QStringLiteral("x.dat"), now);
        // The local file is older than the server's.
        rig.LocalTime(QStringLiteral("x.dat"), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC));
        const bool replaces = id == 13 && Has(cfExistDelete);
        EXPECT_EQ(rig.Deliver(QStringLiteral("x.dat"), 0), replaces) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.HasLocal(QStringLiteral("x.dat")), !replaces);
        EXPECT_EQ(Kind->Get(QStringLiteral("x.dat")), std::optional<QByteArray>(replaces ? now : before));
        EXPECT_EQ(Kind->Files(), QStringList{QStringLiteral("x.dat")});
        // Only newer passes an older file by quietly; the others fail it.
        const bool quiet = id == 1 && Has(cfOnlyNewer);
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Move Error ")), replaces || quiet ? 0 : 1)
            << rig.Log.Text().toStdString();
        ASSERT_TRUE(Kind->Remove(QStringLiteral("x.dat")));
    }
}

// Sub-folders of DestDirSetup that are missing are made, level by level.
TEST_P(RemoteDelivery, MakesMissingSubFolders)
{
    if (!Has(cfFolders)) GTEST_SKIP() << "the kind sends requests, it has no folders to make";
    TDeliveryRig rig(*Kind);
    rig.Module->setProperty("SubDir", true);
    rig.Module->setProperty("DestDirSetup", QStringLiteral("made/deeper"));
    rig.Local(QStringLiteral("s.dat"), TestBytes(900, 1));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("s.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("made/deeper/s.dat")), std::optional<QByteArray>(TestBytes(900, 1)));
}

// A configured remote folder that does not exist is made with its levels.
TEST_P(RemoteDelivery, MakesAMissingConfiguredFolder)
{
    if (!Has(cfStartFolder)) GTEST_SKIP() << "the kind's configured place is its address (URL, bucket, folder id)";
    TDeliveryRig rig(*Kind);
    Kind->SetDestinationFolder(rig.Module, QStringLiteral("new/level"));
    rig.Local(QStringLiteral("c.dat"), TestBytes(700, 2));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("c.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("new/level/c.dat")), std::optional<QByteArray>(TestBytes(700, 2)));
}

// A destination that cannot be reached: the rule's error, the error event
// with connect errors included under the kind's event id and its write
// path, each failure line once, the moved source kept.
TEST_P(RemoteDelivery, ConnectFailure)
{
    TDeliveryRig rig(*Kind);
    if (!Kind->MakeDestinationUnreachable(rig.Module)) GTEST_SKIP() << "the kind cannot be pointed elsewhere";
    TDmRule& rule = *rig.Rule;
    rule.DmRuleOptions->SetUseErrorCheck(true);
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    rule.DmEvtOptions()->SetUseOnError(true);
    if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnError")}, {}))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    rule.Slot(QStringLiteral("DmEvtOnError"))->setProperty("UseConnectError", true);
    TNotedCalls::Global().Clear();
    rig.Local(QStringLiteral("u.dat"), TestBytes(100, 1));
    EXPECT_FALSE(rig.Deliver(QStringLiteral("u.dat"), 0));
    EXPECT_TRUE(rig.HasLocal(QStringLiteral("u.dat")));
    const QString path = Kind->ConnectErrorPath(rig.Module);
    // (A kind whose connect sends nothing finds the server missing at its
    // folder, which is no rule error.)
    if (path.endsWith(QLatin1String(" , Connect Error"))) {
        EXPECT_TRUE(rule.RuleError.load());
    }
    const std::vector<TNotedCall> calls = TNotedCalls::Global().Calls();
    ASSERT_EQ(calls.size(), 1u) << rig.Log.Text().toStdString();
    EXPECT_EQ(calls[0].EventId, Kind->EventId());
    EXPECT_EQ(calls[0].Category, 2);
    EXPECT_EQ(calls[0].WritePath, path);
    QStringList outcomes;
    for (const QString& line : rig.Log.Lines())
        if (line.startsWith(QLatin1String("1 "))) outcomes << line;
    EXPECT_FALSE(outcomes.isEmpty());
    EXPECT_EQ(outcomes.size(), QSet<QString>(outcomes.begin(), outcomes.end()).size())
        << "a line logged twice:\n" << rig.Log.Text().toStdString();
    for (const QString& line : outcomes)
        EXPECT_FALSE(line.contains(QStringLiteral("Move Error Move Error"))) << line.toStdString();
}

// AdjustFileTimes: the stored file has the source's modification time.
TEST_P(RemoteDelivery, AdjustsFileTimes)
{
    if (!Has(cfFileTimes)) GTEST_SKIP() << "the service sets the stored time itself";
    const QDateTime when(QDate(2003, 4, 5), QTime(6, 7, 8), Qt::UTC);
    TDeliveryRig rig(*Kind);
    ASSERT_TRUE(rig.Module->setProperty("AdjustFileTimes", true));
    rig.Local(QStringLiteral("t.dat"), TestBytes(800, 5));
    rig.LocalTime(QStringLiteral("t.dat"), when);
    ASSERT_TRUE(rig.Deliver(QStringLiteral("t.dat"), 1)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("t.dat")), std::optional<QByteArray>(TestBytes(800, 5)));
    EXPECT_EQ(Kind->MTime(QStringLiteral("t.dat")), when) << rig.Log.Text().toStdString();
}

namespace {

// Intelligent load balancing of the rule's files by the *.txt files at
// each destination, counted again for every file.
bool BalanceByCount(TDmRule& rule)
{
    RegisterMemoryModules();
    if (!rule.CreateLBI(true)) return false;
    auto* lbi = qobject_cast<TDmLBI*>(rule.Slot(QStringLiteral("DmLBI")));
    if (!lbi) return false;
    lbi->SetActive(true);
    lbi->SetFilenameFilter(QStringLiteral("*.txt"));
    lbi->SetRecount(1);
    lbi->RecountMem = 1;
    rule.DmRuleOptions->SetDestRuleFunctionEx(1);
    return true;
}

}  // namespace

// Intelligent load balancing over two destinations of the kind: the one
// holding fewer matching files takes the file.
TEST_P(RemoteDelivery, LoadBalancingCountsTheFiles)
{
    if (!Has(cfLoadCount)) GTEST_SKIP() << "HTTP posts to a URL and lists nothing to count";
    if (!Has(cfStartFolder)) GTEST_SKIP() << "the kind's destination has no configured folder of its own";
    for (const QString& f : {QStringLiteral("a/1.txt"), QStringLiteral("a/2.txt"), QStringLiteral("b/1.txt")})
        ASSERT_TRUE(Kind->Put(f, "x"));
    TDeliveryRig rig(*Kind);
    Kind->SetDestinationFolder(rig.Module, QStringLiteral("a"));
    QObject* second = Kind->AddDestination(*rig.Rule);
    Kind->SetDestinationFolder(second, QStringLiteral("b"));
    ASSERT_TRUE(BalanceByCount(*rig.Rule));
    // b holds one, a two: b takes the first; then both hold two, and the
    // turn goes on from b to a.
    rig.Local(QStringLiteral("n1.txt"), "1");
    ASSERT_TRUE(rig.Deliver(QStringLiteral("n1.txt"), 0)) << rig.Log.Text().toStdString();
    EXPECT_TRUE(Kind->Exists(QStringLiteral("b/n1.txt"))) << rig.Log.Text().toStdString();
    rig.Local(QStringLiteral("n2.txt"), "2");
    ASSERT_TRUE(rig.Deliver(QStringLiteral("n2.txt"), 0)) << rig.Log.Text().toStdString();
    EXPECT_TRUE(Kind->Exists(QStringLiteral("a/n2.txt"))) << rig.Log.Text().toStdString();
}

// The same over two servers of the kind, each destination on its own: the
// counts come from each server's listing, and a server that cannot be
// reached is no candidate.
TEST_P(RemoteDelivery, LoadBalancingOverTwoServers)
{
    if (!Has(cfLoadCount)) GTEST_SKIP() << "HTTP posts to a URL and lists nothing to count";
    std::unique_ptr<TConformanceKind> other = GetParam().Make();
    ASSERT_TRUE(other);
    const QString why = other->Start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    for (const QString& f : {QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.dat")})
        ASSERT_TRUE(Kind->Put(f, "x"));
    ASSERT_TRUE(other->Put(QStringLiteral("1.txt"), "x"));
    TDeliveryRig rig(*Kind);
    other->AddDestination(*rig.Rule);
    ASSERT_TRUE(BalanceByCount(*rig.Rule));
    // The second server holds one matching file, the first two (3.dat does
    // not match): the second takes n1; then both hold two, and the turn
    // goes on from the second to the first.
    rig.Local(QStringLiteral("n1.txt"), "1");
    ASSERT_TRUE(rig.Deliver(QStringLiteral("n1.txt"), 0)) << rig.Log.Text().toStdString();
    EXPECT_TRUE(other->Exists(QStringLiteral("n1.txt"))) << rig.Log.Text().toStdString();
    EXPECT_FALSE(Kind->Exists(QStringLiteral("n1.txt")));
    rig.Local(QStringLiteral("n2.txt"), "2");
    ASSERT_TRUE(rig.Deliver(QStringLiteral("n2.txt"), 0)) << rig.Log.Text().toStdString();
    EXPECT_TRUE(Kind->Exists(QStringLiteral("n2.txt"))) << rig.Log.Text().toStdString();
    // The first server out of reach: the second takes the file, though it
    // now holds more.
    for (const QString& f : {QStringLiteral("4.txt"), QStringLiteral("5.txt")}) ASSERT_TRUE(other->Put(f, "x"));
    TDeliveryRig rest(*Kind);
    ASSERT_TRUE(Kind->MakeDestinationUnreachable(rest.Module));
    other->AddDestination(*rest.Rule);
    ASSERT_TRUE(BalanceByCount(*rest.Rule));
    rest.Local(QStringLiteral("n3.txt"), "3");
    ASSERT_TRUE(rest.Deliver(QStringLiteral("n3.txt"), 0)) << rest.Log.Text().toStdString();
    EXPECT_TRUE(other->Exists(QStringLiteral("n3.txt"))) << rest.Log.Text().toStdString();
}

// A connection dropped by the server or on the way to it, between two
// files (the session check makes a new one; no retry is needed) or in the
// middle of a file's exchange (the attempt is made again): the file
// arrives whole, the moved source goes only then, no failure is told.
TEST_P(RemoteDelivery, ADroppedConnectionIsMadeAgain)
{
    struct TCase {
        const char* Name;
        bool MidTransfer;
        int Retries;
    };
    for (const TCase& c : {TCase{"between files", false, 0}, TCase{"during a file", true, 2}}) {
        SCOPED_TRACE(c.Name);
        TDeliveryRig rig(*Kind);
        const int port = Kind->DestinationPort(rig.Module);
        if (port <= 0) GTEST_SKIP() << "the kind's server address cannot be pointed at a relay";
        TTcpRelay relay(port);
        ASSERT_TRUE(relay.Listening());
        ASSERT_TRUE(Kind->SetDestinationPort(rig.Module, relay.Port()));
        rig.Module->setProperty("Retries", c.Retries);
        rig.Local(QStringLiteral("r1.dat"), TestBytes(1000, 2));
        ASSERT_TRUE(rig.Deliver(QStringLiteral("r1.dat"), 1)) << rig.Log.Text().toStdString();
        const int before = relay.Accepted();
        const QByteArray data = TestBytes(300000, 9);
        rig.Local(QStringLiteral("r2.dat"), data);
        if (c.MidTransfer)
            relay.DropAfter(Kind->DropPoint());
        else
            relay.DropAll();
        EXPECT_TRUE(rig.Deliver(QStringLiteral("r2.dat"), 0)) << rig.Log.Text().toStdString();
        EXPECT_FALSE(relay.DropPending()) << "the delivery was not cut";
        EXPECT_GT(relay.Accepted(), before);
        EXPECT_EQ(Kind->Get(QStringLiteral("r2.dat")), std::optional<QByteArray>(data));
        EXPECT_FALSE(rig.HasLocal(QStringLiteral("r2.dat")));
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Move Error ")), 0) << rig.Log.Text().toStdString();
        ASSERT_TRUE(Kind->Remove(QStringLiteral("r1.dat")) && Kind->Remove(QStringLiteral("r2.dat")));
    }
}

// Verify after the upload: a file the server holds as sent passes and its
// move goes on; one the server holds otherwise (appended to an older file
// of the name) fails the destination, the upload stays and so does the
// source.
TEST_P(RemoteDelivery, VerifiesTheUpload)
{
    if (!Has(cfVerify)) GTEST_SKIP() << "the kind's delivery has no checksum check (FTP alone has one)";
    for (const bool appended : {false, true}) {
        SCOPED_TRACE(appended ? "appended" : "as sent");
        TDeliveryRig rig(*Kind);
        auto* verify = qobject_cast<TDmVerify*>(rig.Module->property("Verify").value<QObject*>());
        ASSERT_TRUE(verify);
        verify->SetActive(true);
        verify->SetAlgorithm(1);  // MD5
        verify->SetLogCRC(true);
        const QByteArray data = TestBytes(50000, 4);
        if (appended) {
            ASSERT_TRUE(Kind->Put(QStringLiteral("v.dat"), "older"));
            ASSERT_TRUE(rig.Module->setProperty("Append", true));
        }
        rig.Local(QStringLiteral("v.dat"), data);
        EXPECT_EQ(rig.Deliver(QStringLiteral("v.dat"), 0), !appended) << rig.Log.Text().toStdString();
        EXPECT_EQ(Kind->Get(QStringLiteral("v.dat")),
                  std::optional<QByteArray>(appended ? QByteArray("older") + data : data));
        EXPECT_EQ(rig.HasLocal(QStringLiteral("v.dat")), appended);
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Checksum Successful between ")), appended ? 0 : 1)
            << rig.Log.Text().toStdString();
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Checksum Error between ")), appended ? 1 : 0)
            << rig.Log.Text().toStdString();
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Source File Checksum ")), 1);
        EXPECT_EQ(LinesWith(rig.Log, QStringLiteral("Destination File Checksum ")), 1);
        ASSERT_TRUE(Kind->Remove(QStringLiteral("v.dat")));
    }
}
