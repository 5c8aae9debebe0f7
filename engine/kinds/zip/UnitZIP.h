#pragma once

// The ZIP destination ("DmZIPPut" + id): packs each delivered file into an
// archive in a local folder, or unpacks a delivered archive into one.
//
// What a move never does here: remove its source before the archive that
// holds it is complete, flushed and under its name. A per-file archive is
// committed before ZIP2Path returns. An archive for all files of a run is
// written when the run ends (CloseZipWriter); every file added to it waits
// for that commit (ArchiveState), and a failed commit sends them all back
// to be delivered again.

#include "DeliverySettings.h"
#include "GlobalRegEx.h"
#include "PublishedAccessors.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "ThreadStringList.h"
#include "ZipArchive.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TDmRule;
class TStringList;

// The outcome of one archive of a run, shared by the files that went into it.
struct TZipArchiveState {
    std::atomic<bool> Done{false};
    std::atomic<bool> Ok{false};
    QString Archive;
    QString ErrorText;  // set before Done
};

class TDmZIP : public TDmDeliveryRename, public IRenameTables, public IRuleSession {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "EncryptionPassword,CertFilePassword,PrivateKeyFilePassword")
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(int EncryptionType READ EncryptionType WRITE SetEncryptionType)
    Q_PROPERTY(int EncryptionAlgorithm READ EncryptionAlgorithm WRITE SetEncryptionAlgorithm)
    Q_PROPERTY(QString EncryptionPassword READ EncryptionPassword WRITE SetEncryptionPassword)
    Q_PROPERTY(QString ArchiveComment READ ArchiveComment WRITE SetArchiveComment)
    Q_PROPERTY(int CompressionAlgorithm READ CompressionAlgorithm WRITE SetCompressionAlgorithm)
    Q_PROPERTY(int CompressionLevel READ CompressionLevel WRITE SetCompressionLevel)
    Q_PROPERTY(QString Extension READ Extension WRITE SetExtension)
    Q_PROPERTY(bool ChangeExtension READ ChangeExtension WRITE SetChangeExtension)
    Q_PROPERTY(int FailIfExistId READ FailIfExistId WRITE SetFailIfExistId)
    Q_PROPERTY(int FailIfExistUId READ FailIfExistUId WRITE SetFailIfExistUId)
    Q_PROPERTY(int FunctionId READ FunctionId WRITE SetFunctionId)
    Q_PROPERTY(bool IgnoreArchiveErrors READ IgnoreArchiveErrors WRITE SetIgnoreArchiveErrors)
    Q_PROPERTY(bool UseUTF8Filenames READ UseUTF8Filenames WRITE SetUseUTF8Filenames)
    Q_PROPERTY(bool RegExDirIfExist READ RegExDirIfExist WRITE SetRegExDirIfExist)
    Q_PROPERTY(bool SubDir READ SubDir WRITE SetSubDir)
    Q_PROPERTY(QString DestDirSetup READ DestDirSetup WRITE SetDestDirSetup)
    Q_PROPERTY(bool IgnorePasswordCheck READ IgnorePasswordCheck WRITE SetIgnorePasswordCheck)
    Q_PROPERTY(int ZipToFileId READ ZipToFileId WRITE SetZipToFileId)
    Q_PROPERTY(QString ZipToSingleFilename READ ZipToSingleFilename WRITE SetZipToSingleFilename)
    Q_PROPERTY(int ZipRenameId READ ZipRenameId WRITE SetZipRenameId)
    Q_PROPERTY(bool ModFileDateTime READ ModFileDateTime WRITE SetModFileDateTime)
    Q_PROPERTY(bool AddDirectoryToEntry READ AddDirectoryToEntry WRITE SetAddDirectoryToEntry)
    Q_PROPERTY(QString CertFile READ CertFile WRITE SetCertFile)
    Q_PROPERTY(QString CertFilePassword READ CertFilePassword WRITE SetCertFilePassword)
    Q_PROPERTY(QString PrivateKeyFile READ PrivateKeyFile WRITE SetPrivateKeyFile)
    Q_PROPERTY(QString PrivateKeyFilePassword READ PrivateKeyFilePassword WRITE SetPrivateKeyFilePassword)
    Q_PROPERTY(bool UseTripleDES READ UseTripleDES WRITE SetUseTripleDES)
    Q_PROPERTY(int UnzipMaxRatio READ UnzipMaxRatio WRITE SetUnzipMaxRatio)
    Q_PROPERTY(int UnzipMaxSizeMB READ UnzipMaxSizeMB WRITE SetUnzipMaxSizeMB)
public:
    Q_INVOKABLE explicit TDmZIP(QObject* parent = nullptr);
    ~TDmZIP() override;

    CX_PUBLISHED(int, EncryptionType)
    CX_PUBLISHED(int, EncryptionAlgorithm)
    CX_PUBLISHED(int, CompressionAlgorithm)
    CX_PUBLISHED(int, CompressionLevel)
    CX_PUBLISHED(bool, ChangeExtension)
    CX_PUBLISHED(int, FailIfExistId)
    CX_PUBLISHED(int, FailIfExistUId)
    CX_PUBLISHED(int, FunctionId)
    CX_PUBLISHED(bool, IgnoreArchiveErrors)
    CX_PUBLISHED(bool, UseUTF8Filenames)
    CX_PUBLISHED(bool, RegExDirIfExist)
    CX_PUBLISHED(bool, SubDir)
    CX_PUBLISHED(bool, IgnorePasswordCheck)
    CX_PUBLISHED(int, ZipToFileId)
    CX_PUBLISHED(int, ZipRenameId)
    CX_PUBLISHED(bool, ModFileDateTime)
    CX_PUBLISHED(bool, AddDirectoryToEntry)
    CX_PUBLISHED(bool, UseTripleDES)
    CX_PUBLISHED(int, UnzipMaxRatio)
    CX_PUBLISHED(int, UnzipMaxSizeMB)
    CX_PUBLISHED_TEXT(Path)
    CX_PUBLISHED_TEXT(EncryptionPassword)
    CX_PUBLISHED_TEXT(ArchiveComment)
    CX_PUBLISHED_TEXT(DestDirSetup)
    CX_PUBLISHED_TEXT(ZipToSingleFilename)
    CX_PUBLISHED_TEXT(CertFile)
    CX_PUBLISHED_TEXT(CertFilePassword)
    CX_PUBLISHED_TEXT(PrivateKeyFile)
    CX_PUBLISHED_TEXT(PrivateKeyFilePassword)
    QString Extension() const { return FExtension; }
    // Trimmed; empty gives ".zip"; a "." is put in front when missing.
    void SetExtension(const QString& value);

    // Passwords: the stored (scrambled) form and the plain one.
    QString GetDecEncryptionPassword() const;
    QString GetDecCertFilePassword() const;
    QString GetDecPrivateKeyFilePassword() const;
    bool SetEncEncryptionPassword(const QString& plain, QString* error = nullptr);
    bool SetEncCertFilePassword(const QString& plain, QString* error = nullptr);
    bool SetEncPrivateKeyFilePassword(const QString& plain, QString* error = nullptr);

    // Rename tables.
    TRegExTable cdsRegexFile, cdsRegexDir;
    void SaveCdsFileRegexToData();
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void SaveCdsDirRegexToData();
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;

    TThreadStringList CtrlInfo;
    void LockCS() { FCS.lock(); }
    void UnlockCS() { FCS.unlock(); }

    // Where the operations below log ("[ZIPPUT]") and report progress; set
    // by the block for the call in hand.
    struct TContext {
        std::function<void(int level, const QString& text)> Log;
        std::function<void(qint64 percent)> Progress;
        std::function<bool()> Terminated;
        int SourceFd = -1;  // the source, opened by the stage (-1: by name)
    };
    void SetContext(const TContext& context) { FContext = context; }

    // Adds the source file to the archive (see the header comment).
    bool ZIP2Path(const QString& sourceFile, const QString& archiveFile, const QString& entryPath, int ifExists,
                  const QDateTime& created, const QDateTime& modified, const QDateTime& accessed);
    // Unpacks every entry of the archive into the folder; fail is not used.
    bool UNZIP2Path(const QString& archiveFile, const QString& folder, bool fail);
    // Commits the archive of the run that is open; errorText empty on success.
    void CloseZipWriter(QString& errorText);
    // The state of the archive of the run that is open (null: none).
    std::shared_ptr<TZipArchiveState> ArchiveState() const { return FState; }
    bool WriterOpen() const { return FWriter.IsOpen(); }
    // Why the settings cannot write an archive (empty: they can).
    QString WriterSettingsError() const;
    // Certificate encryption is not available: a module that names a
    // certificate or private-key file delivers nothing (its data would
    // otherwise go out without the protection asked for). Empty when none
    // is named.
    QString CertificateError() const;

    // IRuleSession: the rule's destination thread closes the run's archive.
    bool SessionActive() const override { return FWriter.IsOpen(); }
    bool StayConnected() const override { return false; }
    QString DisconnectSession(const QString& stepText, bool debug) override;

private:
    void Log(int level, const QString& text) const;
    bool EntryOptions(TZipAddOptions& options, QString& errorText) const;

    std::recursive_mutex FCS;
    TContext FContext;
    TZipWriter FWriter;
    std::shared_ptr<TZipArchiveState> FState;
    bool FSingleAddsTo = false;  // the run's archive adds to one that was there

    QString FPath;
    int FEncryptionType = 0;
    int FEncryptionAlgorithm = 0;
    QString FEncryptionPassword;
    QString FArchiveComment;
    int FCompressionAlgorithm = 1;
    int FCompressionLevel = 2;
    QString FExtension = QStringLiteral(".zip");
    bool FChangeExtension = false;
    int FFailIfExistId = 0;
    int FFailIfExistUId = 0;
    int FFunctionId = 0;
    // A damaged archive is never unpacked "successfully" (and then deleted).
    bool FIgnoreArchiveErrors = false;
    bool FUseUTF8Filenames = false;
    bool FRegExDirIfExist = false;
    bool FSubDir = true;
    QString FDestDirSetup = QStringLiteral("%SFS");
    bool FIgnorePasswordCheck = false;
    int FZipToFileId = 0;
    QString FZipToSingleFilename = QStringLiteral("Zipped-%TCD:YYMMDDHHNNSSZZZ:");
    int FZipRenameId = 0;
    bool FModFileDateTime = false;
    bool FAddDirectoryToEntry = true;
    QString FCertFile;
    QString FCertFilePassword;
    QString FPrivateKeyFile;
    QString FPrivateKeyFilePassword;
    bool FUseTripleDES = true;
    int FUnzipMaxRatio = 10000;
    int FUnzipMaxSizeMB = 64 * 1024;
};

// Prepares a ZIP destination after it was read: its rename tables, and its
// certificates, which cannot be loaded here: a module naming one fails
// (logged, no success line). Else logs "InitDmZIPPut Successful".
bool InitDmZIPPut(TDmRule& rule, TDmZIP* DmZIPPut);

// Registers the module constructor "TDmZIP" and the Init routine "DmZIPPut".
void RegisterDestinationZipModules();

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkZIP = 5;
// The ZIP block of the destination stage.
void RegisterZipKindBlock(TDestStage& stage);
