// One script per construct of the dialect, each printing what it computed.
#include "support_Script.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below. A new construct needs just a new row, but its script has to compile
// and end without a run error; scripts meant to fail belong with the error tests.
struct Case {
    // A label for the failure trace; nothing looks a row up by it.
    const char* Name;
    // A whole program in UTF-8. C++ joins the adjacent literals without a break, so a script line
    // ends only where \n is written. The row with a // comment depends on that: without its \n the
    // comment would swallow the rest of the script.
    const char* Source;
    // The complete expected output in UTF-8. Print ends its text with a line feed, so a script
    // that prints twice needs two \n here.
    const char* Out;
};

// Some values worked out. Constants: B = 2 * 10 + 1 = 21, and 21 + 2 prints 23. Wrapping happens
// on the store, not in the sum: a Byte given 255 + 1 holds 0, while LongInt 2147483647 + 1 reaches
// an Int64 as 2147483648. Precedence: 10 div 3 mod 2 is 3 mod 2 = 1, so 2 + 12 - 1 = 13. Sets: 26
// + 26 letters and the underscore make 53. Casts: Byte(300) is 300 - 256 = 44.
const Case Cases[] = {
    {"ProgramHeaderAndSectionsInAnyOrder",
     "program Demo;\n"
     "const A = 2;\n"
     "var x: Integer;\n"
     "type TNum = Integer;\n"
     "const B = A * 10 + 1;\n"
     "var y: TNum;\n"
     "begin x := A; y := B; Print(IntToStr(x + y)) end.",
     "23\n"},
    {"IdentifiersIgnoreCaseAndAmpersand",
     "var &begin, Über_1: Integer;\n"
     "begin &BEGIN := 4; über_1 := 5; PRINT(inttostr(&Begin * ÜBER_1)) end.",
     "20\n"},
    {"CommentsAndDirectives",
     "{$R+} // line\n"
     "(* block\n over lines *) { brace }\n"
     "begin Print('ok') end.",
     "ok\n"},
    {"StringLiteralsAndCodes",
     "var s: string;\n"
     "begin s := 'it''s'#13#$0A'x'; Print(IntToStr(Length(s))); Print(IntToStr(Ord(s[5]))); Print(Copy(s, 1, 4)) end.",
     "7\n13\nit's\n"},
    {"NumbersHexAndReal",
     "begin Print(IntToStr($FF + 1)); Print(FloatToStr(1.5e2 / 4)); Print(FloatToStr(7 / 2)) end.",
     "256\n37.5\n3.5\n"},
    {"IntegerTypesWrapOnStore",
     "var b: Byte; si: ShortInt; w: Word; sm: SmallInt; i: Integer; c: Cardinal; l: LongInt; lw: LongWord; i6: Int64;\n"
     "begin\n"
     "  b := 255; b := b + 1; Print(IntToStr(b));\n"
     "  si := 127; si := si + 1; Print(IntToStr(si));\n"
     "  w := 0; w := w - 1; Print(IntToStr(w));\n"
     "  sm := 32767; Inc(sm); Print(IntToStr(sm));\n"
     "  i := 2147483647; i := i + 1; Print(IntToStr(i));\n"
     "  c := 0; c := c - 1; Print(IntToStr(c));\n"
     "  l := 2147483647; i6 := l + 1; Print(IntToStr(i6));\n"
     "  lw := 4294967295; Print(IntToStr(lw));\n"
     "end.",
     "0\n-128\n65535\n-32768\n-2147483648\n4294967295\n2147483648\n4294967295\n"},
    {"RealTypes",
     "var d: Double; e: Extended; r: Real; t: TDateTime; s: Single;\n"
     "begin d := 1; e := d / 3; r := e * 3; t := 2.5; s := 0.1;\n"
     "  Print(FloatToStr(r)); Print(FloatToStr(t)); Print(FloatToStr(s)) end.",
     "1\n2.5\n0.100000001490116\n"},
    {"CharAndStringTypes",
     "var c: Char; s: String; a: AnsiString; w: WideString;\n"
     "begin c := 'x'; s := c; a := s + c; w := a + 'ü'; w[1] := 'Y'; Print(w); Print(IntToStr(Length(w))) end.",
     "Yxü\n3\n"},
    {"StaticAndDynamicArrays",
     "type TA = array[1..3] of Integer; TM = array[0..1, 0..1] of string;\n"
     "var a, b: TA; d, e: array of Integer; m: TM; i: Integer;\n"
     "begin\n"
     "  for i := Low(a) to High(a) do a[i] := i * i;\n"
     "  b := a; b[1] := 100; Print(IntToStr(a[1]) + ' ' + IntToStr(b[1]));\n"
     "  SetLength(d, 2); d[0] := 7; e := d; e[0] := 8; Print(IntToStr(d[0]) + ' ' + IntToStr(e[0]));\n"
     "  SetLength(d, 4); Print(IntToStr(Length(d)) + ' ' + IntToStr(High(d)) + ' ' + IntToStr(d[3]));\n"
     "  m[1, 0] := 'q'; m[0][1] := 'r'; Print(m[1][0] + m[0, 1]);\n"
     "end.",
     "1 100\n7 8\n4 3 0\nqr\n"},
    {"ObjectsByReferenceAndNil",
     "var a, b: TStringList;\n"
     "begin a := TStringList.Create; b := a; b.Add('x'); Print(IntToStr(a.Count));\n"
     "  if Assigned(a) and (a = b) then Print('same'); a.Free; a := nil; if not Assigned(a) then Print('nil') end.",
     "1\nsame\nnil\n"},
    {"PrecedenceAndBooleans",
     "var a, b: Integer; t: Boolean;\n"
     "begin a := 1; b := 2;\n"
     "  t := (a > 0) and (b > 0); if t then Print('both');\n"
     "  Print(IntToStr(2 + 3 * 4 - 10 div 3 mod 2));\n"
     "  Print(IntToStr(6 and 3) + ' ' + IntToStr(6 or 3) + ' ' + IntToStr(6 xor 3) + ' ' + IntToStr(1 shl 4) + ' ' + IntToStr(not 0));\n"
     "  if (a = 0) and (10 div a = 1) then Print('no') else Print('short-circuit and');\n"
     "  if (a = 1) or (10 div (a - 1) = 1) then Print('short-circuit or');\n"
     "end.",
     "both\n13\n2 7 5 16 -1\nshort-circuit and\nshort-circuit or\n"},
    {"DivModTruncate",
     "begin Print(IntToStr(-7 div 2) + ' ' + IntToStr(-7 mod 2) + ' ' + IntToStr(7 mod -2)) end.",
     "-3 -1 1\n"},
    {"SetsWithIn",
     "var c: Char; n, i: Integer;\n"
     "begin n := 0; for i := 32 to 126 do begin c := Chr(i); if c in ['a'..'z', 'A'..'Z', '_'] then Inc(n) end;\n"
     "  Print(IntToStr(n)); if 5 in [1, 3..6] then Print('in'); if not (9 in [1, 3..6]) then Print('out') end.",
     "53\nin\nout\n"},
    {"CastsAmongOrdinals",
     "var c: Char; b: Byte;\n"
     "begin c := Char(65); b := Byte(300); Print(c + ' ' + IntToStr(b) + ' ' + IntToStr(Integer('A')) + ' ' + IntToStr(Ord(True))) end.",
     "A 44 65 1\n"},
    {"IfCaseLoops",
     "var i, n: Integer; s: string;\n"
     "begin\n"
     "  for i := 1 to 6 do case i of 1: s := s + 'a'; 2, 3: s := s + 'b'; 4..5: s := s + 'c'; else s := s + 'z' end;\n"
     "  Print(s);\n"
     "  case 'two' of 'one': Print('1'); 'two': Print('2') end;\n"
     "  n := 0; i := 10; while i > 0 do begin i := i - 3; Inc(n) end; Print(IntToStr(n));\n"
     "  repeat Dec(n) until n <= 0; Print(IntToStr(n));\n"
     "  s := ''; for i := 3 downto 1 do s := s + IntToStr(i); Print(s);\n"
     "  s := ''; for i := 1 to 10 do begin if i mod 2 = 0 then continue; if i > 7 then break; s := s + IntToStr(i) end; Print(s);\n"
     "end.",
     "abbccz\n2\n4\n0\n321\n1357\n"},
    {"RoutinesParamsAndResult",
     "function Twice(x: Integer): Integer; begin Result := x * 2 end;\n"
     "function Name(const a, b: string): string; begin Name := a + b end;\n"
     "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t end;\n"
     "procedure Fill(out s: string); begin s := 'filled' end;\n"
     "function Fact(n: Integer): Int64; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1) end;\n"
     "function Early(n: Integer): Integer; begin Result := -1; if n > 0 then Exit(n * 10); Result := 0 end;\n"
     "procedure Quit; begin Print('before'); Exit; Print('after') end;\n"
     "var x, y: Integer; s: string; a: array[0..1] of Integer;\n"
     "begin x := 1; y := 2; Swap(x, y); Print(IntToStr(x) + IntToStr(y));\n"
     "  a[0] := 5; a[1] := 6; Swap(a[0], a[1]); Print(IntToStr(a[0]) + IntToStr(a[1]));\n"
     "  Fill(s); Print(s + Name('-', 'x') + IntToStr(Twice(21)));\n"
     "  Print(IntToStr(Fact(20))); Print(IntToStr(Early(3)) + ' ' + IntToStr(Early(0))); Quit;\n"
     "end.",
     "21\n65\nfilled-x42\n2432902008176640000\n30 0\nbefore\n"},
    {"ForwardAndMutualRecursion",
     "function IsOdd(n: Integer): Boolean; forward;\n"
     "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := True else Result := IsOdd(n - 1) end;\n"
     "function IsOdd(n: Integer): Boolean; begin if n = 0 then Result := False else Result := IsEven(n - 1) end;\n"
     "begin if IsOdd(7) and IsEven(10) then Print('ok') end.",
     "ok\n"},
    {"VarParamAliasesGlobal",
     "var g: Integer;\n"
     "procedure P(var x: Integer); begin x := 5; Print(IntToStr(g)) end;\n"
     "begin P(g) end.",
     "5\n"},
    {"TryExceptOnAndRaise",
     "var i: Integer;\n"
     "begin\n"
     "  try i := 0; i := 10 div i except on E: Exception do Print('caught: ' + E.Message) end;\n"
     "  try raise Exception.Create('mine') except on E: Exception do Print(E.Message) end;\n"
     "  try try raise Exception.Create('inner') except Print('re'); raise end except on X: Exception do Print('outer ' + X.Message) end;\n"
     "  try StrToInt('12a') except Print('conversion') end;\n"
     "end.",
     "caught: Division by zero\nmine\nre\nouter inner\nconversion\n"},
    {"TryFinallyRunsOnExitAndError",
     "procedure P; begin try Exit finally Print('fin1') end end;\n"
     "begin P;\n"
     "  try try raise Exception.Create('x') finally Print('fin2') end except Print('after') end;\n"
     "end.",
     "fin1\nfin2\nafter\n"},
    {"StringListMembers",
     "var l: TStringList; i: Integer;\n"
     "begin l := TStringList.Create;\n"
     "  try\n"
     "    l.Add('b=2'); l.Add('a=1'); i := l.Add('c=3'); Print(IntToStr(i));\n"
     "    l.Sort; Print(l.Strings[0] + ' ' + l[2] + ' ' + l.Names[1] + ' ' + l.Values['c']);\n"
     "    l.Values['a'] := '9'; l[1] := 'B=2'; Print(l.CommaText); Print(IntToStr(l.IndexOf('c=3')));\n"
     "    l.Delete(0); Print(IntToStr(l.Count));\n"
     "    l.Delimiter := ';'; l.DelimitedText := 'x;y z;w'; Print(IntToStr(l.Count) + ' ' + l[1]);\n"
     "    l.Text := 'one'#13#10'two'; Print(IntToStr(l.Count)); l.Clear; Print(IntToStr(l.Count));\n"
     "  finally l.Free end;\n"
     "end.",
     "2\na=1 c=3 b 3\na=9,B=2,c=3\n2\n2\n4 y\n2\n0\n"},
    {"NumberBuiltins",
     "begin\n"
     "  Print(IntToHex(255, 4) + ' ' + IntToHex(-1, 8) + ' ' + IntToStr(StrToInt(' -12')) + ' ' + IntToStr(StrToIntDef('x', 7)));\n"
     "  Print(IntToStr(StrToInt64('9000000000')) + ' ' + FloatToStr(StrToFloat('2.25')) + ' ' + FloatToStr(1e20) + ' ' + FloatToStr(0.00001));\n"
     "  Print(IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Round(-2.5)) + ' ' + IntToStr(Trunc(-2.7)) + ' ' + IntToStr(Abs(-3)) + ' ' + FloatToStr(Abs(-1.5)));\n"
     "  Print(Chr(72) + IntToStr(Ord('a')) + ' ' + IntToStr(High(Byte)) + ' ' + IntToStr(Low(SmallInt)));\n"
     "  Print(Format('%d|%5s|%-3s|%.2f|%x|%s|%%|%3d', [42, 'ab', 'c', 3.14159, 255, 'z', 7]));\n"
     "end.",
     "00FF FFFFFFFF -12 7\n9000000000 2.25 1E20 1E-5\n24-2 -2 3 1.5\nH97 255 -32768\n42|   ab|c  |3.14|FF|z|%|  7\n"},
    {"DateBuiltins",
     "var d: TDateTime; y, m, dd: Word; h, n, s, ms: Word;\n"
     "begin d := EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0);\n"
     "  DecodeDate(d, y, m, dd); DecodeTime(d, h, n, s, ms);\n"
     "  Print(IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(dd) + ' ' + IntToStr(h) + ':' + IntToStr(n) + ':' + IntToStr(s));\n"
     "  Print(IntToStr(DayOfWeek(d)) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn', IncDay(d, 1)));\n"
     "  Print(FormatDateTime('yyyy-mm-dd hh:nn:ss', FileDateToDateTime($58513DAF)));\n"
     "  if (Now >= Date) and (Time < 1) then Print('clock');\n"
     "end.",
     "2024-2-29 13:45:30\n5 2024-03-01 13:45\n2024-02-17 07:45:30\nclock\n"},
};

}  // namespace

// The rows also pin down what is copied and what is shared. Assigning a static array copies it, so
// b[1] := 100 leaves a[1] at 1. Assigning a dynamic array shares it, so e[0] := 8 shows in d[0],
// and growing d to 4 elements gives d[3] the value 0. Objects are references: adding through b
// raises the count of a. A var parameter aliases its argument, so P sees g as 5 while it is still
// running.
TEST(ScriptConstructs, EachScriptPrintsWhatItComputed)
{
    // Rows are independent, since RunScript gets one source at a time, and their order does not
    // matter. Several rows prove something by what does not happen: with a = 1, evaluating 10 div
    // (a - 1) would raise a division by zero, so a clean run shows that "or" stopped at its true
    // left side.
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Converted from UTF-8 because the rows contain umlauts in identifiers and strings. In the
        // row that prints "Yxü" the length has to be 3, counted in characters; the UTF-8 bytes
        // would be 4.
        ScriptOutcome o = RunScript(QString::fromUtf8(c.Source));
        // ASSERT leaves the whole test, so rows after one that does not compile are not tried. A
        // run error or wrong output lets the loop go on.
        ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
        EXPECT_TRUE(o.Ran) << o.Error.Text.toStdString() << " at " << o.Error.Line << ":" << o.Error.Col;
        // Rules behind some expected numbers: Round sends halves to the even neighbour, so 2.5,
        // 3.5 and -2.5 print as "24-2". div cuts toward zero and mod takes the sign of the left
        // side, so -7 gives -3 and -1. DayOfWeek counts from Sunday as 1, so Thursday 2024-02-29
        // is 5. DelimitedText splits at blanks as well as at the delimiter, so 'x;y z;w' gives 4
        // items.
        EXPECT_EQ(o.Out.toStdString(), c.Out);
    }
}

// Fixes the edge cases of the string routines. UpperCase, LowerCase and SameText change or ignore
// case for plain ASCII letters alone, so 'ä' keeps its form in "ABCäZ" and does not match 'Ä';
// AnsiUpperCase does convert it. Trim removes control characters such as #9 and #1 along with
// blanks.
TEST(ScriptConstructs, StringBuiltinsKeepTheOldRules)
{
    // Positions count from 1 and bad ones raise no error. Copy from 0 acts as from 1, giving
    // "hel", and a count of 100 stops at the end, giving "lo"; a start past the end or a negative
    // count gives an empty string. Pos returns 0 for an empty or absent text.
    ScriptOutcome o = RunScript(QString::fromUtf8(
        "var s: string;\n"
        "begin\n"
        "  Print(UpperCase('abcäz') + LowerCase('ÄBC') + AnsiUpperCase('ä'));\n"
        "  Print('[' + Trim(#9' x '#1) + '][' + TrimLeft('  y ') + '][' + TrimRight(' z  ') + ']');\n"
        "  Print(Copy('hello', 0, 3) + Copy('hello', 4, 100) + '|' + Copy('hello', 9, 2) + '|' + Copy('hello', 2, -1) + '|');\n"
        "  Print(IntToStr(Pos('', 'abc')) + IntToStr(Pos('c', 'abc')) + IntToStr(Pos('x', 'abc')));\n"
        "  s := 'abcdef'; Delete(s, 2, 2); Insert('XY', s, 1); Delete(s, 99, 1); Insert('!', s, 99); Print(s);\n"
        "  Print(StringOfChar('-', 3) + IntToStr(CompareText('abc', 'ABD')));\n"
        "  if SameText('Ab', 'aB') and not SameText('ä', 'Ä') then Print('same');\n"
        "end."));
    ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
    EXPECT_TRUE(o.Ran) << o.Error.Text.toStdString();
    // The edited string goes from "abcdef" to "adef" when two characters are deleted at 2, then to
    // "XYadef". Deleting at 99 changes nothing, while inserting at 99 appends, hence "XYadef!".
    // The line "----1" is three dashes followed by the -1 of CompareText.
    EXPECT_EQ(o.Out, QString::fromUtf8("ABCäZÄbcÄ\n[x][y ][ z]\nhello|||\n030\nXYadef!\n----1\nsame\n"));
}
