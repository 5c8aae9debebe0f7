// One command run against real programs: what a run returns, how values
// reach the program, the shell rule and what is captured.

#include "CommandLine.h"
#include "FileNameBytes.h"
#include "support_Command.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Runs single commands through a TCommandRule and checks what comes back. Apart from the settings
// copy at the end, a test sets options on the rule's Command, calls Run with optional source name
// and path, then compares the returned code with CommandOutput, the script variables or the log.
// The started program is mostly the test helper, which carries out its arguments as steps (exit,
// kill, out, err, pause, hex). Rows that could disturb each other get a rule of their own, because
// log, variables and last exit code live in it.
const quint32 kDidNotRun = IRuleCommand::DidNotRun;

// Quoted, so a build folder with a blank in its path still gives one item and the steps stay
// separate arguments.
QString H()
{
    return QuoteCommandLineItem(Helper());
}

// The helper with these steps, each one item of the command line.
QString Cmd(const QStringList& steps)
{
    // JoinCommandLine quotes the steps, so one holding blanks or backslashes arrives at the helper
    // as a single argument. Plain steps such as exit:0 are appended to H() directly elsewhere.
    return H() + QLatin1Char(' ') + JoinCommandLine(steps);
}

// The line the helper's hex step prints for one argument: "-rf" gives arg:2d7266 and an empty
// argument gives just "arg:". Hex keeps names with a newline or with bytes that are not UTF-8
// comparable, since capture splits lines, trims them and replaces bad bytes.
QString Hex(const QString& name)
{
    return QStringLiteral("arg:") + QString::fromLatin1(NameToBytes(name).toHex());
}

}  // namespace

TEST(CommandRun, ResultsOfEveryWayARunEnds)
{
    struct TCase {
        const char* What;
        QString App, Line, Folder;
        bool Wait;
        int ShowWindow;
        quint32 Result;
    };
    TTempDir t;
    const QString plain = t.Write("not-executable", "#!/bin/sh\nexit 0\n");
    // A program ended by a signal returns 128 plus the signal number, so SIGKILL gives 137 and
    // SIGTERM 143. Without waiting, exit:7 is reported as 0, yet a missing program still gives
    // kDidNotRun: a failed start is noticed even when nobody waits for the end.
    const TCase cases[] = {
        {"exit 0", {}, H() + " exit:0", {}, true, 0, 0},
        {"exit 7", {}, H() + " exit:7", {}, true, 0, 7},
        {"exit 255", {}, H() + " exit:255", {}, true, 0, 255},
        {"killed by SIGKILL", {}, H() + " kill:9", {}, true, 0, 128 + 9},
        {"killed by SIGTERM", {}, H() + " kill:15", {}, true, 0, 128 + 15},
        {"window state 7 is a normal start", {}, H() + " exit:3", {}, true, 7, 3},
        {"program named apart", Helper(), "exit:4", {}, true, 0, 4},
        {"a folder to run in", {}, H() + " exit:6", t.Path(), true, 0, 6},
        {"not waited for", {}, H() + " exit:7", {}, false, 0, 0},
        {"missing program", {}, "/nonexistent/program exit:1", {}, true, 0, kDidNotRun},
        {"not executable", {}, QuoteCommandLineItem(plain), {}, true, 0, kDidNotRun},
        {"missing folder", {}, H() + " exit:0", t.File("no/such/folder"), true, 0, kDidNotRun},
        {"missing program, not waited for", {}, "/nonexistent/program", {}, false, 0, kDidNotRun},
        {"unmatched quote", {}, H() + " \"exit:1", {}, true, 0, kDidNotRun},
        {"empty command", {}, "", {}, true, 0, kDidNotRun},
    };
    for (const TCase& c : cases) {
        TCommandRule r;
        r.Command.SetApplicationName(c.App);
        r.Command.SetCommandLine(c.Line);
        r.Command.SetCurrentDirectory(c.Folder);
        r.Command.SetUseWaitForTerminate(c.Wait);
        r.Command.SetShowWindow(c.ShowWindow);
        EXPECT_EQ(r.Run(), c.Result) << c.What;
        // LastExitCode must agree with the returned value in failed runs too, so it reads
        // kDidNotRun there and not a code from the program.
        EXPECT_EQ(r.Command.LastExitCode(), c.Result) << c.What;
        // A run that did not happen says why, where the rule's log shows it.
        EXPECT_EQ(r.Log.Has("Execute Command did not run: ", 1), c.Result == kDidNotRun) << c.What;
    }
    // The table only checks that some reason is logged; this run checks that an unmatched quote is
    // named as the reason.
    TCommandRule r;
    r.Command.SetCommandLine(H() + " \"exit:1");
    r.Run();
    EXPECT_TRUE(r.Log.Has("Unclosed quote", 1));
}

// A code that decides what follows is always waited for.
TEST(CommandRun, ACodeThatDecidesIsWaitedForEvenWithoutTheWaitSwitch)
{
    // Each round turns on exactly one of the three switches. The 100 ms pause matters: a run that
    // did not wait would return 0, as in the table above, so 5 proves the wait.
    for (int which = 0; which < 3; ++which) {
        TCommandRule r;
        r.Command.SetCommandLine(H() + " pause:100 exit:5");
        r.Command.SetUseWaitForTerminate(false);
        r.Command.SetUseExitCode2Continue(which == 0);
        r.Command.SetUseExitCode2Destination(which == 1);
        r.Command.SetUseRedirect(which == 2);  // capture waits for the end of the output
        EXPECT_EQ(r.Run(), 5u) << which;
    }
}

// Whatever a value holds, it reaches the program as one argument, byte for byte.
TEST(CommandRun, EachValueIsOneArgumentByteForByte)
{
    // Blanks, quotes, shell operators, substitutions, a newline, a leading dash and invalid UTF-8
    // each get a name. "%SFN literal" checks that a macro inside a value is not expanded a second
    // time.
    const QString names[] = {
        "plain.txt",
        "with blank.txt",
        " lead and trail ",
        "quote\"s and 'single'",
        "semi;amp&pipe|less<more>",
        "$(touch /tmp/cx-injected)",
        "`id`",
        "new\nline",
        "-rf",
        "back\\slash",
        "%SFN literal",
        NameFromBytes(QByteArray("bad\xff\xfe-utf8")),
    };
    for (const QString& name : names) {
        TCommandRule r;
        // The macro stands unquoted on purpose: the line is split into items before the value goes
        // in, or a name with blanks would arrive as several arguments.
        r.Command.SetCommandLine(H() + " hex %SFN");
        r.Command.SetUseWaitForTerminate(true);
        r.Command.SetUseRedirect(true);
        EXPECT_EQ(r.Run(name), 0u) << EscapedName(name).toStdString();
        // The helper prints one line per argument, so a list with exactly one entry also proves
        // that the value was not split.
        EXPECT_EQ(r.Command.CommandOutput(), QStringList{Hex(name)}) << EscapedName(name).toStdString();
    }
    // Values joined to literal text stay in that one item too.
    TCommandRule r;
    // With path "/in dir/" and name "a b;c" the first item becomes --in=/in dir/a b;c. The quoted
    // empty item must survive as an empty argument and not vanish.
    r.Command.SetCommandLine(H() + " hex --in=%SFP%SFN 'two words %SFN' \"\"");
    r.Command.SetUseRedirect(true);
    r.Run("a b;c", "/in dir/");
    EXPECT_EQ(r.Command.CommandOutput(),
              (QStringList{Hex("--in=/in dir/a b;c"), Hex("two words a b;c"), Hex("")}));
}

TEST(CommandRun, AShellGetsValuesAsParametersNeverInItsScript)
{
    // Pasted into a double-quoted script, this name would close the quote and run echo; the $(id)
    // and backticks would be run even inside the quotes.
    const QString name = "x\"; echo INJECTED; \"$(id)`id`";
    {
        TCommandRule r;
        // The word after the script fills $0, so the name is $1 and the path $2. The bar printed
        // after each value makes its end visible.
        r.Command.SetCommandLine("/bin/sh -c 'printf \"%s|\\n\" \"$1\" \"$2\"' sh %SFN %SFP");
        r.Command.SetUseRedirect(true);
        EXPECT_EQ(r.Run(name, "/in/"), 0u);
        EXPECT_EQ(r.Command.CommandOutput(), (QStringList{name + "|", "/in/|"}));
    }
    struct TCase {
        const char* What;
        QString App, Line;
    };
    // The script must be found behind clustered options (-ec), behind an option with its own
    // argument (-o pipefail), and when the shell is given as application name. In the last row the
    // variable is the whole script.
    const TCase refused[] = {
        {"value in the script", {}, "/bin/sh -c 'echo %SFN'"},
        {"option cluster", {}, "sh -ec \"echo %SFN\""},
        {"after other options", {}, "/bin/bash -o pipefail -c 'cat %SFP'"},
        {"program named apart", "/bin/sh", "-c 'echo %SFN'"},
        {"program named twice", "/bin/sh", "sh -c 'echo %VSA'"},
        {"script from a variable", {}, "/bin/sh -c %VSA"},
    };
    for (const TCase& c : refused) {
        TCommandRule r;
        TTempDir t;
        r.Command.SetApplicationName(c.App);
        r.Command.SetCommandLine(c.Line);
        r.Command.SetUseRedirect(true);
        // Should a %VSA script run after all, its touch leaves a file behind, so the check does
        // not rest on the return code alone.
        r.Vars.SetVarStringA("echo x; touch " + t.File("ran"));
        EXPECT_EQ(r.Run(name), kDidNotRun) << c.What;
        EXPECT_TRUE(r.Log.Has("a macro in the shell's script", 1)) << c.What;
        EXPECT_TRUE(r.Command.CommandOutput().isEmpty()) << c.What;
        EXPECT_FALSE(QFile::exists(t.File("ran"))) << c.What;
    }
}

TEST(CommandRun, StepTextStandsInForTheRuleName)
{
    TCommandRule r;
    r.Command.SetCommandLine(H() + " hex %RRN");
    r.Command.SetUseRedirect(true);
    r.Run();
    // %RRN gives the step text passed to the run, including its trailing colon and blank.
    EXPECT_EQ(r.Command.CommandOutput(), QStringList{Hex("Cmd rule On Rule End: ")});
}

TEST(CommandRun, OutputLineToTheScriptVariable)
{
    struct TCase {
        int LineNo;
        QString Want;
    };
    // Lines count from 1 after trimming and without the blank ones. The output has three such
    // lines, so 4 yields an empty string; were the blank line counted, 4 would be "three". 0 takes
    // the whole cleaned text, and -1 also yields an empty string.
    const TCase cases[] = {{2, "two"}, {4, ""}, {0, "one\ntwo\nthree\n"}, {1, "one"}, {-1, ""}};
    for (const TCase& c : cases) {
        TCommandRule r;
        // A value to begin with shows that a line number out of range empties the variable and
        // does not leave it as it was.
        r.Vars.SetVarStringA("before");
        r.Command.SetCommandLine(Cmd({"out:one\\ntwo\\n\\n  three  \\n"}));
        r.Command.SetUseRedirectToVSA(true);
        r.Command.SetRedirectToVSALineNo(c.LineNo);
        EXPECT_EQ(r.Run(), 0u);
        EXPECT_EQ(r.Vars.VarStringA(), c.Want) << c.LineNo;
        // Only the variable: nothing of the output reaches the log.
        EXPECT_FALSE(r.Log.Has("Execute Command Output")) << c.LineNo;
    }
}

TEST(CommandRun, CapturedLinesAreTrimmedWholeAndLogged)
{
    TCommandRule r;
    // The pause separates the two writes, so "hal" is likely read on its own and has to be kept
    // until its newline comes.
    r.Command.SetCommandLine(Cmd({"out:\\t first  \\n\\n   \\n", "out:hal", "pause:300", "out:f and half\\n", "stdin"}));
    r.Command.SetUseRedirect(true);
    EXPECT_EQ(r.Run(), 0u);
    // A line written in two parts is captured once, whole; stdin is empty.
    EXPECT_EQ(r.Command.CommandOutput(), (QStringList{"first", "half and half", "stdin:0"}));
    EXPECT_TRUE(r.Log.Has("Execute Command Output, half and half", 1));
    EXPECT_EQ(r.Log.Lines(1).filter("Execute Command Output, ").size(), 3);
}

TEST(CommandRun, ErrorOutputIsCapturedUnlessSeparate)
{
    // The error line is looked for in all three places output can go: the captured list, the
    // variable and the log.
    for (bool separate : {false, true}) {
        TCommandRule r;
        r.Command.SetCommandLine(Cmd({"out:normal\\n", "err:error\\n"}));
        r.Command.SetUseRedirect(true);
        r.Command.SetUseRedirectToVSA(true);
        r.Command.SetUseSeparateError(separate);
        EXPECT_EQ(r.Run(), 0u);
        const QStringList want = separate ? QStringList{"normal"} : QStringList{"normal", "error"};
        EXPECT_EQ(r.Command.CommandOutput(), want) << separate;
        EXPECT_EQ(r.Vars.VarStringA().contains("error"), !separate);
        EXPECT_EQ(r.Log.Has("Execute Command Output, error"), !separate);
    }
}

// A background process that inherited the output keeps the run waiting.
TEST(CommandRun, AChildHoldingTheOutputIsWaitedFor)
{
    TCommandRule r;
    // The parent ends at once with 2 while its child still holds the output. The run must return
    // the parent's code and also contain the line the child writes later.
    r.Command.SetCommandLine(Cmd({"child:400", "out:parent done\\n", "exit:2"}));
    r.Command.SetUseRedirect(true);
    EXPECT_EQ(r.Run(), 2u);
    EXPECT_EQ(r.Command.CommandOutput(), (QStringList{"parent done", "child done"}));
}

TEST(CommandRun, CaptureKeepsAtMostItsBoundThenOneLine)
{
    TCommandRule r;
    // More output than kOutputBound, followed by one more line. The exit code must still be 0, so
    // the program can write to its end after capture has stopped keeping lines, and "last" must
    // not show up.
    r.Command.SetCommandLine(Cmd({"spew:17825792", "out:last\\n"}));
    r.Command.SetUseRedirectToVSA(true);
    EXPECT_EQ(r.Run(), 0u);
    const QStringList lines = r.Command.CommandOutput();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "output truncated");
    EXPECT_EQ(lines.filter("output truncated").size(), 1);
    qint64 bytes = 0;
    // The closing "output truncated" line is left out of the sum, and each line counts one more
    // for its newline. The lower limit below catches a capture that gives up far too early.
    for (int i = 0; i + 1 < lines.size(); ++i) bytes += lines[i].size() + 1;
    EXPECT_LE(bytes, TDmCommand::kOutputBound);
    EXPECT_GT(bytes, TDmCommand::kOutputBound - 200);
    EXPECT_TRUE(r.Vars.VarStringA().endsWith("output truncated\n"));
}

TEST(CommandRun, OutputIsUtf8WithBadBytesReplaced)
{
    TCommandRule r;
    // The two valid sequences decode to ü and ß. The lone 0xff becomes the replacement character
    // U+FFFD, and the rest of the line is kept.
    r.Command.SetCommandLine(Cmd({"out:gr\\xc3\\xbc\\xc3\\x9f \\xff\\n"}));
    r.Command.SetUseRedirect(true);
    r.Run();
    EXPECT_EQ(r.Command.CommandOutput(), QStringList{QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xef\xbf\xbd")});
}

TEST(CommandRun, SettingsCopyFromAnotherModule)
{
    // A setting added to TDmCommand needs a line in both halves of this test, or a forgotten copy
    // goes unnoticed.
    TDmCommand a, b;
    a.SetApplicationName("/bin/app");
    a.SetCommandLine("x %SFN");
    a.SetCurrentDirectory("/tmp");
    a.SetUseWaitForTerminate(true);
    a.SetShowWindow(2);
    a.SetUseExecuteOnce(true);
    a.SetUseExitCode2Continue(true);
    // Above 2147483647, so a copy that goes through a signed 32-bit number would show.
    a.SetExitCode2Continue(4000000000u);
    a.SetUseExitCode2Destination(true);
    a.ExitCode2DestinationData()->Add("1=2");
    a.SetUseTempDirCommand(true);
    a.SetUseRedirect(true);
    a.SetUseSeparateError(true);
    a.SetUseRedirectToVSA(true);
    a.SetRedirectToVSALineNo(3);
    b.Assign(a);
    EXPECT_EQ(b.ApplicationName(), "/bin/app");
    EXPECT_EQ(b.CommandLine(), "x %SFN");
    EXPECT_EQ(b.CurrentDirectory(), "/tmp");
    EXPECT_TRUE(b.UseWaitForTerminate());
    EXPECT_EQ(b.ShowWindow(), 2);
    EXPECT_TRUE(b.UseExecuteOnce());
    EXPECT_TRUE(b.UseExitCode2Continue());
    EXPECT_EQ(b.ExitCode2Continue(), 4000000000u);
    EXPECT_TRUE(b.UseExitCode2Destination());
    EXPECT_EQ(b.ExitCode2Destination(), QStringList{"1=2"});
    EXPECT_TRUE(b.UseTempDirCommand());
    EXPECT_TRUE(b.UseRedirect());
    EXPECT_TRUE(b.UseSeparateError());
    EXPECT_TRUE(b.UseRedirectToVSA());
    EXPECT_EQ(b.RedirectToVSALineNo(), 3);
}
