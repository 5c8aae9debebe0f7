/*
 * Checks a reversible scrambler that adds key bytes to text bytes and keeps the result as CP1252
 * characters. EncodePassword and DecodePassword are run against each other and against fixed
 * stored forms, so texts saved earlier stay readable. Input that does not fit the code page must
 * come back empty with the flag cleared.
 */
#include "Cipher.h"
#include "Cp1252.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

// Traced for the first letter: 0x61 + 0x38 = 0x99, which CP1252 shows as the trade mark sign.
TEST(Cipher, StoredFormIsByteCompatible)
{
    // Each plain byte plus the key byte at (i mod 5), as CP1252 characters;
    // the sixth byte takes the first key byte again.
    EXPECT_EQ(EncodePassword("abcdef", "80471"), QString::fromUtf8("\u2122\u2019\u2014\u203A\u2013\u017E"));
    EXPECT_EQ(DecodePassword(QString::fromUtf8("\u2122\u2019\u2014\u203A\u2013\u017E"), "80471"), "abcdef");
    EXPECT_EQ(EncodePassword("", "80471"), "");
    EXPECT_EQ(DecodePassword("", "80471"), "");
}

TEST(Cipher, ZeroAndUndefinedBytesRoundTrip)
{
    struct Case {
        QString plain;
        QString stored;
    };
    const Case cases[] = {
        {QString::fromUtf8("\u00C8"), QString(QChar(0))},  // 0xC8 + '8' = 0x00
        {QStringLiteral("I"), QString(QChar(0x81))},       // 0x49 + 0x38 = 0x81
    };
    for (const Case& c : cases) {
        const QString stored = EncodePassword(c.plain, "80471");
        EXPECT_EQ(stored, c.stored);
        // A zero character is ordinary data here; code that took it for a terminator would shorten
        // the text.
        EXPECT_EQ(stored.size(), c.plain.size());
        EXPECT_EQ(DecodePassword(stored, "80471"), c.plain);
    }
    // Every byte value at every key position survives.
    QByteArray all;
    // Dividing by 5 repeats each value five times in a row, so value v fills positions 5v to 5v +
    // 4 and meets each of the five key bytes once.
    for (int i = 0; i < 256 * 5; ++i) all.append(char(i / 5));
    const QString plain = Cp1252ToString(all);
    const QString stored = EncodePassword(plain, "80471");
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_TRUE(stored.contains(QChar(0)));
    // CP1252 assigns no character to these five bytes, so they have to be carried as the code
    // points of the same number.
    for (char16_t u : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_TRUE(stored.contains(QChar(u))) << int(u);
    EXPECT_EQ(DecodePassword(stored, "80471"), plain);
}

TEST(Cipher, SecretsOutsideTheCodePageAreRefused)
{
    bool ok = true;
    QString error;
    EXPECT_EQ(EncodePassword(QString::fromUtf8("pa\u4E2Dss"), "80471", &ok, &error), "");
    EXPECT_FALSE(ok);
    // The position counts from 1: the foreign character is at index 2.
    EXPECT_TRUE(error.contains("position 3")) << error.toStdString();
    // The flag is still false from the refusal above, so this shows that success writes it too.
    EncodePassword("plain", "80471", &ok);
    EXPECT_TRUE(ok);
}

TEST(Cipher, MalformedStoredTextsNeverCrash)
{
    bool ok = true;
    EXPECT_EQ(DecodePassword(QString::fromUtf8("ab\u4E2D"), "80471", &ok), "");
    EXPECT_FALSE(ok);
    const QString lone = QString(QChar(0xD800));
    EXPECT_EQ(DecodePassword(lone, "80471", &ok), "");
    EXPECT_FALSE(ok);
    // Fuzz: arbitrary UTF-16 either decodes to the same length or is refused empty.
    QRandomGenerator rng(42);
    // The fixed seed repeats the same inputs in each run. Half of the characters are drawn below
    // 256 so that a good share of texts is accepted, and lengths from 0 to 11 include the empty
    // text.
    for (int round = 0; round < 2000; ++round) {
        QString s;
        const int n = int(rng.bounded(12));
        for (int i = 0; i < n; ++i)
            s += QChar(char16_t(rng.bounded(2) ? rng.bounded(256) : rng.bounded(65536)));
        const QString plain = DecodePassword(s, "80471", &ok);
        if (ok) {
            EXPECT_EQ(plain.size(), s.size());
            EXPECT_EQ(EncodePassword(plain, "80471"), s);
        } else {
            EXPECT_TRUE(plain.isEmpty());
        }
    }
}

TEST(Cipher, KeyIsASettingWithTheHistoricDefault)
{
    EXPECT_EQ(ScramblerKey(), "80471");
    EXPECT_EQ(DefaultScramblerKey(), "80471");
    SetScramblerKey("k");
    EXPECT_EQ(EncodePassword("a", ScramblerKey()), QString(QChar('a' + 'k')));
    // The key is shared by the whole process, so it is put back for the tests that follow.
    SetScramblerKey(DefaultScramblerKey());
    EXPECT_EQ(ScramblerKey(), "80471");
}

TEST(Cipher, VigenereUndoesItselfAndEmptyKeyLeavesData)
{
    TVigenereCipher c;
    c.SetKey("xyz");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const QByteArray data("\0\xff\x10hello", 8);
    c.SetDecoded(data);
    EXPECT_NE(c.Encoded(), data);
    EXPECT_EQ(c.Decoded(), data);
    EXPECT_TRUE(c.IsStored());
    TVigenereCipher none;
    EXPECT_EQ(none.EncodeString(QByteArray(), data), data);
}
