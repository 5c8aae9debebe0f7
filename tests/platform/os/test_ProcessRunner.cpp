// The process runner against real programs: how a program is named and
// started, what it gets from us, and how its output becomes console lines.

#include "ConsoleLines.h"
#include "JvCreateProcess.h"
#include "TestSupport.h"
#include "support_Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One redirected run to its end; the lines it kept.
QStringList Output(TJvCreateProcess& p, const QString& app, const QString& commandLine,
                   TJvConsoleOptions options = coRedirect)
{
    p.SetApplicationName(app);
    p.SetCommandLine(commandLine);
    p.SetConsoleOptions(options);
    QString error;
    if (!p.Run(&error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    EXPECT_EQ(p.WaitFor(60s), poExited);
    return p.ConsoleOutput();
}

QStringList Trimmed(QStringList lines)
{
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

TEST(ProcessRunner, ProgramAndArgumentsComeFromTheCommandLineWithoutAShell)
{
    struct TCase {
        QString App;
        QString CommandLine;
        QStringList Out;
    };
    const TCase cases[] = {
        {"", "echo a   b", {"a b"}},
        {"", R"(echo "a   b" 'c  d')", {"a   b c  d"}},
        {"", R"(/bin/echo "say \"hi\"")", {R"(say "hi")"}},
        // No shell: nothing is expanded, nothing is a separator.
        {"", "echo $HOME; ls | wc * `id` $(id)", {"$HOME; ls | wc * `id` $(id)"}},
        // With a program named, the command line is its arguments, and a
        // first item naming the same program is dropped (found on PATH or not).
        {"/bin/echo", "echo one", {"one"}},
        {"/bin/echo", "/usr/bin/echo two", {"two"}},
        {" echo ", "echo three", {"three"}},
        {"/bin/echo", "printf four", {"printf four"}},
        {"/bin/echo", "", {}},
    };
    for (const TCase& c : cases) {
        TJvCreateProcess p;
        EXPECT_EQ(Trimmed(Output(p, c.App, c.CommandLine)), c.Out)
            << c.App.toStdString() << " | " << c.CommandLine.toStdString();
        EXPECT_EQ(p.ExitCode(), 0);
    }
}

TEST(ProcessRunner, BadInputIsAFailedStartWithAClearText)
{
    TTempDir dir;
    const QString plain = dir.Write("not-executable", "#!/bin/sh\necho no\n");
    struct TCase {
        QString App;
        QString CommandLine;
        QString Folder;
        QStringList Says;
    };
    const TCase cases[] = {
        {"", "no-such-program-cx42 x", "", {"no-such-program-cx42", "No such file or directory"}},
        {"/nowhere/prog", "x", "", {"/nowhere/prog", "No such file or directory"}},
        {"", plain, "", {"not-executable", "Permission denied"}},
        {"", "echo x", dir.File("missing"), {dir.File("missing"), "No such file or directory"}},
        {"", "echo x", plain, {"not-executable", "Not a directory"}},
        {"", R"(echo "x)", "", {"Unclosed quote"}},
        {"", "   ", "", {"none is named"}},
    };
    for (const TCase& c : cases) {
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        p.SetApplicationName(c.App);
        p.SetCommandLine(c.CommandLine);
        p.SetCurrentDirectory(c.Folder);
        p.SetConsoleOptions(coRedirect);
        QString error;
        EXPECT_FALSE(p.Run(&error)) << c.CommandLine.toStdString();
        EXPECT_EQ(p.Outcome(), poNotStarted);
        EXPECT_EQ(p.ErrorText(), error);
        EXPECT_NE(p.ExitCode(), 0);
        EXPECT_EQ(p.State(), psReady);
        for (const QString& s : c.Says) EXPECT_TRUE(error.contains(s)) << error.toStdString();
        EXPECT_EQ(p.WaitFor(1s), poNotStarted);
        EXPECT_EQ(rec.Terminates(), 0);
    }
}

TEST(ProcessRunner, FolderEnvironmentAndPriority)
{
    TTempDir dir;
    TJvCreateProcess p;
    p.SetCurrentDirectory(" " + dir.Path() + " ");
    EXPECT_EQ(Trimmed(Output(p, "", "pwd -P")), QStringList{QFileInfo(dir.Path()).canonicalFilePath()});

    TJvCreateProcess e;
    e.SetEnvironment({"CX_ONE=1", "CX_TWO=two words"});
    EXPECT_EQ(Trimmed(Output(e, "", "env")), (QStringList{"CX_ONE=1", "CX_TWO=two words"}));

    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    struct TCase {
        TJvProcessPriority Priority;
        int Nice;
    };
    for (const TCase& c : {TCase{ppIdle, 19}, TCase{ppBelowNormal, 10}, TCase{ppNormal, ours},
                           TCase{ppHigh, ours}, TCase{ppRealTime, ours}, TCase{ppAboveNormal, ours}}) {
        TJvCreateProcess n;
        n.SetPriority(c.Priority);
        EXPECT_EQ(Trimmed(Output(n, "", "nice")), QStringList{QString::number(std::max(ours, c.Nice))})
            << c.Priority;
    }
    // Our own thread keeps its nice value.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), ours);
}

TEST(ProcessRunner, TheChildStartsWithDefaultSignalsAndNoMask)
{
    // As the service does: SIGPIPE ignored, and a signal blocked on this thread.
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    TJvCreateProcess p;
    const QStringList lines = Trimmed(Output(p, "", "grep -E ^Sig(Blk|Ign): /proc/self/status"));

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_EQ(lines.size(), 2);
    ASSERT_TRUE(lines[0].startsWith("SigBlk:") && lines[1].startsWith("SigIgn:"));
    bool ok = false;
    EXPECT_EQ(lines[0].mid(7).trimmed().toULongLong(&ok, 16), 0u) << lines[0].toStdString();
    EXPECT_TRUE(ok);
    // Signals 32 and 33 are the C library's own (posix_spawn leaves them
    // ignored; the program's C library takes them over).
    const quint64 libc = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(lines[1].mid(7).trimmed().toULongLong(&ok, 16) & ~libc, 0u) << lines[1].toStdString();
    EXPECT_TRUE(ok);
}

TEST(ProcessRunner, StdinIsEmptyAndNoDescriptorOfOursIsInherited)
{
    // Opened the careless way, as other code in the process might.
    const int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    TJvCreateProcess p;
    // cat reads stdin: without redirect it ends at once instead of waiting
    // for input.
    EXPECT_EQ(Trimmed(Output(p, "", "cat", coOwnerData)), QStringList{});
    EXPECT_EQ(Trimmed(Output(p, "", HelperCommand({"fds"}))), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(Trimmed(Output(p, "", HelperCommand({"fds"}), coRedirect | coSeparateError)),
              (QStringList{"0", "1", "2"}));
    ::close(leak);
}

TEST(ProcessRunner, OutputBecomesConsoleLines)
{
    struct TCase {
        QString Bytes;
        QStringList Lines;
    };
    const TCase cases[] = {
        {R"(50%\r60%\n)", {"60%"}},
        {R"(a\tb\n)", {"a        b"}},
        {R"(abc\b\bX\n)", {"aXc"}},
        {R"(\b\bab\b\n)", {"ab"}},
        {R"(a\0b\ac\n)", {"a b c"}},
        {R"(abcdef\rXY\n)", {"XYcdef"}},
        {R"(one\ntwo\r\n\nthree)", {"one", "two", "", "three"}},
        {R"(gr\xc3\xbc\xc3\x9fe \xe2\x82\xac\n)", {"grüße €"}},
        {R"(bad\xff\xfe!\n)", {QString("bad") + QChar(0xFFFD) + QChar(0xFFFD) + "!"}},
        {R"(cut\xe2\x82)", {QString::fromUtf8("cut\xe2\x82")}},  // cut off at the end
        {R"(\x1b[1mbold\n)", {"\x1b[1mbold"}},
    };
    for (const TCase& c : cases) {
        TJvCreateProcess p;
        EXPECT_EQ(Trimmed(Output(p, "", HelperCommand({"out:" + c.Bytes}))), c.Lines)
            << c.Bytes.toStdString();
    }
    // A piece that ends with a line feed hands on the empty line after it.
    TJvCreateProcess p;
    EXPECT_EQ(Output(p, "", HelperCommand({R"(out:x\n)"})), (QStringList{"x", ""}));
}

TEST(ProcessRunner, ALineInTwoReadsIsHandedOnPartlyThenWhole)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    auto read = p.OnRead;
    p.OnRead = [&](TJvCreateProcess& sender, const QString& s, bool starts) {
        read(sender, s, starts);
        if (s == "abc" && starts) ::kill(sender.ProcessId(), SIGUSR1);  // now the rest
    };
    p.SetCommandLine(HelperCommand({"out:abc", "wait-usr1", R"(out:def\n)"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    ASSERT_EQ(p.WaitFor(60s), poExited);
    std::vector<std::pair<QString, bool>> reads;
    for (const auto& e : rec.Events)
        if (e.Kind == 'o') reads.emplace_back(e.Text, e.StartsOnNewLine);
    const std::vector<std::pair<QString, bool>> expected{{"abc", true}, {"abcdef", false}, {"", true}};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(p.ConsoleOutput(), (QStringList{"abcdef", ""}));
    EXPECT_EQ(rec.Raw(), "abcdef\n");
}

TEST(ProcessRunner, ACharacterSplitAcrossReadsStaysWhole)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    auto read = p.OnRead;
    bool sent = false;
    p.OnRead = [&](TJvCreateProcess& sender, const QString& s, bool starts) {
        read(sender, s, starts);
        if (!sent) ::kill(sender.ProcessId(), SIGUSR1);
        sent = true;
    };
    // "ü" is c3 bc: the first read ends inside it.
    p.SetCommandLine(HelperCommand({R"(out:\xc3)", "wait-usr1", R"(out:\xbc!\n)"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    ASSERT_EQ(p.WaitFor(60s), poExited);
    EXPECT_EQ(Trimmed(p.ConsoleOutput()), QStringList{"ü!"});
    EXPECT_EQ(rec.Raw(), "ü!\n");
    for (const auto& e : rec.Events) EXPECT_FALSE(e.Text.contains(QChar(0xFFFD)));
}

TEST(ProcessRunner, ALongLineIsHandedOnWholeAndGoesOnAsANewOne)
{
    const int max = int(TConsoleLines::kMaxLine);
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    const QStringList lines = Trimmed(Output(p, "",
                                             HelperCommand({"out:" + QString(max + 10, 'a'), R"(out:b\n)",
                                                            "out:" + QString(max, 'c'), R"(out:\n)"})));
    EXPECT_EQ(lines, (QStringList{QString(max, 'a'), QString(10, 'a') + "b", QString(max, 'c')}));
    for (const auto& e : rec.Events) EXPECT_LE(e.Kind == 'o' ? e.Text.size() : 0, max);
}

TEST(ProcessRunner, ErrorOutputJoinsOrHasItsOwnReader)
{
    const QString command = HelperCommand({R"(out:a\n)", R"(err:b\n)", R"(out:c\n)"});
    {
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        EXPECT_EQ(Trimmed(Output(p, "", command)), (QStringList{"a", "b", "c"}));
        EXPECT_TRUE(p.ErrorConsoleOutput().isEmpty());
        EXPECT_TRUE(rec.Lines('e').isEmpty());
    }
    {
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        EXPECT_EQ(Trimmed(Output(p, "", command, coRedirect | coSeparateError)), (QStringList{"a", "c"}));
        EXPECT_EQ(Trimmed(p.ErrorConsoleOutput()), QStringList{"b"});
        EXPECT_EQ(Trimmed(rec.Lines('e')), QStringList{"b"});
        EXPECT_EQ(rec.Raw('x'), "b\n");
    }
    {
        // The caller keeps the output: the events come, the lists stay empty.
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        EXPECT_TRUE(Output(p, "", command, coOwnerData | coRedirect).isEmpty());
        EXPECT_EQ(Trimmed(rec.Lines()), (QStringList{"a", "b", "c"}));
    }
}

TEST(ProcessRunner, KeptOutputHasABound)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    p.SetOutputBound(1000);
    const QStringList kept = Output(p, "", HelperCommand({"spew:16000"}));
    ASSERT_GE(kept.size(), 63);
    // 62 lines of 16 bytes (15 digits and a line break) fit in 1000; a
    // part of the next may too, when a read ended in it.
    for (int i = 0; i < 62; ++i) EXPECT_EQ(kept[i], QString::number(i * 16).rightJustified(15, '0'));
    EXPECT_LE(kept.size(), 64);
    const QRegularExpressionMatch m =
        QRegularExpression("^output truncated after (\\d+) bytes$").match(kept.last());
    ASSERT_TRUE(m.hasMatch()) << kept.last().toStdString();
    EXPECT_GE(m.captured(1).toInt(), 992);
    EXPECT_LE(m.captured(1).toInt(), 1000);
    // The events still carry all of it.
    EXPECT_EQ(Trimmed(rec.Lines()).size(), 1000);
}

TEST(ProcessRunner, ASlowConsumerGetsEveryByte)
{
    const qint64 total = 8 * 1024 * 1024;
    TJvCreateProcess p;
    QByteArray got;
    bool first = true;
    p.OnRawRead = [&](TJvCreateProcess&, const QString& s) {
        // Far behind the program: it has long filled the pipe and the reader.
        if (first) std::this_thread::sleep_for(300ms);
        first = false;
        got += s.toLatin1();
    };
    p.SetCommandLine(HelperCommand({"spew:" + QString::number(total)}));
    p.SetConsoleOptions(coOwnerData | coRedirect);
    ASSERT_TRUE(p.Run());
    ASSERT_EQ(p.WaitFor(120s), poExited);
    QByteArray expected;
    expected.reserve(total);
    for (qint64 at = 0; at < total; at += 16)
        expected += QByteArray::number(at).rightJustified(15, '0') + '\n';
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == expected) << "output lost or reordered";
}

// A redirected run reads what Write and WriteLn queue, also from a handler
// that answers the program's question; the input ends with CloseInput.
TEST(ProcessRunner, RedirectedInputTakesWhatIsWritten)
{
    TJvCreateProcess p;
    EXPECT_FALSE(p.Write("x")) << "no run, no input";
    p.SetCommandLine("sh -c 'echo name?; read n; echo \"hi $n\"; cat'");
    p.SetConsoleOptions(coRedirect);
    p.OnRead = [](TJvCreateProcess& sender, const QString& s, bool) {
        if (s == "name?") {
            EXPECT_TRUE(sender.WriteLn("cx"));
            EXPECT_TRUE(sender.Write("more "));
            EXPECT_TRUE(sender.WriteLn("text"));
            sender.CloseInput();
            EXPECT_FALSE(sender.Write("late")) << "the input has ended";
        }
    };
    ASSERT_TRUE(p.Run());
    EXPECT_EQ(p.WaitFor(60s), poExited);
    EXPECT_EQ(Trimmed(p.ConsoleOutput()), (QStringList{"name?", "hi cx", "more text"}));
    EXPECT_FALSE(p.Write("x")) << "the run has ended";
}

// The input buffer holds 1024 bytes: more at once is refused, and a
// program that reads nothing never blocks the writer.
TEST(ProcessRunner, InputBeyondTheBufferIsRefused)
{
    TJvCreateProcess p;
    p.SetCommandLine("sh -c 'sleep 1; wc -c'");
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    EXPECT_FALSE(p.Write(QString(1025, QLatin1Char('a'))));
    EXPECT_TRUE(p.Write(QString(1024, QLatin1Char('b'))));
    // The pipe takes far more than the buffer; the bytes went on at once.
    EXPECT_TRUE(p.Write(QString(1000, QLatin1Char('c'))));
    p.CloseInput();
    EXPECT_EQ(p.WaitFor(60s), poExited);
    EXPECT_EQ(Trimmed(p.ConsoleOutput()).join("").trimmed(), "2024");
    // Without redirect the program's input is /dev/null: nothing to write to.
    TJvCreateProcess q;
    q.SetCommandLine("sleep 1");
    ASSERT_TRUE(q.Run());
    EXPECT_FALSE(q.Write("x"));
    q.Terminate();
    q.WaitFor(60s);
}
