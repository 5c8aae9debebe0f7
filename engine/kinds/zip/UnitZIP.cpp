/*
 * Packs files into ZIP archives and unpacks them for a destination module. ZIP2Path adds one file
 * per call: normally each file gets its own archive, committed in the same call, but with
 * FZipToFileId at 1 the writer stays open across calls until CloseZipWriter, also reached through
 * DisconnectSession, commits it. The outcome of such a shared archive is published through FState.
 * Packing, closing and unpacking take the same lock, FCS. Passwords are kept scrambled in their
 * fields and decoded when they are needed.
 */
#include "UnitZIP.h"

#include "Cipher.h"
#include "FileNameBytes.h"
#include "GlobalPaths.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "StringList.h"
#include "UniqueFd.h"
#include "ZipKind.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The field changes only after the encoding succeeded, so a failed call of one of the password
// setters leaves the earlier password in place.
bool StoreScrambled(QString& field, const QString& plain, QString* error)
{
    bool ok = false;
    const QString enc = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (!ok) return false;
    field = enc;
    return true;
}

// A plain password that is overwritten before its memory is given back.
struct TPlain {
    QByteArray Bytes;
    explicit TPlain(const QString& s) : Bytes(s.toUtf8()) {}
    ~TPlain() { Bytes.fill('\0'); }
};

}  // namespace

TDmZIP::TDmZIP(QObject* parent) : TDmDeliveryRename(parent)
{
    // The program's private temporary folder (0700, below the data folder)
    // stands for the Windows one.
    FPath = GetTempFolder();
    cdsRegexFile.SetActive(false);
    cdsRegexDir.SetActive(false);
}

TDmZIP::~TDmZIP()
{
    // An archive of a run that was never closed is not left half-made.
    if (FState && !FState->Done.load()) {
        // The state is shared, so others may still hold it after the module is gone. The text is
        // written before Done is set: whoever sees Done can read the finished text.
        FState->ErrorText = QStringLiteral("ZipWriter Close, Exception: the archive was not closed");
        FState->Done.store(true);
    }
}

// Keeps the extension non-empty and led by a dot: "" becomes ".zip", "zipx" becomes ".zipx", and "
// .ZIP " is just trimmed.
void TDmZIP::SetExtension(const QString& value)
{
    QString s = value.trimmed();
    if (s.isEmpty()) s = QStringLiteral(".zip");
    if (!s.startsWith(QLatin1Char('.'))) s.prepend(QLatin1Char('.'));
    FExtension = s;
}

QString TDmZIP::GetDecEncryptionPassword() const
{
    return DecodePassword(FEncryptionPassword, ScramblerKey());
}

QString TDmZIP::GetDecCertFilePassword() const
{
    return DecodePassword(FCertFilePassword, ScramblerKey());
}

QString TDmZIP::GetDecPrivateKeyFilePassword() const
{
    return DecodePassword(FPrivateKeyFilePassword, ScramblerKey());
}

bool TDmZIP::SetEncEncryptionPassword(const QString& plain, QString* error)
{
    return StoreScrambled(FEncryptionPassword, plain, error);
}

bool TDmZIP::SetEncCertFilePassword(const QString& plain, QString* error)
{
    return StoreScrambled(FCertFilePassword, plain, error);
}

bool TDmZIP::SetEncPrivateKeyFilePassword(const QString& plain, QString* error)
{
    return StoreScrambled(FPrivateKeyFilePassword, plain, error);
}

// An inactive data set is not written back, so the stored strings survive. Edits therefore have to
// be saved before CloseCdsFileRegEx; after it this call does nothing.
void TDmZIP::SaveCdsFileRegexToData()
{
    if (cdsRegexFile.Active()) cdsRegexFile.SaveToStrings(*FRegExFileData);
}

void TDmZIP::LoadCdsFileRegexFromData()
{
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}

void TDmZIP::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}

// Same rule as for the file expressions: save before CloseCdsDirRegEx, since an inactive set is
// skipped.
void TDmZIP::SaveCdsDirRegexToData()
{
    if (cdsRegexDir.Active()) cdsRegexDir.SaveToStrings(*FRegExDirData);
}

void TDmZIP::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}

void TDmZIP::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}

void TDmZIP::Log(int level, const QString& text) const
{
    if (FContext.Log) FContext.Log(level, text);
}

// A dry run of EntryOptions that keeps just its error text, so settings are judged by the rules
// that packing uses. Empty means usable; certificate settings are not looked at here, see
// CertificateError.
QString TDmZIP::WriterSettingsError() const
{
    TZipAddOptions options;
    QString error;
    return EntryOptions(options, error) ? QString() : error;
}

// Merely naming a certificate or key file is an error, whether or not the file exists. ZIP2Path
// and UNZIP2Path ask this first, so a leftover name blocks both packing and unpacking.
QString TDmZIP::CertificateError() const
{
    QStringList named;
    if (!FCertFile.trimmed().isEmpty()) named << FCertFile.trimmed();
    if (!FPrivateKeyFile.trimmed().isEmpty()) named << FPrivateKeyFile.trimmed();
    if (named.isEmpty()) return QString();
    return QStringLiteral("certificate encryption is not available, nothing delivered through ") +
           named.join(QStringLiteral(", "));
}

// Turns the numeric settings into writer options. On false errorText says why, and options may be
// half filled and must not be used. Algorithm 2 is refused, while any number other than 0, 2 and 3
// falls back to Deflate.
bool TDmZIP::EntryOptions(TZipAddOptions& options, QString& errorText) const
{
    switch (FCompressionAlgorithm) {
        case 0:
            options.Method = ZIP_CM_STORE;
            break;
        case 2:
            // Writing something else than was asked would be a quiet change of format.
            errorText = QStringLiteral("Deflate64 compression cannot be written; choose Deflate or BZip2");
            return false;
        case 3:
            options.Method = ZIP_CM_BZIP2;
            break;
        default:
            options.Method = ZIP_CM_DEFLATE;
            break;
    }
    static const int levels[] = {1, 3, 6, 9};
    // Settings 0 to 3 pick 1, 3, 6 or 9 from the table; anything outside, such as 7 or -1, gets 6.
    // The range test also keeps the index inside the array.
    options.Level = FCompressionLevel >= 0 && FCompressionLevel <= 3 ? levels[FCompressionLevel] : 6;
    if (options.Method == ZIP_CM_STORE) options.Level = 0;
    options.Encryption = ZIP_EM_NONE;
    options.Password.clear();
    if (FEncryptionType == 0) return true;
    switch (FEncryptionType) {
        case 1:
            options.Encryption = ZIP_EM_TRAD_PKWARE;
            break;
        case 2:
            // Only algorithm 1 selects 192 bits; every other number gives 256.
            options.Encryption = FEncryptionAlgorithm == 1 ? ZIP_EM_AES_192 : ZIP_EM_AES_256;
            break;
        case 3:
            errorText = QStringLiteral("PKWARE strong encryption cannot be written; choose WinZip AES");
            return false;
        default:
            errorText = QStringLiteral("Unknown encryption type ") + QString::number(FEncryptionType);
            return false;
    }
    const QString plain = GetDecEncryptionPassword();
    // Going on here would write a readable entry although encryption was asked for.
    if (plain.isEmpty()) {
        errorText = QStringLiteral("Encryption without a password refused");
        return false;
    }
    options.Password = plain.toUtf8();
    return true;
}

// Adds one source file to an archive. With one archive per file, true means that the archive is
// complete under its name. With a shared archive it means only that the entry was accepted;
// whether the archive gets written is known after CloseZipWriter.
bool TDmZIP::ZIP2Path(const QString& sourceFile, const QString& archiveFile, const QString& entryPath,
                      int ifExists, const QDateTime& created, const QDateTime& modified,
                      const QDateTime& accessed)
{
    (void)created;
    (void)accessed;
    std::lock_guard lock(FCS);
    const QString source = sourceFile.trimmed();
    const QString archive = archiveFile.trimmed();
    const QString entry = entryPath.trimmed();
    if (!ForceFolderOfFile(archive)) {
        Log(1, QStringLiteral("ZIP Init Exception: cannot make the folder of ") + archive);
        return false;
    }
    TZipAddOptions options;
    QString error = CertificateError();
    // A certificate error skips EntryOptions, so error still holds the first reason when it is
    // logged.
    if (!error.isEmpty() || !EntryOptions(options, error)) {
        Log(1, QStringLiteral("ZIP Init Exception: ") + error.trimmed());
        return false;
    }
    // Declared after options, so it runs while options.Password still exists, on each way out from
    // here on. The refusals above leave the password empty.
    struct TWipe {
        QByteArray& B;
        ~TWipe() { B.fill('\0'); }
    } wipe{options.Password};
    if (options.Encryption == ZIP_EM_TRAD_PKWARE)
        Log(2, QStringLiteral("ZIP legacy encryption (traditional ZIP) for ") + archive);
    if (modified.isValid()) options.MTimeSecs = modified.toSecsSinceEpoch();

    const bool single = FZipToFileId == 1;
    struct stat st {};
    // lstat does not follow links, so a symbolic link of that name counts as existing even when
    // its target is gone.
    const bool exists = ::lstat(NameToBytes(archive).constData(), &st) == 0;
    bool append = false;
    if (exists) {
        if (ifExists == 3) {
            Log(2, QStringLiteral("ZIP File ") + archive + QStringLiteral(" Exists"));
            return false;
        }
        append = ifExists == 10;
    } else if (ifExists == 10 && single && FWriter.IsOpen()) {
        QString text;
        CloseZipWriter(text);
        if (!text.isEmpty()) Log(1, text);
    }

    bool result = false;
    const bool open = single && FWriter.IsOpen();
    if (!open) {
        // A single archive adds to an archive of its name that is there.
        const bool addTo = single ? exists : append && exists;
        if (!FWriter.Open(archive, addTo, error)) {
            Log(1, QStringLiteral("ZipWriter Exception: ") + error.trimmed());
            return false;
        }
        FWriter.SetComment(FArchiveComment);
        if (single) {
            // CloseZipWriter runs later and does not get ifExists, so whether the commit may take
            // over an existing file is remembered in FSingleAddsTo.
            FState = std::make_shared<TZipArchiveState>();
            FState->Archive = archive;
            FSingleAddsTo = addTo;
        }
    }
    const int slash = entry.lastIndexOf(QLatin1Char('/'));
    // "a/b/c.txt" gives the folder "a/b/". "c.txt" (no slash, -1) and "/c.txt" (slash at 0) give
    // none.
    const QString entryFolder = slash > 0 ? entry.left(slash + 1) : QString();
    if (single && !entryFolder.isEmpty()) {
        QString folderError;
        // A folder entry that cannot be made is only logged; the file itself is still tried.
        if (!FWriter.AddFolder(entryFolder, folderError))
            Log(1, QStringLiteral("ZipWriter MakeDir Exception: ") + folderError.trimmed());
    }
    // When this fails in a shared archive, the writer stays open with the entries added before,
    // and only this file is reported as failed.
    if (FWriter.AddFile(source, FContext.SourceFd, entry, options, error)) {
        result = true;
    } else {
        Log(1, QStringLiteral("ZipWriter Exception: ") + error.trimmed());
    }

    // A per-file archive ends within this call, by Commit or, when the entry failed, by Discard.
    // Of the ifExists codes, 4 to 9 commit without replacing; 0 or 10, for example, may replace.
    if (!single) {
        // The replaced archive (overwrite, newer, add to) goes only when its
        // successor is complete; a unique name is never taken over.
        const bool replace = ifExists < 4 || ifExists > 9;
        if (result) {
            FWriter.SetProgress(
                [this](double done) {
                    if (FContext.Progress) FContext.Progress(qint64(done * 100));
                },
                FContext.Terminated);
            if (!FWriter.Commit(replace, error)) {
                Log(1, QStringLiteral("ZipWriter Close, Exception: ") + error.trimmed());
                result = false;
            } else {
                Log(10, QStringLiteral("ZIP Compress Finished ") + source);
            }
            // Comes after the commit because it addresses the archive by its final name.
            // UTIME_OMIT leaves the access time alone, and a failure here does not change the
            // result.
            if (result && FModFileDateTime && modified.isValid()) {
                const struct timespec times[2] = {{0, UTIME_OMIT}, {modified.toSecsSinceEpoch(), 0}};
                ::utimensat(AT_FDCWD, NameToBytes(archive).constData(), times, AT_SYMLINK_NOFOLLOW);
            }
            if (FContext.Progress) FContext.Progress(0);
        } else {
            FWriter.Discard();
        }
    }
    return result;
}

// Ends the shared archive, if one is open, and publishes its outcome. With nothing open errorText
// stays empty, and only a state still waiting is told that there was no archive.
void TDmZIP::CloseZipWriter(QString& errorText)
{
    // ZIP2Path calls this method while it holds FCS itself, so the lock has to be recursive.
    std::lock_guard lock(FCS);
    errorText.clear();
    // Moving the state out leaves FState empty, so neither a second close nor the destructor
    // reports on this archive again.
    std::shared_ptr<TZipArchiveState> state = std::move(FState);
    if (!FWriter.IsOpen()) {
        if (state && !state->Done.load()) {
            state->ErrorText = QStringLiteral("ZipWriter Close, Exception: no archive open");
            state->Done.store(true);
        }
        return;
    }
    QString error;
    bool ok = true;
    // An archive without entries is discarded rather than written, and that counts as success: ok
    // stays true and errorText empty.
    if (FWriter.Added() > 0) {
        // Unlike in ZIP2Path, no cancel callback is passed: a terminated run still gets its
        // collected entries written.
        FWriter.SetProgress(
            [this](double done) {
                if (FContext.Progress) FContext.Progress(qint64(done * 100));
            },
            nullptr);
        // A new archive of the run never takes over a name that appeared meanwhile.
        ok = FWriter.Commit(FSingleAddsTo, error);
    } else {
        FWriter.Discard();
    }
    if (!ok) errorText = QStringLiteral("ZipWriter Close, Exception: ") + error.trimmed();
    if (state) {
        // Done goes last, so whoever sees it set also finds the final text and Ok.
        state->ErrorText = errorText;
        state->Ok.store(ok);
        state->Done.store(true);
    }
}

QString TDmZIP::DisconnectSession(const QString& stepText, bool debug)
{
    (void)stepText;
    (void)debug;
    QString text;
    CloseZipWriter(text);
    return text;
}

// Unpacks the archive into folder. Unlike packing, it accepts an empty password, as EntryOptions
// is not asked here.
bool TDmZIP::UNZIP2Path(const QString& archiveFile, const QString& folder, bool fail)
{
    (void)fail;  // FailIfExistUId decides
    std::lock_guard lock(FCS);
    if (const QString error = CertificateError(); !error.isEmpty()) {
        Log(1, QStringLiteral("UNZIP Init Exception: ") + error);
        return false;
    }
    const QString archive = archiveFile.trimmed();
    const QString target = folder.trimmed();
    TZipExtractOptions options;
    TPlain password(GetDecEncryptionPassword());
    options.Password = password.Bytes;
    struct TWipe {
        QByteArray& B;
        ~TWipe() { B.fill('\0'); }
    } wipe{options.Password};
    options.CheckConsistency = !FIgnoreArchiveErrors;
    options.IfExists = FFailIfExistUId;
    // Zero or negative limits become 1, not unlimited. The size is widened before the shift, as
    // 4096 MB would overflow 32 bits; 5 MB gives 5242880 bytes.
    options.MaxRatio = std::max(1, FUnzipMaxRatio);
    options.MaxTotalBytes = qint64(std::max(1, FUnzipMaxSizeMB)) << 20;
    options.Cancelled = FContext.Terminated;
    options.Progress = [this](qint64 done, qint64 total) {
        // 50 of 200 bytes reports 25; an unknown total of 0 reports 0 instead of dividing by it.
        if (FContext.Progress) FContext.Progress(total > 0 ? done * 100 / total : 0);
    };
    options.Log = [this](const QString& text) { Log(10, text); };

    // Holds just a descriptor opened here. One that came with the context is used as it is and
    // stays with its owner.
    TUniqueFd own;
    int fd = FContext.SourceFd;
    if (fd < 0) {
        own.Reset(::open(NameToBytes(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        fd = own.Get();
        if (fd < 0) {
            Log(1, QStringLiteral("UNZIP Extract Exception: open ") + archive + QStringLiteral(": ") +
                       SysErrorText(errno));
            return false;
        }
    }
    const TZipExtractResult result = ExtractZip(fd, archive, LocalPathWithTrailingDelimiter(target), options);
    if (FContext.Progress) FContext.Progress(0);
    if (!result.Ok) {
        Log(1, QStringLiteral("UNZIP Extract Exception: ") + result.ErrorText.trimmed());
        return false;
    }
    return true;
}

bool InitDmZIPPut(TDmRule& rule, TDmZIP* DmZIPPut)
{
    if (!DmZIPPut) return false;
    const QString tag = QStringLiteral("[ZIPPUT]");
    TDestinationInit init;
    init.Name = QStringLiteral("InitDmZIPPut");
    init.Tag = tag;
    // The lambda captures locals by reference, so it may run only until InitDmZIPPut returns. It
    // logs a named certificate and a named key separately before refusing, so both show up in one
    // pass.
    init.Usable = [&] {
        // No certificate storage of a ZIP reader or writer exists here:
        // a named certificate or key never loads.
        const QString cert = DmZIPPut->CertFile().trimmed();
        const QString key = DmZIPPut->PrivateKeyFile().trimmed();
        if (!cert.isEmpty())
            rule.UpdateLogging(0, 1, tag,
                               QStringLiteral("InitDmZIPPut Cert LoadFromFile Error: certificate encryption is "
                                              "not available, ") +
                                   cert);
        if (!key.isEmpty())
            rule.UpdateLogging(0, 1, tag,
                               QStringLiteral("InitZIPPut Key LoadFromFile Error: certificate encryption is not "
                                              "available, ") +
                                   key);
        return cert.isEmpty() && key.isEmpty();
    };
    return InitDestinationModule(rule, DmZIPPut, init);
}

void RegisterDestinationZipModules()
{
    TKindRegistry::Global().Add(ZipKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmZIPPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* zip = qobject_cast<TDmZIP*>(module);
            if (InitDmZIPPut(rule, zip)) return true;
            // A module of another class arrives as null, which InitDmZIPPut refuses, so null is
            // tested first here. A certificate text goes before the general message because it
            // names the setting to clear.
            error = !zip                          ? QStringLiteral("not a ZIP destination")
                    : zip->CertificateError().isEmpty() ? QStringLiteral("its settings cannot be used")
                                                        : zip->CertificateError();
            return false;
        });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmZIP"),
                                           [](TDmRule&) -> QObject* { return new TDmZIP(); });
}
