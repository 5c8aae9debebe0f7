#pragma once

#include "Crypto.h"
#include "GlobalRegEx.h"
#include "Persistent.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "ThreadStringList.h"
#include "UnitFiltersMasks.h"
#include "WINPutCopy.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkWIN = 0;
class TDmRule;
#include "UnitTypesSmall.h"
class TDmPSCVar;
class TDurableDelivery;

// The shared steps of the destination stage as the folder block uses them.
// Every member may stay empty: the block then uses its own plain form of
// the step (see WINPutSteps.cpp), so it works on its own as well.
struct TWINPutHooks {
    const TDmPSCVar* PSCVar = nullptr;
    // Failure and success outcomes: text is input + " to " + destination
    // (the outcome adds ";" + the file size).
    std::function<void(const QString& text, const QString& writePath, const QString& ctrlInfo)> Failure;
    std::function<void(const QString& text, const QString& writePath, const QString& ctrlInfo)> Success;
    // The destination-exists command with the destination folder.
    std::function<void(const QString& outputFolder, const QString& outputName)> DestExists;
    // The error event after an encryption failure that the delivery went on from.
    std::function<void(const QString& writePath, const QString& ctrlInfo)> CryptoErrorEvent;
    // The verification events (categories 5 and 6).
    std::function<void(bool success, const QString& checksum)> VerifyEvent;
    // The wait between attempts (whole seconds, ends early on a stop).
    std::function<void(int seconds)> RetryWait;
    std::function<bool()> Terminated;
    // Whether the rule may move natively (the rule's CheckUseMoveFile(0)).
    std::function<bool()> UseMoveFile;
    // The stage's source and copies (DurableDelivery.h): the source is read
    // through it, and every copy of a move is handed to it still open; the
    // stage flushes them (per file, or with BatchFlush for a whole batch)
    // before the source goes. Null: the block flushes each copy itself.
    TDurableDelivery* Durable = nullptr;
    bool BatchFlush = false;
    // The encryption step: Active, EncDec, Extention and ContinueOnError
    // of the module's encryption settings (taken from the module's Crypto
    // when Run is empty; an active step without Run fails the destination
    // rather than deliver in the clear); Run encrypts or decrypts input
    // into workFile and logs its own lines; RemoveWorkFile tidies after the outcome.
    struct TCrypto {
        bool Active = false;
        int EncDec = -1;  // 0 encrypt, 1 decrypt
        QString Extention;
        bool ContinueOnError = false;
        std::function<bool(const QString& input, QString& workFile)> Run;
        std::function<void(const QString& workFile)> RemoveWorkFile;
    } Crypto;
};

// What one folder block did, for the stage's overall result.
struct TWINPutOutcome {
    bool Failed = false;         // this destination failed (overall result := false)
    bool Delivered = false;      // delivered to every folder (delivered-here flag)
    bool MovedNatively = false;  // the input was moved away: the stage must not delete it
    int Folders = 0;             // folders delivered to
};

// Settings and run-time state of one folder destination ("DmWINPut" + id).
class TDmWINPut : public TPersistent, public IConcurrentDestination, public IRenameTables {
    Q_OBJECT
    Q_PROPERTY(int ChunkSleep READ ChunkSleep WRITE SetChunkSleep)
    Q_PROPERTY(TDmCrypto* Crypto READ Crypto)
    Q_PROPERTY(TDmVerify* Verify READ Verify)
    Q_PROPERTY(bool UseTmpExtention READ UseTmpExtention WRITE SetUseTmpExtention)
    Q_PROPERTY(int FailIfExistId READ FailIfExistId WRITE SetFailIfExistId)
    Q_PROPERTY(QString DestDirSetup READ DestDirSetup WRITE SetDestDirSetup)
    Q_PROPERTY(bool SubDir READ SubDir WRITE SetSubDir)
    Q_PROPERTY(bool SubDirAttr READ SubDirAttr WRITE SetSubDirAttr)
    Q_PROPERTY(bool SubDirNTFSSec READ SubDirNTFSSec WRITE SetSubDirNTFSSec)
    Q_PROPERTY(bool FileAttr READ FileAttr WRITE SetFileAttr)
    Q_PROPERTY(bool WinFileNTFSSec READ WinFileNTFSSec WRITE SetWinFileNTFSSec)
    Q_PROPERTY(bool MoveFileNTFSSec READ MoveFileNTFSSec WRITE SetMoveFileNTFSSec)
    Q_PROPERTY(bool DestIncSubDir READ DestIncSubDir WRITE SetDestIncSubDir)
    Q_PROPERTY(QString DestInclDirMask READ DestInclDirMask WRITE SetDestInclDirMask)
    Q_PROPERTY(QString DestExclDirMask READ DestExclDirMask WRITE SetDestExclDirMask)
    Q_PROPERTY(QString DestInclCheckDir READ DestInclCheckDir WRITE SetDestInclCheckDir)
    Q_PROPERTY(QString DestExclCheckDir READ DestExclCheckDir WRITE SetDestExclCheckDir)
    Q_PROPERTY(int Retries READ Retries WRITE SetRetries)
    Q_PROPERTY(int RetriesTime READ RetriesTime WRITE SetRetriesTime)
    Q_PROPERTY(int CaseId READ CaseId WRITE SetCaseId)
    Q_PROPERTY(bool DelExtention READ DelExtention WRITE SetDelExtention)
    Q_PROPERTY(bool DelPrefix READ DelPrefix WRITE SetDelPrefix)
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(bool RegExFile READ RegExFile WRITE SetRegExFile)
    Q_PROPERTY(TStringList* RegExFileData READ RegExFileData)
    Q_PROPERTY(QString RegExFileCheck READ RegExFileCheck WRITE SetRegExFileCheck)
    Q_PROPERTY(bool RegExDir READ RegExDir WRITE SetRegExDir)
    Q_PROPERTY(TStringList* RegExDirData READ RegExDirData)
    Q_PROPERTY(QString RegExDirCheck READ RegExDirCheck WRITE SetRegExDirCheck)
    Q_PROPERTY(bool RegExDirIfExist READ RegExDirIfExist WRITE SetRegExDirIfExist)
    Q_PROPERTY(bool UseMoveFile READ UseMoveFile WRITE SetUseMoveFile)
    Q_PROPERTY(int CopyFileFunction READ CopyFileFunction WRITE SetCopyFileFunction)
    Q_PROPERTY(int CopyFileBufSize READ CopyFileBufSize WRITE SetCopyFileBufSize)
    Q_PROPERTY(bool ResetSourceArchiveBit READ ResetSourceArchiveBit WRITE SetResetSourceArchiveBit)
    Q_PROPERTY(bool ResetFileDateTime READ ResetFileDateTime WRITE SetResetFileDateTime)
    Q_PROPERTY(QString DestExistsSuffix READ DestExistsSuffix WRITE SetDestExistsSuffix)
public:
    Q_INVOKABLE explicit TDmWINPut(QObject* parent = nullptr);
    ~TDmWINPut() override;

#define CX_PROP(type, name)    \
    type name() const          \
    {                          \
        return F##name;        \
    }                          \
    void Set##name(type value) \
    {                          \
        F##name = value;       \
    }
    CX_PROP(int, ChunkSleep)
    CX_PROP(bool, UseTmpExtention)
    CX_PROP(int, FailIfExistId)
    CX_PROP(bool, SubDir)
    CX_PROP(bool, SubDirAttr)
    CX_PROP(bool, SubDirNTFSSec)
    CX_PROP(bool, FileAttr)
    CX_PROP(bool, WinFileNTFSSec)
    CX_PROP(bool, MoveFileNTFSSec)
    CX_PROP(bool, DestIncSubDir)
    CX_PROP(int, Retries)
    CX_PROP(int, RetriesTime)
    CX_PROP(int, CaseId)
    CX_PROP(bool, DelExtention)
    CX_PROP(bool, DelPrefix)
    CX_PROP(bool, RegExFile)
    CX_PROP(bool, RegExDir)
    CX_PROP(bool, RegExDirIfExist)
    CX_PROP(bool, UseMoveFile)
    CX_PROP(int, CopyFileFunction)
    CX_PROP(int, CopyFileBufSize)
    CX_PROP(bool, ResetSourceArchiveBit)
    CX_PROP(bool, ResetFileDateTime)
#undef CX_PROP
#define CX_SPROP(name)                   \
    QString name() const                 \
    {                                    \
        return F##name;                  \
    }                                    \
    void Set##name(const QString& value) \
    {                                    \
        F##name = value;                 \
    }
    CX_SPROP(DestDirSetup)
    CX_SPROP(DestInclDirMask)
    CX_SPROP(DestExclDirMask)
    CX_SPROP(DestInclCheckDir)
    CX_SPROP(DestExclCheckDir)
    CX_SPROP(Path)
    CX_SPROP(RegExFileCheck)
    CX_SPROP(RegExDirCheck)
    CX_SPROP(DestExistsSuffix)
#undef CX_SPROP
    TDmCrypto* Crypto() const
    {
        return FCrypto;
    }
    TDmVerify* Verify() const
    {
        return FVerify;
    }
    TStringList* RegExFileData() const
    {
        return FRegExFileData.get();
    }
    TStringList* RegExDirData() const
    {
        return FRegExDirData.get();
    }

    // Rename tables and their stored form.
    TRegExTable cdsRegexFile, cdsRegexDir;
    void SaveCdsFileRegexToData();
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void SaveCdsDirRegexToData();
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;

    // Folder masks: 10 builds DestInclDirMasks, 11 DestExclDirMasks.
    void SetDirMasks(int value, const TDmPSCVar* pscVar = nullptr);
    TMaskArray DestInclDirMasks, DestExclDirMasks;
    TThreadStringList CtrlInfo;

    // Whether files may go through FolderBlock on several threads at once:
    // not while a call changes the module (folder masks with "%TCD") or
    // walks its rename tables, nor with encryption.
    bool ConcurrentDeliveryAllowed() const override;

    void LockCS()
    {
        FCS.lock();
    }
    void UnlockCS()
    {
        FCS.unlock();
    }

    // The folder block: delivers one file of request to this destination's
    // folders. baseOutputName is the stage's base output name.
    TWINPutOutcome FolderBlock(TDmRule& rule, const TDeliveryRequest& request, const QString& baseOutputName,
                               const TWINPutHooks& hooks = TWINPutHooks());

    // Folders that took copies of moved files since the last call are
    // flushed, once each; the stage calls this before it deletes moved
    // inputs (once per file or once per batch). False with errorText when a
    // flush failed: the inputs must then stay.
    bool SyncTouchedFolders(QString& errorText);

private:
    struct TFolderRun;
    bool DeliverToFolder(TFolderRun& run, const QString& folder);
    // destMissing: no file of dest's name was seen before the attempt.
    bool Transfer(TFolderRun& run, const QString& input, QString& dest, bool replace, bool destMissing);
    // A moved file's copy is complete: flushed later with its batch, or its
    // folder synced before the source goes.
    void MovedCopyWritten(TFolderRun& run, const QString& dest, std::shared_ptr<TUniqueFd> copy);

    std::recursive_mutex FCS;
    int FChunkSleep = 0;
    TDmCrypto* FCrypto;
    TDmVerify* FVerify;
    bool FUseTmpExtention = false;
    int FFailIfExistId = 0;
    QString FDestDirSetup = QStringLiteral("%SFS");
    bool FSubDir = true;
    bool FSubDirAttr = false;
    bool FSubDirNTFSSec = false;
    bool FFileAttr = false;
    bool FWinFileNTFSSec = false;
    bool FMoveFileNTFSSec = false;
    bool FDestIncSubDir = false;
    QString FDestInclDirMask, FDestExclDirMask, FDestInclCheckDir, FDestExclCheckDir;
    int FRetries = 0;
    int FRetriesTime = 0;
    int FCaseId = 0;
    bool FDelExtention = false;
    bool FDelPrefix = false;
    QString FPath;
    bool FRegExFile = false;
    std::unique_ptr<TStringList> FRegExFileData;
    QString FRegExFileCheck;
    bool FRegExDir = false;
    std::unique_ptr<TStringList> FRegExDirData;
    QString FRegExDirCheck;
    bool FRegExDirIfExist = false;
    bool FUseMoveFile = false;
    int FCopyFileFunction = 0;
    int FCopyFileBufSize = 32;
    bool FResetSourceArchiveBit = false;
    bool FResetFileDateTime = false;
    QString FDestExistsSuffix;

    TSyncFolders FSync;
    std::mutex FSyncLock;
    TKnownFolders FKnownFolders;
};

// Prepares a folder destination after it was read: its rename tables, then
// its folder masks, include then exclude; logs "InitDmWINPut Successful".
bool InitDmWINPut(TDmRule& rule, TDmWINPut* DmWINPut);

// Registers the module constructors of the folder destination and the
// backup with the rule engine ("TDmWINPut", "TDmBackup"), and the folder
// destination's Init routine ("DmWINPut").
void RegisterDestinationFileModules();
// The folder block and its sub-folder part on a stage.
void RegisterFolderKindBlock(TDestStage& stage);
