/*
 * Reads a tab-separated table of hash name, input description and digest, rebuilds each input from
 * its description and compares the digest HashBuffer gives. Names are looked up through
 * HashKindName, so the table must spell them as that function does. The second test needs no
 * table: it compares feeding single bytes with hashing in one call, at lengths near the padding
 * edges.
 */
#include <gtest/gtest.h>

#include "Hash.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <map>

// Every row of the vector table (hash, input, digest) must reproduce: the
// lengths around 64- and 128-byte blocks test each padding edge, where a
// digest that is right for short inputs can still be wrong.
namespace {

QString VectorFile()
{
    return QString::fromUtf8(CX_TEST_SOURCE_DIR) + QStringLiteral("/data/hash-vectors.tsv");
}

// "empty", "abc", "N bytes i mod 251", "N x a".
bool MakeInput(const QString& desc, QByteArray& out)
{
    if (desc == QLatin1String("empty")) {
        out.clear();
        return true;
    }
    if (desc == QLatin1String("abc")) {
        out = QByteArrayLiteral("abc");
        return true;
    }
    // Both patterns are anchored at each end, so a description with extra text matches neither.
    // "1000 bytes i mod 251" captures 1000 as the length.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+) bytes i mod 251$"));
    static const QRegularExpression repeat(QStringLiteral("^(\\d+) x a$"));
    if (auto m = pattern.match(desc); m.hasMatch()) {
        out = QByteArray(m.captured(1).toInt(), '\0');
        for (int i = 0; i < out.size(); ++i) out[i] = char(i % 251);
        return true;
    }
    if (auto m = repeat.match(desc); m.hasMatch()) {
        out = QByteArray(m.captured(1).toInt(), 'a');
        return true;
    }
    // An unknown description leaves the output alone and reports failure, so a new kind of row
    // stops the test instead of hashing the wrong input.
    return false;
}

const std::map<QString, THashKind>& KindsByName()
{
    // Built on the first call and shared afterwards. Callers get a reference to this one map, so
    // an iterator from one call may be compared with end() from another.
    static const std::map<QString, THashKind> kinds = [] {
        std::map<QString, THashKind> m;
        for (THashKind k : {THashKind::Sha1, THashKind::Sha256, THashKind::Sha384, THashKind::Sha512,
                            THashKind::Md4, THashKind::Md5, THashKind::Tiger, THashKind::Ripemd128,
                            THashKind::Ripemd160, THashKind::Haval})
            m[HashKindName(k)] = k;
        return m;
    }();
    return kinds;
}

}  // namespace

TEST(HashVectors, EveryRowReproduces)
{
    QFile file(VectorFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << VectorFile().toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 1);
    ASSERT_EQ(lines.first(), QStringLiteral("hash_name\tinput_desc\tdigest_hex"));
    int rows = 0;
    // Rows of different hashes share input descriptions, so each input is built once and then
    // found here.
    std::map<QString, QByteArray> inputs;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(QLatin1Char('\t'));
        ASSERT_EQ(cols.size(), 3) << "line " << i + 1;
        const auto kind = KindsByName().find(cols[0]);
        ASSERT_NE(kind, KindsByName().end()) << "unknown hash " << cols[0].toStdString();
        auto input = inputs.find(cols[1]);
        if (input == inputs.end()) {
            QByteArray data;
            ASSERT_TRUE(MakeInput(cols[1], data)) << "unknown input " << cols[1].toStdString();
            input = inputs.emplace(cols[1], data).first;
        }
        const QByteArray digest = HashBuffer(kind->second, input->second);
        EXPECT_EQ(QString::fromLatin1(digest.toHex()), cols[2].trimmed())
            << cols[0].toStdString() << ", " << cols[1].toStdString();
        ++rows;
    }
    // The exact count catches a table that was cut short, whose remaining rows would all pass.
    // Change it together with the table.
    EXPECT_EQ(rows, 580);
}

// The same rows fed in pieces that straddle every block boundary.
TEST(HashVectors, PaddingEdgesAgreeWhenFedByteByByte)
{
    for (THashKind kind : {THashKind::Haval, THashKind::Sha512, THashKind::Tiger, THashKind::Md4}) {
        // With MD4, 119 bytes plus one padding byte and the 8-byte length fill exactly 128 bytes,
        // and 247 fill 256. HAVAL ends in 10 bytes of its own, so 118 and 246 are the first
        // lengths that push its padding into another block.
        for (int n : {118, 119, 126, 127, 128, 246, 247, 254, 255, 256}) {
            QByteArray data(n, '\0');
            for (int i = 0; i < n; ++i) data[i] = char(i % 251);
            auto hash = CreateHash(kind);
            ASSERT_TRUE(hash);
            for (int i = 0; i < n; ++i) hash->Update(data.mid(i, 1));
            EXPECT_EQ(hash->Final(), HashBuffer(kind, data)) << HashKindName(kind).toStdString() << " " << n;
        }
    }
}
