#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TProcessStop;

// Creation flags of the process API these settings come from; none has a
// meaning here, they are kept so stored settings and callers stay as they are.
enum TJvCPSFlag {
    cfDefaultErrorMode = 0x01,
    cfNewConsole = 0x02,
    cfNewProcGroup = 0x04,
    cfSeparateWdm = 0x08,
    cfSharedWdm = 0x10,
    cfSuspended = 0x20,
    cfUnicode = 0x40,
    cfDetached = 0x80,
};
Q_DECLARE_FLAGS(TJvCPSFlags, TJvCPSFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TJvCPSFlags)

// Idle and below normal start the program at nice 19 and 10; the others
// leave it at ours (real-time is never used).
enum TJvProcessPriority { ppIdle, ppNormal, ppHigh, ppRealTime, ppBelowNormal, ppAboveNormal };

enum TJvCPSState { psReady, psRunning, psWaiting };

// coOwnerData: the caller keeps the output (the console-output lists stay
// empty); coRedirect: standard output and error go to pipes that are read;
// coSeparateError: the error output has a pipe and reader of its own,
// otherwise it joins the standard output.
enum TJvConsoleOption { coOwnerData = 0x1, coRedirect = 0x2, coSeparateError = 0x4 };
Q_DECLARE_FLAGS(TJvConsoleOptions, TJvConsoleOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TJvConsoleOptions)

enum TJvCPSShowWindow { swHide, swMinimize, swMaximize, swNormal };

// Window placement of the program; programs here have no window, so the
// values are kept and copied but change nothing.
struct TJvCPSStartupInfo {
    QString Desktop;
    QString Title;
    int Left = 0;
    int Top = 0;
    bool DefaultPosition = true;
    int Width = 0;
    int Height = 0;
    bool DefaultSize = true;
    TJvCPSShowWindow ShowWindow = swNormal;
    bool DefaultWindowState = true;
    bool ForceOnFeedback = false;
    bool ForceOffFeedback = false;
};

// How a run ended.
enum TJvCPSOutcome {
    poNone,        // no run yet, or started without waiting
    poExited,      // the program ended by itself: ExitCode is its exit code
    poKilled,      // a signal ended it: ExitCode is 128 + the signal
    poTimedOut,    // the deadline passed: its process group was ended; ExitCode -1
    poStopped,     // a stop or Terminate ended its process group; ExitCode -1
    poNotStarted,  // it could not be started: ErrorText says why; ExitCode -1
};

// Starts a program (posix_spawn, never through a shell), optionally reads its
// output through pipes and turns it into console lines, and waits for its end.
// The child runs in a process group of its own, with stdin on /dev/null, every
// signal at its default, an empty signal mask and no descriptor of ours but
// its output pipes. Events (OnRead ..., OnTerminate) are delivered by WaitFor
// on the thread that calls it, in order; no event loop is needed. A run
// started without redirect and without waiting (psRunning) is reaped by the
// process-wide reaper; so is a waited run that is given up (StopWaiting, or
// the runner destroyed while it waits).
class TJvCreateProcess {
public:
    using TClock = std::chrono::steady_clock;
    using TReadEvent = std::function<void(TJvCreateProcess& sender, const QString& s, bool startsOnNewLine)>;
    using TRawReadEvent = std::function<void(TJvCreateProcess& sender, const QString& s)>;
    using TTerminateEvent = std::function<void(TJvCreateProcess& sender, int exitCode)>;

    // Each reader holds at most this much unread output; past it, it stops
    // reading until the waiter has taken it (the program then waits too).
    static constexpr qsizetype kReaderBound = 128 * 1024;
    // Default bound of each console-output list kept for the caller.
    static constexpr qint64 kDefaultOutputBound = 16 * 1024 * 1024;

    TJvCreateProcess();
    ~TJvCreateProcess();
    TJvCreateProcess(const TJvCreateProcess&) = delete;
    TJvCreateProcess& operator=(const TJvCreateProcess&) = delete;

    // Program file; trimmed at start. A name without "/" is found on PATH.
    // When set, CommandLine holds the arguments only (a first item naming
    // the same program is dropped); when empty, CommandLine's first item is
    // the program.
    const QString& ApplicationName() const { return FApplicationName; }
    void SetApplicationName(const QString& value) { FApplicationName = value; }
    // Split by SplitCommandLine: no expansion, no shell.
    const QString& CommandLine() const { return FCommandLine; }
    void SetCommandLine(const QString& value) { FCommandLine = value; }
    TJvCPSFlags CreationFlags() const { return FCreationFlags; }
    void SetCreationFlags(TJvCPSFlags value) { FCreationFlags = value; }
    // Trimmed at start; empty: the caller's current folder.
    const QString& CurrentDirectory() const { return FCurrentDirectory; }
    void SetCurrentDirectory(const QString& value) { FCurrentDirectory = value; }
    // "NAME=value" entries (bytes as NameToBytes gives them); empty: the caller's environment.
    const QStringList& Environment() const { return FEnvironment; }
    void SetEnvironment(const QStringList& value) { FEnvironment = value; }
    TJvProcessPriority Priority() const { return FPriority; }
    void SetPriority(TJvProcessPriority value) { FPriority = value; }
    const TJvCPSStartupInfo& StartupInfo() const { return FStartupInfo; }
    TJvCPSStartupInfo& StartupInfo() { return FStartupInfo; }
    void SetStartupInfo(const TJvCPSStartupInfo& value) { FStartupInfo = value; }
    TJvConsoleOptions ConsoleOptions() const { return FConsoleOptions; }
    void SetConsoleOptions(TJvConsoleOptions value) { FConsoleOptions = value; }
    // Bound of each console-output list: past it, one "output truncated after
    // N bytes" line ends the list.
    qint64 OutputBound() const { return FOutputBound; }
    void SetOutputBound(qint64 value) { FOutputBound = value; }

    TTerminateEvent OnTerminate;
    TReadEvent OnRead;
    TRawReadEvent OnRawRead;
    TReadEvent OnErrorRead;
    TRawReadEvent OnErrorRawRead;

    bool WaitForTerminate() const { return FWaitForTerminate; }
    // Refused (false) while a run waits.
    bool SetWaitForTerminate(bool value);

    // Starts the program. False when a run still waits ("Cannot perform this
    // operation when process is running", the waiting run goes on) or when
    // the program cannot be started (Outcome poNotStarted, ErrorText says why).
    bool Run(QString* error = nullptr);

    // Delivers the run's events on this thread until the program has ended
    // and its output pipes are closed (every process that inherited them
    // included), then sets psReady and calls OnTerminate. At the deadline, on
    // stop or on Terminate, the program's process group gets SIGTERM, then
    // after 2 s SIGKILL, and is reaped. Outside psWaiting it answers the last
    // outcome at once.
    TJvCPSOutcome WaitFor(TClock::time_point deadline = TClock::time_point::max(),
                          const TProcessStop* stop = nullptr);
    TJvCPSOutcome WaitFor(std::chrono::milliseconds timeout, const TProcessStop* stop = nullptr);

    // From any thread: ends the running program's whole process group
    // (through WaitFor when the run waits, else through the reaper). False
    // when nothing runs ("Process is not running").
    bool Terminate();
    bool TerminateTree() { return Terminate(); }
    // Programs here have no windows to close: always false.
    bool CloseApplication(bool sendQuit);
    // Gives up waiting without an end event: the readers stop, the program is
    // left running and reaped when it ends; back to psReady.
    void StopWaiting();
    // With coRedirect the program's input is a pipe (else /dev/null): Write
    // queues bytes for it, refused (false) without that pipe or when they
    // would not fit into the kInputBuffer bytes still queued. WriteLn adds
    // CR LF. From any thread while the run is waited for; what the pipe does
    // not take at once goes while WaitFor runs.
    static constexpr size_t kInputBuffer = 1024;
    bool Write(const QString& s);
    bool WriteLn(const QString& s);
    // The end of the program's input: it reads end of file from now on.
    void CloseInput();

    TJvCPSState State() const { return FState.load(); }
    TJvCPSOutcome Outcome() const { return FOutcome; }
    int ExitCode() const { return FExitCode; }
    QString ErrorText() const { return FErrorText; }
    pid_t ProcessId() const { return FPid; }
    const QStringList& ConsoleOutput() const;
    const QStringList& ErrorConsoleOutput() const;

private:
    struct TRun;
    struct TReader;

    bool StartFailed(const QString& text, QString* error);
    void Keep(TReader& r, const QString& line, bool startsOnNewLine);
    void Deliver(TReader& r, bool last);
    void DeliverAll(bool last);
    bool OutputDone() const;
    void CheckChild();
    bool StopRequested(const TProcessStop* stop) const;
    void WaitStep(TClock::time_point until, const TProcessStop* stop);
    void KillGroupAndWait();
    void CloseRun();
    TJvCPSOutcome EndRun();
    void Abandon();
    void FlushInputLocked();

    QString FApplicationName;
    QString FCommandLine;
    TJvCPSFlags FCreationFlags = cfUnicode;
    QString FCurrentDirectory;
    QStringList FEnvironment;
    TJvProcessPriority FPriority = ppNormal;
    TJvCPSStartupInfo FStartupInfo;
    TJvConsoleOptions FConsoleOptions = coOwnerData;
    qint64 FOutputBound = kDefaultOutputBound;

    std::atomic<TJvCPSState> FState{psReady};
    bool FWaitForTerminate = true;
    TJvCPSOutcome FOutcome = poNone;
    int FExitCode = 0;
    QString FErrorText;
    pid_t FPid = 0;
    std::unique_ptr<TRun> FRun;
    std::unique_ptr<TReader> FOut;
    std::unique_ptr<TReader> FErr;
    mutable std::mutex FTerminateLock;  // guards FWakeFd against Terminate from other threads
    int FWakeFd = -1;                   // readable: output, or a terminate request, for the waiter
    bool FAbandon = false;
    std::atomic<bool> FTerminateRequested{false};
    std::atomic<bool> FInWait{false};
    std::mutex FInLock;  // guards the input pipe and its queue
    int FInFd = -1;
    std::string FInQueue;
};
