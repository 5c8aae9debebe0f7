#pragma once

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

// File types recognised by the signature at the start of a file, as bits:
// 1 JPG, 2 GIF, 4 BMP, 8 PNG, 16 TIF, 32 JLS, 64 PDF.
QString FileTypeName(int Bit);              // "JPG" ... ; "???" for any other value
QString FileTypeExtension(int Bit);         // ".jpg" ... ; ".???" for any other value
int FileTypeFromName(const QString& Name);  // case-sensitive; 0 when unknown

// Reads the first 5 bytes of the file; sets FileType to the detected bit when
// a signature matches (unchanged otherwise) and answers whether that bit is
// in TypeMask. LogText gets one line for the rule's log. A file shorter than
// 5 bytes, or one that cannot be read, answers false with the error text.
bool DetectFileType(QString& LogText, int& FileType, int TypeMask, const QString& FileName);

// True while another process holds the file open for writing or holds a lock
// on it. A test that cannot be carried out answers true ("in use, try again
// next cycle"); a missing file answers false.
bool IsFileInUse(const QString& Prefix, bool Debug, const QString& FileName);

// IsFileInUse for the many files of one scan: the descriptors of other
// processes and the kernel's lock table are read once and kept for a short
// while instead of walking /proc for every file. A match is confirmed on the
// live descriptor. The tables are read again when they are older than
// MaxAge or when the file changed after they were read (a writer that
// started since then is seen), so the answer is the per-file test's, taken
// at most MaxAge earlier. Lines and answers are those of IsFileInUse. Not
// thread-safe: one per scan.
class TInUseSnapshot {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    // Wall time in nanoseconds since the epoch, as file times count.
    using TWallClock = std::function<qint64()>;
    explicit TInUseSnapshot(std::chrono::milliseconds maxAge = std::chrono::milliseconds(1000));
    bool IsFileInUse(const QString& Prefix, bool Debug, const QString& FileName);
    // How often the tables were read (tests, benchmarks).
    int Reads() const { return FReads; }
    void SetClocks(TClock clock, TWallClock wallClock)
    {
        FClock = std::move(clock);
        FWallClock = std::move(wallClock);
    }

private:
    struct TKey {
        dev_t Dev;
        ino_t Ino;
        bool operator==(const TKey& o) const { return Dev == o.Dev && Ino == o.Ino; }
    };
    struct THash {
        size_t operator()(const TKey& k) const
        {
            return std::hash<uint64_t>()(uint64_t(k.Ino) * 31 + uint64_t(k.Dev));
        }
    };
    struct THolder {
        int Pid;
        int Fd;
    };
    bool Read(QString& why);

    std::chrono::milliseconds FMaxAge;
    TClock FClock;
    TWallClock FWallClock;
    bool FValid = false;
    std::chrono::steady_clock::time_point FTaken;
    qint64 FTakenWallNs = 0;
    int FReads = 0;
    std::unordered_multimap<TKey, THolder, THash> FOpen;
    std::unordered_set<TKey, THash> FLocked;
};
