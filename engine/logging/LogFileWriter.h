#pragma once

// The threaded writer behind every file log (THotLogger owns one).
//
// Send() only queues the line and returns; one writer thread per log appends
// the queued lines to the file in UTF-8 with CR LF, in the order Send() was
// called, each line written whole. Numbered generations: when the size limit
// is on and the generation count is above 0, a file that reaches the limit,
// and every StartNewLog(), moves the older generations up by one number
// (name.001 -> name.002 ...), deletes those beyond the count, renames the
// file to name.001 and goes on in a new file of the first name. With a count
// of 0 the file is never rotated.
//
// Failures (folder missing and not creatable, no right to write, disk full,
// rename refused) never reach the caller: the lines of that attempt are
// dropped, a partly written line is cut off again, and the failure is
// reported once through LogReportError() until a write succeeds again.
// StopLogging() writes everything queued before it returns.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class TLogFileWriter {
public:
    TLogFileWriter();
    ~TLogFileWriter();  // StopLogging()
    TLogFileWriter(const TLogFileWriter&) = delete;
    TLogFileWriter& operator=(const TLogFileWriter&) = delete;

    // Settings; they take effect at the next StartLogging().
    void SetWriterFilename(const QString& fileName);
    void SetWriterUseFileSizeLimit(bool on);
    void SetWriterLogFileMaxSize(qint64 bytes);  // 0 or less: no limit
    void SetWriterAppend(bool on);               // off: the first open empties the file
    void SetWriterGDGMax(int generations);       // capped to 0..999
    QString WriterFilename() const;

    // Starts the writer thread; true when it runs (also when it already ran).
    bool StartLogging();
    // Queues one line; false (line dropped) when the writer does not run.
    bool Send(const QString& line);
    // Queues a rotation after the lines sent so far.
    void StartNewLog();
    // Writes what is queued, ends the thread and closes the file; true when stopped.
    bool StopLogging();
    bool Running() const;
    // Waits until every line sent before the call is written (or dropped).
    void Flush();

    // name + "." + three-digit generation number.
    static QString GenerationName(const QString& fileName, int generation);

private:
    struct TItem {
        QString Line;
        bool Rotate = false;
    };
    struct TSettings {
        QString FileName;
        bool UseSizeLimit = false;
        qint64 MaxSize = 0;
        bool Append = true;
        int Generations = 0;
    };

    void Run(TSettings settings);
    void WriteBatch(std::deque<TItem>& batch, const TSettings& settings);
    bool EnsureOpen(const TSettings& settings);
    bool WriteBuffer(QByteArray& buffer, const TSettings& settings);
    void Rotate(const TSettings& settings);
    void CloseFile();
    void ReportFailure(const QString& text);
    void ClearFailure() { FFailureReported = false; }

    std::mutex FControl;  // serialises StartLogging/StopLogging
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDrained;
    std::deque<TItem> FQueue;
    std::uint64_t FQueued = 0;   // items ever queued
    std::uint64_t FHandled = 0;  // items ever handled by the thread
    bool FRunning = false;
    bool FStopRequested = false;
    TSettings FSettings;
    std::thread FThread;

    // Writer thread only.
    int FFd = -1;
    qint64 FSize = 0;
    bool FIsRegular = false;
    bool FOpenTried = false;
    bool FTruncateOnOpen = false;
    bool FFailureReported = false;
};
