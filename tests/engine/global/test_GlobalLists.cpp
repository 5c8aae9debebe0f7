/*
 * Covers the helpers that split and join semicolon lists, parse integers, cut names and macros,
 * and supply the default HTML page parts. Results are compared whole, blanks included, because the
 * helpers differ in what they trim.
 */
#include "GlobalLists.h"
#include "GlobalText.h"
#include "StringList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(GlobalLists, SemicolonTexts)
{
    TStringList l;
    SemicolonTextToStrings(";;a; b ; ;c", &l);
    // Empty and blank-only pieces vanish, while a kept piece retains its own blanks, as " b "
    // shows.
    EXPECT_EQ(l.ToQStringList(), (QStringList{"a", " b ", "c"}));
    SemicolonTextToStrings("   ", &l);
    EXPECT_EQ(l.Count(), 0);
    // A null list must be tolerated.
    SemicolonTextToStrings("x", nullptr);
    SemicolonTextToFolderList("/in; / ;\\;/out ", &l);
    // Folder items are trimmed, and an item that is just a slash or a backslash is dropped.
    EXPECT_EQ(l.ToQStringList(), (QStringList{"/in", "/out"}));
    EXPECT_EQ(StringsToSemicolonText(l), "/in;/out;");
    EXPECT_EQ(StringsToSemicolonText(TStringList()), "");
    AddressTextToList(",,a@x; b@y ,, ;c@z", &l);
    // Commas around an address go, but the blanks next to it stay: " b@y ,, " becomes " b@y ".
    EXPECT_EQ(l.ToQStringList(), (QStringList{"a@x", " b@y ", "c@z"}));
}

TEST(GlobalLists, IntegerItems)
{
    // A leading blank is accepted and a trailing one is not, so "1" and " 2" count while "abc" and
    // "3 " do not. The two checks below follow the same rule.
    EXPECT_EQ(CountIntegerItems("1; 2;abc;3 ;"), 2);
    EXPECT_TRUE(IntegerListContains("4;x; 7", 7));
    EXPECT_FALSE(IntegerListContains("4;x;7 ;", 7));
    EXPECT_TRUE(IsIntegerText("-12"));
    EXPECT_FALSE(IsIntegerText("$10"));
    // Too large for a 32-bit integer, so it is rejected rather than wrapped.
    EXPECT_FALSE(IsIntegerText("99999999999"));
    struct Case {
        const char* text;
        bool ok;
        quint32 value;
    };
    // The range ends at 2^32 - 1 = 4294967295; one more must fail instead of wrapping to 0.
    const Case cases[] = {{"0", true, 0},           {"4294967295", true, 4294967295u},
                          {"4294967296", false, 0}, {"-1", false, 0},
                          {" 5", true, 5},          {"5x", false, 0}};
    for (const Case& c : cases) {
        quint32 v = 0;
        EXPECT_EQ(TryStrToCardinal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(StrToCardinalDef(c.text, 77), c.ok ? c.value : 77u) << c.text;
    }
    TTempDir dir;
    // CBF43926 is the standard check value of CRC-32 for the digits 1 to 9. An unreadable file
    // gives an empty text.
    EXPECT_EQ(TryGetFileCrc32(dir.Write("f", "123456789")), "CBF43926");
    EXPECT_EQ(TryGetFileCrc32(dir.File("none")), "");
}

TEST(GlobalText, NameHelpers)
{
    // A dot in first place starts a hidden name, not an extension; otherwise the last dot decides.
    EXPECT_EQ(StripExtensionIf(true, ".profile"), ".profile");
    EXPECT_EQ(StripExtensionIf(true, "a.b.c"), "a.b");
    EXPECT_EQ(StripExtensionIf(true, "abc"), "abc");
    EXPECT_EQ(StripExtensionIf(false, "a.b"), "a.b");
    EXPECT_EQ(StripPrefixIf(true, "XY_", "XY_file"), "file");
    // A prefix that makes up the whole name stays, since removing it would leave nothing.
    EXPECT_EQ(StripPrefixIf(true, "XY_", "XY_"), "XY_");
    EXPECT_EQ(StripPrefixIf(true, "ab", "zzfile"), "file");  // not compared, only counted
    EXPECT_EQ(ExtractNameWithoutExt("/a/b.txt"), "/a/b");
    // Several lines are cut one by one, and each comes back with CR LF, even the last, which had
    // none.
    EXPECT_EQ(ExtractNameWithoutExt("a.txt\r\nb.tar.gz\r\nc"), "a\r\nb.tar\r\nc\r\n");
}

TEST(GlobalText, MacroParameterCutting)
{
    // Text before the "%" and after the closing colon is dropped. A text without a macro comes
    // back unchanged.
    EXPECT_EQ(ExtractMacroWithParam("file %DTF:yyyymmdd: more"), "%DTF:yyyymmdd:");
    EXPECT_EQ(ExtractMacroWithParam("%SFN"), "%SFN");
    EXPECT_EQ(ExtractMacroWithParam("no macro"), "no macro");
    EXPECT_EQ(StripTrailingColons(" ab: : "), "ab");
    EXPECT_EQ(StripLeadingColons(" :: ab:"), "ab:");
}

TEST(GlobalText, DefaultHttpParts)
{
    TStringList head;
    head.SetCommaText(DefaultHttpHead());
    ASSERT_EQ(head.Count(), 13);
    // The run of blanks inside this line has to survive the comma-text split as part of one item.
    EXPECT_EQ(head[4], "body     { background-color:#404040; }");
    EXPECT_EQ(head[12], "</HEAD>");
    TStringList top;
    top.SetCommaText(DefaultHttpBodyTop("CorventaX"));
    ASSERT_EQ(top.Count(), 3);
    EXPECT_EQ(top[0], "<font size=\"5\"><font color=\"#FF8000\">CorventaX</font>");
    TStringList bottom;
    bottom.SetCommaText(DefaultHttpBodyBottom());
    EXPECT_EQ(bottom.ToQStringList(), QStringList{"<hr />"});
}
