/*
 * Runs tables of search and replace rows over file names and folders, then checks the resulting
 * text, log and debug lines. The fixture owns the table and records two outputs: a log sink passed
 * with the call and a debug sink registered globally. A row works on the text left by the row
 * before it. The renaming functions change their argument in place, but keep the old value when
 * the result is no usable name or path. The last test saves a table and loads it again.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "GlobalDebug.h"
#include "GlobalRegEx.h"
#include "StringList.h"

namespace {

struct TLogLine {
    int Level;
    QString Text;
};

class RegExTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink captures the fixture and is registered globally, so TearDown must remove it
        // before the fixture is destroyed.
        SetDebugSink([this](const QString& line) { DebugLines << line; });
    }
    void TearDown() override { SetDebugSink({}); }

    QString Apply(const QString& text, bool debug = false, bool testMode = false)
    {
        // The source file is fixed as data.txt and is separate from the text being changed. Test
        // mode fills Result and Error on the rows.
        return CheckRegEx("[T] ", debug, Table, text, testMode, "/in/", "/in/sub/", "data.txt", 0, nullptr,
                          Sink());
    }
    TRegExLogSink Sink()
    {
        return [this](int level, const QString& text) { Logged.push_back({level, text}); };
    }

    TRegExTable Table;
    QStringList DebugLines;
    std::vector<TLogLine> Logged;
};

}  // namespace

TEST_F(RegExTest, RowsApplyInOrderEachToTheResultBefore)
{
    Table.Append("^(\\d+)_(\\w+)", "$2_$1", "CE");
    Table.Append("\\.TXT$", ".txt", "CE");
    EXPECT_EQ(Apply("12_report.TXT", false, true), QLatin1String("report_12.txt"));
    // The first row swaps "12" and "report" and keeps the upper-case extension, which the second
    // row then lowers.
    EXPECT_EQ(Table.Rows()[0].Result, QLatin1String("report_12.TXT"));
    EXPECT_EQ(Table.Rows()[1].Result, QLatin1String("report_12.txt"));
}

TEST_F(RegExTest, OptionLetters)
{
    // Without R one match is replaced. With A and R a match must start where the last one ended,
    // so "aab" gives "xxb". E ignores blanks and "#" notes in the pattern, and U makes "a+" take
    // one letter. "x*" matches the empty text at four places in "abc", hence four dashes.
    const struct {
        const char* Pattern;
        const char* Replacement;
        const char* Options;
        const char* Input;
        const char* Expected;
    } cases[] = {
        {"a", "b", "", "banana", "bbnana"}, {"a", "b", "R", "banana", "bbnbnb"},
        {"A", "x", "c", "a", "a"},  // lower-case letters do not count
        {"A", "x", "C", "a", "x"},          {"a b # note", "x", "E", "ab", "x"},
        {"a b", "x", "", "a b", "x"},       {"b", "x", "A", "ab", "ab"},  // anchored at the start only
        {"a", "x", "AR", "aab", "xxb"},     {"a+", "x", "U", "aaa", "xaa"},
        {"a+?", "x", "U", "aaa", "x"},                                     // "?" turns greed back on
        {"x*", "-", "R", "abc", "-a-b-c-"}, {"", "x", "R", "abc", "abc"},  // an empty pattern does nothing
    };
    for (const auto& c : cases) {
        Table.Clear();
        Table.Append(c.Pattern, c.Replacement, c.Options);
        EXPECT_EQ(Apply(c.Input), QLatin1String(c.Expected)) << c.Pattern << " / " << c.Options;
    }
}

TEST_F(RegExTest, MatchingRowWithMStopsTheTable)
{
    Table.Append("b", "X", "M");
    Table.Append("a", "Y", "");
    EXPECT_EQ(Apply("abc"), QLatin1String("aXc"));
    // The row no longer matches, so its M does not stop the table and the second row gets its
    // turn.
    Table.Rows()[0].RegEx = "z";
    EXPECT_EQ(Apply("abc"), QLatin1String("Ybc"));
}

TEST_F(RegExTest, ReplacementSyntax)
{
    const struct {
        const char* Pattern;
        const char* Replacement;
        const char* Expected;  // input is "ab-cd.txt"
    } cases[] = {
        {"(\\w+)-(\\w+)", "$2-$1", "cd-ab.txt"},
        {"(\\w+)-(\\w+)", "\\2+\\1", "cd+ab.txt"},
        {"(\\w+)-(\\w+)", "${2}0", "cd0.txt"},
        {"(?<first>\\w+)-(\\w+)", "${first}", "ab.txt"},
        {"(?<first>\\w+)-(\\w+)", "\\g<first>!", "ab!.txt"},
        {"-", "[$&]", "ab[-]cd.txt"},
        {"-", "[$`]", "ab[ab]cd.txt"},
        {"-", "[$']", "ab[cd.txt]cd.txt"},
        {"-", "[$_]", "ab[ab-cd.txt]cd.txt"},
        {"(a)(b)", "$+", "b-cd.txt"},
        {"-", "$$\\$\\\\", "ab$$\\cd.txt"},
        {"(\\w+)-", "\\U1_", "AB_cd.txt"},
        {"(\\w+)-(\\w+)", "\\L1\\F2", "abCd.txt"},
        {"(\\w+-\\w+)", "\\I1", "Ab-Cd.txt"},
        {"(a)b", "$12", "a2-cd.txt"},   // one group: "$12" is group 1 and "2"
        {"(a)b", "[$5]", "[]-cd.txt"},  // a group that does not exist inserts nothing
        {"-", "%", "ab%cd.txt"},
    };
    for (const auto& c : cases) {
        Table.Clear();
        Table.Append(c.Pattern, c.Replacement, "");
        EXPECT_EQ(Apply("ab-cd.txt"), QLatin1String(c.Expected)) << c.Pattern << " -> " << c.Replacement;
    }
}

TEST_F(RegExTest, ReplacementMacrosAreExpanded)
{
    Table.Append("old", "%SFW_backup", "CE");
    // %SFW comes from the source file data.txt, not from the text "old.txt" that the row works on.
    EXPECT_EQ(Apply("old.txt"), QLatin1String("data_backup.txt"));
}

TEST_F(RegExTest, InvalidRowIsLoggedAtErrorLevelAndSkipped)
{
    Table.Append("a", "b", "");
    Table.Append("(", "x", "");
    Table.Append("n", "N", "");
    // The broken second row is passed over: the first gives "bbnana" and the third turns its first
    // n into N.
    EXPECT_EQ(Apply("banana"), QLatin1String("bbNana"));
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].Level, 1);
    EXPECT_TRUE(Logged[0].Text.startsWith("[T] CheckRegEx, Exception Error "))
        << Logged[0].Text.toStdString();
    EXPECT_TRUE(DebugLines.isEmpty());

    Logged.clear();
    Apply("banana", true);
    // Debug output comes in addition to the log line, not in its place.
    EXPECT_EQ(Logged.size(), 1u);
    EXPECT_EQ(DebugLines.filter("CheckRegEx, Exception Error").size(), 1);

    // Test mode keeps the message on the row for the editor instead.
    Logged.clear();
    Apply("banana", false, true);
    EXPECT_TRUE(Logged.empty());
    EXPECT_FALSE(Table.Rows()[1].Error.isEmpty());
    EXPECT_TRUE(Table.Rows()[1].Result.isEmpty());
    EXPECT_EQ(Table.Rows()[2].Result, QLatin1String("bbNana"));
}

TEST_F(RegExTest, ClosedTableLeavesTextUnchanged)
{
    Table.Append("a", "b", "R");
    Table.SetActive(false);
    EXPECT_EQ(Apply("aaa"), QLatin1String("aaa"));
}

TEST_F(RegExTest, RenameFileRefusesNamesThatAreNoNames)
{
    const struct {
        const char* Pattern;
        const char* Replacement;
        const char* Expected;
    } cases[] = {
        {"^.*$", "", "report.txt"}, {"^", "../", "report.txt"},           {"^.*$", "..", "report.txt"},
        {"\\.", "/", "report.txt"}, {"report", "summary", "summary.txt"},
    };
    for (const auto& c : cases) {
        Table.Clear();
        Table.Append(c.Pattern, c.Replacement, "");
        Logged.clear();
        QString name = "report.txt";
        RenameFile("[T] ", false, true, Table, name, "/in/", "/in/", "report.txt", 0, nullptr, Sink());
        EXPECT_EQ(name, QLatin1String(c.Expected)) << c.Replacement;
        // Each case would alter the name if accepted, so an unchanged name proves the refusal.
        const bool refused = name == QLatin1String("report.txt");
        ASSERT_EQ(Logged.size(), refused ? 1u : 0u) << c.Replacement;
        if (refused) EXPECT_EQ(Logged[0].Level, 1);
    }
    QString name = "report.txt";
    // The table still holds the row that made "summary.txt", so the name stays because the third
    // argument switches renaming off.
    RenameFile("[T] ", false, false, Table, name, "/in/", "/in/", "report.txt", 0, nullptr, Sink());
    EXPECT_EQ(name, QLatin1String("report.txt"));
}

TEST_F(RegExTest, RenamePathsNormaliseAndRefuseClimbingOut)
{
    Table.Append("old", "new", "CE");
    QString local = "/in/old";
    RenamePath("", true, true, Table, local, "/in/", "/in/", "f", 0, nullptr, Sink());
    EXPECT_EQ(local, QLatin1String("/in/new/"));
    EXPECT_EQ(DebugLines.filter("RenamePath, Output: /in/new/").size(), 1);
    QString remote = "/in/old";
    UnxRenamePath("", false, true, Table, remote, "/in/", "/in/", "f", 0, nullptr, Sink());
    EXPECT_EQ(remote, QLatin1String("/in/new/"));
    // Backslashes turn into "/" and a closing "/" is added, as in the calls above.
    QString backslashed = "in\\old";
    UnxRenamePath("", false, true, Table, backslashed, "", "", "f", 0, nullptr, Sink());
    EXPECT_EQ(backslashed, QLatin1String("in/new/"));
    EXPECT_TRUE(Logged.empty());

    // The results would be "sub/../", an absolute folder in place of a relative one, and a path
    // with ".." inside. A climbing level is refused even where the path would stay within its
    // root.
    const std::pair<const char*, const char*> bad[] = {
        {"old", ".."}, {"^sub/old/$", "/etc/"}, {"old", "a/../../b"}};
    for (const auto& [pattern, replacement] : bad) {
        Table.Clear();
        Table.Append(pattern, replacement, "");
        Logged.clear();
        QString sub = "sub/old/";
        RenamePath("", false, true, Table, sub, "", "", "f", 0, nullptr, Sink());
        EXPECT_EQ(sub, QLatin1String("sub/old/")) << replacement;
        EXPECT_EQ(Logged.size(), 1u) << replacement;
        sub = "sub/old/";
        UnxRenamePath("", false, true, Table, sub, "", "", "f", 0, nullptr, Sink());
        EXPECT_EQ(sub, QLatin1String("sub/old/")) << replacement;
    }
}

TEST(RegExTable, StoredFormRoundTrips)
{
    TRegExTable table;
    // A comma, a blank and quotes in the fields would break a plain comma-separated line, so they
    // test the quoting.
    table.Append("^(\\d+) x,y", "say \"hi\"", "CER");
    table.Append("plain", "", "");
    table.Append("", "only replacement", "M");
    TStringList stored;
    table.SaveToStrings(stored);
    ASSERT_EQ(stored.Count(), 3);
    EXPECT_EQ(stored[1], QLatin1String("plain,,"));

    TRegExTable back;
    // Loading must replace this row rather than add to it, and must also reopen the closed table.
    back.Append("stale", "row", "");
    back.SetActive(false);
    back.LoadFromStrings(stored);
    EXPECT_TRUE(back.Active());
    ASSERT_EQ(back.Rows().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Rows()[i].RegEx, table.Rows()[i].RegEx);
        EXPECT_EQ(back.Rows()[i].Replacement, table.Rows()[i].Replacement);
        EXPECT_EQ(back.Rows()[i].Options, table.Rows()[i].Options);
    }
    EXPECT_EQ(TRegExRow().Options, QLatin1String("CE"));
}
