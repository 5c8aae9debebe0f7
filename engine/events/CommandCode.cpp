#include "CommandCode.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The options of one program as getopt reads them.
struct TOptions {
    const char* ShortArg = "";       // short options with an argument (attached or the next word)
    const char* ShortOptional = "";  // short options whose argument is attached or missing
    const char* ShortDigits = "";    // short options with attached digits, the cluster going on (perl -l0)
    const char* ShortCode = "";      // of those, the ones whose argument is code
    const char* ShortRestCode = "";  // flags after which the command words are code
    const char* ShortGives = "";     // options that give the program (awk -f): no program operand
    QStringList LongArg;             // long options with an argument ("=value" or the next word)
    QStringList LongCode;
    QStringList LongRestCode;
    QStringList LongGives;
    const char* ShortStop = "";  // options that end the options (python -c, -m)
    bool Permute = false;        // options may follow operands (GNU getopt without "+")
    bool PlusOptions = false;    // "+o" is an option too (shells)
};

struct TScan {
    int Next = 0;  // first word after the options (permuting: the first operand)
    QList<int> Code;
    QList<int> Operands;  // permuting scans only
    bool RestCode = false;
    bool Gives = false;
    bool ShortSeen[128] = {};
};

bool Has(const char* set, QChar c)
{
    return c.unicode() > 0 && c.unicode() < 128 && std::strchr(set, char(c.unicode())) != nullptr;
}

TScan ScanOptions(const QStringList& argv, int i, const TOptions& o)
{
    TScan s;
    bool ended = false;
    while (i < argv.size()) {
        const QString& a = argv[i];
        const bool option =
            !ended && a.size() > 1 &&
            (a.startsWith(QLatin1Char('-')) || (o.PlusOptions && a.startsWith(QLatin1Char('+'))));
        if (!ended && a == QLatin1String("--")) {
            ended = true;
            ++i;
            if (!o.Permute) break;
            continue;
        }
        if (!option) {
            if (!o.Permute) break;
            s.Operands << i++;
            continue;
        }
        bool stop = false;
        if (a.startsWith(QLatin1String("--"))) {
            const int eq = a.indexOf(QLatin1Char('='));
            const QString name = a.mid(2, eq < 0 ? -1 : eq - 2);
            const bool code = o.LongCode.contains(name);
            if (o.LongRestCode.contains(name)) s.RestCode = true;
            if (o.LongGives.contains(name)) s.Gives = true;
            if (eq >= 0) {
                if (code) s.Code << i;
            } else if (code || o.LongArg.contains(name)) {
                ++i;
                if (code) s.Code << i;
            }
            ++i;
            continue;
        }
        for (int k = 1; k < a.size(); ++k) {
            const QChar c = a[k];
            if (c.unicode() < 128) s.ShortSeen[c.unicode()] = true;
            if (Has(o.ShortRestCode, c)) s.RestCode = true;
            if (Has(o.ShortGives, c)) s.Gives = true;
            if (Has(o.ShortStop, c)) stop = true;
            const bool code = Has(o.ShortCode, c);
            if (Has(o.ShortDigits, c)) {
                while (k + 1 < a.size() && a[k + 1].isDigit()) ++k;
                continue;
            }
            if (Has(o.ShortOptional, c)) {
                if (code && k + 1 < a.size()) s.Code << i;
                break;
            }
            if (code || Has(o.ShortArg, c)) {
                if (k + 1 >= a.size()) ++i;  // the next word is the argument
                if (code) s.Code << i;
                break;
            }
        }
        ++i;
        if (stop) break;
    }
    s.Next = i;
    return s;
}

QString Name(const QString& word)
{
    const int slash = word.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? word : word.mid(slash + 1);
}

bool Matches(const QString& name, const char* pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(name)
        .hasMatch();
}

bool IsShellName(const QString& n)
{
    static const QStringList shells = {"sh",    "bash", "rbash", "dash", "ash", "ksh",  "mksh",
                                       "pdksh", "zsh",  "yash",  "posh", "csh", "tcsh", "fish"};
    return shells.contains(n);
}

bool IsEnvWord(const QString& w)
{
    const int eq = w.indexOf(QLatin1Char('='));
    if (eq <= 0) return false;
    for (int k = 0; k < eq; ++k) {
        const QChar c = w[k];
        if (!(c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (k > 0 && c.isDigit())))
            return false;
    }
    return true;
}

// A wrapper: its options, the operands before the command, and how it ends.
struct TWrapper {
    const char* Names;  // "|" between names
    TOptions Options;
    int Operands = 0;        // words before the command (timeout's duration, flock's file)
    bool EnvWords = false;   // VAR=value words before the command
    bool NoCommand = false;  // starts no program of the command's words (su)
};

const std::vector<TWrapper>& Wrappers()
{
    static const std::vector<TWrapper> w = [] {
        std::vector<TWrapper> v;
        auto add = [&](const char* names, TOptions o, int operands = 0, bool envWords = false,
                       bool none = false) {
            v.push_back({names, std::move(o), operands, envWords, none});
        };
        TOptions env;
        env.ShortArg = "uCS";
        env.ShortCode = "S";
        env.LongArg = {"unset", "chdir"};
        env.LongCode = {"split-string"};
        add("env", env, 0, true);
        TOptions sudo;
        sudo.ShortArg = "CDghpRrtTUu";
        sudo.ShortRestCode = "si";
        sudo.LongArg = {"close-from", "chdir", "group",           "host",       "prompt", "chroot",
                        "role",       "type",  "command-timeout", "other-user", "user"};
        sudo.LongRestCode = {"shell", "login"};
        add("sudo", sudo, 0, true);
        TOptions doas;
        doas.ShortArg = "uC";
        add("doas", doas);
        TOptions pkexec;
        pkexec.LongArg = {"user"};
        add("pkexec", pkexec);
        TOptions nice;
        nice.ShortArg = "n";
        nice.LongArg = {"adjustment"};
        add("nice", nice);
        TOptions ionice;
        ionice.ShortArg = "cnpPu";
        ionice.LongArg = {"class", "classdata", "pid", "pgid", "uid"};
        add("ionice", ionice);
        TOptions chrt;
        chrt.ShortArg = "TPD";
        chrt.LongArg = {"sched-runtime", "sched-period", "sched-deadline"};
        add("chrt", chrt, 1);
        add("taskset", TOptions{}, 1);
        TOptions timeout;
        timeout.ShortArg = "ks";
        timeout.LongArg = {"kill-after", "signal"};
        add("timeout", timeout, 1);
        add("nohup", TOptions{});
        add("setsid", TOptions{});
        TOptions stdbuf;
        stdbuf.ShortArg = "ioe";
        stdbuf.LongArg = {"input", "output", "error"};
        add("stdbuf", stdbuf);
        TOptions flock;
        flock.ShortArg = "wE";
        flock.ShortCode = "c";
        flock.LongArg = {"timeout", "conflict-exit-code"};
        flock.LongCode = {"command"};
        add("flock", flock, 1);
        TOptions xargs;
        xargs.ShortArg = "adEILnPs";
        xargs.ShortOptional = "eil";
        xargs.LongArg = {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"};
        add("xargs", xargs);
        TOptions chroot;
        chroot.LongArg = {"userspec", "groups"};
        add("chroot", chroot, 1);
        TOptions time;
        time.ShortArg = "fo";
        time.LongArg = {"format", "output"};
        add("time", time);
        TOptions su;
        su.ShortArg = "gGsw";
        su.ShortCode = "c";
        su.LongArg = {"group", "supp-group", "shell", "whitelist-environment"};
        su.LongCode = {"command", "session-command"};
        su.Permute = true;
        add("su|runuser", su, 0, false, true);
        return v;
    }();
    return w;
}

const TWrapper* FindWrapper(const QString& name)
{
    for (const TWrapper& w : Wrappers())
        if (QString::fromLatin1(w.Names).split(QLatin1Char('|')).contains(name)) return &w;
    return nullptr;
}

void AddFrom(QList<int>& code, int from, int size)
{
    for (int k = from; k < size; ++k) code << k;
}

// A shell: the first operand is the script when an option cluster holds "c".
void ShellCode(const QStringList& argv, int at, TCommandCode& out)
{
    TOptions o;
    o.ShortArg = "oO";
    o.LongArg = {"rcfile", "init-file"};
    o.PlusOptions = true;
    const TScan s = ScanOptions(argv, at + 1, o);
    if (s.ShortSeen[int('c')] && s.Next < argv.size()) out.Code << s.Next;
    if (out.Program == QLatin1String("fish")) {
        // fish takes its code as the argument of -c, and of -C (its init command).
        TOptions fish;
        fish.ShortArg = "p";
        fish.ShortCode = "cC";
        fish.LongCode = {"command", "init-command"};
        const TScan f = ScanOptions(argv, at + 1, fish);
        out.Code << f.Code;
    }
}

void InterpreterCode(const QStringList& argv, int at, TCommandCode& out)
{
    const QString& n = out.Program;
    TOptions o;
    bool programOperand = false;  // the first operand is the program (awk, sed)
    if (Matches(n, "(python|pypy)[0-9.]*")) {
        o.ShortArg = "cmWX";
        o.ShortCode = "c";
        o.ShortStop = "cm";
        o.LongArg = {"check-hash-based-pycs"};
    } else if (Matches(n, "perl[0-9.]*")) {
        // -M and -m load a module with the code that follows its name.
        o.ShortArg = "IMm";
        o.ShortDigits = "0l";
        o.ShortOptional = "CDdFix";
        o.ShortCode = "eEMmF";
    } else if (Matches(n, "ruby[0-9.]*")) {
        o.ShortArg = "eIrCE";
        o.ShortOptional = "0FiKTWx";
        o.ShortCode = "e";
        o.LongArg = {"encoding", "external-encoding", "internal-encoding"};
    } else if (Matches(n, "node(js)?[0-9.]*")) {
        o.ShortArg = "eprC";
        o.ShortCode = "epr";
        o.LongArg = {"conditions", "input-type", "title", "inspect-port", "debug-port", "redirect-warnings"};
        o.LongCode = {"eval", "print", "require", "import", "loader", "experimental-loader"};
    } else if (Matches(n, "php[0-9.]*")) {
        o.ShortArg = "cdfrBRFEtz";
        o.ShortCode = "rBRE";
    } else if (Matches(n, "lua(jit)?[0-9.]*")) {
        o.ShortArg = "el";
        o.ShortCode = "e";
    } else if (Matches(n, "(g|m|n|original-)?awk")) {
        o.ShortArg = "fvFeiElW";
        o.ShortCode = "e";
        o.ShortGives = "fEe";
        o.LongArg = {"file", "assign", "field-separator", "include", "load", "exec"};
        o.LongCode = {"source"};
        o.LongGives = {"file", "exec", "source"};
        o.Permute = true;
        programOperand = true;
    } else if (Matches(n, "g?sed")) {
        o.ShortArg = "efl";
        o.ShortOptional = "i";
        o.ShortCode = "e";
        o.ShortGives = "ef";
        o.LongArg = {"file", "line-length"};
        o.LongCode = {"expression"};
        o.LongGives = {"expression", "file"};
        o.Permute = true;
        programOperand = true;
    } else {
        return;
    }
    const TScan s = ScanOptions(argv, at + 1, o);
    out.Code << s.Code;
    if (programOperand && !s.Gives) {
        const int program = o.Permute ? (s.Operands.isEmpty() ? -1 : s.Operands.first()) : s.Next;
        if (program >= 0 && program < argv.size()) out.Code << program;
    }
}

}  // namespace

TCommandCode FindCommandCode(const QStringList& argv)
{
    TCommandCode out;
    int at = 0;
    // Bounded: each step moves at least one word on.
    while (at < argv.size()) {
        const QString name = Name(argv[at]);
        out.ProgramIndex = at;
        out.Program = name;
        if (name == QLatin1String("busybox")) {
            if (at + 1 < argv.size() && !argv[at + 1].startsWith(QLatin1Char('-'))) {
                ++at;
                continue;
            }
            break;
        }
        if (name == QLatin1String("ssh")) {
            // ssh joins every word after its own options into one line for
            // the remote shell; its options hold local commands too.
            AddFrom(out.Code, at + 1, argv.size());
            out.Shell = true;
            break;
        }
        const TWrapper* w = FindWrapper(name);
        if (!w) {
            if (IsShellName(name)) {
                out.Shell = true;
                ShellCode(argv, at, out);
            } else {
                InterpreterCode(argv, at, out);
            }
            break;
        }
        const TScan s = ScanOptions(argv, at + 1, w->Options);
        out.Code << s.Code;
        if (w->NoCommand) {
            out.Shell = true;
            break;
        }
        int next = s.Next;
        // env's lone "-" is its -i.
        if (name == QLatin1String("env") && next < argv.size() && argv[next] == QLatin1String("-")) ++next;
        while (w->EnvWords && next < argv.size() && IsEnvWord(argv[next])) ++next;
        next += w->Operands;
        if (name == QLatin1String("flock") && next + 1 < argv.size() &&
            (argv[next] == QLatin1String("-c") || argv[next] == QLatin1String("--command"))) {
            out.Code << next + 1;
            out.Shell = true;
            break;
        }
        if (s.RestCode) {
            // sudo -s and -i hand the command to the user's shell.
            AddFrom(out.Code, next, argv.size());
            out.Shell = true;
            break;
        }
        if (!s.Code.isEmpty()) {
            out.Shell = true;  // env -S, flock -c: the code is the command
            break;
        }
        if (next >= argv.size()) break;
        at = next;
    }
    QList<int> code;
    for (int i : out.Code)
        if (i > 0 && i < argv.size()) code << i;
    std::sort(code.begin(), code.end());
    code.erase(std::unique(code.begin(), code.end()), code.end());
    out.Code = code;
    return out;
}
