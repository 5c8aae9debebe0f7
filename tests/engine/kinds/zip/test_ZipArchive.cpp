// The archive layer: what an archive being written leaves under its name,
// and the refusals of unpacking (names, links, bombs, damage).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "UniqueFd.h"
#include "ZipArchive.h"
#include "support_ZipRule.h"

namespace {

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct THookReset {
    ~THookReset() { TZipWriter::SetHooks({}); }
};

TZipExtractResult Extract(const QString& archive, const QString& folder, const TZipExtractOptions& options = {})
{
    TUniqueFd fd(::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC));
    return ExtractZip(fd.Get(), archive, folder + QLatin1Char('/'), options);
}

TEST(ZipWriter, NothingUnderTheArchiveNameUntilCommitted)
{
    TTempDir tmp;
    const QString src = tmp.Write(QStringLiteral("a.txt"), QByteArray(100000, 'a'));
    QDir().mkpath(tmp.File(QStringLiteral("out")));
    const QString archive = tmp.File(QStringLiteral("out/a.zip"));
    TZipWriter w;
    QString error;
    ASSERT_TRUE(w.Open(archive, false, error)) << qPrintable(error);
    ASSERT_TRUE(w.AddFile(src, -1, QStringLiteral("a.txt"), {}, error)) << qPrintable(error);
    EXPECT_TRUE(Names(tmp.File(QStringLiteral("out"))).isEmpty());
    ASSERT_TRUE(w.Commit(false, error)) << qPrintable(error);
    EXPECT_EQ(Names(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("a.zip")});
    std::map<QByteArray, QByteArray> entries;
    ASSERT_TRUE(ReadArchive(archive, entries, error)) << qPrintable(error);
    EXPECT_EQ(entries[QByteArray("a.txt")], QByteArray(100000, 'a'));
}

TEST(ZipWriter, FailedFlushKeepsTheOldArchiveAndLeavesNoTemporaryFile)
{
    TTempDir tmp;
    THookReset reset;
    const QString src = tmp.Write(QStringLiteral("b.txt"), QByteArray("new"));
    const QString archive = tmp.File(QStringLiteral("out/b.zip"));
    QDir().mkpath(tmp.File(QStringLiteral("out")));
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("old.txt"), QByteArray("old")}}));
    const QByteArray before = ReadAll(archive);
    for (bool append : {false, true}) {
        TZipWriter::SetHooks({[](int) {
                                  errno = EIO;
                                  return -1;
                              },
                              nullptr});
        TZipWriter w;
        QString error;
        ASSERT_TRUE(w.Open(archive, append, error)) << qPrintable(error);
        ASSERT_TRUE(w.AddFile(src, -1, QStringLiteral("b.txt"), {}, error)) << qPrintable(error);
        EXPECT_FALSE(w.Commit(true, error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(archive), before) << "append " << append;
        EXPECT_EQ(Names(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("b.zip")});
    }
}

TEST(ZipWriter, AddingKeepsTheEntriesThereAndNeverReplacesOne)
{
    TTempDir tmp;
    const QString src = tmp.Write(QStringLiteral("c.txt"), QByteArray("c"));
    const QString archive = tmp.File(QStringLiteral("c.zip"));
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("old.txt"), QByteArray("old")}}));
    TZipWriter w;
    QString error;
    ASSERT_TRUE(w.Open(archive, true, error)) << qPrintable(error);
    ASSERT_TRUE(w.AddFile(src, -1, QStringLiteral("c.txt"), {}, error)) << qPrintable(error);
    EXPECT_FALSE(w.AddFile(src, -1, QStringLiteral("old.txt"), {}, error));
    ASSERT_TRUE(w.Commit(true, error)) << qPrintable(error);
    std::map<QByteArray, QByteArray> entries;
    ASSERT_TRUE(ReadArchive(archive, entries, error)) << qPrintable(error);
    EXPECT_EQ(entries[QByteArray("old.txt")], QByteArray("old"));
    EXPECT_EQ(entries[QByteArray("c.txt")], QByteArray("c"));
}

TEST(ZipWriter, DamagedArchiveIsNotAddedTo)
{
    TTempDir tmp;
    const QString archive = tmp.Write(QStringLiteral("d.zip"), QByteArray("PK\x03\x04 this is no archive", 26));
    TZipWriter w;
    QString error;
    EXPECT_FALSE(w.Open(archive, true, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ZipReader, RefusesNamesThatLeaveTheFolder)
{
    struct TCase {
        const char* Name;
        bool Refused;
    };
    const TCase cases[] = {
        {"../evil.txt", true},      {"a/../../evil.txt", true}, {"/etc/evil.txt", true},
        {"..\\evil.txt", true},     {"C:/evil.txt", true},      {"a/./b.txt", false},
        {"a//b.txt", false},        {"README", false},          {"..", true},
        {"a/..b/c", false},
    };
    for (const TCase& c : cases) {
        QList<QByteArray> parts;
        EXPECT_EQ(!RefusedEntryName(QByteArray(c.Name), parts).isEmpty(), c.Refused) << c.Name;
    }
}

TEST(ZipReader, ZipSlipWritesNothingAnywhere)
{
    TTempDir tmp;
    for (const char* evil : {"../evil.txt", "sub/../../evil.txt", "/tmp/cx-zip-evil.txt"}) {
        SCOPED_TRACE(evil);
        const QString archive = tmp.File(QStringLiteral("slip.zip"));
        ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("good.txt"), QByteArray("good")},
                                              {QByteArray(evil), QByteArray("evil")}}));
        const QString out = tmp.File(QStringLiteral("out"));
        QDir().mkpath(out);
        const TZipExtractResult r = Extract(archive, out);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.ErrorText.contains(QStringLiteral("refused"))) << qPrintable(r.ErrorText);
        EXPECT_TRUE(Names(out).isEmpty()) << qPrintable(Names(out).join(QLatin1Char(',')));
        EXPECT_FALSE(QFile::exists(tmp.File(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/cx-zip-evil.txt")));
    }
}

TEST(ZipReader, LinkInTheTargetFolderIsNotFollowed)
{
    TTempDir tmp;
    const QString out = tmp.File(QStringLiteral("out"));
    const QString outside = tmp.File(QStringLiteral("outside"));
    QDir().mkpath(out);
    QDir().mkpath(outside);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(out + "/link").constData()), 0);
    const QString archive = tmp.File(QStringLiteral("link.zip"));
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("link/evil.txt"), QByteArray("evil")}}));
    const TZipExtractResult r = Extract(archive, out);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(Names(outside).isEmpty());
}

TEST(ZipReader, BombsStopWithAClearErrorAndLeaveNothing)
{
    TTempDir tmp;
    const QString archive = tmp.File(QStringLiteral("bomb.zip"));
    // 64 MiB of zeros pack to about 64 KiB: a ratio of about 1000.
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("small")},
                                          {QByteArray("zeros.bin"), QByteArray(64 << 20, '\0')}}));
    const QString out = tmp.File(QStringLiteral("out"));
    QDir().mkpath(out);
    TZipExtractOptions ratio;
    ratio.MaxRatio = 100;
    TZipExtractResult r = Extract(archive, out, ratio);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.ErrorText.contains(QStringLiteral("times its packed size"))) << qPrintable(r.ErrorText);
    EXPECT_TRUE(Names(out).isEmpty());
    TZipExtractOptions total;
    total.MaxTotalBytes = 8 << 20;
    r = Extract(archive, out, total);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.ErrorText.contains(QStringLiteral("more than"))) << qPrintable(r.ErrorText);
    EXPECT_TRUE(Names(out).isEmpty());
    // Within the bounds the same archive unpacks, the zeros as holes.
    r = Extract(archive, out);
    ASSERT_TRUE(r.Ok) << qPrintable(r.ErrorText);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "/zeros.bin").constData(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20);
    EXPECT_EQ(ReadAll(out + "/a.txt"), QByteArray("small"));
}

TEST(ZipReader, DamagedEntryFailsAndLeavesNothingUnderFinalNames)
{
    TTempDir tmp;
    const QString archive = tmp.File(QStringLiteral("bad.zip"));
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += QByteArray::number(i) + ' ';
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("first")},
                                          {QByteArray("b.txt"), text}}));
    QByteArray bytes = ReadAll(archive);
    // A byte in the middle of b.txt's packed data.
    const qsizetype at = bytes.indexOf("b.txt") + 5 + 200;
    bytes[at] = char(bytes[at] ^ 0x55);
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    const QString out = tmp.File(QStringLiteral("out"));
    QDir().mkpath(out);
    for (bool check : {true, false}) {
        TZipExtractOptions options;
        options.CheckConsistency = check;
        const TZipExtractResult r = Extract(archive, out, options);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.ErrorText.contains(QStringLiteral("damaged"))) << qPrintable(r.ErrorText);
        EXPECT_TRUE(Names(out).isEmpty()) << qPrintable(Names(out).join(QLatin1Char(',')));
    }
}

TEST(ZipReader, IfExistsModesCompareWithTheRealTarget)
{
    TTempDir tmp;
    const QString archive = tmp.File(QStringLiteral("e.zip"));
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("new a")},
                                          {QByteArray("sub/b.txt"), QByteArray("new b")},
                                          {QByteArray("sub/c"), QByteArray("new c")}}));
    auto fresh = [&](const QString& name) {
        const QString out = tmp.File(name);
        QDir(out).removeRecursively();
        QDir().mkpath(out + "/sub");
        tmp.Write(name + "/sub/b.txt", "old b");
        return out;
    };
    // 2: the existing entry is skipped, the others unpacked (names without a dot too).
    QString out = fresh(QStringLiteral("o2"));
    TZipExtractOptions options;
    options.IfExists = 2;
    TZipExtractResult r = Extract(archive, out, options);
    EXPECT_TRUE(r.Ok) << qPrintable(r.ErrorText);
    EXPECT_EQ(ReadAll(out + "/sub/b.txt"), QByteArray("old b"));
    EXPECT_EQ(ReadAll(out + "/sub/c"), QByteArray("new c"));
    // 1: the existing file below the folder is the one compared: it is older here.
    out = fresh(QStringLiteral("o1"));
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(out + "/sub/b.txt").constData(), old, 0), 0);
    options.IfExists = 1;
    r = Extract(archive, out, options);
    EXPECT_TRUE(r.Ok) << qPrintable(r.ErrorText);
    EXPECT_EQ(ReadAll(out + "/sub/b.txt"), QByteArray("new b"));
    // 3: the entries before it stay, the extraction stops there, an error.
    out = fresh(QStringLiteral("o3"));
    options.IfExists = 3;
    r = Extract(archive, out, options);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(ReadAll(out + "/a.txt"), QByteArray("new a"));
    EXPECT_EQ(ReadAll(out + "/sub/b.txt"), QByteArray("old b"));
    EXPECT_FALSE(QFile::exists(out + "/sub/c"));
    EXPECT_EQ(Names(out + "/sub"), QStringList{QStringLiteral("b.txt")});
}

TEST(ZipReader, CancelledExtractionFailsAndLeavesNothing)
{
    TTempDir tmp;
    const QString archive = tmp.File(QStringLiteral("f.zip"));
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("a")}}));
    const QString out = tmp.File(QStringLiteral("out"));
    QDir().mkpath(out);
    TZipExtractOptions options;
    options.Cancelled = [] { return true; };
    const TZipExtractResult r = Extract(archive, out, options);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(Names(out).isEmpty());
}

}  // namespace
