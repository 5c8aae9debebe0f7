/*
 * Tests the checksum of a file, chosen by algorithm index, and the companion file that stores it.
 * GetCrcFromFile computes the checksum, WriteCrcFile puts it into a companion beside the data
 * file, and ReadCrcFromFile finds and parses that companion again. Indexes 0 to 10 each select an
 * algorithm with its own extension; outside that range computing falls back to MD5, while index 11
 * has no companion. Failure to compute or read shows as an empty result together with the error
 * flag, so the tests check both.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GlobalChecksums.h"
#include "GlobalDebug.h"
#include "TestSupport.h"

namespace {

// The period of 251 does not divide the power-of-two block sizes of the hashes, so neighbouring
// blocks differ. Byte 250 is 250, byte 251 is 0 again, and the last one, byte 999, is 246.
QByteArray Pattern1000()
{
    QByteArray b(1000, '\0');
    for (int i = 0; i < b.size(); ++i) b[i] = char(i % 251);
    return b;
}

// GoogleTest builds a new fixture object for each test, so the same file name in two tests means
// two different files.
class ChecksumsTest : public ::testing::Test {
protected:
    TTempDir Dir;
};

}  // namespace

// Digests of 1000 bytes "i mod 251" made with the cipher library of earlier
// releases (its HAVAL pads with 0x80); the CRC-32 is zlib's.
TEST_F(ChecksumsTest, EveryAlgorithmIndexHashesTheFile)
{
    const QString file = Dir.Write("data.bin", Pattern1000());
    // The last two rows, 11 and -1, lie outside 0 to 10 and must give MD5 in both the digest and
    // the reported name.
    const struct {
        int Index;
        const char* Name;
        const char* Hex;
    } rows[] = {
        {0, "SHA1", "c9c960a0b925474fab83942cc27d504fc24ac37b"},
        {1, "SHA256", "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d"},
        {2, "SHA384",
         "7a2f8c7f12344964a13cb9260492b845e56615d6152b9eb9e54b580fc88405e64f31813bfda10de2a642fdf1676c61b4"},
        {3, "SHA512",
         "5096498d96f50f9a137c4db5b8b0cd38383ad55350fb5a98805fedc31fa1262f1f0cf4d6f12d7ecd8dedd933a4c9126344f"
         "e22e93"
         "7a8ad35fdeae1e876ae698b"},
        {4, "MD4", "9146d274cb46d791aefb861959aa5e98"},
        {5, "MD5", "a24f1e3ef66950e1327f210e3997ba2c"},
        {6, "Tiger", "c3ef0ab6f83068739013e17d3cb03d60bf122eb781f26f5b"},
        {7, "RipeMD-128", "f174716778da7056e632467db4cb5883"},
        {8, "RipeMD-160", "6864b0b9f86a879be2680824c81dbce9c5350281"},
        {9, "CRC32", "721746a6"},
        {10, "Haval", "aab6dd662792c8967f5dbb18eb60d441091d6b063a8eba9d053b6e9751d2ec02"},
        {11, "MD5", "a24f1e3ef66950e1327f210e3997ba2c"},
        {-1, "MD5", "a24f1e3ef66950e1327f210e3997ba2c"},
    };
    for (const auto& r : rows) {
        // Starts as true so that the check below proves the call cleared it.
        bool error = true;
        QString name;
        const QString crc = GetCrcFromFile(false, file, r.Index, error, name);
        EXPECT_FALSE(error) << r.Index;
        EXPECT_EQ(name, QLatin1String(r.Name));
        // Checksums are returned in upper case, whereas the table holds lower case.
        EXPECT_EQ(crc, QString::fromLatin1(r.Hex).toUpper()) << r.Index;
    }
}

// An empty file is valid input with a digest of its own, while a missing file, a folder and a
// locked file are errors. The flag carries over from call to call here, so each group also shows
// that it is set afresh.
TEST_F(ChecksumsTest, EmptyMissingAndLockedFiles)
{
    bool error = true;
    QString name;
    EXPECT_EQ(GetCrcFromFile(false, Dir.Write("empty", QByteArray()), 5, error, name),
              QLatin1String("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_FALSE(error);
    EXPECT_EQ(GetCrcFromFile(false, Dir.Write("empty9", QByteArray()), 9, error, name),
              QLatin1String("00000000"));
    EXPECT_FALSE(error);

    EXPECT_TRUE(GetCrcFromFile(true, Dir.File("missing"), 0, error, name).isEmpty());
    EXPECT_TRUE(error);
    // The name left by the CRC32 call above must be cleared on failure, not kept.
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(GetCrcFromFile(false, Dir.Path(), 0, error, name).isEmpty());
    EXPECT_TRUE(error);

    // A writer holding an exclusive lock: an error, never a checksum of half a file.
    const QString locked = Dir.Write("locked", "being written");
    // A flock lock belongs to the open file description, so the reader's own open of the file
    // conflicts with it even inside this one process.
    const int fd = ::open(QFile::encodeName(locked).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    for (int index : {0, 9}) {
        EXPECT_TRUE(GetCrcFromFile(false, locked, index, error, name).isEmpty());
        EXPECT_TRUE(error);
    }
    ::close(fd);
    // Closing the only descriptor dropped the lock, so the same file can be read again; only the
    // flag matters here.
    GetCrcFromFile(false, locked, 0, error, name);
    EXPECT_FALSE(error);
}

// The tail after the checksum is a template: %CWS gives a space, %DFN the file name, %DFD its
// folder and %DFP the folder with a closing slash. The next to last argument drops the data file's
// extension, both from the companion's name and from %DFN; the last one writes the checksum in
// lower case.
TEST_F(ChecksumsTest, WrittenFormsOfTheCompanion)
{
    const QString data = Dir.Write("out/data.txt", "payload");
    const QString sha = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    ASSERT_TRUE(WriteCrcFile(sha, "%CWS*%DFN", 0, data, false, true));
    EXPECT_EQ(ReadAll(Dir.File("out/data.txt.sha1")),
              QByteArray("abcdef0123456789abcdef0123456789abcdef01 *data.txt\r\n"));

    // Tags are recognised in either case.
    ASSERT_TRUE(WriteCrcFile(sha, "%cws*%dfn", 0, data, true, false));
    EXPECT_EQ(ReadAll(Dir.File("out/data.sha1")),
              QByteArray("ABCDEF0123456789ABCDEF0123456789ABCDEF01 *data\r\n"));

    // Index 9 puts the name before the checksum, and does so even with an empty tail.
    ASSERT_TRUE(WriteCrcFile("1A2B3C4D", "", 9, data, false, false));
    EXPECT_EQ(ReadAll(Dir.File("out/data.txt.sfv")), QByteArray("data.txt 1A2B3C4D\r\n"));

    const QString folder = Dir.File("out");
    ASSERT_TRUE(WriteCrcFile("00112233445566778899AABBCCDDEEFF", "|%DFD|%DFP|", 5, data, false, false));
    EXPECT_EQ(ReadAll(Dir.File("out/data.txt.md5")),
              ("00112233445566778899AABBCCDDEEFF|" + folder + "|" + folder + "/|\r\n").toUtf8());

    // A name that looks like a tag is written as it is.
    const QString odd = Dir.Write("out/x%DFPy", "z");
    // %DFN expands to "x%DFPy"; replacing the tags one after another over the whole line would
    // turn the %DFP inside that name into a folder.
    ASSERT_TRUE(WriteCrcFile("00112233445566778899AABBCCDDEEFF", "%CWS%DFN", 5, odd, false, false));
    EXPECT_EQ(ReadAll(odd + ".md5"), QByteArray("00112233445566778899AABBCCDDEEFF x%DFPy\r\n"));

    // Index 11 is refused here, although computing accepts it as MD5.
    EXPECT_FALSE(WriteCrcFile(sha, "", 11, data, false, false));
}

// Mode 0444 stops an ordinary user from opening the old companion for writing. Replacing the
// directory entry needs write permission on the folder only.
TEST_F(ChecksumsTest, ReadOnlyCompanionIsReplaced)
{
    const QString data = Dir.Write("data.txt", "payload");
    const QString companion = Dir.Write("data.txt.md5", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(companion).constData(), 0444), 0);
    ASSERT_TRUE(WriteCrcFile("00112233445566778899AABBCCDDEEFF", "", 5, data, false, false));
    EXPECT_EQ(ReadAll(companion), QByteArray("00112233445566778899AABBCCDDEEFF\r\n"));
}

// Written then read back with every index and the usual tails; the data
// file is named "a", a letter that occurs in hex checksums.
TEST_F(ChecksumsTest, WrittenCompanionsReadBackForEveryIndex)
{
    const QString data = Dir.Write("a", Pattern1000());
    for (int index = 0; index <= 10; ++index) {
        for (const char* tail : {"", "%CWS*%DFN", "%CWS%CWS%DFN", "%CWS%DFN"}) {
            bool error = true;
            QString name, ext;
            const QString crc = GetCrcFromFile(false, data, index, error, name);
            ASSERT_FALSE(error);
            // Odd indexes are written in lower case, yet reading must return the upper-case form
            // that was computed.
            ASSERT_TRUE(WriteCrcFile(crc, QString::fromLatin1(tail), index, data, false, index % 2 == 1));
            QStringList report;
            EXPECT_EQ(ReadCrcFromFile(false, data, index, error, ext, &report), crc) << index << " " << tail;
            EXPECT_FALSE(error);
            EXPECT_EQ(ext, QString::fromLatin1(ChecksumAlgorithm(index)->Extension));
            EXPECT_TRUE(report.isEmpty());
        }
    }
}

// The data file is called "cafe" and the digest both starts with and contains those letters, so a
// search for the name must not be satisfied by the digest itself. A single checksum is accepted
// whatever name stands beside it, as the "my file name.txt" case shows; names count once there are
// several.
TEST_F(ChecksumsTest, ReadingParsesTheLine)
{
    const QString data = Dir.Write("cafe", "x");
    const QString md5 = "cafe0123456789abcdefcafe01234567";
    struct {
        QByteArray Content;
        int Index;
        const char* Expected;  // empty: error
        // Entries expected in the report: two garbage lines give two, but two checksums that both
        // name other files give one for the pair. Lines starting with ";" are not reported in the
        // index 9 case.
        int Reported;
    } const cases[] = {
        {md5.toLatin1() + " *CAFE\r\n", 5, "CAFE0123456789ABCDEFCAFE01234567", 0},
        {md5.toLatin1(), 5, "CAFE0123456789ABCDEFCAFE01234567", 0},
        {"\xEF\xBB\xBF" + md5.toLatin1() + "  cafe\n", 5, "CAFE0123456789ABCDEFCAFE01234567", 0},
        // Garbage lines are reported and skipped.
        {"garbage here\n" + md5.toLatin1() + " *cafe\nzz\n", 5, "CAFE0123456789ABCDEFCAFE01234567", 2},
        // Several checksums: the one naming the file.
        {"00112233445566778899aabbccddeeff *other\n" + md5.toLatin1() + " *cafe\n", 5,
         "CAFE0123456789ABCDEFCAFE01234567", 0},
        // Several checksums, none naming the file: none is trusted.
        {"00112233445566778899aabbccddeeff *one\n" + md5.toLatin1() + " *two\n", 5, "", 1},
        // A token of the wrong length is no checksum.
        {"cafe0123 *cafe\n", 5, "", 1},
        {"", 5, "", 0},
        {QByteArray("\x00\xff\xfe\x01\x02", 5), 5, "", 1},
        {"; made by a tool\r\ncafe 1a2b3c4d\r\n", 9, "1A2B3C4D", 0},
        {"my file name.txt 1a2b3c4d", 9, "1A2B3C4D", 0},
        {"1a2b3c4d cafe", 9, "", 1},
    };
    for (const auto& c : cases) {
        const QString ext = QString::fromLatin1(ChecksumAlgorithm(c.Index)->Extension);
        QFile::remove(data + ext);
        Dir.Write("cafe" + ext, c.Content);
        bool error = false;
        QString gotExt;
        QStringList report;
        const QString got = ReadCrcFromFile(false, data, c.Index, error, gotExt, &report);
        EXPECT_EQ(got, QLatin1String(c.Expected)) << c.Content.toStdString();
        // Error must agree with the result even where the report is empty: a companion without
        // content reports nothing and still fails.
        EXPECT_EQ(error, got.isEmpty());
        EXPECT_EQ(report.size(), c.Reported)
            << c.Content.toStdString() << " " << report.join('|').toStdString();
    }
}

TEST_F(ChecksumsTest, ReadingUtf16CompanionAndMissingOnes)
{
    const QString data = Dir.Write("d\u00e4ta.txt", "x");
    const QString line = "00112233445566778899aabbccddeeff *d\u00e4ta.txt\r\n";
    QByteArray utf16("\xFF\xFE");
    // Low byte first, to match the FF FE mark: U+00E4 becomes E4 00.
    for (QChar c : line) utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    Dir.Write("d\u00e4ta.txt.md5", utf16);
    bool error = true;
    QString ext;
    EXPECT_EQ(ReadCrcFromFile(false, data, 5, error, ext), QLatin1String("00112233445566778899AABBCCDDEEFF"));
    EXPECT_FALSE(error);

    // The extension is filled in even though no .sha1 companion exists, so a caller can tell which
    // file was looked for; index 11 leaves it empty.
    EXPECT_TRUE(ReadCrcFromFile(false, data, 0, error, ext).isEmpty());
    EXPECT_TRUE(error);
    EXPECT_EQ(ext, QLatin1String(".sha1"));
    EXPECT_TRUE(ReadCrcFromFile(false, data, 11, error, ext).isEmpty());
    EXPECT_TRUE(error);
    EXPECT_TRUE(ext.isEmpty());
}

// The mask is set from the index whether or not the list contains it: index 10 gives "*.haval"
// along with false. Blanks around the list are ignored, but case counts, so "*.SFV" is not found
// for index 9.
TEST(Checksums, ChecksumFileMask)
{
    QString mask;
    EXPECT_TRUE(GetChecksumFileMask(" *.tmp;*.sha1 ", 0, mask));
    EXPECT_EQ(mask, QLatin1String("*.sha1"));
    EXPECT_FALSE(GetChecksumFileMask("*.tmp;*.sha1", 10, mask));
    EXPECT_EQ(mask, QLatin1String("*.haval"));
    EXPECT_FALSE(GetChecksumFileMask("*.SFV", 9, mask));
    EXPECT_FALSE(GetChecksumFileMask("*.sha1", 11, mask));
    EXPECT_TRUE(mask.isEmpty());
}

TEST_F(ChecksumsTest, DebugTraceOnlyWhenSwitchedOn)
{
    QStringList lines;
    SetDebugSink([&](const QString& line) { lines << line; });
    const QString file = Dir.Write("t.txt", "abc");
    bool error = true;
    QString name;
    GetCrcFromFile(false, file, 5, error, name);
    EXPECT_TRUE(lines.isEmpty());
    // A failed call traces nothing, even with the switch on.
    GetCrcFromFile(true, Dir.File("missing"), 5, error, name);
    EXPECT_TRUE(lines.isEmpty());
    GetCrcFromFile(true, file, 5, error, name);
    // The sink holds a reference to the local list, so it must be removed before the test ends,
    // and before the ASSERT below, which returns early on failure.
    SetDebugSink({});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("GetCrcFromFile " + file));
    EXPECT_TRUE(lines[1].endsWith("GetCrcFromFile " + file + " Checksum: 900150983CD24FB0D6963F7D28E17F72"));
}

// Arbitrary bytes in a companion never crash the reader nor yield a checksum
// that is not one.
TEST_F(ChecksumsTest, RandomCompanionContent)
{
    const QString data = Dir.Write("r.bin", "x");
    quint32 seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same 300 companions on
    // each run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        const int index = int(next() % 11);
        QByteArray bytes(int(next() % 400), '\0');
        // 22 of the 33 characters drawn from are hex digits, so runs resembling checksums can
        // arise among the separators and invalid bytes.
        for (char& b : bytes) b = "0123456789abcdefABCDEF *;\r\n\t\x00\xff\xc3r.bin"[next() % 33];
        const QString ext = QString::fromLatin1(ChecksumAlgorithm(index)->Extension);
        Dir.Write("r.bin" + ext, bytes);
        bool error = false;
        QString gotExt;
        const QString got = ReadCrcFromFile(false, data, index, error, gotExt);
        // Random content may or may not hold a checksum; what is fixed is that the flag and the
        // result agree.
        EXPECT_EQ(error, got.isEmpty());
        if (!got.isEmpty()) {
            EXPECT_EQ(got.size(), ChecksumAlgorithm(index)->HexDigits);
            EXPECT_EQ(got, got.toUpper());
        }
        QFile::remove(data + ext);
    }
}
