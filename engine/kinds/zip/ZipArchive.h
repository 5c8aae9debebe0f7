#pragma once

// ZIP archives over libzip, written and read the durable way.
//
// Writing: libzip writes the whole archive when it is closed. It writes
// through our own source into a new hidden temporary file beside the
// archive (O_EXCL), whose own descriptor is flushed (fdatasync) before the
// file takes the archive's name, and the folder is flushed after. Until
// Commit returns true nothing under the archive's name has changed: a new
// archive is not there, an archive added to or replaced is the old one.
//
// Reading: an archive is outside input. Entry names that are absolute, hold
// a ".." level or lead through a symbolic link are refused; a bound on the
// ratio and the total of what is unpacked stops archive bombs; every entry
// is unpacked under a temporary name, checked (size and CRC), flushed and
// only then renamed, so a damaged archive leaves nothing under final names.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// An open descriptor shared by the plans that read it.
struct TUniqueFdHolder {
    int Fd = -1;
    ~TUniqueFdHolder();
};

struct zip;
typedef struct zip zip_t;

// What one entry is written with.
struct TZipAddOptions {
    int Method = 8;  // libzip's ZIP_CM_*: 0 stored, 8 deflate, 12 bzip2
    int Level = 6;   // 1..9
    int Encryption = 0;  // libzip's ZIP_EM_*: 0 none, 1 traditional, 0x0101.. AES
    QByteArray Password;
    qint64 MTimeSecs = 0;  // 0: now
};

class TZipWriter {
public:
    TZipWriter();
    ~TZipWriter();  // an archive not committed is discarded
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Starts a new archive (append false) or one that holds the entries of
    // the existing archive too (append true; a missing archive starts new,
    // a damaged one is refused).
    bool Open(const QString& archive, bool append, QString& errorText);
    bool IsOpen() const { return FZip != nullptr; }
    const QString& Archive() const { return FArchive; }
    // Entries added since Open.
    int Added() const { return FAdded; }

    // A folder entry ("a/b/"), with every level above it; present ones stay.
    bool AddFolder(const QString& entryFolder, QString& errorText);
    // A file read by path, or through fd (duplicated; read from its start)
    // when fd >= 0. The data is read when the archive is committed. A name
    // already in the archive is refused: an entry is never replaced.
    bool AddFile(const QString& path, int fd, const QString& entryName, const TZipAddOptions& options,
                 QString& errorText);
    void SetComment(const QString& comment);
    // Progress of the commit (0..1); a true answer from cancel stops it.
    void SetProgress(std::function<void(double)> progress, std::function<bool()> cancel);

    // Writes, flushes and names the archive (see above). replace: an archive
    // of that name may be replaced; otherwise a name taken meanwhile fails
    // (errno EEXIST in errorCode). Closed afterwards, whatever the outcome.
    bool Commit(bool replace, QString& errorText, int* errorCode = nullptr);
    // Drops the archive: nothing of it stays.
    void Discard();

    // Flush calls, replaceable by tests (null: the real ones).
    struct THooks {
        std::function<int(int fd)> DataSync;
        std::function<int(int fd)> FolderSync;
    };
    static void SetHooks(const THooks& hooks);

    struct TSource;
    struct TSpool;

private:
    // A deflated entry: packed ahead of the commit, on several threads.
    struct TPlan {
        quint64 Index = 0;
        std::shared_ptr<TUniqueFdHolder> Fd;
        QString Path;
        TZipAddOptions Options;
    };
    bool PackAhead(QString& errorText);
    std::vector<TPlan> FPlans;
    std::shared_ptr<TSpool> FSpool;
    zip_t* FZip = nullptr;
    QString FArchive;
    int FAdded = 0;
    std::unique_ptr<TSource> FSource;
    std::function<void(double)> FProgress;
    std::function<bool()> FCancel;
};

// What to do with an entry whose target exists: 0 overwrite, 1 overwrite
// when the entry is newer, 2 skip the entry, other values stop (an error).
struct TZipExtractOptions {
    QByteArray Password;
    bool CheckConsistency = true;  // refuse archives with inconsistent directories
    int IfExists = 0;
    // Bombs: the most bytes an archive may unpack to, and the most an entry
    // may grow by (its unpacked size over its packed size, once past 1 MiB).
    // Deflate cannot pass about 1032:1, so the ratio stops the methods that
    // can (bzip2) and the total stops entries that share their data.
    qint64 MaxTotalBytes = qint64(64) << 30;
    qint64 MaxRatio = 10000;
    std::function<bool()> Cancelled;
    std::function<void(qint64 done, qint64 total)> Progress;
    std::function<void(const QString& text)> Log;  // level 10 detail lines
};

struct TZipExtractResult {
    bool Ok = false;
    int Extracted = 0, Skipped = 0;
    QString ErrorText;
};

// Unpacks every entry of the archive read from archiveFd (not taken; read
// from its start) into folder. On a refusal, damage, a bomb or a cancel
// nothing of the archive is left under final names, except entries before
// an existing target that stops the extraction (IfExists 3): those stay.
TZipExtractResult ExtractZip(int archiveFd, const QString& archiveText, const QString& folder,
                             const TZipExtractOptions& options);

// Why a name of an archive entry may not be unpacked (empty: it may); parts
// gets its levels.
QString RefusedEntryName(const QByteArray& name, QList<QByteArray>& parts);
