/*
 * Checks trimming and the conversion of text to integers. Trimming removes characters up to
 * U+0020, and a conversion reports bad or overflowing text through its result.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(SysUtils, TrimRemovesBlanksAndControlCharacters)
{
    EXPECT_EQ(Trim(QString::fromUtf8(" \t\r\n a b \x01")), "a b");
    EXPECT_EQ(Trim(QString::fromUtf8("\u00A0x\u00A0")),
              QString::fromUtf8("\u00A0x\u00A0"));  // above U+0020 stays
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Trim("   "), "");
}

TEST(SysUtils, StrToIntRules)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Leading blanks are allowed but trailing ones are not. Both "$" and "0x" introduce
    // hexadecimal: $1F is 16 + 15 = 31.
    const Case cases[] = {
        {"12", true, 12},
        {"  12", true, 12},
        {"12 ", false, 0},
        {"-7", true, -7},
        {"+7", true, 7},
        {"$1F", true, 31},
        {"0x10", true, 16},
        {"", false, 0},
        {"-", false, 0},
        {"1a", false, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, int(-2147483647 - 1)},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // On failure only the result is checked, not the output.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    qint64 big = 0;
    // The negative limit fits; its positive counterpart is one too large.
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
    EXPECT_EQ(StrToIntDef("x", 5), 5);
}
