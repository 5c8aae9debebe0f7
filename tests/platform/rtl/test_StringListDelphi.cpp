/*
 * Checks the finer rules of TStringList: delimited text, strict mode, names and values, and
 * searching in a sorted list. Items written as text must read back unchanged, whatever blanks,
 * quotes, separators or zero characters they hold.
 */
#include "StringList.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    QStringList items;
    QString text;
};
}  // namespace

// The classic traps of the comma text: blanks, quotes, empty items, NUL.
TEST(StringListDelphi, CommaTextRoundTripsTrickyItems)
{
    const QStringList cases[] = {
        {" lead", "trail ", " "},
        {"\"", "\"\"", "a\"b"},
        {"", ""},
        {"a", "", ""},
        {"x,y", ";", "="},
        {QString::fromUtf8("\u20AC \u00E9")},
        {QString::fromLatin1("a\0b", 3), QString::fromLatin1("\0", 1)},  // scrambled secrets may hold U+0000
    };
    for (const QStringList& items : cases) {
        TStringList out;
        out.AddStrings(items);
        TStringList in;
        in.SetCommaText(out.CommaText());
        EXPECT_EQ(in.ToQStringList(), items) << out.CommaText().toStdString();
    }
}

TEST(StringListDelphi, CommaTextHonoursStrictDelimiter)
{
    TStringList l;
    // In strict mode only the delimiter separates items, so blanks are kept on reading and need no
    // quotes on writing. An item that holds the delimiter is still quoted.
    l.SetStrictDelimiter(true);
    l.SetCommaText(" a b ,c");
    EXPECT_EQ(l.ToQStringList(), (QStringList{" a b ", "c"}));
    l.Clear();
    l.Add("a b");
    l.Add("c,d");
    EXPECT_EQ(l.CommaText(), "a b,\"c,d\"");
}

TEST(StringListDelphi, DelimitedTextWithOtherDelimiter)
{
    const Case cases[] = {
        {{"a", "b c"}, "a;\"b c\""}, {{"a;b"}, "\"a;b\""}, {{"x,y"}, "x,y"},  // a comma is no delimiter here
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetDelimiter(';');
        l.AddStrings(c.items);
        EXPECT_EQ(l.DelimitedText(), c.text);
        TStringList r;
        // Set before the text, which is split by the delimiter in force.
        r.SetDelimiter(';');
        r.SetDelimitedText(c.text);
        EXPECT_EQ(r.ToQStringList(), c.items);
    }
}

TEST(StringListDelphi, ValuesAndNamesFollowTheFirstSeparator)
{
    TStringList l;
    l.SetCommaText("a=1,b==2,=3,c");
    EXPECT_EQ(l.Values("b"), "=2");
    EXPECT_EQ(l.Names(2), "");
    // A line that starts with "=" has an empty name but still a value.
    EXPECT_EQ(l.ValueFromIndex(2), "3");
    EXPECT_EQ(l.ValueFromIndex(3), "");
    EXPECT_EQ(l.IndexOfName("C"), -1);  // a line without "=" has no name
    l.SetValue("a", "9");
    EXPECT_EQ(l[0], "a=9");
}

TEST(StringListDelphi, FindOnSortedListGivesInsertionIndex)
{
    TStringList l;
    l.SetSorted(true);
    l.SetCommaText("d,b,f");
    int index = -1;
    EXPECT_FALSE(l.Find("c", index));
    // The sorted list holds b, d, f, so "c" would go in at 1, before "d".
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(l.Find("F", index));
    EXPECT_EQ(index, 2);
    // A caller's position could break the order, so Insert is refused on a sorted list.
    EXPECT_THROW(l.Insert(0, "a"), EStringListError);
    l.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(l.Add("b"), EStringListError);
}
