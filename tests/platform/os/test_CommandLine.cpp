// Splitting a command line into arguments, with no expansion of any kind.

#include "CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, SplitsLikeTheRulesSay)
{
    struct TCase {
        QString Text;
        QStringList Items;
    };
    // Quotes group text but do not end an item, so a"b c"d is one item, while an empty pair of
    // quotes still yields an empty item. Shell signs such as $, ; and | stay ordinary characters.
    const TCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"(prog "a b"  c)", {"prog", "a b", "c"}},
        {R"("" x)", {"", "x"}},
        {R"('' x)", {"", "x"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("say \"hi\"")", {R"(say "hi")"}},
        {R"("a\\b")", {R"(a\b)"}},
        {R"("a\nb\x")", {R"(a\nb\x)"}},      // only \" and \\ are escapes inside "..."
        {R"('a "b" \c')", {R"(a "b" \c)"}},  // '...' is literal
        {R"(a\ b)", {"a b"}},
        {R"(\"x\")", {R"("x")"}},
        {R"(\'x)", {"'x"}},
        {R"(end\)", {R"(end\)"}},
        {"$HOME; ls | wc *", {"$HOME;", "ls", "|", "wc", "*"}},
        {"%SFP %DFP", {"%SFP", "%DFP"}},
    };
    for (const TCase& c : cases) {
        // Starts with an old entry to show that the splitter replaces the list and does not append
        // to it.
        QStringList items{"stale"};
        QString error;
        EXPECT_TRUE(SplitCommandLine(c.Text, items, &error)) << c.Text.toStdString();
        EXPECT_EQ(items, c.Items) << c.Text.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(CommandLine, AnUnclosedQuoteFails)
{
    // In the last text the backslash escapes the second quote, so the opening one is never closed.
    // On failure the list stays empty, with no half-split items.
    for (const QString& text :
         {QStringLiteral(R"(prog "a b)"), QStringLiteral("prog 'a b"), QStringLiteral(R"(prog "a\")")}) {
        QStringList items;
        QString error;
        EXPECT_FALSE(SplitCommandLine(text, items, &error)) << text.toStdString();
        EXPECT_TRUE(items.isEmpty());
        EXPECT_TRUE(error.contains("Unclosed quote")) << error.toStdString();
    }
}

TEST(CommandLine, QuotedItemsComeBackUnchanged)
{
    // Each item needs care when joined: the empty one must not vanish, and blanks, line breaks,
    // quotes and backslashes must survive the split. Joining may quote as it likes, since only the
    // round trip is compared.
    const QStringList items{"plain",     "",          "a b", "it's", R"(back\slash)", R"("dq")", "''",
                            "tab\there", "new\nline", "ü €", "-o",   "x=1,y=2"};
    QStringList back;
    ASSERT_TRUE(SplitCommandLine(JoinCommandLine(items), back));
    EXPECT_EQ(back, items);
}
