// Side by side with the tools: starting many short programs, and capturing
// a large output line by line. Prints medians and ratios.

#include "JvCreateProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Measures TJvCreateProcess against standard tools in two tests and prints the medians as Markdown
// tables. main first writes two input files into a temporary folder: one number per program start
// for xargs, and a large text of known line count for cat. RunTool runs the tools with their
// output thrown away, Seconds times each sample and Median reduces the samples. The line count
// from writing the text is checked against mawk and against every capture, so a run that loses
// lines ends the program instead of giving a good figure.
extern char** environ;

namespace {
using TClock = std::chrono::steady_clock;

// Wall time on a steady clock, so the work of child processes counts and clock changes do not.
double Seconds(const std::function<void()>& f)
{
    const auto start = TClock::now();
    f();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples alone. At least one sample is needed; of an
// even number the upper middle one is taken, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs argv with stdin from a file (or /dev/null) and stdout to /dev/null;
// the exit code.
int RunTool(const std::vector<std::string>& args, const char* input)
{
    // The pointers lead into the strings of args, which outlive the call. posix_spawnp needs the
    // closing null to find the end of the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These opens happen in the child, so the streams of this process stay as they are. Error
    // output is not redirected and still shows.
    posix_spawn_file_actions_addopen(&files, 0, input ? input : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // -1 stands for a program that could not be started and, further down, for one ended by a
    // signal.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs argv and answers its first output line.
std::string ToolOutput(const std::string& command)
{
    // popen hands the command to the shell, which is what allows the pipe in it. The result is
    // empty both when nothing starts and when nothing is printed.
    FILE* f = popen(command.c_str(), "r");
    if (!f) return {};
    char line[256] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    pclose(f);
    std::string s = got ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The first match wins. The loop stops before the last argument, so a value always follows the
// name; text that is no number gives 0.
long ArgValue(int argc, char** argv, const char* name, long def)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
    return def;
}
}  // namespace

int main(int argc, char** argv)
{
    const long runs = ArgValue(argc, argv, "--runs", 1000);
    const long mib = ArgValue(argc, argv, "--mib", 100);
    const int repeat = int(ArgValue(argc, argv, "--repeat", 5));

    QByteArray tmpBase = qgetenv("TMPDIR");
    if (tmpBase.isEmpty()) tmpBase = "/tmp";
    QByteArray tmpl = tmpBase + "/cx-bench-process-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl holds the real path only after
    // this call.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl.toStdString();
    const std::string numbers = dir + "/numbers";
    const std::string lines = dir + "/lines";
    {
        QFile f(QString::fromStdString(numbers));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // With -n1, xargs starts one program per line, the same number and the same arguments as
        // the loops over TJvCreateProcess.
        for (long i = 0; i < runs; ++i) f.write(QByteArray::number(qlonglong(i)) + '\n');
    }
    // Lines of 80 bytes (a counter, a text, a line break).
    long lineCount = 0;
    {
        QFile f(QString::fromStdString(lines));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        const qint64 total = qint64(mib) * 1024 * 1024;
        QByteArray chunk;
        qint64 written = 0;
        while (written < total) {
            chunk.clear();
            // Only whole lines are added. The size is tested before each one, so a full chunk
            // holds 13,108 lines, slightly more than 1 MiB.
            while (chunk.size() < 1 << 20 && written + chunk.size() + 80 <= total) {
                QByteArray line = QByteArray::number(qlonglong(lineCount)).rightJustified(12, '0') +
                                  " the quick brown fox jumps over the lazy dog; pack my box with jugs";
                // Padding or cutting to 79 plus the line break gives exactly the 80 bytes the loop
                // condition counts with.
                line = line.leftJustified(79, '.', true) + '\n';
                chunk += line;
                ++lineCount;
            }
            // Ends the loop when less than a line is left: 1 MiB takes 13,107 lines and leaves 16
            // bytes, which would never be filled.
            if (chunk.isEmpty()) break;
            f.write(chunk);
            written += chunk.size();
        }
    }
    RunTool({"cat", lines}, nullptr);  // warm the page cache

    std::printf("process runner against the tools, median of %d runs\n\n", repeat);
    std::printf("| what | tool | wall s | x tool |\n|---|---|---:|---:|\n");

    // 1. Starting many short programs, one after the other.
    std::vector<double> xargs, plain, redirected;
    // The three variants take turns within each repeat, so a slow spell of the machine does not
    // fall on one alone.
    for (int r = 0; r < repeat; ++r) {
        xargs.push_back(Seconds([&] { RunTool({"xargs", "-n1", "/bin/true"}, numbers.c_str()); }));
        plain.push_back(Seconds([&] {
            for (long i = 0; i < runs; ++i) {
                TJvCreateProcess p;
                p.SetCommandLine(QStringLiteral("/bin/true %1").arg(i));
                // A failed start would look like a very fast one, so it ends the benchmark.
                if (!p.Run() || p.WaitFor() != poExited) std::abort();
            }
        }));
        redirected.push_back(Seconds([&] {
            for (long i = 0; i < runs; ++i) {
                TJvCreateProcess p;
                p.SetCommandLine(QStringLiteral("/bin/true %1").arg(i));
                p.SetConsoleOptions(coOwnerData | coRedirect);
                if (!p.Run() || p.WaitFor() != poExited) std::abort();
            }
        }));
    }
    const double x = Median(xargs);
    std::printf("| %ld runs of /bin/true | xargs -n1 /bin/true | %.3f | 1.00 |\n", runs, x);
    std::printf("| %ld runs of /bin/true | TJvCreateProcess | %.3f | %.2f |\n", runs, Median(plain),
                Median(plain) / x);
    std::printf("| %ld runs of /bin/true | TJvCreateProcess, output captured | %.3f | %.2f |\n", runs,
                Median(redirected), Median(redirected) / x);

    // 2. Capturing a large output line by line.
    const std::string mawk = "cat '" + lines + "' | mawk 'END { print NR }'";
    const std::string counted = ToolOutput(mawk);
    // Checked once outside the timing, because the timed runs discard what mawk prints. A missing
    // mawk gives an empty text and stops here too.
    if (counted != std::to_string(lineCount)) {
        std::fprintf(stderr, "mawk counted %s lines, expected %ld\n", counted.c_str(), lineCount);
        return 1;
    }
    std::vector<double> tool, ours;
    for (int r = 0; r < repeat; ++r) {
        tool.push_back(Seconds([&] { RunTool({"sh", "-c", mawk}, nullptr); }));
        // Counts afresh in each repeat. The default 100 MiB holds 1,310,720 lines, so 1,310,721
        // starts are expected.
        long starts = 0;
        ours.push_back(Seconds([&] {
            TJvCreateProcess p;
            p.OnRead = [&](TJvCreateProcess&, const QString&, bool startsOnNewLine) {
                // Adds 1 for a piece that begins a line and 0 for a continuation, so a line handed
                // on in several pieces counts once.
                starts += startsOnNewLine;
            };
            p.SetCommandLine(QStringLiteral("cat ") + QString::fromStdString(lines));
            p.SetConsoleOptions(coOwnerData | coRedirect);
            if (!p.Run() || p.WaitFor() != poExited) std::abort();
        }));
        // Every line starts one hand-on, and so does the empty one after the last.
        if (starts - 1 != lineCount) {
            std::fprintf(stderr, "captured %ld lines, expected %ld\n", starts - 1, lineCount);
            return 1;
        }
    }
    const double t = Median(tool), o = Median(ours);
    const double bytes = double(mib) * 1024 * 1024;
    std::printf("\n| what | tool | wall s | MiB/s | rate x tool |\n|---|---|---:|---:|---:|\n");
    std::printf("| %ld MiB of lines from cat | mawk counting them | %.3f | %.0f | 1.00 |\n", mib, t,
                bytes / t / 1048576);
    // The last column compares rates, so here above 1 means faster than mawk: 0.5 s against 0.25 s
    // gives 2.00. In the first table above 1 means slower than xargs.
    std::printf(
        "| %ld MiB of lines from cat | TJvCreateProcess, every line handed on | %.3f | %.0f | %.2f |\n", mib,
        o, bytes / o / 1048576, t / o);

    QDir(QString::fromStdString(dir)).removeRecursively();
    return 0;
}
