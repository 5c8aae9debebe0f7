// Times each program in our engine (compile + run of the source text) and in
// /usr/bin/python3 (compile + exec of the same program, timed inside Python
// so its start-up is left out), median of the runs, and prints the ratio.
#include "Script.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Compares the script engine with Python on pairs of programs written to do the same work.
// Programs() supplies the pairs; for each one main calls OursMs and PythonMs in turn, and Median
// reduces each series to the figure printed. Both timers cover all Repeat passes and compile the
// text anew in each pass. The results of the two programs are not compared, so a change to one
// text must be carried over to the other by hand. A program that fails on either side ends the
// whole run with exit code 1.
struct Program {
    const char* Name;
    QString Pascal;
    QString Python;
    int Repeat = 1;        // runs inside one timing (tiny programs)
    // Leaves out execution on both sides, so that only compiling is timed.
    bool CompileOnly = false;
};

// Each of the 50 functions takes 9 lines; with the header, the main block and its 50 calls that
// makes 504. One arg() fills both markers of a call, giving F7(7). F3(3) is 6: acc runs -1, -2, 4,
// and '4x' adds its length 2.
QString FiveHundredLines()
{
    QString s = QStringLiteral("var total: Integer;\n");
    for (int r = 0; r < 50; ++r) {
        s += QStringLiteral("function F%1(n: Integer): Integer;\n").arg(r);
        s += QStringLiteral("var i, acc: Integer; t: string;\nbegin\n  acc := 0; t := '';\n");
        s += QStringLiteral("  for i := 1 to n do\n    if i mod 3 = 0 then acc := acc + i * 2 else acc := acc - 1;\n");
        s += QStringLiteral("  t := IntToStr(acc) + 'x';\n  Result := acc + Length(t);\nend;\n");
    }
    s += QStringLiteral("begin\n  total := 0;\n");
    for (int r = 0; r < 50; ++r) s += QStringLiteral("  total := total + F%1(%1);\n").arg(r);
    s += QStringLiteral("end.\n");
    return s;
}

// The same 50 functions and calls in Python's layout, 601 lines with the blank line after each
// function.
QString FiveHundredLinesPython()
{
    QString s;
    for (int r = 0; r < 50; ++r) {
        s += QStringLiteral("def F%1(n):\n    acc = 0\n    t = ''\n").arg(r);
        s += QStringLiteral("    for i in range(1, n + 1):\n        if i % 3 == 0:\n            acc = acc + i * 2\n        else:\n            acc = acc - 1\n");
        s += QStringLiteral("    t = str(acc) + 'x'\n    return acc + len(t)\n\n");
    }
    s += QStringLiteral("total = 0\n");
    for (int r = 0; r < 50; ++r) s += QStringLiteral("total = total + F%1(%1)\n").arg(r);
    return s;
}

std::vector<Program> Programs()
{
    std::vector<Program> p;
    p.push_back({"compile 500 lines", FiveHundredLines(), FiveHundredLinesPython(), 20, true});
    // So short that one pass would mostly measure the timer, hence 2000 passes inside one timing.
    p.push_back({"template run", QStringLiteral("Begin\n  psExitCode:= 1;\n  // ... add your code here\n\nEnd.\n"),
                 QStringLiteral("psExitCode = 1\n# ... add your code here\n"), 2000});
    // The squares reach 9,000,000,000,000, which is beyond 32 bits. The Python loop sits in main()
    // so that it works on fast local variables and not on globals.
    p.push_back({"loop 3M",
                 QStringLiteral("var i: Integer; s: Int64;\nbegin s := 0;\n  for i := 1 to 3000000 do s := s + (i * i) mod 7;\n  psExitCode := s mod 1000;\nend."),
                 QStringLiteral("def main():\n    s = 0\n    for i in range(1, 3000001):\n        s = s + (i * i) % 7\n    return s % 1000\npsExitCode = main()\n")});
    // Both sides should end at 31007: 30000 fives, 7 for the place of '789' and 1000 for the
    // length of the copy. Pascal counts from 1 and Python from 0, hence the slice 9:1009 for
    // Copy(s, 10, 1000) and the + 1 after find().
    p.push_back({"string 300k",
                 QStringLiteral("var i, n: Integer; s, t: string;\nbegin s := '';\n"
                                "  for i := 1 to 300000 do s := s + IntToStr(i mod 10);\n"
                                "  n := 0;\n  for i := 1 to Length(s) do if s[i] = '5' then Inc(n);\n"
                                "  t := UpperCase(Copy(s, 10, 1000)); n := n + Pos('789', s) + Length(t);\n"
                                "  psExitCode := n;\nend."),
                 QStringLiteral("def main():\n    s = ''\n    for i in range(1, 300001):\n        s = s + str(i % 10)\n"
                                "    n = 0\n    for i in range(len(s)):\n        if s[i] == '5':\n            n += 1\n"
                                "    t = s[9:1009].upper()\n    n = n + s.find('789') + 1 + len(t)\n    return n\npsExitCode = main()\n")});
    // The fixed seed gives both sides the same 200000 values. A product of seed and multiplier
    // stays below 2^62, so it fits a signed 64-bit integer but not a 32-bit one. The Python loop
    // tests i > j at its end to match repeat ... until.
    p.push_back({"quicksort 200k",
                 QStringLiteral("var a: array of Integer; i, seed: Integer;\n"
                                "procedure Sort(var a: array of Integer; lo, hi: Integer);\n"
                                "var i, j, p, t: Integer;\nbegin\n  i := lo; j := hi; p := a[(lo + hi) div 2];\n"
                                "  repeat\n    while a[i] < p do Inc(i);\n    while a[j] > p do Dec(j);\n"
                                "    if i <= j then begin t := a[i]; a[i] := a[j]; a[j] := t; Inc(i); Dec(j) end;\n"
                                "  until i > j;\n  if lo < j then Sort(a, lo, j);\n  if i < hi then Sort(a, i, hi);\nend;\n"
                                "begin SetLength(a, 200000); seed := 12345;\n"
                                "  for i := 0 to High(a) do begin seed := (seed * 1103515245 + 12345) mod 2147483648; a[i] := seed mod 1000000 end;\n"
                                "  Sort(a, 0, High(a));\n  psExitCode := a[100];\nend."),
                 QStringLiteral("def sort(a, lo, hi):\n    i = lo\n    j = hi\n    p = a[(lo + hi) // 2]\n    while True:\n"
                                "        while a[i] < p:\n            i += 1\n        while a[j] > p:\n            j -= 1\n"
                                "        if i <= j:\n            a[i], a[j] = a[j], a[i]\n            i += 1\n            j -= 1\n"
                                "        if i > j:\n            break\n    if lo < j:\n        sort(a, lo, j)\n    if i < hi:\n        sort(a, i, hi)\n"
                                "def main():\n    a = [0] * 200000\n    seed = 12345\n    for i in range(len(a)):\n"
                                "        seed = (seed * 1103515245 + 12345) % 2147483648\n        a[i] = seed % 1000000\n"
                                "    sort(a, 0, len(a) - 1)\n    return a[100]\npsExitCode = main()\n")});
    // key=str.lower stands for the case-insensitive order a Pascal string list has by default. The
    // items are lower case already, so it adds work for Python without changing the order.
    p.push_back({"string list sort 100k",
                 QStringLiteral("var l: TStringList; i, seed: Integer;\nbegin l := TStringList.Create;\n"
                                "  try seed := 7;\n    for i := 1 to 100000 do begin seed := (seed * 1103515245 + 12345) mod 2147483648; l.Add('item' + IntToStr(seed)) end;\n"
                                "    l.Sort; psExitCode := Length(l[0]);\n  finally l.Free end;\nend."),
                 QStringLiteral("def main():\n    l = []\n    seed = 7\n    for i in range(1, 100001):\n"
                                "        seed = (seed * 1103515245 + 12345) % 2147483648\n        l.append('item' + str(seed))\n"
                                "    l.sort(key=str.lower)\n    return len(l[0])\npsExitCode = main()\n")});
    return p;
}

// Sorts its own copy, so the caller's order is kept. v must not be empty; with an even count the
// upper of the two middle values is taken, e.g. the third of four.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns the milliseconds of all Repeat passes together, not of one. Each pass compiles again
// and, unless CompileOnly is set, executes in a new TScriptRun; only the host is shared between
// passes.
double OursMs(const Program& p, TScriptHost& host)
{
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < p.Repeat; ++r) {
        std::vector<TScriptMessage> msgs;
        auto prog = TScriptProgram::Compile(p.Pascal, &host, &msgs);
        if (!prog) {
            fprintf(stderr, "%s: %s\n", p.Name, qPrintable(msgs.front().ToString()));
            exit(1);
        }
        if (p.CompileOnly) continue;
        TScriptRun run(prog);
        // Lifts the step limit as far as it goes, so that the loops of millions of steps can run
        // to their end.
        run.SetStepBudget(std::numeric_limits<qint64>::max());
        if (!run.Execute()) {
            fprintf(stderr, "%s: %s\n", p.Name, qPrintable(run.Error().Text));
            exit(1);
        }
    }
    return double(t.nsecsElapsed()) / 1e6;
}

double PythonMs(const Program& p)
{
    // %1 becomes the pass count and %2 either the exec line, indented to fall inside the for loop,
    // or nothing. The clock starts after the source has been read, and the {} gives each pass
    // fresh globals.
    QString driver = QStringLiteral(
                         "import sys, time\nsrc = sys.stdin.read()\nt = time.perf_counter()\n"
                         "for _ in range(%1):\n    code = compile(src, 'bench', 'exec')\n%2"
                         "print((time.perf_counter() - t) * 1000)\n")
                         .arg(p.Repeat)
                         .arg(p.CompileOnly ? QString() : QStringLiteral("    exec(code, {})\n"));
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), driver});
    py.write(p.Python.toUtf8());
    // sys.stdin.read() returns only at end of input, so without this the driver and the wait below
    // would block each other for good.
    py.closeWriteChannel();
    py.waitForFinished(-1);
    bool ok = false;
    // The whole output must be one number, so the timed programs may not print anything. A Python
    // error leaves no number, and the test below then shows its error text.
    double ms = QString::fromUtf8(py.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok) {
        fprintf(stderr, "%s: python failed: %s\n", p.Name, py.readAllStandardError().constData());
        exit(1);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    TScriptHost host;
    // The scripts assign psExitCode without declaring it, so the host has to supply it before the
    // first compile.
    host.AddVariable(QStringLiteral("psExitCode"), QStringLiteral("LongInt"));
    printf("%-24s %12s %12s %8s\n", "program", "ours ms", "python3 ms", "ratio");
    for (const Program& p : Programs()) {
        std::vector<double> ours, theirs;
        // The two sides take turns, so a slow spell of the machine tends to touch both series and
        // not just one.
        for (int r = 0; r < runs; ++r) {
            ours.push_back(OursMs(p, host));
            theirs.push_back(PythonMs(p));
        }
        double o = Median(ours), t = Median(theirs);
        QString name = QString::fromLatin1(p.Name);
        if (p.Repeat > 1) name += QStringLiteral(" x%1").arg(p.Repeat);
        // Times are for all passes named in the "x" suffix, e.g. 2000 for the template. A ratio
        // above 1 means the engine took longer than Python.
        printf("%-24s %12.2f %12.2f %8.2f\n", qPrintable(name), o, t, o / t);
    }
    return 0;
}
