// Compile messages, run errors and the faults of the old run-time that are
// mended: every bad input is a message or a run error, never a crash.
#include "support_Script.h"

#include <gtest/gtest.h>

// Positions are 1-based and point at the offending token. In the second case "and" binds tighter
// than ">", so the source reads as (a > (0 and b)) > 0; the second ">" at column 22 then compares
// a Boolean with an Int64. For "begin end" the position is column 10, one past the last character.
TEST(ScriptErrors, CompileMessagesCarryLineAndColumn)
{
    struct Bad {
        const char* Source;
        // Compared in full, but just with the first message; follow-up messages are not looked at.
        const char* Message;
    } cases[] = {
        {"begin\n  x := 1;\nend.", "[Error] (2:3): Unknown identifier 'x'"},
        {"var a, b: Integer;\nbegin if a > 0 and b > 0 then end.", "[Error] (2:22): Incompatible types: 'Boolean' and 'Int64'"},
        {"begin Print(\"x\") end.", "[Error] (1:13): Strings in double quotes are not supported; use '...'"},
        {"begin /* c */ end.", "[Error] (1:7): Comments in /* */ are not supported"},
        {"begin asm end end.", "[Error] (1:7): 'asm' blocks are not supported"},
        {"{$IFDEF DEBUG} begin end. {$ENDIF}", "[Error] (1:1): Conditional directives are not supported"},
        {"var s: string;\nbegin s := 1 end.", "[Error] (2:9): Incompatible types: 'String' and 'Int64'"},
        {"var i: Integer;\nbegin i := 1.5 end.", "[Error] (2:9): Incompatible types: 'Integer' and 'Double'"},
        {"begin break end.", "[Error] (1:7): 'break' outside a loop"},
        {"procedure P; forward;\nbegin end.", "[Error] (1:1): Unsatisfied forward declaration: 'P'"},
        {"procedure P(var x: Integer); begin end;\nbegin P(1) end.", "[Error] (2:7): Variable required for var parameter 'x'"},
        {"begin end", "[Error] (1:10): '.' expected but end of file found"},
        {"type T = class end;\nbegin end.", "[Error] (1:10): Only type aliases and arrays can be declared"},
        {"begin 'abc end.", "[Error] (1:7): Unterminated string"},
        {"procedure P; begin end;\nprocedure P(x: Integer); begin end;\nbegin end.", "[Error] (2:11): Duplicate identifier 'P'"},
        {"var l: TStringList;\nbegin l := TStrings.Create end.", "[Error] (2:21): TStrings is abstract: create a TStringList"},
        {"const C = 1 div 0;\nbegin end.", "[Error] (1:13): Division by zero"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.Source);
        ScriptOutcome o = RunScript(QString::fromUtf8(b.Source));
        EXPECT_FALSE(o.Compiled);
        // Needed before front(), which must not be called on an empty list.
        ASSERT_FALSE(o.Messages.isEmpty());
        EXPECT_EQ(o.Messages.front().toStdString(), b.Message);
    }
}

TEST(ScriptErrors, AtMostTwentyMessages)
{
    QString src = QStringLiteral("begin\n");
    for (int i = 0; i < 40; ++i) src += QStringLiteral("  x%1 := 1;\n").arg(i);
    src += QStringLiteral("end.");
    ScriptOutcome o = RunScript(src);
    EXPECT_FALSE(o.Compiled);
    EXPECT_EQ(o.Messages.size(), 20);
    EXPECT_EQ(o.Messages[19], QStringLiteral("[Error] (21:3): Unknown identifier 'x19'"));
}

TEST(ScriptErrors, RunErrorsNameRoutineLineAndColumn)
{
    ScriptOutcome o = RunScript(QStringLiteral(
        "procedure A; begin end;\n"
        "function Bad(n: Integer): Integer;\n"
        "begin\n"
        "  Result := 10 div n;\n"
        "end;\n"
        "begin\n"
        "  Bad(0);\n"
        "end."));
    ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
    ASSERT_FALSE(o.Ran);
    EXPECT_EQ(o.Error.Text, QStringLiteral("Division by zero"));
    EXPECT_EQ(o.Error.Routine, 2);
    EXPECT_EQ(o.Error.RoutineName, QStringLiteral("Bad"));
    EXPECT_EQ(o.Error.Line, 4);
    EXPECT_EQ(o.Error.Col, 16);
    EXPECT_FALSE(o.Error.Bound);
}

// Each body runs twice in one script: first under try, where the handler must see the message,
// then bare, where the same error must end the run.
TEST(ScriptErrors, RunErrorsAreCatchable)
{
    struct Run {
        // Has to fail the same way when repeated, so it sets up what it needs. Bodies that use i
        // without setting it rely on the i := 0 before the try.
        const char* Body;
        const char* Message;
    } cases[] = {
        {"i := 0; i := 5 mod i", "Division by zero"},
        {"a[i + 5] := 1", "Index 5 out of range (0..2)"},
        {"s := 'ab'; s[3] := 'x'", "Index 3 out of range (1..2)"},
        {"i := StrToInt('12a')", "'12a' is not a valid integer value"},
        {"l := nil; l.Add('x')", "Access to a nil object"},
        {"l := TStringList.Create; l.Free; l.Add('x')", "Access to a freed object"},
        {"l := TStringList.Create; l.Free; l.Free", "Object freed twice or never created"},
        {"l := TStringList.Create; s := l[3]", "List index out of bounds (3)"},
        {"raise Exception.Create('own')", "own"},
        {"d := EncodeDate(2023, 2, 29)", "Invalid argument to date encode"},
        {"d := 1 / (i - i)", "Floating point division by zero"},
        {"s := Format('%d', ['x'])", "Format '%d' invalid or incompatible with argument"},
        {"Fail", "host says no"},
    };
    for (const Run& r : cases) {
        SCOPED_TRACE(r.Body);
        // One arg() call fills both %1 places. The '%d' in the Format body does no harm, because
        // inserted text is not scanned again.
        QString src = QStringLiteral(
                          "var i: Integer; s: string; d: Double; l: TStringList; a: array[0..2] of Integer;\n"
                          "procedure Fail; begin raise Exception.Create('host says no') end;\n"
                          "begin\n"
                          "  i := 0;\n"
                          "  try\n"
                          "    %1;\n"
                          "  except\n"
                          "    on E: Exception do Print('caught ' + E.Message);\n"
                          "  end;\n"
                          "  %1;\n"
                          "end.")
                          .arg(QLatin1String(r.Body));
        ScriptOutcome o = RunScript(src);
        ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
        // Exactly one "caught" line: the handler ran for the first copy and not for the second.
        EXPECT_EQ(o.Out, QStringLiteral("caught %1\n").arg(QLatin1String(r.Message)));
        EXPECT_FALSE(o.Ran);
        EXPECT_EQ(o.Error.Text, QLatin1String(r.Message));
        EXPECT_EQ(o.Error.Line, QLatin1String(r.Body) == QLatin1String("Fail") ? 2 : 10);
    }
}

TEST(ScriptErrors, HostFailureIsOneCatchableRunError)
{
    // Routines are declared with a signature first and then bound by name. The case differs on
    // purpose: "RISKY" and "log" must find Risky and Log.
    TScriptHost host;
    ASSERT_TRUE(host.Declare(QStringLiteral("function Risky(const S: string): Integer;")));
    ASSERT_TRUE(host.Declare(QStringLiteral("procedure Log(const S: string);")));
    QString log;
    host.Bind(QStringLiteral("RISKY"), [](TScriptCall& c) {
        // An EScriptHost thrown by a bound function becomes a run error with the same text, which
        // the script can catch like its own exceptions.
        if (c.Str(0) == QLatin1String("bad")) throw EScriptHost(QStringLiteral("no such file"));
        c.ResultInt(c.Str(0).size());
    });
    host.Bind(QStringLiteral("log"), [&log](TScriptCall& c) { log += c.Str(0) + QLatin1Char(';'); });
    auto prog = TScriptProgram::Compile(QStringLiteral(
        "begin Log(IntToStr(Risky('four')));\n"
        "  try Risky('bad') except on E: Exception do Log(E.Message) end;\n"
        "  Risky('bad');\n"
        "  Log('not reached');\n"
        "end."), &host, nullptr);
    ASSERT_TRUE(prog);
    TScriptRun run(prog);
    EXPECT_FALSE(run.Execute());
    // 'four' has 4 characters, hence "4"; the caught failure logs its text. The missing "not
    // reached" shows that the uncaught call ended the run.
    EXPECT_EQ(log, QStringLiteral("4;no such file;"));
    EXPECT_EQ(run.Error().Text, QStringLiteral("no such file"));
    EXPECT_EQ(run.Error().Line, 3);
    EXPECT_EQ(run.Error().Col, 3);
}
