/*
 * Writes and unpacks ZIP archives through libzip, in both directions by way of hidden temporary
 * files that take their final names only after their data was synced. Writing runs Open, AddFolder
 * and AddFile, then Commit; Discard drops an archive that is still open. libzip reads the old
 * archive and writes the new one through the callback of TSource, which leaves the rename to
 * Commit. Before that, PackAhead deflates planned entries on several threads into a spool file,
 * and TPackedEntry hands them to libzip ready-packed. ExtractZip works without the writer and
 * shares only the helpers and the process-wide sync hooks with it.
 */
#include "ZipArchive.h"

#include "DeliveryHandle.h"
#include "DestFoldersMove.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "UniqueFd.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Guards GHooks, which applies to all writers and to ExtractZip in the process.
std::mutex GHookLock;
TZipWriter::THooks GHooks;

// Returns a copy, so a hook runs without the lock held and may itself call SetHooks.
TZipWriter::THooks Hooks()
{
    std::lock_guard lock(GHookLock);
    return GHooks;
}

// Follows fdatasync: 0 on success, otherwise nonzero with errno set. A hook must set errno too,
// because the callers build their error from it.
int DataSync(int fd)
{
    const TZipWriter::THooks hooks = Hooks();
    return hooks.DataSync ? hooks.DataSync(fd) : ::fdatasync(fd);
}

// Syncing a folder is what makes a new or changed name in it last through a crash; syncing the
// file covers only its contents.
int FolderSync(int fd)
{
    const TZipWriter::THooks hooks = Hooks();
    return hooks.FolderSync ? hooks.FolderSync(fd) : ::fsync(fd);
}

QString ZipErrorText(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// The text belongs to the archive handle, so it has to be fetched before zip_discard frees that
// handle.
QString ZipErrorText(zip_t* za)
{
    return za ? QString::fromLocal8Bit(zip_strerror(za)) : QStringLiteral("no archive");
}

// Gives "/a" for "/a/b.zip", "/" for "/b.zip" and "." for "b.zip", so the result can always be
// opened as a folder.
QByteArray FolderPart(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the name.
QByteArray NamePart(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

}  // namespace

// ------------------------------------------------------------ the source

// The archive file as libzip sees it: read from the existing archive (when
// there is one), written into a new temporary file beside it.
struct TZipWriter::TSource {
    QByteArray Final;  // the archive's path
    // The temporary file is created, renamed and removed relative to this descriptor, so these
    // steps meet the same folder even if its path changes in between.
    TUniqueFd Folder;  // its folder
    TUniqueFd Read;    // the existing archive (-1: a new one)
    TUniqueFd Write;   // the temporary file
    // A name within Folder, without a path. Empty means there is nothing to remove, which is how
    // Commit keeps DropTemp away from a finished archive.
    QByteArray TempName;
    // Identify the temporary file to NoteTempBeingWritten. A TempIno of 0 means that no note was
    // made.
    quint64 TempDev = 0, TempIno = 0;
    bool Committed = false;  // written and flushed, waiting for its name
    bool Removed = false;    // libzip asked to remove the archive (no entries left)
    zip_error_t Error;

    TSource() { zip_error_init(&Error); }
    ~TSource()
    {
        DropTemp();
        zip_error_fini(&Error);
    }

    // Keeps the error for the ZIP_SOURCE_ERROR command, with which libzip asks for it after a -1,
    // and returns that -1 so that a command can end with it.
    zip_int64_t Fail(int zipError, int sysError)
    {
        zip_error_set(&Error, zipError, sysError);
        return -1;
    }

    // Can be called at any time and repeatedly, since each part checks or resets its own state.
    // After a successful rename TempName is empty: the file stays, but its note is still ended and
    // its descriptor closed.
    void DropTemp()
    {
        if (!TempName.isEmpty() && Folder.Get() >= 0) ::unlinkat(Folder.Get(), TempName.constData(), 0);
        if (TempIno) NoteTempBeingWritten(TempDev, TempIno, false);
        TempIno = 0;
        TempName.clear();
        Write.Reset();
        Committed = false;
    }

    // Answers the commands libzip sends to a source. The read commands work on Read, the existing
    // archive, and the write commands on Write, the temporary file, so the old archive stays
    // untouched while its entries are copied over.
    zip_int64_t Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                if (Read.Get() < 0) return Fail(ZIP_ER_READ, ENOENT);
                // libzip may open the source more than once, and each reading starts at the
                // beginning.
                if (::lseek(Read.Get(), 0, SEEK_SET) != 0) return Fail(ZIP_ER_SEEK, errno);
                return 0;
            case ZIP_SOURCE_READ: {
                // Repeats only when a signal interrupted the read. A short count is passed on as
                // it is, and 0 tells libzip that the end is reached.
                for (;;) {
                    const ssize_t n = ::read(Read.Get(), data, size_t(len));
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) return Fail(ZIP_ER_READ, errno);
                    return n;
                }
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                // How libzip learns that the archive is a new one.
                if (Read.Get() < 0) return Fail(ZIP_ER_READ, ENOENT);
                struct stat st {};
                if (::fstat(Read.Get(), &st) != 0) return Fail(ZIP_ER_READ, errno);
                // The macro checks that libzip's buffer is large enough for the structure; if not,
                // it sets Error and gives null.
                auto* zst = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &Error);
                if (!zst) return -1;
                zip_stat_init(zst);
                zst->size = zip_uint64_t(st.st_size);
                zst->mtime = st.st_mtime;
                // libzip looks only at the fields marked here, so the rest may stay at their
                // initial values.
                zst->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(*zst);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&Error, data, len);
            case ZIP_SOURCE_FREE:
                return 0;  // owned by the writer
            case ZIP_SOURCE_SEEK: {
                struct stat st {};
                if (::fstat(Read.Get(), &st) != 0) return Fail(ZIP_ER_SEEK, errno);
                const zip_int64_t now = ::lseek(Read.Get(), 0, SEEK_CUR);
                // Turns the offset and its origin into an absolute position. It returns a negative
                // value, with Error set, for a target outside the file.
                const zip_int64_t to = zip_source_seek_compute_offset(
                    zip_uint64_t(now), zip_uint64_t(st.st_size), data, len, &Error);
                if (to < 0) return -1;
                if (::lseek(Read.Get(), to, SEEK_SET) != to) return Fail(ZIP_ER_SEEK, errno);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return ::lseek(Read.Get(), 0, SEEK_CUR);
            case ZIP_SOURCE_BEGIN_WRITE: {
                // Removes what an earlier write attempt may have left before a new temporary file
                // is made.
                DropTemp();
                // A name already taken is answered with another one, up to 16 times. Any other
                // error would come back with each name, so it ends the loop at once.
                for (int attempt = 0; attempt < 16; ++attempt) {
                    const QByteArray temp = HiddenTempName(Final);
                    const QByteArray name = NamePart(temp);
                    // O_EXCL and O_NOFOLLOW make sure that a new file is created instead of one
                    // that is there, or one behind a link, being written over. The process umask
                    // narrows the mode 0666.
                    Write.Reset(::openat(Folder.Get(), name.constData(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
                    if (Write.Get() >= 0) {
                        TempName = name;
                        struct stat st {};
                        // The file counts as being written from here until DropTemp. If fstat
                        // fails, only the note is left out and the writing goes on.
                        if (::fstat(Write.Get(), &st) == 0) {
                            TempDev = quint64(st.st_dev);
                            TempIno = quint64(st.st_ino);
                            NoteTempBeingWritten(TempDev, TempIno, true);
                        }
                        return 0;
                    }
                    if (errno != EEXIST) break;
                }
                return Fail(ZIP_ER_TMPOPEN, errno);
            }
            case ZIP_SOURCE_WRITE: {
                int err = 0;
                if (!WriteAll(Write.Get(), static_cast<const char*>(data), len, err))
                    return Fail(ZIP_ER_WRITE, err);
                return zip_int64_t(len);
            }
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &Error);
                if (!args) return -1;
                // libzip goes back in the file to fill in sizes and checksums once the data of an
                // entry is written.
                if (::lseek(Write.Get(), args->offset, args->whence) < 0) return Fail(ZIP_ER_SEEK, errno);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE: {
                const off_t at = ::lseek(Write.Get(), 0, SEEK_CUR);
                if (at < 0) return Fail(ZIP_ER_TELL, errno);
                return at;
            }
            case ZIP_SOURCE_COMMIT_WRITE:
                // The archive's data reaches the disk through the descriptor
                // that wrote it, before the archive takes its name.
                if (DataSync(Write.Get()) != 0) {
                    // Saved first, because removing and closing the file in DropTemp can change
                    // errno.
                    const int err = errno;
                    DropTemp();
                    return Fail(ZIP_ER_WRITE, err);
                }
                // Does not rename the file. Commit does that after zip_close, where it can choose
                // between replacing and refusing an existing archive.
                Committed = true;
                return 0;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                DropTemp();
                return 0;
            case ZIP_SOURCE_REMOVE:
                Removed = true;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                // Tells libzip what this source can do, including writing. A command added to the
                // switch must be added here as well; -1 ends the list.
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
                    ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
                    ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
            default:
                return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    // libzip takes a plain C function, so the object comes back through the user pointer given to
    // zip_source_function_create. That object must therefore stay at its address until libzip is
    // done with the source.
    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        return static_cast<TSource*>(user)->Call(data, len, cmd);
    }
};

// ------------------------------------------------------------ the writer

TZipWriter::TZipWriter() = default;

// A writer that goes away without a commit leaves neither a temporary file nor a spool behind.
TZipWriter::~TZipWriter()
{
    Discard();
}

// Hooks left empty bring back the system calls, so setting a default THooks undoes an earlier
// change.
void TZipWriter::SetHooks(const THooks& hooks)
{
    std::lock_guard lock(GHookLock);
    GHooks = hooks;
}

// Drops an archive still open, then prepares the new one. The members are set only when everything
// succeeded, so after a failure the writer is closed. Nothing is written to the archive's
// temporary file before Commit.
bool TZipWriter::Open(const QString& archive, bool append, QString& errorText)
{
    Discard();
    auto source = std::make_unique<TSource>();
    source->Final = NameToBytes(archive);
    source->Folder.Reset(::open(FolderPart(source->Final).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source->Folder.Get() < 0) {
        errorText = QStringLiteral("open folder of ") + archive + QStringLiteral(": ") + SysErrorText(errno);
        return false;
    }
    // What writers killed before their commit left here.
    RemoveStaleTempFilesOnce(FolderPart(source->Final));
    if (append) {
        // Without append Read stays closed, the callback then answers ENOENT, and libzip starts an
        // empty archive even if a file of that name exists. With append a missing file leads to
        // the same result, while a symbolic link is an error because of O_NOFOLLOW.
        source->Read.Reset(::openat(source->Folder.Get(), NamePart(source->Final).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        if (source->Read.Get() < 0 && errno != ENOENT) {
            errorText = QStringLiteral("open ") + archive + QStringLiteral(": ") + SysErrorText(errno);
            return false;
        }
        // A device or pipe can be opened like a file but cannot be read at any position, as libzip
        // needs it.
        struct stat st {};
        if (source->Read.Get() >= 0 && (::fstat(source->Read.Get(), &st) != 0 || !S_ISREG(st.st_mode))) {
            errorText = archive + QStringLiteral(": not a regular file");
            return false;
        }
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&TSource::Callback, source.get(), &error);
    if (!src) {
        errorText = ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    // A damaged archive is never added to: its entries could not be carried over.
    zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_CHECKCONS, &error);
    // On failure the source still belongs to the caller and must be freed here; on success
    // zip_discard or zip_close frees it.
    if (!za) {
        errorText = archive + QStringLiteral(": ") + ZipErrorText(&error);
        zip_error_fini(&error);
        zip_source_free(src);
        return false;
    }
    zip_error_fini(&error);
    FZip = za;
    // Moving the pointer leaves the object where it is, so the address libzip was given stays
    // valid.
    FSource = std::move(source);
    FArchive = archive;
    FAdded = 0;
    return true;
}

// Adds an entry for each level: "a/b" gives "a/" and "a/b/". Levels already present are passed
// over, so it can be called again for every file of the same folder.
bool TZipWriter::AddFolder(const QString& entryFolder, QString& errorText)
{
    if (!FZip) return false;
    const QStringList parts = entryFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += part + QLatin1Char('/');
        const QByteArray name = NameToBytes(path);
        if (zip_name_locate(FZip, name.constData(), ZIP_FL_ENC_RAW) >= 0) continue;
        if (zip_dir_add(FZip, name.constData(), ZIP_FL_ENC_UTF_8) < 0) {
            errorText = ZipErrorText(FZip);
            return false;
        }
    }
    return true;
}

// Registers the file without packing it; its contents are read during Commit and must stay
// available until then. The caller keeps fd, of which only duplicates are used here. With fd below
// 0 the file is opened by its path.
bool TZipWriter::AddFile(const QString& path, int fd, const QString& entryName, const TZipAddOptions& options,
                         QString& errorText)
{
    if (!FZip) {
        errorText = QStringLiteral("no archive open");
        return false;
    }
    const QByteArray name = NameToBytes(entryName);
    // An entry that exists is refused, not replaced. The names are compared as the bytes stored in
    // the archive.
    if (zip_name_locate(FZip, name.constData(), ZIP_FL_ENC_RAW) >= 0) {
        errorText = QStringLiteral("entry ") + entryName + QStringLiteral(" exists in ") + FArchive;
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = nullptr;
    if (fd >= 0) {
        // libzip closes the stream it is given, so it gets a duplicate and the caller's descriptor
        // stays open.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* fp = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
        if (!fp) {
            if (copy >= 0) ::close(copy);
            errorText = QStringLiteral("open ") + path + QStringLiteral(": ") + SysErrorText(errno);
            zip_error_fini(&error);
            return false;
        }
        // The duplicate shares the offset: read from the start whatever read before.
        std::rewind(fp);
        // libzip asks for a few KiB at a time: one read of the file per MiB.
        std::setvbuf(fp, nullptr, _IOFBF, size_t(1) << 20);
        src = zip_source_filep_create(fp, 0, -1, &error);
        // The stream passes to the source only on success; after a failure it has to be closed
        // here.
        if (!src) std::fclose(fp);
    } else {
        src = zip_source_file_create(NameToBytes(path).constData(), 0, -1, &error);
    }
    if (!src) {
        errorText = path + QStringLiteral(": ") + ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    // On success the archive owns src and frees it. On failure it is still ours, which is why only
    // that path calls zip_source_free.
    const zip_int64_t index = zip_file_add(FZip, name.constData(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        errorText = ZipErrorText(FZip);
        zip_source_free(src);
        return false;
    }
    const zip_uint64_t i = zip_uint64_t(index);
    bool ok = zip_set_file_compression(FZip, i, options.Method, zip_uint32_t(options.Level)) == 0;
    if (ok && options.Encryption != ZIP_EM_NONE)
        ok = zip_file_set_encryption(FZip, i, zip_uint16_t(options.Encryption),
                                     options.Password.constData()) == 0;
    // A time of 0 or less means that none was given, and libzip's own choice stands.
    if (ok && options.MTimeSecs > 0) ok = zip_file_set_mtime(FZip, i, time_t(options.MTimeSecs), 0) == 0;
    if (!ok) {
        errorText = ZipErrorText(FZip);
        // Takes the half-configured entry out again, so a later Commit does not write it without
        // its encryption or method. The source goes with it, so it is not freed separately.
        zip_delete(FZip, i);
        return false;
    }
    // Traditional encryption checks the password against the header's time
    // when the CRC comes late: such entries are packed by libzip itself.
    if (options.Method == ZIP_CM_DEFLATE && options.Encryption != ZIP_EM_TRAD_PKWARE) {
        // Notes the entry for PackAhead. The plan holds its own duplicate of the descriptor, so
        // the caller may close fd before the commit; without one PackAhead opens the path. The
        // source registered above remains in place and is used when no spool file can be made.
        TPlan plan;
        plan.Index = i;
        plan.Fd = std::make_shared<TUniqueFdHolder>();
        if (fd >= 0) plan.Fd->Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        plan.Path = path;
        plan.Options = options;
        FPlans.push_back(std::move(plan));
    }
    ++FAdded;
    return true;
}

// An empty text removes the comment. The length is stored in 16 bits in a ZIP archive, so a text
// of 70000 bytes is cut to 65535 instead of wrapping around in the conversion.
void TZipWriter::SetComment(const QString& comment)
{
    if (!FZip) return;
    const QByteArray text = comment.toUtf8();
    if (text.isEmpty())
        zip_set_archive_comment(FZip, nullptr, 0);
    else
        zip_set_archive_comment(FZip, text.constData(),
                                zip_uint16_t(std::min<qsizetype>(text.size(), 65535)));
}

// Kept as members because Commit gives libzip pointers to them. They must not be set again while a
// commit runs, which includes calls from within the functions themselves.
void TZipWriter::SetProgress(std::function<void(double)> progress, std::function<bool()> cancel)
{
    FProgress = std::move(progress);
    FCancel = std::move(cancel);
}

// Packs ahead, lets zip_close write and sync the temporary file, renames it and syncs the folder,
// in that order, so the final name stands only for complete data. The writer is closed afterwards,
// whatever the result. With replace false an existing archive is not overwritten. errorCode
// receives the system error where there is one and is 0 otherwise, as when packing ahead fails.
bool TZipWriter::Commit(bool replace, QString& errorText, int* errorCode)
{
    if (errorCode) *errorCode = 0;
    if (!FZip) {
        errorText = QStringLiteral("no archive open");
        return false;
    }
    // PackAhead may have replaced the data of some entries before it failed, so the whole archive
    // is given up.
    if (!FPlans.empty() && !PackAhead(errorText)) {
        Discard();
        return false;
    }
    // The step of 0.01 limits the reports to about one per percent. The lambda captures nothing,
    // as a C callback requires, and reaches the function through the pointer to FProgress.
    if (FProgress)
        zip_register_progress_callback_with_state(
            FZip, 0.01,
            [](zip_t*, double done, void* user) { (*static_cast<std::function<void(double)>*>(user))(done); },
            nullptr, &FProgress);
    // A nonzero answer makes zip_close stop and fail, which then takes the same way as a write
    // error.
    if (FCancel)
        zip_register_cancel_callback_with_state(
            FZip, [](zip_t*, void* user) { return (*static_cast<std::function<bool()>*>(user))() ? 1 : 0; },
            nullptr, &FCancel);
    // All the work of libzip happens in this call: it reads the sources, writes through TSource
    // and has the data synced. After a failure the archive is still open, so the error is read
    // first and the handle discarded after that.
    if (zip_close(FZip) != 0) {
        errorText = ZipErrorText(FZip);
        if (errorCode) *errorCode = zip_error_code_system(zip_get_error(FZip));
        zip_discard(FZip);
        FZip = nullptr;
        // Only after zip_discard, which still uses the callback. The destructor removes the
        // temporary file.
        FSource.reset();
        return false;
    }
    FZip = nullptr;
    FSpool.reset();
    // Held locally from here, so each return below destroys it, and with it the temporary file as
    // long as TempName is set.
    std::unique_ptr<TSource> source = std::move(FSource);
    if (!source->Committed) return true;  // nothing changed: nothing written
    const QByteArray finalName = NamePart(source->Final);
    const QByteArray tempPath = FolderPart(source->Final) + '/' + source->TempName;
    int err = 0;
    if (replace) {
        // Within one folder the rename swaps the name in one step: others see the old archive or
        // the new one, but no gap and no partial file.
        if (::renameat(source->Folder.Get(), source->TempName.constData(), source->Folder.Get(),
                       finalName.constData()) != 0)
            err = errno;
    } else {
        err = RenameNoReplace(NameFromBytes(tempPath), NameFromBytes(source->Final));
    }
    if (err != 0) {
        errorText = QStringLiteral("rename ") + NameFromBytes(tempPath) + QStringLiteral(" to ") + FArchive +
                    QStringLiteral(": ") + SysErrorText(err);
        if (errorCode) *errorCode = err;
        return false;  // the temporary file goes with the source
    }
    // Named: the temporary name is gone, the file is the archive now.
    source->TempName.clear();
    // Makes the new name durable. A failure here or at the close below is reported as a failed
    // commit, although the archive already has its final name and is not taken back.
    if (FolderSync(source->Folder.Get()) != 0) {
        err = errno;
        errorText = QStringLiteral("sync folder of ") + FArchive + QStringLiteral(": ") + SysErrorText(err);
        if (errorCode) *errorCode = err;
        return false;
    }
    // Some file systems report a write error only at the close, so its result is checked instead
    // of leaving it to the destructor.
    if (const int closeErr = source->Write.Close(); closeErr != 0) {
        errorText = QStringLiteral("close ") + FArchive + QStringLiteral(": ") + SysErrorText(closeErr);
        if (errorCode) *errorCode = closeErr;
        return false;
    }
    return true;
}

// The order matters: zip_discard still calls into FSource and may release spool entries, so both
// are dropped after it. Without an open archive it only resets the members.
void TZipWriter::Discard()
{
    if (FZip) zip_discard(FZip);
    FZip = nullptr;
    FSource.reset();
    FAdded = 0;
    FPlans.clear();
    FSpool.reset();
}

TUniqueFdHolder::~TUniqueFdHolder()
{
    if (Fd >= 0) ::close(Fd);
}

// ------------------------------------------------------------ packing ahead

// Deflated entries are packed before the commit, in chunks on several
// threads (each chunk a raw deflate block run primed with the 32 KiB before
// it and ended by a sync flush, so the chunks of an entry join into one
// stream), into one unnamed spool file; the commit then copies the packed
// streams with their CRC and sizes, as libzip does with data that comes packed.
struct TZipWriter::TSpool {
    // Shared by the writer and by every packed entry, so the file stays open until the last of
    // them is gone.
    TUniqueFd Fd;
    QByteArray Name;  // a named spool (no unnamed files here), removed with it
    ~TSpool()
    {
        if (!Name.isEmpty()) ::unlink(Name.constData());
    }
};

namespace {

// The amount of input one job packs, 1 MiB.
constexpr qint64 kChunk = qint64(1) << 20;
// Deflate can refer back at most 32 KiB, so a longer lead-in before a chunk would bring nothing.
constexpr int kWindow = 32768;

// Reads exactly size bytes or fails with errno set. pread leaves the file offset alone, so several
// threads can read from one descriptor at once. An early end counts as an error, because the chunk
// lengths were fixed from the size seen before.
bool ReadAt(int fd, char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // shorter than it was
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// One packed entry in the spool, as a libzip source that reads packed data.
struct TPackedEntry {
    std::shared_ptr<TZipWriter::TSpool> Spool;
    // Start and Packed mark the entry's range in the spool, Pos counts from Start, and Size is the
    // unpacked length.
    qint64 Start = 0, Packed = 0, Size = 0, Pos = 0;
    quint32 Crc = 0;
    zip_error_t Error;

    zip_int64_t Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                Pos = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                // Stops at the end of this entry, since the next one follows directly in the
                // spool: with Packed 100 and Pos 90 a request for 8192 bytes gives 10, and the
                // next one gives 0.
                const qint64 n = std::min<qint64>(qint64(len), Packed - Pos);
                if (n <= 0) return 0;
                if (!ReadAt(Spool->Fd.Get(), static_cast<char*>(data), n, Start + Pos)) {
                    zip_error_set(&Error, ZIP_ER_READ, errno);
                    return -1;
                }
                Pos += n;
                return n;
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &Error);
                if (!st) return -1;
                zip_stat_init(st);
                st->size = zip_uint64_t(Size);
                st->comp_size = zip_uint64_t(Packed);
                // Reporting the data as deflated, with its sizes and CRC, is what lets libzip copy
                // it instead of packing it again. Crc and Size describe the unpacked contents, as
                // the ZIP headers require.
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = Crc;
                st->encryption_method = ZIP_EM_NONE;
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                            ZIP_STAT_ENCRYPTION_METHOD;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&Error, data, len);
            case ZIP_SOURCE_FREE:
                zip_error_fini(&Error);
                // The entry was made with new in PackAhead and belongs to the source from then on.
                // Nothing may touch it after this command.
                delete this;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&Error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        return static_cast<TPackedEntry*>(user)->Call(data, len, cmd);
    }
};

}  // namespace

// Workers pack the chunks in any order, this thread writes them to the spool in job order, and at
// the end each entry's source is replaced by its range of the spool. The plans are taken out of
// FPlans first, so they are used once. It returns true without any work when no spool can be
// opened.
bool TZipWriter::PackAhead(QString& errorText)
{
    std::vector<TPlan> plans;
    plans.swap(FPlans);
    auto spool = std::make_shared<TSpool>();
    const QByteArray folder = FolderPart(FSource->Final);
    // O_TMPFILE gives a file without a name, which disappears with its last descriptor even if the
    // process is killed.
    spool->Fd.Reset(::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (spool->Fd.Get() < 0) {
        // No unnamed files here (FUSE): a hidden name, removed after the commit.
        const QByteArray name = HiddenTempName(FSource->Final);
        spool->Fd.Reset(::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Set only when the file was created here; otherwise the destructor of the spool would
        // remove a file that belongs to someone else.
        if (spool->Fd.Get() >= 0) spool->Name = name;
    }
    if (spool->Fd.Get() < 0) return true;  // packed one after the other by the commit instead

    // One chunk of one file. The jobs of a plan are consecutive and ascending, which the writing
    // loop needs to keep an entry in one piece.
    struct TJob {
        size_t Plan;
        qint64 Offset, Length;
        bool Last;
    };
    std::vector<TJob> jobs;
    std::vector<qint64> sizes(plans.size(), 0);
    for (size_t p = 0; p < plans.size(); ++p) {
        TPlan& plan = plans[p];
        // A file given by name is opened only once, here, and all its chunks are read through that
        // descriptor.
        if (plan.Fd->Fd < 0)
            plan.Fd->Fd =
                ::open(NameToBytes(plan.Path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (plan.Fd->Fd < 0 || ::fstat(plan.Fd->Fd, &st) != 0) {
            errorText = QStringLiteral("open ") + plan.Path + QStringLiteral(": ") + SysErrorText(errno);
            return false;
        }
        // Fixes the length for chunks and headers alike. Data appended later is left out, and a
        // file that shrinks makes ReadAt fail.
        sizes[p] = st.st_size;
        // Rounds up: 2621440 bytes (2.5 MiB) give three chunks of 1048576, 1048576 and 524288
        // bytes, the third marked Last. An empty file still gets one chunk of length 0, because
        // even an empty deflate stream needs its end marker.
        const qint64 chunks = std::max<qint64>(1, (st.st_size + kChunk - 1) / kChunk);
        for (qint64 k = 0; k < chunks; ++k)
            jobs.push_back({p, k * kChunk, std::min(kChunk, st.st_size - k * kChunk), k == chunks - 1});
    }

    struct TDone {
        QByteArray Data;
        quint32 Crc = 0;
        bool Ready = false;
        int Error = 0;
    };
    std::vector<TDone> done(jobs.size());
    std::mutex lock;
    std::condition_variable changed;
    // next is the first job not yet claimed and written the number of jobs already in the spool.
    // Both, as well as stop and done, are read and changed under lock while the workers run.
    size_t next = 0, written = 0;
    bool stop = false;
    // Workers may be at most 64 chunks ahead of the spool. This bounds the memory for waiting
    // results, whatever the size of the files.
    const size_t window = 64;
    auto work = [&] {
        QByteArray in;
        for (;;) {
            size_t j;
            {
                std::unique_lock guard(lock);
                // A worker leaves when it is stopped or no job remains, and sleeps while the
                // window is full. With written 10 it may claim jobs up to number 73.
                changed.wait(guard, [&] { return stop || next >= jobs.size() || next < written + window; });
                if (stop || next >= jobs.size()) return;
                j = next++;
            }
            const TJob& job = jobs[j];
            const TPlan& plan = plans[job.Plan];
            // The bytes before the chunk serve as its dictionary. The first chunk has none; the
            // second, at offset 1048576, is read from 1015808 on, 1081344 bytes in all.
            const qint64 dict = std::min<qint64>(job.Offset, kWindow);
            in.resize(dict + job.Length);
            TDone result;
            if (!ReadAt(plan.Fd->Fd, in.data(), dict + job.Length, job.Offset - dict)) {
                result.Error = errno ? errno : EIO;
            } else {
                z_stream zs{};
                // The negative window size selects raw deflate without a zlib header, which is the
                // form ZIP stores. Levels outside 1 to 9 are moved to the nearest end.
                deflateInit2(&zs, std::clamp(plan.Options.Level, 1, 9), Z_DEFLATED, -15, 8,
                             Z_DEFAULT_STRATEGY);
                if (dict > 0)
                    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(in.constData()), uInt(dict));
                // Large enough for the whole result in one call, with some bytes more for the
                // marker a sync flush adds.
                result.Data.resize(qsizetype(deflateBound(&zs, uLong(job.Length)) + 16));
                zs.next_in = reinterpret_cast<Bytef*>(in.data() + dict);
                zs.avail_in = uInt(job.Length);
                zs.next_out = reinterpret_cast<Bytef*>(result.Data.data());
                zs.avail_out = uInt(result.Data.size());
                // A sync flush ends on a byte boundary without closing the stream, so the next
                // chunk can be appended to it. Only the last chunk of a file writes the end of the
                // stream.
                const int rc = deflate(&zs, job.Last ? Z_FINISH : Z_SYNC_FLUSH);
                const bool ok = job.Last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0);
                result.Data.resize(qsizetype(zs.total_out));
                deflateEnd(&zs);
                if (!ok) result.Error = EIO;
                // Covers only the chunk itself, not the dictionary before it, as those bytes are
                // counted in the chunk they belong to.
                result.Crc = quint32(
                    crc32(0, reinterpret_cast<const Bytef*>(in.constData() + dict), uInt(job.Length)));
            }
            std::lock_guard guard(lock);
            result.Ready = true;
            done[j] = std::move(result);
            // Workers and the writing thread wait on the same condition variable for different
            // things, so all are woken and each tests its own condition.
            changed.notify_all();
        }
    };
    // hardware_concurrency may give 0 when the number is unknown, which becomes one thread; 16
    // processors still give four.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);

    std::vector<qint64> start(plans.size(), 0), packed(plans.size(), 0);
    std::vector<quint32> crc(plans.size(), 0);
    qint64 at = 0;
    int failed = 0;
    // Takes the results strictly by job number and waits for a chunk even when later ones are
    // ready, since the chunks of a stream must be joined in order.
    for (size_t j = 0; j < jobs.size() && !failed; ++j) {
        TDone result;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return done[j].Ready; });
            result = std::move(done[j]);
            done[j] = TDone();
        }
        const TJob& job = jobs[j];
        if (result.Error) {
            failed = result.Error;
            errorText =
                QStringLiteral("read ") + plans[job.Plan].Path + QStringLiteral(": ") + SysErrorText(failed);
            break;
        }
        // Offset 0 marks the first chunk of a file, so the entry begins at the current end of the
        // spool.
        if (job.Offset == 0) start[job.Plan] = at;
        int err = 0;
        if (!WriteAll(spool->Fd.Get(), result.Data.constData(), result.Data.size(), err)) {
            failed = err ? err : EIO;
            errorText = QStringLiteral("write spool: ") + SysErrorText(failed);
            break;
        }
        at += result.Data.size();
        packed[job.Plan] += result.Data.size();
        // Joins the CRC of the part so far with that of the next chunk without reading the data
        // again. The length needed is that of the chunk before packing.
        crc[job.Plan] = job.Offset == 0
                            ? result.Crc
                            : quint32(crc32_combine(crc[job.Plan], result.Crc, z_off_t(job.Length)));
        std::lock_guard guard(lock);
        // Moves the window on, so that a worker waiting for room can claim the next job.
        written = j + 1;
        changed.notify_all();
    }
    {
        std::lock_guard guard(lock);
        // Needed on success and failure alike: workers waiting for room would otherwise sleep on,
        // and the join below would not return. They use locals of this method, so it must not
        // leave before they have ended.
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    if (failed) return false;

    for (size_t p = 0; p < plans.size(); ++p) {
        const TPlan& plan = plans[p];
        auto* entry = new TPackedEntry;
        entry->Spool = spool;
        entry->Start = start[p];
        entry->Packed = packed[p];
        entry->Size = sizes[p];
        entry->Crc = crc[p];
        zip_error_init(&entry->Error);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_function_create(&TPackedEntry::Callback, entry, &error);
        zip_error_fini(&error);
        if (!src) {
            // Without a source libzip does not own the entry, so it is deleted by hand. Once src
            // exists, zip_source_free does it through ZIP_SOURCE_FREE.
            zip_error_fini(&entry->Error);
            delete entry;
            errorText = QStringLiteral("out of memory");
            return false;
        }
        const TZipAddOptions& o = plan.Options;
        // Exchanges only where the data comes from; index and name of the entry stay as AddFile
        // made them.
        if (zip_file_replace(FZip, plan.Index, src, 0) != 0) {
            zip_source_free(src);
            errorText = ZipErrorText(FZip);
            return false;
        }
        // The settings from AddFile are applied again after the exchange, so they hold for the new
        // source. Encryption is left to libzip, which encrypts the packed stream while copying it.
        bool ok = zip_set_file_compression(FZip, plan.Index, ZIP_CM_DEFLATE, zip_uint32_t(o.Level)) == 0;
        if (ok && o.Encryption != ZIP_EM_NONE)
            ok = zip_file_set_encryption(FZip, plan.Index, zip_uint16_t(o.Encryption),
                                         o.Password.constData()) == 0;
        if (ok && o.MTimeSecs > 0) ok = zip_file_set_mtime(FZip, plan.Index, time_t(o.MTimeSecs), 0) == 0;
        if (!ok) {
            errorText = ZipErrorText(FZip);
            return false;
        }
    }
    // Commit releases this share after zip_close, when the spool has been read.
    FSpool = spool;
    return true;
}

// ------------------------------------------------------------ reading

QString RefusedEntryName(const QByteArray& raw, QList<QByteArray>& parts)
{
    // Returns an empty text for an acceptable name and otherwise the reason. parts receives the
    // levels: "a\b/./c.txt" gives "a", "b" and "c.txt". After a refusal parts may hold the levels
    // read so far and must not be used.
    parts.clear();
    if (raw.isEmpty()) return QStringLiteral("empty name");
    QByteArray name = raw;
    // Archives made on Windows may separate levels by "\".
    name.replace('\\', '/');
    if (name.startsWith('/')) return QStringLiteral("absolute name");
    // A drive letter such as in "C:x" is refused even without a slash behind the colon.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return QStringLiteral("absolute name");
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        // Refused outright and not resolved, so "a/../b" fails too, although it would stay within
        // the folder.
        if (part == "..") return QStringLiteral("name leads out of the folder");
        parts << part;
    }
    // Reached by names such as "./", which consist of nothing but skipped levels.
    if (parts.isEmpty()) return QStringLiteral("empty name");
    return QString();
}

namespace {

// An entry fully or partly written under Temp that waits for the name Final. It shares the
// folder's descriptor, so the later rename or removal happens in the folder where the file was
// made.
struct TPendingEntry {
    std::shared_ptr<TUniqueFd> Folder;
    QByteArray Temp, Final;
    QString Text;
};

// Opens (and makes) the levels below root without following a link.
std::shared_ptr<TUniqueFd> OpenLevels(const std::shared_ptr<TUniqueFd>& root, const QList<QByteArray>& levels,
                                      std::vector<std::shared_ptr<TUniqueFd>>& madeIn, QString& errorText)
{
    // Each level is opened relative to the descriptor of the one before. O_NOFOLLOW looks only at
    // the last part of a path, so opening "a/b/c" in one call would still follow a link at "a" or
    // "b".
    std::shared_ptr<TUniqueFd> at = root;
    for (const QByteArray& level : levels) {
        int fd = ::openat(at->Get(), level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is accepted, since another process may have made the folder in between. The
            // open below then decides whether it really is one.
            if (::mkdirat(at->Get(), level.constData(), 0777) != 0 && errno != EEXIST) {
                errorText = QStringLiteral("make folder ") + NameFromBytes(level) + QStringLiteral(": ") +
                            SysErrorText(errno);
                return nullptr;
            }
            // Remembers the parent, whose list of names has changed and must be synced at the end.
            madeIn.push_back(at);
            fd = ::openat(at->Get(), level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int err = errno;
            // Depending on the system a link met with these flags gives either of the two errors,
            // so both lead to the same text.
            errorText = (err == ELOOP || err == ENOTDIR)
                            ? QStringLiteral("folder ") + NameFromBytes(level) +
                                  QStringLiteral(" is a symbolic link or a file")
                            : QStringLiteral("open folder ") + NameFromBytes(level) + QStringLiteral(": ") +
                                  SysErrorText(err);
            return nullptr;
        }
        at = std::make_shared<TUniqueFd>(fd);
    }
    // Without levels this is root itself, shared and not opened again.
    return at;
}

bool AllZero(const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (data[i]) return false;
    return true;
}

}  // namespace

// Unpacks in two phases: first every entry goes into a hidden temporary file beside its target,
// then all are renamed. A failure in the first phase removes the temporary files and leaves
// existing targets as they were, though folders already made remain. The caller keeps archiveFd,
// but its offset is moved, since the duplicate shares it.
TZipExtractResult ExtractZip(int archiveFd, const QString& archiveText, const QString& folder,
                             const TZipExtractOptions& options)
{
    TZipExtractResult result;
    std::vector<TPendingEntry> pending;
    std::vector<std::shared_ptr<TUniqueFd>> madeIn;  // folders that got a new folder
    auto dropPending = [&] {
        for (const TPendingEntry& p : pending) ::unlinkat(p.Folder->Get(), p.Temp.constData(), 0);
        pending.clear();
    };
    // Returns the result, so a step can end with it directly. The text is complete before
    // dropPending runs, so the removals cannot change the errno shown in it.
    auto fail = [&](const QString& text) {
        dropPending();
        result.Ok = false;
        result.ErrorText = text;
        return result;
    };

    // The destination folder itself may be a symbolic link; links are refused only for the levels
    // below it.
    auto root = std::make_shared<TUniqueFd>(
        ::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root->Get() < 0)
        return fail(QStringLiteral("open folder ") + folder + QStringLiteral(": ") + SysErrorText(errno));

    const int copy = ::fcntl(archiveFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        if (copy >= 0) ::close(copy);
        return fail(QStringLiteral("open ") + archiveText + QStringLiteral(": ") + SysErrorText(errno));
    }
    int zerr = 0;
    // On success the archive owns the duplicate and closes it. On failure the descriptor stays
    // with the caller, so it is closed here.
    zip_t* za = zip_fdopen(copy, ZIP_RDONLY | (options.CheckConsistency ? ZIP_CHECKCONS : 0), &zerr);
    if (!za) {
        ::close(copy);
        zip_error_t error;
        zip_error_init_with_code(&error, zerr);
        const QString text = archiveText + QStringLiteral(": ") + ZipErrorText(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    // Closes the archive on every return. It is declared before the loop, so an entry opened there
    // is closed first.
    struct TClose {
        zip_t* Z;
        ~TClose() { zip_discard(Z); }
    } closeArchive{za};
    if (!options.Password.isEmpty()) zip_set_default_password(za, options.Password.constData());

    const zip_int64_t count = zip_get_num_entries(za, 0);
    // total counts the bytes really unpacked and is used for the size limit. declared adds up what
    // the archive claims and serves only the progress display.
    qint64 total = 0, declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            declared += qint64(st.size);
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool stopped = false;  // an existing target stops here: the entries before stay
    for (zip_int64_t i = 0; i < count && !stopped; ++i) {
        zip_stat_t st;
        // Asks for the name as raw bytes, so the checks see the stored name and not a converted
        // one.
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(archiveText + QStringLiteral(": ") + ZipErrorText(za));
        const QByteArray rawName(st.name);
        QList<QByteArray> parts;
        const QString why = RefusedEntryName(rawName, parts);
        const QString entryText = NameFromBytes(rawName);
        if (!why.isEmpty())
            return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(" refused: ") + why);
        const bool isFolder = rawName.endsWith('/') || rawName.endsWith('\\');
        QString levelError;
        // For "a/b/c.txt" these are "a" and "b", with "c.txt" as the leaf. A folder entry uses all
        // its parts, so it is created even when no file lies in it.
        const QList<QByteArray> levels = isFolder ? parts : parts.mid(0, parts.size() - 1);
        std::shared_ptr<TUniqueFd> dir = OpenLevels(root, levels, madeIn, levelError);
        if (!dir)
            return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(" refused: ") + levelError);
        if (isFolder) continue;
        const QByteArray leaf = parts.last();

        struct stat target {};
        // A link under the target's name counts as existing, whatever it points to.
        if (::fstatat(dir->Get(), leaf.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
            bool skip = false;
            switch (options.IfExists) {
                case 0:
                    break;
                case 1:
                    // The real target decides: overwrite only with a newer entry.
                    skip = !(st.valid & ZIP_STAT_MTIME) || st.mtime <= target.st_mtime;
                    break;
                case 2:
                    skip = true;
                    break;
                default:
                    // Ends the loop without an error return: this entry is not unpacked, those
                    // before it still get their names below, and the result is not Ok. The
                    // continue belongs to the loop over the entries, not to the switch.
                    result.ErrorText = QStringLiteral("File already exists: ") + folder + entryText;
                    stopped = true;
                    continue;
            }
            // A file cannot be renamed over a folder. Finding this now, before the renames start,
            // keeps the other targets untouched.
            if (S_ISDIR(target.st_mode) && !skip)
                return fail(QStringLiteral("Entry ") + entryText +
                            QStringLiteral(": a folder of that name exists"));
            if (skip) {
                ++result.Skipped;
                if (options.Log) options.Log(QStringLiteral("UNZIP Skip ") + entryText);
                continue;
            }
        }

        zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(": ") + ZipErrorText(za));
        // Closes the entry on each early return. The regular way closes it by hand to see the
        // result and then clears F, so it is not closed twice.
        struct TFileClose {
            zip_file_t* F;
            ~TFileClose()
            {
                if (F) zip_fclose(F);
            }
        } closeFile{zf};
        TPendingEntry entry;
        entry.Folder = dir;
        entry.Final = leaf;
        entry.Text = folder + entryText;
        TUniqueFd out;
        for (int attempt = 0; attempt < 16 && out.Get() < 0; ++attempt) {
            // Made in the target's own folder, because a rename works only within one file system.
            entry.Temp = NamePart(HiddenTempName(leaf));
            out.Reset(::openat(dir->Get(), entry.Temp.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.Get() < 0 && errno != EEXIST) break;
        }
        if (out.Get() < 0)
            return fail(QStringLiteral("create ") + entry.Text + QStringLiteral(": ") + SysErrorText(errno));
        // Entered as soon as the file exists, before the first byte is written, so that fail finds
        // it.
        pending.push_back(entry);  // removed again on any failure below

        const qint64 packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
        qint64 written = 0;
        bool sparseEnd = false;
        for (;;) {
            if (options.Cancelled && options.Cancelled()) return fail(QStringLiteral("UNZIP cancelled"));
            const zip_int64_t n = zip_fread(zf, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0)
                return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(" damaged: ") +
                            QString::fromLocal8Bit(zip_file_strerror(zf)));
            if (n == 0) break;
            written += n;
            total += n;
            // Checked on the bytes counted here before they are written, because the sizes stated
            // in an archive need not be true. The limit applies to all entries together.
            if (total > options.MaxTotalBytes)
                return fail(QStringLiteral("Archive ") + archiveText +
                            QStringLiteral(" refused: it unpacks to more than ") +
                            QString::number(options.MaxTotalBytes) + QStringLiteral(" bytes"));
            // Applied only past 1 MiB, so small files that pack very well are let through. With a
            // packed size of 1000 and a limit of 10000 the entry is refused once 10001000 bytes
            // are reached. An unknown packed size counts as 1, which avoids a division by zero.
            if (written > (qint64(1) << 20) && written / std::max<qint64>(packed, 1) > options.MaxRatio)
                return fail(QStringLiteral("Entry ") + entryText +
                            QStringLiteral(" refused: it unpacks to more than ") +
                            QString::number(options.MaxRatio) + QStringLiteral(" times its packed size"));
            // Runs of zeros become holes, as a sparse original was.
            const char* p = buffer.constData();
            size_t left = size_t(n);
            while (left > 0) {
                // Only full blocks of 64 KiB can become holes. A shorter rest is written even if
                // it is all zeros.
                const size_t block = std::min<size_t>(left, 65536);
                if (block == 65536 && AllZero(p, block)) {
                    // Moving the position past the block leaves a hole that reads as zeros, but
                    // does not yet make the file longer.
                    if (::lseek(out.Get(), off_t(block), SEEK_CUR) < 0)
                        return fail(QStringLiteral("write ") + entry.Text + QStringLiteral(": ") +
                                    SysErrorText(errno));
                    sparseEnd = true;
                } else {
                    int err = 0;
                    if (!WriteAll(out.Get(), p, qint64(block), err))
                        return fail(QStringLiteral("write ") + entry.Text + QStringLiteral(": ") +
                                    SysErrorText(err));
                    sparseEnd = false;
                }
                p += block;
                left -= block;
            }
            if (options.Progress) options.Progress(total, declared);
        }
        // A stream that ends early without an error of its own is still noticed by its length.
        if ((st.valid & ZIP_STAT_SIZE) && written != qint64(st.size))
            return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(" damaged: ") +
                        QString::number(written) + QStringLiteral(" of ") + QString::number(st.size) +
                        QStringLiteral(" bytes"));
        // After a hole at the end nothing was written behind it, so the length must be set. For
        // 131072 zero bytes the file would otherwise stay empty after two moves.
        if (sparseEnd && ::ftruncate(out.Get(), off_t(written)) != 0)
            return fail(QStringLiteral("write ") + entry.Text + QStringLiteral(": ") + SysErrorText(errno));
        const int closeErr = zip_fclose(zf);
        closeFile.F = nullptr;
        if (closeErr != 0) {
            zip_error_t error;
            zip_error_init_with_code(&error, closeErr);
            const QString text = ZipErrorText(&error);
            zip_error_fini(&error);
            return fail(QStringLiteral("Entry ") + entryText + QStringLiteral(" damaged: ") + text);
        }
        // Set after the last write, which would change the time again. The access time is left
        // alone, and a failure is ignored, since the contents do not depend on it.
        if (st.valid & ZIP_STAT_MTIME) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {st.mtime, 0}};
            ::futimens(out.Get(), times);
        }
        // Every file is synced before the first rename, so no final name can stand for data that
        // is not yet on the disk.
        if (DataSync(out.Get()) != 0 || out.Close() != 0)
            return fail(QStringLiteral("flush ") + entry.Text + QStringLiteral(": ") + SysErrorText(errno));
        if (options.Log) options.Log(QStringLiteral("UNZIP Extract ") + entry.Text);
    }

    // Every entry is whole and on the disk: now they take their names.
    std::vector<std::shared_ptr<TUniqueFd>> folders;
    // From here on targets change one by one, and each rename replaces an existing file in one
    // step.
    for (size_t k = 0; k < pending.size(); ++k) {
        const TPendingEntry& p = pending[k];
        if (::renameat(p.Folder->Get(), p.Temp.constData(), p.Folder->Get(), p.Final.constData()) != 0) {
            const int err = errno;
            // The files before k already have their final names. They are taken off the list, so
            // fail removes only the temporary files that are left, including this one.
            pending.erase(pending.begin(), pending.begin() + qsizetype(k));
            return fail(QStringLiteral("rename ") + p.Text + QStringLiteral(": ") + SysErrorText(err));
        }
        ++result.Extracted;
        // Avoids syncing the same descriptor twice. Two entries may have opened one folder
        // separately; it is then synced once for each, which does no harm.
        if (std::find(folders.begin(), folders.end(), p.Folder) == folders.end()) folders.push_back(p.Folder);
    }
    pending.clear();
    // Folders that received a new subfolder are synced as well, or the subfolder, and the files in
    // it, could be missing after a crash.
    for (const auto& f : madeIn)
        if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    for (const auto& f : folders)
        if (FolderSync(f->Get()) != 0)
            return fail(QStringLiteral("sync folder below ") + folder + QStringLiteral(": ") +
                        SysErrorText(errno));
    // After a stop at an existing target the result is not Ok and carries the text set there,
    // while Extracted still counts the files that were put in place.
    result.Ok = !stopped;
    return result;
}
