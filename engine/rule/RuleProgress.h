#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// "512 B", "12.0 KB", "630.4 MB", "1.50 GB": binary units, as file managers show them.
QString TransferSizeText(qint64 bytes);

// The progress of the transfer under way on one side of a rule: the percent
// the hosts' bars show and, where the transfer reports them, its bytes.
// Written by the rule's worker threads (a few atomic stores per report, no
// clock read but at a transfer's start), read by the hosts' status tick.
class TRuleProgress {
public:
    qint64 load() const { return FPercent.load(std::memory_order_relaxed); }
    // A percent alone; 0 ends the transfer (its bytes are forgotten).
    void store(qint64 percent);
    // done of size bytes; the percent follows (0 for an empty or unknown size).
    void Bytes(qint64 done, qint64 size);
    // "630.4 MB of 1.50 GB, 118.2 MB/s"; empty while no bytes are known.
    QString Text() const;
    qint64 DoneBytes() const { return FDone.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> FPercent{0};
    std::atomic<qint64> FDone{0};
    std::atomic<qint64> FSize{-1};  // -1: no bytes known
    std::atomic<qint64> FStartMs{0};
    std::atomic<qint64> FStartDone{0};
};

// The files and bytes of one destination pass, for the total beside the
// file's progress. Lanes add to it concurrently.
class TRunProgress {
public:
    void Begin(int files, qint64 bytes);
    void FileDone(qint64 bytes);
    void Clear() { FFiles.store(0); }
    // "total 2.10 GB of 4.50 GB, file 2 of 3"; empty for a pass of one file.
    QString Text(qint64 currentDone) const;

private:
    std::atomic<int> FFiles{0}, FFilesDone{0};
    std::atomic<qint64> FBytes{0}, FBytesDone{0};
};
