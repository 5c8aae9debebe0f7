// Archives written by the ZIP destination open with the usual tools
// (unzip -t, Python's zipfile, 7z t; only 7z reads AES entries), and unpack
// back to the tree they were made of, in every method; files over 4 GiB
// take ZIP64.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "support_ZipRule.h"

namespace {

// The non-ASCII letter makes the encoding count: the password is handled as UTF-8 here and in the
// Python script, and a writer deriving its key from other bytes would fail with the tools.
const char* const kPassword = "Pässwort 1";

std::map<QByteArray, QByteArray> Fixture()
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i) text += "line " + QByteArray::number(i) + " of a text that packs well\n";
    QByteArray noise(70000, Qt::Uninitialized);
    quint32 x = 12345;
    // A fixed generator instead of random data gives the same bytes in each run. The unsigned
    // product wraps at 32 bits and the top byte is taken: the first step gives 3554416254, so the
    // first byte is 0xD3. The result hardly compresses, unlike the repetitive text above.
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    // The names cover the root, two depths of folders, a name without a dot, a non-ASCII name and
    // an empty file. The literal is split before "e.txt" because the "e" would otherwise be read
    // as a further hex digit of the escape.
    return {{QByteArray("text.txt"), text},
            {QByteArray("sub/noise.bin"), noise},
            {QByteArray("sub/deeper/README"), QByteArray("no dot")},
            {QByteArray("sub/gr\xc3\xbc\xc3\x9f" "e.txt"), QByteArray("utf-8 name")},
            {QByteArray("empty"), QByteArray()}};
}

// Python's view of an archive: testzip with the password, the UTF-8 flag of
// non-ASCII names, the sizes. Prints "ok" when all is well.
const char* const kPythonCheck = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None
bad = z.testzip() if pwd is None else None
if pwd is not None:
    for i in z.infolist():
        z.read(i, pwd=pwd)
if bad: print("bad entry", bad); sys.exit(1)
for i in z.infolist():
    if any(ord(c) > 127 for c in i.filename) and not (i.flag_bits & 0x800):
        print("no UTF-8 flag on", i.filename); sys.exit(1)
print("ok", len(z.infolist()))
)";

// The numbers go unchanged into the rule's setters; the test maps them to libzip's constants on
// its own to check what was written.
struct TMethod {
    int Compression;  // CompressionAlgorithm
    int Encryption;   // EncryptionType
    int Algorithm;    // EncryptionAlgorithm
    const char* Name;
};

TEST(ZipTools, EveryMethodRoundTripsAndOpensWithTheTools)
{
    for (const char* tool : {"unzip", "7z", "python3"})
        if (!HaveTool(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed";
    const TMethod methods[] = {
        {0, 0, 0, "stored"},           {1, 0, 0, "deflate"},           {3, 0, 0, "bzip2"},
        {1, 1, 0, "deflate, legacy"},  {1, 2, 0, "deflate, AES-256"},  {3, 2, 1, "bzip2, AES-192"},
        {0, 2, 2, "stored, AES-256"},
    };
    const auto files = Fixture();
    // Each method gets its own rule, so an archive holds nothing from the method before.
    for (const TMethod& m : methods) {
        SCOPED_TRACE(m.Name);
        TZipRule rule;
        rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
        TDmZIP& zip = rule.Zip();
        zip.SetZipToFileId(1);
        zip.SetSubDir(false);
        zip.SetZipToSingleFilename(QStringLiteral("tree"));
        zip.SetCompressionAlgorithm(m.Compression);
        zip.SetEncryptionType(m.Encryption);
        zip.SetEncryptionAlgorithm(m.Algorithm);
        if (m.Encryption) ASSERT_TRUE(zip.SetEncEncryptionPassword(QString::fromUtf8(kPassword)));
        // The paths are joined as bytes, which puts the UTF-8 name on disk exactly as the fixture
        // spells it.
        for (const auto& [rel, data] : files) ASSERT_TRUE(WriteBytes(QFile::encodeName(rule.Folder.Src) + rel, data));
        ASSERT_TRUE(rule.RunCycle());
        // The empty file counts as done like the others, so the number must equal the whole
        // fixture.
        EXPECT_EQ(rule.Counts().Done, int(files.size())) << qPrintable(rule.Folder.Log.Lines().join(QLatin1Char('\n')));
        const QString archive = rule.Folder.Dst + QStringLiteral("tree.zip");
        ASSERT_TRUE(QFile::exists(archive));

        // The method asked for is the method written (AES-256 by default).
        {
            int err = 0;
            // Opened read-only and closed by discarding, so the check cannot alter the archive
            // that the tools read next.
            zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
            ASSERT_NE(za, nullptr);
            zip_stat_t st;
            ASSERT_EQ(zip_stat(za, "text.txt", 0, &st), 0);
            const int wantMethod = m.Compression == 0 ? ZIP_CM_STORE : m.Compression == 3 ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
            EXPECT_EQ(int(st.comp_method), wantMethod);
            // Legacy encryption has no key size, so the algorithm matters only for type 2: 1 means
            // AES-192, while 0 and 2 both lead to AES-256.
            const int wantEnc = m.Encryption == 0   ? ZIP_EM_NONE
                                : m.Encryption == 1 ? ZIP_EM_TRAD_PKWARE
                                : m.Algorithm == 1  ? ZIP_EM_AES_192
                                                    : ZIP_EM_AES_256;
            EXPECT_EQ(int(st.encryption_method), wantEnc);
            zip_discard(za);
        }
        QString out;
        const QString pw = QString::fromUtf8(kPassword);
        EXPECT_EQ(RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + pw, archive}, &out), 0)
            << qPrintable(out);
        if (m.Encryption != 2) {
            QStringList args{QStringLiteral("-t")};
            if (m.Encryption) args << QStringLiteral("-P") << pw;
            // The archive has to come last, after the options and the password, so it is appended
            // only here.
            EXPECT_EQ(RunTool(QStringLiteral("unzip"), args << archive, &out), 0) << qPrintable(out);
            QStringList py{QStringLiteral("-c"), QString::fromLatin1(kPythonCheck), archive};
            if (m.Encryption) py << pw;
            EXPECT_EQ(RunTool(QStringLiteral("python3"), py, &out), 0) << qPrintable(out);
        }

        // And back: the archive as the source of an unpacking destination.
        TZipRule back(2);
        // The unpacking rule has its own id and folders, so what it delivers cannot be mixed up
        // with the files that were packed.
        back.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
        back.Zip().SetFunctionId(1);
        back.Zip().SetSubDir(false);
        if (m.Encryption) ASSERT_TRUE(back.Zip().SetEncEncryptionPassword(pw));
        ASSERT_TRUE(QFile::copy(archive, back.Folder.Src + QStringLiteral("tree.zip")));
        EXPECT_EQ(back.Folder.DeliverAll(), 0) << qPrintable(back.Folder.Log.Lines().join(QLatin1Char('\n')));
        // Both sides are maps from path to bytes, so the order of unpacking does not matter, but a
        // missing, extra, renamed or altered file does.
        EXPECT_EQ(TreeBytes(QFile::encodeName(back.Folder.Dst)), files);
    }
}

TEST(ZipTools, FileOver4GiBTakesZip64AndUnpacksSparse)
{
    for (const char* tool : {"unzip", "python3"})
        if (!HaveTool(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed";
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
    rule.Zip().SetSubDir(false);
    rule.Zip().SetCompressionLevel(0);
    // This is 4831850553 bytes, beyond the 4294967295 that a 32-bit size field can hold. The cast
    // comes before the shift because 9 << 29 does not fit an int.
    const qint64 size = (qint64(9) << 29) + 12345;  // 4.5 GiB and a bit, a hole but for its last bytes
    const QString big = rule.Folder.Src + QStringLiteral("big.img");
    {
        const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Writing four bytes at the far end sets the full length and leaves the rest a hole, so
        // the source takes next to no space on a file system with sparse files.
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }
    EXPECT_EQ(rule.Folder.DeliverAll(), 0) << qPrintable(rule.Folder.Log.Lines().join(QLatin1Char('\n')));
    const QString archive = rule.Folder.Dst + QStringLiteral("big.img.zip");
    QString out;
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}, &out), 0) << qPrintable(out);
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "i = zipfile.ZipFile(sys.argv[1]).getinfo('big.img')\n"
        "print(i.file_size)\n");
    EXPECT_EQ(RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive}, &out), 0);
    // The size Python reads from the archive's directory must be the full one; a value cut to 32
    // bits would be 536883257. Output that is no number converts to 0 and fails as well.
    EXPECT_EQ(out.trimmed().toLongLong(), size);

    TZipRule back(2);
    back.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
    back.Zip().SetFunctionId(1);
    back.Zip().SetSubDir(false);
    // Moved, not copied, so the large archive does not have to exist twice.
    ASSERT_TRUE(QFile::rename(archive, back.Folder.Src + QStringLiteral("big.img.zip")));
    EXPECT_EQ(back.Folder.DeliverAll(), 0) << qPrintable(back.Folder.Log.Lines().join(QLatin1Char('\n')));
    struct stat st {};
    const QString copy = back.Folder.Dst + QStringLiteral("big.img");
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The limit is
    // 64 MiB for a file of about 4.5 GiB, which leaves room for metadata but not for written
    // zeros.
    EXPECT_LT(qint64(st.st_blocks) * 512, qint64(64) << 20) << "the zeros were written out";
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The length alone would also fit a file that is one big hole; the last four bytes show that
    // the data after the zeros landed at its proper offset.
    ASSERT_TRUE(f.seek(size - 4));
    EXPECT_EQ(f.read(4), QByteArray("tail"));
}

}  // namespace
