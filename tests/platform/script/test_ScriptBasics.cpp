/*
 * Runs two small scripts through RunScript and checks its outcome: the first must compile and set
 * psExitCode, the second also loops and prints.
 */
#include "support_Script.h"

#include <gtest/gtest.h>

TEST(ScriptBasics, TemplateReturnsOne)
{
    ScriptOutcome o = RunScript(QStringLiteral("Begin\n  psExitCode:= 1;\n  // ... add your code here\n\nEnd.\n"));
    ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
    EXPECT_TRUE(o.Ran) << o.Error.Text.toStdString();
    EXPECT_EQ(o.ExitCode, 1);
}

TEST(ScriptBasics, Arithmetic)
{
    ScriptOutcome o = RunScript(QStringLiteral(
        "var i, s: Integer;\n"
        "begin\n"
        "  s := 0;\n"
        "  for i := 1 to 10 do s := s + i;\n"
        "  Print(IntToStr(s));\n"
        "  psExitCode := s * 2;\n"
        "end."));
    ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
    EXPECT_TRUE(o.Ran) << o.Error.Text.toStdString();
    // 1 + 2 + ... + 10 is 55, Print ends the line, and twice 55 gives 110 below.
    EXPECT_EQ(o.Out, QStringLiteral("55\n"));
    EXPECT_EQ(o.ExitCode, 110);
}
