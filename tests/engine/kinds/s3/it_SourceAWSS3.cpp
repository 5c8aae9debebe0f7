// The S3 source cycle of a rule against s3rver on loopback: a move's
// objects go only after their delivery, one key in two buckets arrives
// twice (no copy awaiting delivery is replaced), keys that cannot be local
// names are skipped with nothing written outside the download folder, and
// an object whose content does not match its listing is not delivered.

#include "DmAWSS3.h"
#include "DmPSC.h"
#include "EventOptions.h"
#include "NotedModules.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "SourceAWSS3.h"
#include "SourceCloud.h"
#include "StringList.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList Tree(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

void Account(TDmAWSS3& m, int port)
{
    m.Region = 0;
    m.BaseUrl = QStringLiteral("127.0.0.1:%1").arg(port);
    m.UseSSL = false;
    m.SocketTimeout = 10000;
    EXPECT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
    EXPECT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
    m.InitAWSS3();
}

class SourceAWSS3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        RegisterAWSS3Source();
        Account(Client, Peer.Port());
    }
    TDmAWSS3& MakeRule(TSourceRig& rig, int function, int bucketId)
    {
        rig.Procedures.Register(QStringLiteral("[AWSS3]"),
                                TSourceProcedures::Global().Find(QStringLiteral("[AWSS3]")));
        TRuleOptions& o = *rig.Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[AWSS3]one@127.0.0.1"));
        o.SetDestRuleFunction(function);
        o.SetUseErrorCheck(true);
        rig.Rule->CreateSourceModule(QStringLiteral("DmAWSS3Get"), true);
        auto* m = qobject_cast<TDmAWSS3*>(rig.Rule->Slot(QStringLiteral("DmAWSS3Get")));
        Account(*m, Peer.Port());
        m->BucketId = bucketId;
        m->BucketName = QStringLiteral("one");
        m->AddBucketName = false;
        m->DirectionId = 1;
        rig.Rule->UpdateInclExclMasks();
        rig.Rule->UpdateDirMasks(0);
        rig.Rule->UpdateDirMasks(1);
        return *m;
    }
    bool Put(const QString& bucket, const QString& key, const QByteArray& data)
    {
        TTempDir t;
        t.Write(QStringLiteral("f"), data);
        const int fd =
            ::open(QFile::encodeName(t.File(QStringLiteral("f"))).constData(), O_RDONLY | O_CLOEXEC);
        QString error;
        const bool ok = Client.UploadFdAWSS3(fd, data.size(), bucket, key, false, error);
        ::close(fd);
        EXPECT_TRUE(ok) << key.toStdString() << ": " << error.toStdString();
        return ok;
    }
    QStringList Keys(const QString& bucket)
    {
        QStringList keys;
        QString error;
        EXPECT_TRUE(Client.ListObjectsAWSS3(
            bucket, QString(),
            [&](const std::vector<TS3Object>& page) {
                for (const TS3Object& o : page) keys << o.Key;
                return true;
            },
            error));
        keys.sort();
        return keys;
    }

    TPeerScript Peer{QStringLiteral("s3rver_peer.py"),
                     {QStringLiteral("--bucket"), QStringLiteral("one"), QStringLiteral("--bucket"),
                      QStringLiteral("two")}};
    TDmAWSS3 Client;
};

}  // namespace

// Both buckets are scanned; the same key of each arrives with its own
// content, each object still there while its copy is delivered and gone
// once it is.
TEST_F(SourceAWSS3, MoveFromTwoBucketsDeletesOnlyAfterDelivery)
{
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("same.txt"), "from one"));
    ASSERT_TRUE(Put(QStringLiteral("two"), QStringLiteral("same.txt"), "from two"));
    ASSERT_TRUE(Put(QStringLiteral("two"), QStringLiteral("sub/deep.txt"), "deep"));
    TSourceRig rig;
    MakeRule(rig, 0, 1);
    rig.DF().SetIncSub(true);
    TDmAWSS3 probe;
    Account(probe, Peer.Port());
    std::mutex lock;
    QStringList contents;
    std::atomic<int> goneBeforeDelivery{0};
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        std::lock_guard guard(lock);
        contents << QString::fromUtf8(ReadAll(r.ReadSubPath + r.FileName));
        const QString key = QDir(r.ReadPath).relativeFilePath(r.ReadSubPath + r.FileName);
        const bool inOne = probe.ObjectExistsAWSS3(QStringLiteral("one"), key) == TExistProbe::Taken;
        const bool inTwo = probe.ObjectExistsAWSS3(QStringLiteral("two"), key) == TExistProbe::Taken;
        if (!inOne && !inTwo) ++goneBeforeDelivery;
    };
    ASSERT_TRUE(rig.RunCycle());
    contents.sort();
    EXPECT_EQ(contents,
              (QStringList{QStringLiteral("deep"), QStringLiteral("from one"), QStringLiteral("from two")}))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(goneBeforeDelivery.load(), 0) << "an object went before its delivery";
    EXPECT_EQ(Keys(QStringLiteral("one")), QStringList());
    EXPECT_EQ(Keys(QStringLiteral("two")), QStringList()) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(rig.Rule->RuleError.load()) << rig.Log.Lines().join('\n').toStdString();
}

// A move's copies stay unflushed until their delivery. A power cut that
// keeps their names but not their data leaves them spoilt: in the next boot
// they are removed with the journal, also from the folder beside the
// download folder that holds the second bucket's copy of one key, before
// anything hands them on; the objects, still there, are fetched again whole.
TEST_F(SourceAWSS3, CopiesLeftByAPowerCutAreFetchedAgain)
{
    QByteArray one(300000, '\0'), two(200000, '\0');
    for (int k = 0; k < one.size(); ++k) one[k] = static_cast<char>((k * 31 + k / 977) & 0xff);
    for (int k = 0; k < two.size(); ++k) two[k] = static_cast<char>((k * 17 + k / 311) & 0xff);
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("p.dat"), one));
    ASSERT_TRUE(Put(QStringLiteral("two"), QStringLiteral("p.dat"), two));
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    QString why, download;
    {
        TSourceRig first;
        RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
        ASSERT_TRUE(MakeFolderDurably(RuleEnv().TempFolder));
        RestoreAWSS3Moves(*first.Rule, MakeRule(first, 0, 1));
        // Left in the download folder, as at a cut before their delivery.
        first.Destination->FailNames.insert(QStringLiteral("p.dat"));
        ASSERT_TRUE(first.RunCycle());
        download = QDir(RuleEnv().TempFolder).filePath(RuleEnv().BaseName + first.Rule->RuleExt);
        ASSERT_EQ(Tree(download), QStringList{QStringLiteral("p.dat")}) << first.Log.Lines().join('\n').toStdString();
        ASSERT_EQ(Tree(download + QStringLiteral("~2")), QStringList{QStringLiteral("p.dat")});
        ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, why)) << why.toStdString();
        first.Rule->StopThreads();
    }
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    const QString marker = download + QStringLiteral(".s3boot");
    // The next boot finds the marker of the one before.
    ASSERT_TRUE(QFileInfo::exists(marker));
    ASSERT_TRUE(WriteDurably(marker, "an-earlier-boot\n"));
    ASSERT_NE(ReadAll(download + QStringLiteral("/p.dat")), one) << "the cut left the copy whole";
    TSourceRig second;
    RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
    // As the service's Init routine does, before the cycle's orphan search.
    RestoreAWSS3Moves(*second.Rule, MakeRule(second, 0, 1));
    std::mutex lock;
    QList<QByteArray> contents;
    second.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        std::lock_guard guard(lock);
        contents << ReadAll(r.ReadSubPath + r.FileName);
    };
    ASSERT_TRUE(second.RunCycle());
    std::sort(contents.begin(), contents.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() < b.size(); });
    EXPECT_EQ(contents, (QList<QByteArray>{two, one})) << second.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(Keys(QStringLiteral("one")), QStringList());
    EXPECT_EQ(Keys(QStringLiteral("two")), QStringList());
    EXPECT_EQ(Tree(download), QStringList());
    EXPECT_EQ(Tree(download + QStringLiteral("~2")), QStringList()) << "a copy of the earlier boot stayed";
}

// A large object arrives in ranges at once, each on its own connection,
// joined in order into the one download copy.
TEST_F(SourceAWSS3, LargeObjectArrivesInRangesAtOnce)
{
    QByteArray data(5 * 1024 * 1024 + 7, '\0');
    for (int k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 13 + k / 65537) & 0xff);
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("big.bin"), data));
    TSourceRig rig;
    TDmAWSS3& m = MakeRule(rig, 0, 0);
    m.RangedThreshold = 1 << 20;
    QByteArray delivered;
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        delivered = ReadAll(r.ReadSubPath + r.FileName);
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Get in 4 ranges at once"))) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(delivered == data) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(Keys(QStringLiteral("one")), QStringList());
}

// Each range is checked on its own against a service that answers ranges
// badly: a copy counts only when every range is the asked one, whole, of
// one version of the object; a service sending whole objects gets the
// object in one piece instead.
TEST(SourceAWSS3Fixture, EachRangeIsCheckedOnItsOwn)
{
    TPeerScript bad{QStringLiteral("http_bad_peer.py"), {}};
    ASSERT_TRUE(bad.Started()) << bad.Error().toStdString();
    TDmAWSS3 m;
    Account(m, bad.Port());
    m.RangedThreshold = 1 << 20;
    QByteArray object(3 * 1024 * 1024 + 123, '\0');
    for (int i = 0; i < object.size(); ++i) object[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
    const struct {
        const char* Key;
        bool Fetched;
        const char* Why;
    } cases[] = {
        {"good", true, ""},
        {"whole", true, ""},
        {"shifted", false, "another range"},
        {"changing", false, "changed while its ranges were read"},
        {"short", false, "ended after"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Key);
        TTempDir t;
        const QString local = t.File(QStringLiteral("copy"));
        bool rangedAsked = false, wholeAsked = false;
        TCloudFetch fetch;
        fetch.ExpectedSize = object.size();
        fetch.ExpectedMd5 = QCryptographicHash::hash(object, QCryptographicHash::Md5).toHex();
        fetch.Ranged = [&](int fd, const TCloudFetch::TPublished& published, qint64& written, QString& error) {
            rangedAsked = true;
            const int r = m.ReadObjectRangesAWSS3(QStringLiteral("rng"), QString::fromLatin1(k.Key), object.size(),
                                                  QString(), fd, published, error);
            if (r == 1) written = object.size();
            return r;
        };
        fetch.Transfer = [&](const TCloudFetch::TWriter& write, QString& error) {
            wholeAsked = true;
            return m.ReadObjectAWSS3(QStringLiteral("rng"), QString::fromLatin1(k.Key), write, error);
        };
        QString error;
        EXPECT_EQ(fetch.Run(local, error), k.Fetched) << error.toStdString();
        EXPECT_TRUE(rangedAsked);
        EXPECT_EQ(wholeAsked, QByteArray(k.Key) == "whole");
        if (k.Fetched) {
            EXPECT_TRUE(ReadAll(local) == object);
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(k.Why))) << error.toStdString();
            EXPECT_EQ(Tree(t.Path()), QStringList()) << "a partial copy stayed";
        }
    }
}

// Keys that would become other paths, or name nothing, are left where they
// are; the good one arrives.
TEST_F(SourceAWSS3, HostileKeysAreSkipped)
{
    // (s3rver refuses keys with empty levels; the name table below covers
    // those.)
    const QStringList hostile{QStringLiteral("back\\slash.txt"), QStringLiteral("up\\..\\..\\x.txt"),
                              QStringLiteral("dir\\/ok.txt")};
    for (const QString& key : hostile) ASSERT_TRUE(Put(QStringLiteral("one"), key, "bad"));
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("ok/fine.txt"), "good"));
    TSourceRig rig;
    MakeRule(rig, 0, 0);
    rig.DF().SetIncSub(true);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("ok/fine.txt")})
        << rig.Log.Lines().join('\n').toStdString();
    QStringList left = hostile;
    left.sort();
    EXPECT_EQ(Keys(QStringLiteral("one")), left);
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Key refused: one/back")));
    // Nothing but the download folder's own files in the temp folder.
    for (const QString& f : Tree(RuleEnv().TempFolder))
        EXPECT_FALSE(f.contains(QStringLiteral("slash")) || f.contains(QStringLiteral("x.txt")))
            << f.toStdString();
}

// A listing that is not well-formed XML (s3rver writes a control character
// of a key as it is) fails that bucket's listing, logged, and nothing of it
// is fetched.
TEST_F(SourceAWSS3, UnreadableListingIsAnError)
{
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("ctl\x01.txt"), "bad"));
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("fine.txt"), "good"));
    TSourceRig rig;
    MakeRule(rig, 0, 0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList());
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("AWSS3 List Exception Error: ")))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Rule->RuleError.load());
}

// A service that URL-encodes its listing (as asked) gives keys with
// control characters in well-formed XML: they are decoded, and the keys
// that cannot be local names are skipped and logged while the rest arrive.
TEST(SourceAWSS3Fixture, UrlEncodedListingIsDecoded)
{
    TPeerScript bad{QStringLiteral("http_bad_peer.py"), {}};
    ASSERT_TRUE(bad.Started()) << bad.Error().toStdString();
    RegisterAWSS3Source();
    TSourceRig rig;
    rig.Procedures.Register(QStringLiteral("[AWSS3]"),
                            TSourceProcedures::Global().Find(QStringLiteral("[AWSS3]")));
    TRuleOptions& o = *rig.Rule->DmRuleOptions;
    o.SetSource(QStringLiteral("[AWSS3]urlkeys@127.0.0.1"));
    o.SetDestRuleFunction(1);
    o.SetUseErrorCheck(true);
    rig.Rule->CreateSourceModule(QStringLiteral("DmAWSS3Get"), true);
    auto* m = qobject_cast<TDmAWSS3*>(rig.Rule->Slot(QStringLiteral("DmAWSS3Get")));
    ASSERT_TRUE(m);
    m->BucketName = QStringLiteral("urlkeys");
    m->AddBucketName = false;
    m->DirectionId = 1;
    Account(*m, bad.Port());
    rig.Rule->UpdateInclExclMasks();
    rig.Rule->UpdateDirMasks(0);
    rig.Rule->UpdateDirMasks(1);
    ASSERT_TRUE(rig.RunCycle());
    const std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("fine one.txt")}) << log;
    EXPECT_EQ(ReadAll(rig.Dst + QStringLiteral("/fine one.txt")), QByteArray("fine\n"));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Key refused: urlkeys/ctl"))) << log;
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Key refused: urlkeys/back"))) << log;
    EXPECT_FALSE(rig.Log.HasContaining(QStringLiteral("AWSS3 List Exception Error"))) << log;
}

// Content that is not what the listing named (its MD5 ETag) is not
// delivered and the object stays.
TEST_F(SourceAWSS3, ObjectNotMatchingItsListingIsNotDelivered)
{
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("changed.bin"), "original!"));
    // The stored bytes change under the service's recorded hash.
    const QString stored =
        Peer.ReadyValue(QStringLiteral("data")) + QStringLiteral("/one/changed.bin._S3rver_object");
    QFile f(stored);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("tampered!");
    f.close();
    TSourceRig rig;
    MakeRule(rig, 0, 0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList()) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("MD5 of the copy differs")))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(Keys(QStringLiteral("one")), QStringList{QStringLiteral("changed.bin")});
    EXPECT_TRUE(rig.Rule->RuleError.load());
}

// The "On FTP Get" hook decides before an object is fetched: 1 fetches
// (script-success event), 0 leaves it in the bucket (script-error event),
// any other result leaves it without an event. Folder keys that no fetched
// object lies below are recorded and made at the destinations.
TEST_F(SourceAWSS3, GetHookDecidesAndEmptyFoldersStayRecorded)
{
    struct TCase {
        const char* Key;
        bool Delivered;
        long PscSuccess, PscError;
    };
    const TCase cases[] = {{"full/go.dat", true, 1, 0},
                           {"zero.dat", false, 0, 1},
                           {"minus.dat", false, 0, 0},
                           {"seven.dat", false, 0, 0}};
    for (const TCase& c : cases) ASSERT_TRUE(Put(QStringLiteral("one"), QString::fromLatin1(c.Key), c.Key));
    for (const char* folder : {"empty/", "empty/deeper/", "full/"})
        ASSERT_TRUE(Client.AddObjectAWSS3(QStringLiteral("one"), QString::fromLatin1(folder)));
    TSourceRig rig;
    MakeRule(rig, 0, 0);
    rig.DF().SetIncSub(true);
    rig.DF().SetInclEmptySub(true);
    TDmRule& rule = *rig.Rule;
    RegisterDmPSCModule();
    const QString slot = QStringLiteral("DmPSCOnFTPGet");
    ASSERT_TRUE(rule.CreateDmPSCOptions(true) && rule.CreateDmPSC(true, slot));
    rule.DmPSCOptions()->SetUseOnFTPGet(true);
    auto* script = rule.SlotAs<TDmPSC>(slot);
    ASSERT_TRUE(script);
    script->LockCS();
    script->ScriptList()->SetText(
        QStringLiteral("begin\n"
                       "  if Pos('zero', psFileName) = 1 then psExitCode := 0\n"
                       "  else if Pos('minus', psFileName) = 1 then psExitCode := -1\n"
                       "  else if Pos('seven', psFileName) = 1 then psExitCode := 7\n"
                       "  else psExitCode := 1;\n"
                       "end."));
    script->UnlockCS();
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    rule.DmEvtOptions()->SetUseOnPscSuccess(true);
    rule.DmEvtOptions()->SetUseOnPscError(true);
    TNotedCalls::Global().Clear();
    if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnPscSuccess"), QStringLiteral("DmEvtOnPscError")},
                            {}))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    ASSERT_TRUE(rig.RunCycle());
    const std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("full/go.dat")}) << log;
    QStringList left;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        const QString key = QString::fromLatin1(c.Key);
        const QString name = key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
        if (!c.Delivered) left << key;
        EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmEvtOnPscSuccess"), true, name), c.PscSuccess);
        EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmEvtOnPscError"), false, name), c.PscError);
    }
    left << QStringLiteral("empty/") << QStringLiteral("empty/deeper/") << QStringLiteral("full/");
    left.sort();
    EXPECT_EQ(Keys(QStringLiteral("one")), left);
    // Recorded folders are handed to the destinations after the deliveries.
    QStringList made = rig.Destination->SubFolders();
    made.sort();
    EXPECT_EQ(made, (QStringList{QStringLiteral("empty\\"), QStringLiteral("empty\\deeper\\")})) << log;
    EXPECT_EQ(rig.DF().CreatePaths()->Count(), 0);
}

// Protected objects arrive as their clear content at a source holding the
// key; at one without it they are not delivered and stay in the bucket.
TEST_F(SourceAWSS3, ProtectedObjectsArriveClearOnlyWithTheKey)
{
    TTempDir keys;
    const QString cert = keys.File(QStringLiteral("c.pem")), key = keys.File(QStringLiteral("k.pem"));
    ASSERT_TRUE(MakeTestCertificate(QStringLiteral("/CN=source test"), cert, key));
    Client.UseProtection = true;
    Client.CertFile = cert;
    Client.InitAWSS3();
    const QByteArray clear = TestBytes(100000, 3);
    ASSERT_TRUE(Put(QStringLiteral("one"), QStringLiteral("sealed.bin"), clear));
    Client.UseProtection = false;
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with the key" : "without the key");
        TSourceRig rig;
        TDmAWSS3& m = MakeRule(rig, 0, 0);
        if (withKey) {
            m.CertFile = cert;
            m.PrivateKeyFile = key;
            m.InitAWSS3();
        }
        ASSERT_TRUE(rig.RunCycle());
        const std::string log = rig.Log.Lines().join('\n').toStdString();
        if (withKey) {
            EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("sealed.bin")}) << log;
            EXPECT_EQ(ReadAll(rig.Dst + QStringLiteral("/sealed.bin")), clear);
            EXPECT_EQ(Keys(QStringLiteral("one")), QStringList()) << log;
        } else {
            EXPECT_EQ(rig.Destination->Delivered(), QStringList()) << log;
            EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("private key"))) << log;
            EXPECT_EQ(Keys(QStringLiteral("one")), QStringList{QStringLiteral("sealed.bin")});
            EXPECT_TRUE(rig.Rule->RuleError.load());
        }
    }
}

// Names and keys the download folder can hold, as a table.
TEST(CloudNames, RefusedAndAccepted)
{
    struct {
        const char* Key;
        bool Ok;
    } cases[] = {
        {"a.txt", true},
        {"a/b/c.txt", true},
        {"a/b/", true},
        {"a/../../x", false},
        {"../x", false},
        {"a/./b", false},
        {"a//b", false},
        {"/a", false},
        {"a\\b", false},
        {"a\x01"
         "b",
         false},
        {"", false},
        {"/", false},
        {"..", false},
        {"a/..", false},
        {"ü €/ok", true},
        {"a\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudKeyRefusal(QString::fromUtf8(c.Key)).isEmpty(), c.Ok) << c.Key;
    EXPECT_FALSE(CloudKeyRefusal(QString(QChar(0)) + QStringLiteral("x")).isEmpty());
    EXPECT_EQ(CloudPlainMd5(QStringLiteral("\"9DD4E461268C8034F5C8564E155C67A6\"")),
              QByteArray("9dd4e461268c8034f5c8564e155c67a6"));
    EXPECT_TRUE(CloudPlainMd5(QStringLiteral("\"9dd4e461268c8034f5c8564e155c67a6-2\"")).isEmpty());
}
