/*
 * Runs PrintableText over a table of byte strings: control characters and bytes that are not valid
 * UTF-8 must come out as \xHH, a backslash doubled, and other text unchanged.
 */
#include "Printable.h"

#include <gtest/gtest.h>

using net::PrintableText;

TEST(NetPrintable, ControlCharactersAndBadUtf8AreEscaped)
{
    // std::string, not const char*, so the NUL row can be passed whole: its length 5 counts n, u,
    // l, NUL and x.
    struct { std::string In, Out; } cases[] = {
        {"220 Welcome", "220 Welcome"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {"bell\x07", "bell\\x07"},
        {"esc\x1b[31m", "esc\\x1B[31m"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},            // valid UTF-8 stays
        {"\xe2\x82\xac", "\xe2\x82\xac"},                        // euro sign
        {"bad\xff", "bad\\xFF"},
        {"cut\xc3", "cut\\xC3"},                                  // truncated sequence
        {"over\xc0\xaf", "over\\xC0\\xAF"},                       // overlong slash
        {"sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},                // UTF-16 surrogate
        {"c1\xc2\x85", "c1\\xC2\\x85"},                           // NEL, a C1 control
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText(c.In), c.Out) << c.In;
}
