/*
 * Applies the logger's settings to a TLogFileWriter and passes cleaned, prefixed lines to its
 * queue. InitLogger creates the writer once and reuses it at later restarts; SendLogger,
 * StartNewLog and Flush load the same atomic pointer. FRunLock serialises starting and stopping,
 * while FTextLock covers only the texts and the clock, so sending a line does not wait for a
 * restart. Active gates SendLogger and StartNewLog, but not the tag lines.
 */
#include "LogHotLogger.h"

#include "LogFileWriter.h"

#include <QDir>
#include <QFileInfo>

namespace {

// FileSize counts in these units: a value of 1 gives a limit of 1048576 bytes.
constexpr qint64 BytesPerMB = 1048576;

}  // namespace

THotLogger::THotLogger(QObject* parent)
    : TPersistent(parent), FSrvPrefix(QStringLiteral("Srv")), FPrefixTag(QStringLiteral("{now}"))
{
    // Starting from today keeps the first line from counting as a new day; the field's initial 0
    // would differ from every real day number.
    ResetDayOfYear();
}

THotLogger::~THotLogger()
{
    // Stopping first lets the StopTag lines and the queue reach the file while the writer still
    // exists.
    StopLogger();
    delete FHotLog.exchange(nullptr);
}

void THotLogger::Assign(const TPersistent& source)
{
    const auto* other = qobject_cast<const THotLogger*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this) return;
    SetLogging(other->Logging());
    SetFileSize(other->FileSize());
    SetFileName(other->FileName());
    SetSrvPrefix(other->SrvPrefix());
    SetHisCnt(other->HisCnt());
    SetStartTag(other->StartTag());
    SetStopTag(other->StopTag());
    SetPrefixTag(other->PrefixTag());
    SetLevel(other->Level());
    SetUseDebug(other->UseDebug());
    SetFilter(other->Filter());
    SetNewEachDay(other->NewEachDay());
    SetShowSource(other->ShowSource());
}

QString THotLogger::FileName() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FFileName;
}

void THotLogger::SetFileName(const QString& value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FFileName = value;
}

QString THotLogger::SrvPrefix() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FSrvPrefix;
}

void THotLogger::SetSrvPrefix(const QString& value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FSrvPrefix = value.trimmed().isEmpty() ? QStringLiteral("Srv") : value;
}

QString THotLogger::StartTag() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FStartTag;
}

void THotLogger::SetStartTag(const QString& value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FStartTag = value;
}

QString THotLogger::StopTag() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FStopTag;
}

void THotLogger::SetStopTag(const QString& value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FStopTag = value;
}

QString THotLogger::PrefixTag() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FPrefixTag;
}

void THotLogger::SetPrefixTag(const QString& value)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FPrefixTag = value;
}

QString THotLogger::Filter() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FFilter;
}

void THotLogger::SetFilter(const QString& value)
{
    const QString normalised = LogNormaliseFilter(value);
    std::lock_guard<std::mutex> g(FTextLock);
    FFilter = normalised;
}

bool THotLogger::ExchangeDayOfYear(int day)
{
    int old = FDayOfYear.load();
    // A failed exchange reloads old, so the loop tests again. With 41 stored and two threads
    // passing 42, one swaps and returns true; the other then reads 42 and returns false, so the
    // day change causes one rotation.
    while (old != day)
        if (FDayOfYear.compare_exchange_weak(old, day)) return true;
    return false;
}

void THotLogger::ResetDayOfYear()
{
    FDayOfYear.store(Now().date().dayOfYear());
}

void THotLogger::SetClock(TLogClock clock)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FClock = std::move(clock);
}

QDateTime THotLogger::Now() const
{
    TLogClock clock;
    {
        std::lock_guard<std::mutex> g(FTextLock);
        clock = FClock;
    }
    // The clock runs on a copy outside FTextLock, so it may itself read the logger's text settings
    // without deadlock.
    return clock ? clock() : QDateTime::currentDateTime();
}

void THotLogger::InitLogger()
{
    std::lock_guard<std::mutex> run(FRunLock);
    try {
        TLogFileWriter* writer = FHotLog.load();
        if (writer) {
            // The writer takes new settings only at its next StartLogging, so a running one is
            // stopped first. StopLogger would deadlock here, as FRunLock is already held.
            StopLocked();
        } else {
            writer = new TLogFileWriter;
            FHotLog.store(writer);
        }
        const QString fileName = FileName();
        if (fileName.trimmed().isEmpty()) return;
        writer->SetWriterFilename(fileName);
        writer->SetWriterUseFileSizeLimit(true);
        // Widening before the multiplication matters: 2048 units already exceed a 32-bit int.
        writer->SetWriterLogFileMaxSize(qint64(FileSize()) * BytesPerMB);
        writer->SetWriterAppend(true);
        writer->SetWriterGDGMax(HisCnt());
        const QString folder = QFileInfo(fileName).absolutePath();
        if (!QDir().mkpath(folder)) {
            LogReportError(QStringLiteral("Log folder %1 cannot be created").arg(folder));
            return;
        }
        SetActive(writer->StartLogging());
        SendTagLines(StartTag());
    } catch (...) {
    }
}

void THotLogger::StartNewLog()
{
    TLogFileWriter* writer = FHotLog.load();
    if (Active() && writer) writer->StartNewLog();
}

void THotLogger::StopLogger()
{
    std::lock_guard<std::mutex> run(FRunLock);
    StopLocked();
}

void THotLogger::StopLocked()
{
    try {
        TLogFileWriter* writer = FHotLog.load();
        if (!writer) {
            SetActive(false);
            return;
        }
        // The StopTag lines must be queued before StopLogging, because Send drops lines once the
        // writer has stopped.
        SendTagLines(StopTag());
        SetActive(!writer->StopLogging());
    } catch (...) {
    }
}

void THotLogger::SendLogger(const QString& text)
{
    TLogFileWriter* writer = FHotLog.load();
    if (!Active() || !writer) return;
    try {
        const QString prefix = PrefixTag();
        const QString clean = LogCleanText(text);
        // An empty prefix also omits the separating space.
        writer->Send(prefix.isEmpty() ? clean : LogExpandTags(prefix, Now()) + QLatin1Char(' ') + clean);
    } catch (...) {
    }
}

void THotLogger::Flush()
{
    if (TLogFileWriter* writer = FHotLog.load()) writer->Flush();
}

void THotLogger::SendTagLines(const QString& tagText)
{
    TLogFileWriter* writer = FHotLog.load();
    if (!writer) return;
    // One time is taken for the whole block, so all its lines carry the same stamp.
    const QDateTime now = Now();
    for (const QString& line : LogTagLines(tagText)) writer->Send(LogExpandTags(line, now));
}
