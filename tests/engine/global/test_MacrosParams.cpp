/*
 * Checks the part of a macro token between its colons: how it is cut out, and how it selects
 * characters, lines or a date format. The range functions change a value in place, and the
 * character version also reports whether the parameter could be used. The date function returns
 * success and text separately. Most rules are kept as table rows of a token and its expected
 * result.
 */
#include "GlobalMacrosParams.h"

#include <gtest/gtest.h>

TEST(MacroParams, GetMacroParam)
{
    // Colons and blanks at the outer ends are stripped, however many there are, while a colon
    // inside stays: "%TCD:hh:nn:" gives "hh:nn".
    const std::pair<const char*, const char*> cases[] = {
        {"%SFN:1-3:", "1-3"},
        {"%TCD: [IncDay-1]yyyymmdd :", "[IncDay-1]yyyymmdd"},
        {"%SFN", ""},
        {"%SFN:", ""},
        {"  %SFN::1-3:: ", "1-3"},
        {"%TCD:hh:nn:", "hh:nn"},
        {"", ""},
        {"%", ""},
    };
    for (const auto& [token, param] : cases) EXPECT_EQ(GetMacroParam(token), param) << token;
}

TEST(MacroParams, CharRanges)
{
    struct Case {
        const char* value;
        const char* token;
        const char* expected;
        // Tells whether the parameter was accepted, not whether the text changed: "a" with 1-0 is
        // true and still "a".
        bool applied;
    };
    // A first number of 0 counts from the end, so 0-3 takes the last three. If the first is
    // larger, it is the count left off the end and the second is the start: 3-2 on ten characters
    // runs from position 2 to 10 - 3 = 7, "bcdefg". A number too large for an integer counts as 0.
    // The form 1-0 takes the first folder for %SFS.
    const Case cases[] = {
        {"abcdefghij", "%SFN:1-3:", "abc", true},
        {"abcdefghij", "%SFN:0-3:", "hij", true},
        {"abcdefghij", "%SFN:3-2:", "bcdefg", true},
        {"abcdefghij", "%SFN:9-5:", "efghij", true},  // count below 1: from e to the end
        {"report.txt", "%SFN:0-20:", "report.txt", true},
        {"report.txt", "%SFN:5-20:", "rt.txt", true},
        {"report.txt", "%SFN:20-25:", "", true},
        {"report.txt", "%SFN:-5:", "report.txt", false},
        {"report.txt", "%SFN:5-:", "report.txt", false},
        {"report.txt", "%SFN:abc:", "report.txt", false},
        {"report.txt", "%SFN:0-0:", "report.txt", false},
        {"report.txt", "%SFN:2-0:", "report.txt", false},
        {"report.txt", "%SFN: 2 - 4 :", "epo", true},
        {"report.txt", "%SFN:x-4:", ".txt", true},  // no integer counts as 0
        {"report.txt", "%SFN:3--4:", "report.txt", true},
        {"report.txt", "%SFN:99999999999-2:", "xt", true},
        {"report.txt", "%SFN:2147483647-2147483647:", "", true},
        {"report.txt", "%SFN:-2147483648-3:", "report.txt", false},
        {"a/b/c", "%SFS:1-0:", "a", true},
        {"a", "%SFS:1-0:", "a", true},
        {"", "%SFS:1-0:", "", true},
        {"/abs", "%SFS:1-0:", "/abs", true},
        {"", "%SFN:1-3:", "", true},
    };
    for (const auto& c : cases) {
        QString v = QString::fromLatin1(c.value);
        EXPECT_EQ(ApplyMacroCharRange(v, c.token), c.applied) << c.value << " " << c.token;
        EXPECT_EQ(v, QString::fromLatin1(c.expected)) << c.value << " " << c.token;
    }
}

TEST(MacroParams, LineRanges)
{
    struct Case {
        const char* value;
        const char* token;
        const char* expected;
    };
    // Here the order of the numbers also sets the direction: 0-2 gives the last two lines newest
    // first, 2-0 the same two in file order, and 3-1 walks backwards. A range that applies ends
    // its lines in CR LF, whatever the input used, while 0-0 leaves the text as it was.
    const Case cases[] = {
        {"L1\r\nL2\r\nL3", "%LRT:0-2:", "L3\r\nL2\r\n"},
        {"L1\nL2\nL3\n", "%LRT:2-0:", "L2\r\nL3\r\n"},
        {"L1\rL2\rL3", "%LRT:3-1:", "L3\r\nL2\r\nL1\r\n"},
        {"L1\r\nL2\r\nL3", "%LRT:2-3:", "L2\r\nL3\r\n"},
        {"L1\r\nL2\r\nL3", "%LRT:2-99:", "L2\r\nL3\r\n"},
        {"L1\r\nL2\r\nL3", "%LRT:0-99:", "L3\r\nL2\r\nL1\r\n"},
        {"L1\r\nL2\r\nL3", "%LRT:0-0:", "L1\r\nL2\r\nL3"},
        {"", "%LRT:1-5:", ""},
    };
    for (const auto& c : cases) {
        QString v = QString::fromLatin1(c.value);
        ApplyMacroLineRange(v, c.token);
        EXPECT_EQ(v, QString::fromLatin1(c.expected)) << c.token;
    }
}

TEST(MacroParams, DateFormats)
{
    struct Case {
        const char* token;
        TDateTime at;
        bool ok;
        const char* expected;
    };
    // 3 January 2021 lies in ISO week 53 of the year before, yet the year printed is 2021. Shifts
    // in brackets add up, and month or year steps stop at the last valid day: 31 January plus a
    // month is 29 February 2024. A shift that is no number or leads out of range leaves the date
    // alone, but a date that is itself out of range fails.
    const Case cases[] = {
        // The week is ISO 8601, the year stays the calendar year.
        {"%TCD:yyyy-ww:", EncodeDate(2021, 1, 3), true, "2021-53"},
        {"%TCD:yyyy-ww:", EncodeDate(2024, 2, 12), true, "2024-07"},
        {"%TCD:yyyymmdd_ww:", EncodeDate(2024, 12, 30), true, "20241230_01"},
        {"%TCD:yy-WW:", EncodeDate(2027, 1, 1), true, "27-53"},
        {"%TCD:w:", EncodeDate(2024, 2, 12), true, "7"},
        {"%TCD:WWW:", EncodeDate(2024, 2, 12), true, "077"},
        // Every "w" is a week, also inside quotes.
        {"%TCD:'week' w:", EncodeDate(2024, 2, 12), true, "7eek 7"},
        {"%TCD:yyyy'w':", EncodeDate(2021, 1, 3), true, "202153"},
        {"%TCD:[IncDay-1]yyyymmdd:", EncodeDate(2024, 3, 1), true, "20240229"},
        {"%SFM:[IncMonth+1]yyyymmdd:", EncodeDate(2024, 1, 31), true, "20240229"},
        {"%TCD:[IncYear-1]yyyymmdd:", EncodeDate(2024, 2, 29), true, "20230228"},
        {"%TCD:[incday+1][incday+1]dd:", EncodeDate(2024, 2, 28), true, "01"},
        {"%TCD:[IncMinute+90]hhnn:", EncodeDateTime(2024, 1, 1, 23, 0, 0, 0), true, "0030"},
        {"%TCD:[IncDay+x]dd:", EncodeDate(2024, 2, 28), true, "28"},
        {"%TCD:[IncYear+99999]yyyy:", EncodeDate(2024, 2, 28), true, "2024"},
        {"%TCD:[IncDay+99999999999999999999]yyyy:", EncodeDate(2024, 2, 28), true, "2024"},
        {"%TCD:[q]yyyy:", EncodeDate(2024, 2, 28), true, "[q]2024"},
        {"%TCD:]x[IncDay+1]dd:", EncodeDate(2024, 2, 28), true, "]x29"},
        {"%TCD:hh:nn:", EncodeDateTime(2024, 2, 28, 7, 5, 0, 0), false, ""},
        {"%TCD:hh:", EncodeDateTime(2024, 2, 28, 7, 5, 0, 0), true, "07"},
        {"%TCD:*:", EncodeDate(2024, 2, 28), false, ""},
        {"%TCD:a<b:", EncodeDate(2024, 2, 28), false, ""},
        {"%TCD:yyyy/mm:", EncodeDate(2024, 2, 28), true, "2024/02"},
        {"%TCD:yyyy\\mm:", EncodeDate(2024, 2, 28), true, "2024\\02"},
        {"%TCD::", EncodeDate(2024, 2, 28), true, "02/28/2024"},  // short date format
        {"%TCD:yyyy:", 1e10, false, ""},
    };
    // Fixed settings keep "/" and the short date format independent of the machine's locale.
    const TFormatSettings fs = TFormatSettings::Invariant();
    for (const auto& c : cases) {
        QString text;
        EXPECT_EQ(FormatMacroDate(c.token, c.at, fs, text), c.ok) << c.token;
        EXPECT_EQ(text, QString::fromLatin1(c.expected)) << c.token;
    }
}

TEST(MacroParams, PadLeftChar)
{
    EXPECT_EQ(PadLeftChar("7", u'0', 2), "07");
    // The width is a minimum, so longer text is not cut.
    EXPECT_EQ(PadLeftChar("123", u'0', 2), "123");
    EXPECT_EQ(PadLeftChar("", u'x', 3), "xxx");
}
