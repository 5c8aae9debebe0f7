#include "JvCreateProcess.h"

#include "CommandLine.h"
#include "ConsoleLines.h"
#include "FileNameBytes.h"
#include "ProcessReaper.h"
#include "ProcessStop.h"
#include "SysUtils.h"
#include "UniqueFd.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

extern char** environ;

namespace {
const char kRunningText[] = "Cannot perform this operation when process is running";
constexpr qsizetype kReadChunk = 64 * 1024;

void Notify(int fd)
{
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void Drain(int fd)
{
    if (fd < 0) return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

// The one-way form of an event handler: whatever it throws is logged and
// the run goes on.
template <typename F>
void Guarded(const char* what, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        qWarning("TJvCreateProcess: the %s handler failed: %s", what, e.what());
    } catch (...) {
        qWarning("TJvCreateProcess: the %s handler failed", what);
    }
}

qint64 Utf8Size(const QString& s)
{
    qint64 n = 0;
    for (QChar c : s) {
        const ushort u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

bool IsExecutableFile(const QByteArray& path, int& err)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = EACCES;
        return false;
    }
    if (::access(path.constData(), X_OK) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// The file a program name stands for: a name with "/" as it is (relative to
// our current folder), else the first executable of that name in a folder
// of PATH. Relative PATH entries are passed over: they would name a program
// by whatever our current folder happens to be.
bool FindProgram(const QString& name, QByteArray& file, int& err)
{
    if (name.contains(QLatin1Char('/'))) {
        file = NameToBytes(AbsoluteName(name));
        err = 0;
        return true;  // posix_spawn itself tells what is wrong with it
    }
    QByteArray path = qgetenv("PATH");
    if (path.isNull()) path = "/usr/local/bin:/usr/bin:/bin";
    const QByteArray encoded = NameToBytes(name);
    err = ENOENT;
    for (const QByteArray& dir : path.split(':')) {
        if (!dir.startsWith('/')) continue;
        const QByteArray candidate = dir + (dir.endsWith('/') ? "" : "/") + encoded;
        int e = 0;
        if (IsExecutableFile(candidate, e)) {
            file = candidate;
            return true;
        }
        if (e != ENOENT && e != ENOTDIR) err = e;  // found, but not runnable: say so
    }
    return false;
}

bool SameFile(const QByteArray& a, const QByteArray& b)
{
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int NiceFor(TJvProcessPriority priority)
{
    switch (priority) {
        case ppIdle:
            return 19;
        case ppBelowNormal:
            return 10;
        default:
            return 0;
    }
}

struct TSpawnRequest {
    QByteArray File;
    std::vector<QByteArray> Args;
    std::vector<QByteArray> Env;  // empty: ours
    QByteArray Folder;
    int Out = -1;  // write ends for the child's 1 and 2 (-1: ours)
    int Err = -1;
    int Nice = 0;
};

int Spawn(const TSpawnRequest& r, pid_t& pid)
{
    std::vector<char*> argv;
    for (const QByteArray& a : r.Args) argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& e : r.Env) envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (r.Out >= 0) {
        posix_spawn_file_actions_adddup2(&files, r.Out, 1);
        posix_spawn_file_actions_adddup2(&files, r.Err >= 0 ? r.Err : r.Out, 2);
    }
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Nothing of ours but 0, 1 and 2 reaches the program, whatever another
    // part of the process opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    if (!r.Folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&files, r.Folder.constData());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    // An ignored signal stays ignored across exec (the service ignores
    // SIGPIPE): the program starts with every signal at its default.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    auto spawn = [&] {
        return posix_spawn(&pid, r.File.constData(), &files, &attr, argv.data(),
                           r.Env.empty() ? environ : envp.data());
    };
    int rc = 0;
    if (r.Nice > 0) {
        // The nice value is a thread's own and a child inherits its creator's:
        // a short-lived thread lowers its own and starts the program, so the
        // program never runs a moment at ours.
        std::thread t([&] {
            const pid_t tid = pid_t(::syscall(SYS_gettid));
            errno = 0;
            const int current = ::getpriority(PRIO_PROCESS, id_t(tid));
            if (errno == 0 && current < r.Nice) ::setpriority(PRIO_PROCESS, id_t(tid), r.Nice);
            rc = spawn();
        });
        t.join();
    } else {
        rc = spawn();
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return rc;
}
}  // namespace

// One run's descriptors, made by Run and closed when the run ends.
struct TJvCreateProcess::TRun {
    TUniqueFd PidFd;
    TUniqueFd ReaderStop;  // readable: the readers stop
    bool PidReady = true;  // look at the child at the next step
    bool Exited = false;
    bool Gone = false;
    int Status = 0;
};

// One output pipe: a thread reads it into a bounded buffer; the waiter takes
// the buffer and turns it into lines.
struct TJvCreateProcess::TReader {
    explicit TReader(bool error) : IsError(error) {}
    ~TReader() { StopAndJoin(); }

    const bool IsError;
    // Thread side
    TUniqueFd Fd;
    int StopFd = -1;
    int WakeFd = -1;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Space;
    QByteArray Buffer;
    bool Eof = false;
    bool Stop = false;
    // Waiter side
    bool Active = false;
    bool Finished = false;  // end seen and the last line handed on
    QByteArray Taken;
    QString Text;
    TConsoleLines Lines;
    QStringList Output;
    qint64 OutputBytes = 0;
    qint64 LastBytes = 0;
    bool Truncated = false;

    void Reset()
    {
        Active = false;
        Finished = false;
        Eof = false;
        Stop = false;
        Buffer.resize(0);
        Taken.resize(0);
        Lines.Reset();
        Output.clear();
        OutputBytes = 0;
        LastBytes = 0;
        Truncated = false;
    }

    void Start(int fd, int stopFd, int wakeFd)
    {
        Fd.Reset(fd);
        StopFd = stopFd;
        WakeFd = wakeFd;
        Active = true;
        Buffer.reserve(kReaderBound);
        Taken.reserve(kReaderBound);
        // Our end only: the program's end stays blocking.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        Thread = std::thread([this] { Loop(); });
    }

    void Loop()
    {
        std::unique_ptr<char[]> chunk(new char[kReadChunk]);
        for (;;) {
            qsizetype room;
            {
                std::unique_lock<std::mutex> l(Lock);
                Space.wait(l, [&] { return Stop || Buffer.size() < kReaderBound; });
                if (Stop) break;
                room = std::min(kReadChunk, kReaderBound - Buffer.size());
            }
            const ssize_t n = ::read(Fd.Get(), chunk.get(), size_t(room));
            if (n > 0) {
                bool wasEmpty;
                {
                    std::lock_guard<std::mutex> g(Lock);
                    wasEmpty = Buffer.isEmpty();
                    Buffer.append(chunk.get(), n);
                }
                if (wasEmpty) Notify(WakeFd);
                continue;
            }
            if (n == 0) break;  // every write end is closed
            if (errno == EINTR) continue;
            if (errno != EAGAIN) break;
            pollfd fds[2] = {{Fd.Get(), POLLIN, 0}, {StopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) break;
        }
        {
            std::lock_guard<std::mutex> g(Lock);
            Eof = true;
        }
        Notify(WakeFd);
    }

    void StopAndJoin() { TUniqueFd closed{StopAndRelease()}; }

    // Stops the thread and hands over the pipe (-1 when there is none).
    int StopAndRelease()
    {
        if (Thread.joinable()) {
            {
                std::lock_guard<std::mutex> g(Lock);
                Stop = true;
            }
            Space.notify_all();
            Notify(StopFd);
            Thread.join();
        }
        return Fd.Release();
    }

    // Moves what the thread read to Taken; true when the thread has ended
    // and nothing is left behind.
    bool Take()
    {
        bool eof;
        {
            std::lock_guard<std::mutex> g(Lock);
            Taken.swap(Buffer);
            eof = Eof;
        }
        Space.notify_one();
        return eof;
    }
};

TJvCreateProcess::TJvCreateProcess() : FOut(new TReader(false)), FErr(new TReader(true)) {}

TJvCreateProcess::~TJvCreateProcess()
{
    StopWaiting();
}

bool TJvCreateProcess::SetWaitForTerminate(bool value)
{
    if (FState.load() == psWaiting) return false;
    FWaitForTerminate = value;
    return true;
}

const QStringList& TJvCreateProcess::ConsoleOutput() const
{
    return FOut->Output;
}

const QStringList& TJvCreateProcess::ErrorConsoleOutput() const
{
    return FErr->Output;
}

bool TJvCreateProcess::StartFailed(const QString& text, QString* error)
{
    FOutcome = poNotStarted;
    FExitCode = -1;
    FErrorText = text;
    if (error) *error = text;
    return false;
}

bool TJvCreateProcess::Run(QString* error)
{
    if (FState.load() == psWaiting) {
        if (error) *error = QString::fromLatin1(kRunningText);
        return false;
    }
    FState.store(psReady);
    FOutcome = poNone;
    FExitCode = 0;
    FErrorText.clear();
    FPid = 0;
    FTerminateRequested.store(false);
    FOut->Reset();
    FErr->Reset();

    QStringList items;
    QString splitError;
    if (!SplitCommandLine(FCommandLine, items, &splitError)) return StartFailed(splitError, error);
    const QString app = Trim(FApplicationName);
    QString program = app;
    if (program.isEmpty()) {
        if (items.isEmpty()) return StartFailed(QStringLiteral("Cannot run a program: none is named"), error);
        program = items.first();
    }
    TSpawnRequest request;
    int err = 0;
    if (!FindProgram(program, request.File, err))
        return StartFailed(QStringLiteral("Cannot run \"%1\": %2").arg(program, SysErrorText(err)), error);
    if (!app.isEmpty()) {
        // The command line may name the program again as its first item.
        QByteArray first;
        int firstErr = 0;
        if (!items.isEmpty() && FindProgram(items.first(), first, firstErr) && SameFile(first, request.File))
            items.removeFirst();
        items.prepend(app);
    }
    // Bytes a name held that were not UTF-8 reach the program as they were.
    for (const QString& a : items) request.Args.push_back(NameToBytes(a));
    for (const QString& e : FEnvironment) request.Env.push_back(NameToBytes(e));

    const QString folder = Trim(FCurrentDirectory);
    if (!folder.isEmpty()) {
        request.Folder = NameToBytes(folder);
        struct stat st {};
        const int folderErr = ::stat(request.Folder.constData(), &st) != 0 ? errno
                              : S_ISDIR(st.st_mode)                        ? 0
                                                                           : ENOTDIR;
        if (folderErr != 0)
            return StartFailed(QStringLiteral("Cannot run \"%1\" in the folder \"%2\": %3")
                                   .arg(program, folder, SysErrorText(folderErr)),
                               error);
    }
    request.Nice = NiceFor(FPriority);

    const bool redirect = FConsoleOptions.testFlag(coRedirect);
    const bool separate = redirect && FConsoleOptions.testFlag(coSeparateError);
    TUniqueFd outRead, outWrite, errRead, errWrite;
    if (redirect) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return StartFailed(QStringLiteral("Cannot run \"%1\": %2").arg(program, SysErrorText(errno)),
                               error);
        outRead.Reset(p[0]);
        outWrite.Reset(p[1]);
        if (separate) {
            if (::pipe2(p, O_CLOEXEC) != 0)
                return StartFailed(QStringLiteral("Cannot run \"%1\": %2").arg(program, SysErrorText(errno)),
                                   error);
            errRead.Reset(p[0]);
            errWrite.Reset(p[1]);
        }
        request.Out = outWrite.Get();
        request.Err = errWrite.Get();
    }

    pid_t pid = 0;
    const int rc = Spawn(request, pid);
    // The child has its copies; ours would keep the pipes open for ever.
    outWrite.Reset();
    errWrite.Reset();
    if (rc != 0)
        return StartFailed(QStringLiteral("Cannot run \"%1\": %2").arg(program, SysErrorText(rc)), error);
    FPid = pid;

    if (!redirect && !FWaitForTerminate) {
        TProcessReaper::Adopt(pid, OpenPidFd(pid));
        FState.store(psRunning);
        return true;
    }
    FRun.reset(new TRun);
    FRun->PidFd.Reset(OpenPidFd(pid));
    {
        std::lock_guard<std::mutex> g(FTerminateLock);
        FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (redirect) {
        FRun->ReaderStop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        FOut->Start(outRead.Release(), FRun->ReaderStop.Get(), FWakeFd);
        if (separate) FErr->Start(errRead.Release(), FRun->ReaderStop.Get(), FWakeFd);
    }
    FState.store(psWaiting);
    return true;
}

void TJvCreateProcess::Keep(TReader& r, const QString& line, bool startsOnNewLine)
{
    if (r.Truncated) return;
    const bool replace = !startsOnNewLine && !r.Output.isEmpty();
    const qint64 size = Utf8Size(line) + 1;
    const qint64 total = r.OutputBytes - (replace ? r.LastBytes : 0) + size;
    if (total > FOutputBound) {
        r.Output.append(QStringLiteral("output truncated after %1 bytes").arg(r.OutputBytes));
        r.Truncated = true;
        return;
    }
    if (replace)
        r.Output.last() = line;
    else
        r.Output.append(line);
    r.OutputBytes = total;
    r.LastBytes = size;
}

void TJvCreateProcess::Deliver(TReader& r, bool last)
{
    if (!r.Active || r.Finished) return;
    const bool eof = r.Take() || last;
    const bool keep = !FConsoleOptions.testFlag(coOwnerData);
    TReadEvent& onRead = r.IsError ? OnErrorRead : OnRead;
    TRawReadEvent& onRaw = r.IsError ? OnErrorRawRead : OnRawRead;
    const TConsoleLines::THandOn handOn = [&](const QString& line, bool startsOnNewLine) {
        if (keep) Keep(r, line, startsOnNewLine);
        if (onRead) Guarded("read", [&] { onRead(*this, line, startsOnNewLine); });
    };
    if (!r.Taken.isEmpty()) {
        r.Lines.Decode(r.Taken.constData(), r.Taken.size(), r.Text);
        r.Taken.resize(0);
        if (onRaw && !r.Text.isEmpty()) Guarded("raw read", [&] { onRaw(*this, r.Text); });
        r.Lines.Apply(r.Text, handOn);
    }
    if (eof) {
        r.Lines.Finish(handOn);
        r.Finished = true;
    }
}

void TJvCreateProcess::DeliverAll(bool last)
{
    Deliver(*FOut, last);
    Deliver(*FErr, last);
}

bool TJvCreateProcess::OutputDone() const
{
    return (!FOut->Active || FOut->Finished) && (!FErr->Active || FErr->Finished);
}

void TJvCreateProcess::CheckChild()
{
    TRun& run = *FRun;
    if (run.Exited || run.Gone || !run.PidReady) return;
    int status = 0;
    switch (PeekChild(FPid, status)) {
        case TChildState::Running:
            run.PidReady = run.PidFd.Get() < 0;  // without a pidfd: look at every step
            break;
        case TChildState::Ended:
            run.Exited = true;
            run.Status = status;
            break;
        case TChildState::Gone:
            run.Gone = true;
            break;
    }
}

bool TJvCreateProcess::StopRequested(const TProcessStop* stop) const
{
    return FTerminateRequested.load() || (stop && stop->Stopped());
}

void TJvCreateProcess::WaitStep(TClock::time_point until, const TProcessStop* stop)
{
    pollfd fds[3];
    nfds_t n = 0;
    int wakeFd;
    {
        std::lock_guard<std::mutex> g(FTerminateLock);
        wakeFd = FWakeFd;
    }
    fds[n++] = {wakeFd, POLLIN, 0};
    const bool watchChild = !FRun->Exited && !FRun->Gone;
    const int pidIndex = watchChild && FRun->PidFd.Get() >= 0 ? int(n) : -1;
    if (pidIndex >= 0) fds[n++] = {FRun->PidFd.Get(), POLLIN, 0};
    if (stop && stop->WakeFd() >= 0) fds[n++] = {stop->WakeFd(), POLLIN, 0};

    long long timeout = -1;
    if (until != TClock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
        timeout = std::max<long long>(0, left + 1);
    }
    // Without a descriptor to wake on, look again in short steps.
    if ((watchChild && pidIndex < 0) || (stop && stop->WakeFd() < 0) || wakeFd < 0)
        timeout = timeout < 0 ? 20 : std::min<long long>(timeout, 20);
    ::poll(fds, n, int(std::min<long long>(timeout, 1 << 30)));
    Drain(wakeFd);
    if (pidIndex >= 0 && fds[pidIndex].revents) FRun->PidReady = true;
}

TJvCPSOutcome TJvCreateProcess::WaitFor(std::chrono::milliseconds timeout, const TProcessStop* stop)
{
    return WaitFor(TClock::now() + timeout, stop);
}

TJvCPSOutcome TJvCreateProcess::WaitFor(TClock::time_point deadline, const TProcessStop* stop)
{
    if (FState.load() != psWaiting || FInWait.exchange(true)) return FOutcome;
    struct TInWait {
        std::atomic<bool>& Flag;
        ~TInWait() { Flag.store(false); }
    } inWait{FInWait};

    for (;;) {
        DeliverAll(false);
        if (FAbandon) {
            Abandon();
            return FOutcome;
        }
        CheckChild();
        if ((FRun->Exited || FRun->Gone) && OutputDone()) {
            if (FRun->Gone) {
                // Reaped by someone else: how it ended is not known.
                FOutcome = poExited;
                FExitCode = -1;
            } else if (WIFEXITED(FRun->Status)) {
                FOutcome = poExited;
                FExitCode = WEXITSTATUS(FRun->Status);
            } else {
                FOutcome = poKilled;
                FExitCode = 128 + WTERMSIG(FRun->Status);
            }
            return EndRun();
        }
        const bool stopped = StopRequested(stop);
        if (stopped || TClock::now() >= deadline) {
            KillGroupAndWait();
            FOutcome = stopped ? poStopped : poTimedOut;
            FExitCode = -1;
            return EndRun();
        }
        WaitStep(deadline, stop);
    }
}

void TJvCreateProcess::KillGroupAndWait()
{
    TRun& run = *FRun;
    // The child is not reaped before the group is dealt with, so its group
    // id still names its own group.
    auto waitUntil = [&](TClock::time_point until) {
        for (;;) {
            DeliverAll(false);
            CheckChild();
            if ((run.Exited || run.Gone) && OutputDone()) return;
            if (TClock::now() >= until) return;
            WaitStep(until, nullptr);
        }
    };
    if (!run.Gone) SignalGroup(FPid, SIGTERM);
    waitUntil(TClock::now() + std::chrono::milliseconds(kTerminateGraceMs));
    // What ignored SIGTERM, or has no pipe to show it is still there.
    if (!run.Gone) SignalGroup(FPid, SIGKILL);
    // A process that left the group may still hold the pipes: not for long.
    waitUntil(TClock::now() + std::chrono::milliseconds(kTerminateGraceMs));
}

void TJvCreateProcess::CloseRun()
{
    FOut->StopAndJoin();
    FErr->StopAndJoin();
    DeliverAll(true);
    TRun& run = *FRun;
    {
        std::lock_guard<std::mutex> g(FTerminateLock);
        if (FWakeFd >= 0) ::close(FWakeFd);
        FWakeFd = -1;
    }
    if (run.Exited)
        ReapChild(FPid);
    else if (!run.Gone)
        TProcessReaper::Adopt(FPid, run.PidFd.Release(), FOutcome == poTimedOut || FOutcome == poStopped);
    FRun.reset();
}

TJvCPSOutcome TJvCreateProcess::EndRun()
{
    CloseRun();
    const TJvCPSOutcome outcome = FOutcome;
    const int exitCode = FExitCode;
    FState.store(psReady);
    // The handler may start the next run at once.
    if (OnTerminate) Guarded("terminate", [&] { OnTerminate(*this, exitCode); });
    return outcome;
}

void TJvCreateProcess::Abandon()
{
    FAbandon = false;
    // The program goes on: its output is read on and dropped by the reaper,
    // so its next write does not end it with SIGPIPE.
    std::vector<int> drain;
    for (TReader* r : {FOut.get(), FErr.get()})
        if (const int fd = r->StopAndRelease(); fd >= 0) drain.push_back(fd);
    FOut->Active = false;
    FErr->Active = false;
    TRun& run = *FRun;
    {
        std::lock_guard<std::mutex> g(FTerminateLock);
        if (FWakeFd >= 0) ::close(FWakeFd);
        FWakeFd = -1;
    }
    CheckChild();
    if (run.Exited || run.Gone) {
        if (run.Exited) ReapChild(FPid);
        for (const int fd : drain) ::close(fd);
    } else {
        TProcessReaper::Adopt(FPid, run.PidFd.Release(), false, std::move(drain));
    }
    FRun.reset();
    FOutcome = poNone;
    FState.store(psReady);
}

void TJvCreateProcess::StopWaiting()
{
    if (FState.load() != psWaiting) return;
    if (FInWait.load()) {
        FAbandon = true;  // from a handler: the wait gives up when it returns
        return;
    }
    Abandon();
}

bool TJvCreateProcess::Terminate()
{
    switch (FState.load()) {
        case psWaiting: {
            FTerminateRequested.store(true);
            std::lock_guard<std::mutex> g(FTerminateLock);
            Notify(FWakeFd);
            return true;
        }
        case psRunning:
            return TProcessReaper::Terminate(FPid);
        default:
            return false;
    }
}

bool TJvCreateProcess::CloseApplication(bool sendQuit)
{
    (void)sendQuit;
    return false;
}

bool TJvCreateProcess::Write(const QString& s)
{
    (void)s;
    return false;
}

bool TJvCreateProcess::WriteLn(const QString& s)
{
    return Write(s + QStringLiteral("\r\n"));
}
