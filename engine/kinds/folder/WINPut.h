#pragma once

#include "DeliverySettings.h"
#include "GlobalRegEx.h"
#include "PublishedAccessors.h"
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
class TDmWINPut : public TDmTreeDelivery, public IConcurrentDestination, public IRenameTables {
    Q_OBJECT
    Q_PROPERTY(int ChunkSleep READ ChunkSleep WRITE SetChunkSleep)
    Q_PROPERTY(bool UseTmpExtention READ UseTmpExtention WRITE SetUseTmpExtention)
    Q_PROPERTY(int FailIfExistId READ FailIfExistId WRITE SetFailIfExistId)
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
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(bool RegExDirIfExist READ RegExDirIfExist WRITE SetRegExDirIfExist)
    Q_PROPERTY(bool UseMoveFile READ UseMoveFile WRITE SetUseMoveFile)
    Q_PROPERTY(int CopyFileFunction READ CopyFileFunction WRITE SetCopyFileFunction)
    Q_PROPERTY(int CopyFileBufSize READ CopyFileBufSize WRITE SetCopyFileBufSize)
    Q_PROPERTY(bool ResetFileDateTime READ ResetFileDateTime WRITE SetResetFileDateTime)
    Q_PROPERTY(QString DestExistsSuffix READ DestExistsSuffix WRITE SetDestExistsSuffix)
public:
    Q_INVOKABLE explicit TDmWINPut(QObject* parent = nullptr);
    ~TDmWINPut() override;

    // The rename, retry, encryption, sub-folder and verification settings
    // are the shared ones (DeliverySettings.h).
    CX_PUBLISHED(int, ChunkSleep)
    CX_PUBLISHED(bool, UseTmpExtention)
    CX_PUBLISHED(int, FailIfExistId)
    CX_PUBLISHED(bool, SubDirAttr)
    CX_PUBLISHED(bool, SubDirNTFSSec)
    CX_PUBLISHED(bool, FileAttr)
    CX_PUBLISHED(bool, WinFileNTFSSec)
    CX_PUBLISHED(bool, MoveFileNTFSSec)
    CX_PUBLISHED(bool, DestIncSubDir)
    CX_PUBLISHED(bool, RegExDirIfExist)
    CX_PUBLISHED(bool, UseMoveFile)
    CX_PUBLISHED(int, CopyFileFunction)
    CX_PUBLISHED(int, CopyFileBufSize)
    CX_PUBLISHED(bool, ResetFileDateTime)
    CX_PUBLISHED_TEXT(DestInclDirMask)
    CX_PUBLISHED_TEXT(DestExclDirMask)
    CX_PUBLISHED_TEXT(DestInclCheckDir)
    CX_PUBLISHED_TEXT(DestExclCheckDir)
    CX_PUBLISHED_TEXT(Path)
    CX_PUBLISHED_TEXT(DestExistsSuffix)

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
    bool FUseTmpExtention = false;
    int FFailIfExistId = 0;
    bool FSubDirAttr = false;
    bool FSubDirNTFSSec = false;
    bool FFileAttr = false;
    bool FWinFileNTFSSec = false;
    bool FMoveFileNTFSSec = false;
    bool FDestIncSubDir = false;
    QString FDestInclDirMask, FDestExclDirMask, FDestInclCheckDir, FDestExclCheckDir;
    QString FPath;
    bool FRegExDirIfExist = false;
    bool FUseMoveFile = false;
    int FCopyFileFunction = 0;
    int FCopyFileBufSize = 32;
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
