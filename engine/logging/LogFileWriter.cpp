/*
 * Writes log lines to a file on a background thread, so callers only pay for putting a line in a
 * queue. Send and StartNewLog queue items, Run takes the whole queue as a batch, and WriteBatch
 * gathers lines into a buffer, writes it and rotates the file into numbered generations. FLock
 * guards the settings, queue, counters and running flags, while FControl keeps starts and stops
 * apart. The descriptor and size belong to the worker and are used without a lock.
 */
#include "LogFileWriter.h"

#include "LogText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// Keeps generation numbers at three digits, the form that IsThreeDigits recognises when Rotate
// removes surplus files.
constexpr int MaxGenerations = 999;
constexpr qsizetype ChunkBytes = 64 * 1024;

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool IsThreeDigits(QStringView s)
{
    return s.size() == 3 && s[0].isDigit() && s[1].isDigit() && s[2].isDigit();
}

}  // namespace

TLogFileWriter::TLogFileWriter() = default;

TLogFileWriter::~TLogFileWriter()
{
    StopLogging();
}

void TLogFileWriter::SetWriterFilename(const QString& fileName)
{
    std::lock_guard<std::mutex> g(FLock);
    FSettings.FileName = fileName;
}

void TLogFileWriter::SetWriterUseFileSizeLimit(bool on)
{
    std::lock_guard<std::mutex> g(FLock);
    FSettings.UseSizeLimit = on;
}

void TLogFileWriter::SetWriterLogFileMaxSize(qint64 bytes)
{
    std::lock_guard<std::mutex> g(FLock);
    FSettings.MaxSize = bytes;
}

void TLogFileWriter::SetWriterAppend(bool on)
{
    std::lock_guard<std::mutex> g(FLock);
    FSettings.Append = on;
}

void TLogFileWriter::SetWriterGDGMax(int generations)
{
    std::lock_guard<std::mutex> g(FLock);
    FSettings.Generations = qBound(0, generations, MaxGenerations);
}

QString TLogFileWriter::WriterFilename() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FSettings.FileName;
}

// Pads with zeros: "app.log" and 7 give "app.log.007".
QString TLogFileWriter::GenerationName(const QString& fileName, int generation)
{
    return fileName + QLatin1Char('.') + QStringLiteral("%1").arg(generation, 3, 10, QLatin1Char('0'));
}

bool TLogFileWriter::StartLogging()
{
    std::lock_guard<std::mutex> control(FControl);
    std::lock_guard<std::mutex> g(FLock);
    if (FRunning) return true;
    FStopRequested = false;
    FTruncateOnOpen = !FSettings.Append;
    try {
        // The thread gets its own copy of the settings, so setters called while it runs count only
        // from the next start. FRunning is set after this line, so a thread that cannot be created
        // leaves the writer stopped.
        FThread = std::thread(&TLogFileWriter::Run, this, FSettings);
    } catch (...) {
        return false;
    }
    FRunning = true;
    return true;
}

bool TLogFileWriter::Send(const QString& line)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FRunning || FStopRequested) return false;
        FQueue.push_back({line, false});
        ++FQueued;
    }
    FWake.notify_one();
    return true;
}

void TLogFileWriter::StartNewLog()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FRunning || FStopRequested) return;
        // Queued like a line, so the rotation falls exactly between the lines sent before and
        // after it.
        FQueue.push_back({QString(), true});
        ++FQueued;
    }
    FWake.notify_one();
}

bool TLogFileWriter::StopLogging()
{
    // Held through the join, so a StartLogging on another thread cannot assign FThread before the
    // old thread has ended.
    std::lock_guard<std::mutex> control(FControl);
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FRunning) return true;
        FStopRequested = true;
    }
    FWake.notify_one();
    // FLock must be free here: the worker needs it to take its last batch and would never finish
    // otherwise.
    if (FThread.joinable()) FThread.join();
    {
        std::lock_guard<std::mutex> g(FLock);
        FRunning = false;
        FStopRequested = false;
    }
    // Wakes a Flush still waiting, which also returns once FRunning is false.
    FDrained.notify_all();
    return true;
}

bool TLogFileWriter::Running() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRunning && !FStopRequested;
}

// Waits for what was queued before the call, not for later lines: with 12 queued and 9 handled it
// returns at 12. Lines lost to a write error count as handled too, so a bad file cannot block it.
void TLogFileWriter::Flush()
{
    std::unique_lock<std::mutex> l(FLock);
    const std::uint64_t target = FQueued;
    FDrained.wait(l, [&] { return FHandled >= target || !FRunning; });
}

void TLogFileWriter::Run(TSettings settings)
{
    for (;;) {
        std::deque<TItem> batch;
        bool stop = false;
        {
            std::unique_lock<std::mutex> l(FLock);
            FWake.wait(l, [&] { return !FQueue.empty() || FStopRequested; });
            // The swap keeps the lock short; file work runs without it. Send refuses lines once a
            // stop is requested, so the batch taken with the stop is the last one and nothing
            // accepted is left in the queue.
            batch.swap(FQueue);
            stop = FStopRequested && FQueue.empty();
        }
        const std::uint64_t count = batch.size();
        try {
            WriteBatch(batch, settings);
        } catch (...) {
            // A writer that throws must not take the host down; its lines are lost.
        }
        {
            std::lock_guard<std::mutex> g(FLock);
            FHandled += count;
        }
        FDrained.notify_all();
        if (stop) break;
    }
    CloseFile();
}

void TLogFileWriter::WriteBatch(std::deque<TItem>& batch, const TSettings& settings)
{
    // An empty batch (the stop, a flush) must not open the file again: right
    // after a rotation that would leave an empty current log behind.
    if (batch.empty()) return;
    // Rotation needs both the size limit switched on and at least one generation to keep; without
    // them a StartNewLog only writes out the lines gathered so far.
    const bool canRotate = settings.UseSizeLimit && settings.Generations > 0;
    const bool bySize = canRotate && settings.MaxSize > 0;
    FOpenTried = false;

    // A file left at or above the limit by an earlier run rotates before it grows further.
    if (bySize && EnsureOpen(settings) && FSize >= settings.MaxSize) Rotate(settings);

    QByteArray buffer;
    for (const TItem& item : batch) {
        if (item.Rotate) {
            // Lines queued before the request must reach the old file before it is renamed.
            WriteBuffer(buffer, settings);
            if (canRotate) Rotate(settings);
            continue;
        }
        buffer += item.Line.toUtf8();
        buffer += "\r\n";
        // The line that reaches the limit still goes into the old file: with a limit of 1000, 900
        // bytes on disk and 120 in the buffer, the file grows to 1020 and is then rotated.
        if (bySize && FSize + buffer.size() >= settings.MaxSize) {
            WriteBuffer(buffer, settings);
            if (FFd >= 0 && FSize >= settings.MaxSize) Rotate(settings);
        } else if (buffer.size() >= ChunkBytes) {
            WriteBuffer(buffer, settings);
        }
    }
    WriteBuffer(buffer, settings);
}

bool TLogFileWriter::EnsureOpen(const TSettings& settings)
{
    if (FFd >= 0) return true;
    if (settings.FileName.isEmpty()) return false;
    // One attempt per batch (and after each rotation) keeps a missing folder from costing per line.
    if (FOpenTried) return false;
    FOpenTried = true;
    const QByteArray path = QFile::encodeName(settings.FileName);
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (FTruncateOnOpen) flags |= O_TRUNC;
    // Only the user reads the log: its lines name files, folders and servers.
    int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The folder was removed while the log ran: make it again.
        QDir().mkpath(QFileInfo(settings.FileName).absolutePath());
        fd = ::open(path.constData(), flags, 0600);
    }
    if (fd < 0) {
        ReportFailure(
            QStringLiteral("Log file %1 cannot be opened: %2").arg(settings.FileName, ErrnoText(errno)));
        return false;
    }
    struct stat st {};
    // If the file cannot be examined it counts as not regular, so it is neither renamed nor cut
    // back later.
    if (::fstat(fd, &st) == 0) {
        FSize = st.st_size;
        FIsRegular = S_ISREG(st.st_mode);
    } else {
        FSize = 0;
        FIsRegular = false;
    }
    FFd = fd;
    // Only the first successful open may empty the file; reopening it after a rotation, even one
    // whose rename failed, appends.
    FTruncateOnOpen = false;
    FOpenTried = false;
    return true;
}

bool TLogFileWriter::WriteBuffer(QByteArray& buffer, const TSettings& settings)
{
    if (buffer.isEmpty()) return true;
    if (!EnsureOpen(settings)) {
        // Lines that cannot be written are dropped, not kept for later, so a missing folder or
        // full disk does not make the buffer grow.
        buffer.clear();
        return false;
    }
    const char* data = buffer.constData();
    const qsizetype total = buffer.size();
    qsizetype done = 0;
    int err = 0;
    // A write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (done < total) {
        const ssize_t n = ::write(FFd, data + done, size_t(total - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += n;
    }
    if (done < total) {
        // Keep the whole lines that made it; a cut line would run into the next one.
        const qsizetype lastEnd = done >= 2 ? buffer.lastIndexOf("\r\n", done - 2) : -1;
        const qsizetype keep = lastEnd >= 0 ? lastEnd + 2 : 0;
        if (done > keep && FIsRegular) {
            struct stat st {};
            if (::fstat(FFd, &st) == 0 && ::ftruncate(FFd, st.st_size - (done - keep)) == 0) done = keep;
        }
        FSize += done;
        buffer.clear();
        ReportFailure(
            QStringLiteral("Log file %1 cannot be written: %2").arg(settings.FileName, ErrnoText(err)));
        return false;
    }
    FSize += done;
    buffer.clear();
    ClearFailure();
    return true;
}

void TLogFileWriter::Rotate(const TSettings& settings)
{
    if (FFd >= 0 && !FIsRegular) return;  // never rename a device or a pipe
    CloseFile();
    const QString& name = settings.FileName;
    struct stat st {};
    const QByteArray path = QFile::encodeName(name);
    // A missing or empty file is not rotated, so repeated requests do not push real logs out of
    // the generations.
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;

    const QFileInfo info(name);
    const QString base = info.fileName() + QLatin1Char('.');
    QDir dir = info.absoluteDir();
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(base) || !IsThreeDigits(QStringView(entry).mid(base.size()))) continue;
        // Clears what a larger setting left behind: with 5 generations, ".006" and above go. The
        // file numbered 5 stays and is replaced by the rename below.
        if (entry.mid(base.size()).toInt() > settings.Generations) dir.remove(entry);
    }
    // From high to low, so each rename lands on a number already moved on. With 3 generations, 2
    // replaces 3, 1 becomes 2 and the current file becomes 1; upwards, one file would overwrite
    // the next. Gaps are skipped.
    for (int g = settings.Generations - 1; g >= 1; --g) {
        const QByteArray from = QFile::encodeName(GenerationName(name, g));
        if (::access(from.constData(), F_OK) != 0) continue;
        const QByteArray to = QFile::encodeName(GenerationName(name, g + 1));
        if (::rename(from.constData(), to.constData()) != 0)
            ReportFailure(QStringLiteral("Log file %1 cannot be renamed: %2")
                              .arg(GenerationName(name, g), ErrnoText(errno)));
    }
    const QByteArray first = QFile::encodeName(GenerationName(name, 1));
    if (::rename(path.constData(), first.constData()) != 0)
        ReportFailure(QStringLiteral("Log file %1 cannot be renamed: %2").arg(name, ErrnoText(errno)));
    // Lets the next line open a new current file within the same batch.
    FOpenTried = false;
}

void TLogFileWriter::CloseFile()
{
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FSize = 0;
}

void TLogFileWriter::ReportFailure(const QString& text)
{
    // Passes on the first failure only while the flag is set, so a lasting fault does not give one
    // message per batch; WriteBuffer calls ClearFailure after a write that succeeds.
    if (FFailureReported) return;
    FFailureReported = true;
    LogReportError(text);
}
