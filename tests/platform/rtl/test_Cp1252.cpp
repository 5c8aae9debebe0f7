/*
 * Checks the conversion between QString and Windows-1252 bytes in both directions, for single
 * characters and for whole strings. Each of the 256 byte values must have its own character, so
 * decoding and encoding again loses nothing. A character without a byte is replaced by a question
 * mark, and the index of the first one is reported.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

TEST(Cp1252, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const QString text = Cp1252ToString(all);
    ASSERT_EQ(text.size(), 256);
    bool ok = false;
    EXPECT_EQ(Cp1252FromString(text, &ok), all);
    EXPECT_TRUE(ok);
}

TEST(Cp1252, TableMatchesTheCodePage)
{
    struct Case {
        unsigned char byte;
        char16_t ch;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122},
        {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp1252ToChar(c.byte), c.ch) << int(c.byte);
        unsigned char back = 0;
        EXPECT_TRUE(Cp1252FromChar(c.ch, back));
        EXPECT_EQ(back, c.byte);
    }
}

TEST(Cp1252, CharactersOutsideTheCodePageAreReported)
{
    // U+0080 and U+009F have no byte: 0x80 and 0x9F are other characters.
    const char16_t outside[] = {0x0080, 0x009F, 0x0100, 0x4E2D, 0xD83D};
    for (char16_t ch : outside) {
        unsigned char b = 0;
        EXPECT_FALSE(Cp1252FromChar(ch, b)) << int(ch);
    }
    // Both start with the opposite of the expected result, so the call itself must set them.
    bool ok = true;
    int bad = -1;
    const QByteArray bytes = Cp1252FromString(QStringLiteral("ab\u4E2Dc"), &ok, &bad);
    EXPECT_FALSE(ok);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(bytes, QByteArray("ab?c"));
    EXPECT_FALSE(Cp1252CanEncode(QStringLiteral("\u20AC\u0100")));
    EXPECT_TRUE(Cp1252CanEncode(QStringLiteral("\u20AC\u00FF")));
}

TEST(Cp1252, ZeroBytesKeepTheLength)
{
    // The explicit length keeps the zeros; without it the array would end at the first one, after
    // "a".
    const QByteArray bytes("a\0b\0", 4);
    const QString text = Cp1252ToString(bytes);
    EXPECT_EQ(text.size(), 4);
    EXPECT_EQ(Cp1252FromString(text), bytes);
}
