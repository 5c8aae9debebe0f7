/*
 * Checks TStringList as a plain list, as comma text, as name=value lines, and as a sorted or
 * owning container. The two comma text tests cover writing and reading separately, since reading
 * accepts more forms than writing produces. Ownership is observed through probe objects that count
 * their own destruction.
 */
#include "StringList.h"

#include <gtest/gtest.h>

namespace {
struct CommaCase {
    QStringList items;
    QString text;
};
}  // namespace

TEST(StringList, CommaTextWritesWithDelphiQuoting)
{
    // A blank, a tab, a comma or a quote inside an item forces quotes, and inner quotes are
    // doubled. A single empty item needs a quoted pair to differ from an empty list; between other
    // items it can stay bare.
    const CommaCase cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b", "c"}, "\"a b\",c"},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"a", "", "b"}, "a,,b"},
        {{"tab\there"}, "\"tab\there\""},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.AddStrings(c.items);
        EXPECT_EQ(l.CommaText(), c.text) << c.text.toStdString();
    }
}

TEST(StringList, CommaTextReadsWithDelphiRules)
{
    const CommaCase cases[] = {
        {{}, ""},
        {{"a", "b"}, "a,b"},
        {{"a", "b"}, "a b"},              // blanks separate when not quoted
        {{"a", "b"}, "  a ,  b  "},
        {{"a b", "c"}, "\"a b\",c"},
        {{"a", ""}, "a,"},                // a trailing delimiter adds an empty item
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"open"}, "\"open"},             // unterminated quote takes the rest
        {{"a", "b", "c"}, "\"a\"b,c"},    // text after the closing quote is a new item
        {{"", "x"}, ",x"},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.SetCommaText(c.text);
        EXPECT_EQ(l.ToQStringList(), c.items) << c.text.toStdString();
    }
}

TEST(StringList, NamesAndValues)
{
    TStringList l;
    l.Add("Host=example");
    l.Add("novalue");
    l.Add("Port=21=x");
    EXPECT_EQ(l.IndexOfName("host"), 0);  // names compare case-insensitively by default
    // The line is split at its first "=", so later ones belong to the value.
    EXPECT_EQ(l.Values("Port"), "21=x");
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.Values("novalue"), "");
    // Setting an empty value removes the line, which leaves two; the new name below is then
    // appended at index 2.
    l.SetValue("Port", "");
    EXPECT_EQ(l.Count(), 2);
    l.SetValue("User", "bob");
    EXPECT_EQ(l[2], "User=bob");
}

TEST(StringList, TextSplitsAtEveryLineBreakKind)
{
    TStringList l;
    l.SetText("a\r\nb\rc\n\nd");
    EXPECT_EQ(l.ToQStringList(), (QStringList{"a", "b", "c", "", "d"}));
    // Writing uses one kind of line break and ends the last item with it too.
    EXPECT_EQ(l.Text(), "a\nb\nc\n\nd\n");
}

TEST(StringList, SortedDuplicatesAndOwnedObjects)
{
    struct Probe : TObject {
        int* deleted;
        explicit Probe(int* d) : deleted(d) {}
        ~Probe() override { ++*deleted; }
    };
    // Declared outside the inner scope, because the probes still write to it while the list is
    // being destroyed.
    int deleted = 0;
    {
        TStringList l(true);
        l.SetSorted(true);
        l.AddObject("b", new Probe(&deleted));
        l.AddObject("a", new Probe(&deleted));
        // "a" sorted before "b", so the existing entry is at 1, and "B" matches it without regard
        // to case.
        EXPECT_EQ(l.Add("B"), 1);  // ignored duplicate returns the existing index
        EXPECT_EQ(l.Count(), 2);
        EXPECT_EQ(l[0], "a");
        l.Delete(0);
        EXPECT_EQ(deleted, 1);
        EXPECT_THROW(l.Delete(5), EStringListError);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(StringList, DeleteIfRemovesPickedEntriesInOrderAndFreesOwnedObjects)
{
    struct Probe : TObject {
        int* deleted;
        explicit Probe(int* d) : deleted(d) {}
        ~Probe() override { ++*deleted; }
    };
    int deleted = 0;
    TStringList l(true);
    l.AddObject("a", new Probe(&deleted));
    l.Add("nil1");
    l.AddObject("b", new Probe(&deleted));
    l.Add("nil2");
    l.AddObject("drop", new Probe(&deleted));
    // The two entries without an object and "drop" make three removals, but only "drop" owned a
    // probe, so a single deletion is counted.
    EXPECT_EQ(l.DeleteIf([](const QString& s, TObject* o) { return !o || s == "drop"; }), 3);
    EXPECT_EQ(l.ToQStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(deleted, 1);
}
