/*
 * Checks the file CRC-32 against zlib over the same bytes, from an empty file to one just over 3
 * MiB, and against literal values that do not depend on zlib. Unreadable paths must give an empty
 * string, which keeps them apart from an empty file's "00000000".
 */
#include "CRC32.h"
#include "TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {
QString ZlibCrc(const QByteArray& data)
{
    const uLong c =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    return QString::asprintf("%08lX", c);
}
}  // namespace

TEST(CRC32, MatchesZlibOnSmallAndLargeFiles)
{
    TTempDir dir;
    QByteArray big(3 * 1024 * 1024 + 17, '\0');  // crosses many 65521-byte blocks
    // 3145745 bytes hold 786436 whole quint32, so the last byte stays zero; the fixed seed repeats
    // the same data on each run.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    const QByteArray cases[] = {QByteArray(), QByteArray("A"), QByteArray("123456789"), big};
    for (const QByteArray& data : cases) {
        const QString f = dir.Write("f.bin", data);
        EXPECT_EQ(GetFileCrc32(f), ZlibCrc(data)) << data.size();
    }
    EXPECT_EQ(GetFileCrc32(dir.Write("e", QByteArray())), "00000000");
    EXPECT_EQ(GetFileCrc32(dir.Write("d", "123456789")), "CBF43926");
}

TEST(CRC32, UnreadableGivesEmpty)
{
    TTempDir dir;
    EXPECT_EQ(GetFileCrc32(dir.File("missing")), "");
    EXPECT_EQ(GetFileCrc32(dir.Path()), "");  // a folder cannot be read as a file
    EXPECT_EQ(GetFileCrc32(""), "");
}

TEST(CRC32, HexHelpers)
{
    EXPECT_EQ(WordToHex(0x0A1F), "0A1F");
    EXPECT_EQ(Crc32ToHex(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(Crc32ToHex(0), "00000000");
}
