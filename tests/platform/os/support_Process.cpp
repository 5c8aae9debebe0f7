/*
 * Builds command lines for the helper program, checks that tests leave no descriptors or children
 * behind, and records what a TJvCreateProcess reports. TRecorded::Attach sets callbacks that
 * append to Events in the order they run; its other methods pick from that list by kind.
 */
#include "support_Process.h"

#include "CommandLine.h"
#include "ProcessReaper.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/wait.h>

QString HelperProgram()
{
    return QStringLiteral(CX_PROCESS_HELPER);
}

QString HelperCommand(const QStringList& steps)
{
    return JoinCommandLine(QStringList{HelperProgram()} + steps);
}

int OpenDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

bool NoZombieChildren()
{
    siginfo_t info{};
    // WNOWAIT only looks, leaving the exit status for the code that owns the child. If none has
    // ended, WNOHANG returns 0 with si_pid 0.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // no children at all
    return info.si_pid == 0;
}

bool ProcessGone(pid_t pid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty()) return true;
    // The program name may itself contain ")", so the last one counts: in "12 (a) b) Z" the state
    // is two places after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

bool ChildrenSettled()
{
    return WaitFor([] { return TProcessReaper::Pending() == 0 && NoZombieChildren(); });
}

void TRecorded::Attach(TJvCreateProcess& p)
{
    // The callbacks capture this, so the recorder must outlive their use.
    p.OnRead = [this](TJvCreateProcess&, const QString& s, bool starts) {
        Events.push_back({'o', s, starts, 0, std::this_thread::get_id()});
    };
    p.OnErrorRead = [this](TJvCreateProcess&, const QString& s, bool starts) {
        Events.push_back({'e', s, starts, 0, std::this_thread::get_id()});
    };
    p.OnRawRead = [this](TJvCreateProcess&, const QString& s) {
        Events.push_back({'r', s, false, 0, std::this_thread::get_id()});
    };
    p.OnErrorRawRead = [this](TJvCreateProcess&, const QString& s) {
        Events.push_back({'x', s, false, 0, std::this_thread::get_id()});
    };
    p.OnTerminate = [this](TJvCreateProcess&, int code) {
        Events.push_back({'t', QString(), false, code, std::this_thread::get_id()});
    };
}

QStringList TRecorded::Lines(char kind) const
{
    QStringList out;
    for (const TEvent& e : Events) {
        if (e.Kind != kind) continue;
        // Such an event replaces the line before it: "ab" after "a" leaves just "ab".
        if (!e.StartsOnNewLine && !out.isEmpty())
            out.last() = e.Text;
        else
            out.append(e.Text);
    }
    return out;
}

QString TRecorded::Raw(char kind) const
{
    QString out;
    for (const TEvent& e : Events)
        if (e.Kind == kind) out += e.Text;
    return out;
}

int TRecorded::Terminates() const
{
    int n = 0;
    for (const TEvent& e : Events) n += e.Kind == 't';
    return n;
}
