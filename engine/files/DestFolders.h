#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "DateUtils.h"

class TDmPSCVar;
class TDmVerify;
class TRegExTable;

// Destination sub-folders, verification of copies and the native-move
// decision. The rule calls these with what they need, so they hold no rule
// state and can be used by the rule, the backup and the folder destination.

// The rule's logging call (UpdateLogging with options 0).
using TRuleLogFunc = std::function<void(int level, const QString& tag, const QString& text)>;

// ---- Verification --------------------------------------------------------

struct TVerifyHooks {
    TRuleLogFunc Log;
    // Raises the verification event when events are in use (empty: none).
    std::function<void(bool success, int eventId, int eventCat, const QString& fileName,
                       const QString& readPath, const QString& readSubPath, const QString& checksum,
                       qint64 size, const QDateTime& dateTime)>
        RaiseEvent;
    // The rule's delete method (by its DeleteType); empty: a plain delete,
    // tried again once after making the file writable.
    std::function<bool(const QString& fileName)> DeleteFile;
    // Where the input is read from when not by its name (the delivery's
    // open source); empty: inputFile.
    QString InputReadFrom;
    // The output's name in the lines when the file checked is a temporary
    // one that takes it afterwards; empty: outputFile.
    QString OutputShownAs;
};

// Compares the checksums of inputFile and its copy outputFile. True when
// equal or when verification is off; a checksum that cannot be had counts
// as a mismatch, so a failed verification is never reported as success.
bool WinVerifyFile(const TVerifyHooks& hooks, const QString& stepText, bool debug, int eventId,
                   const QString& inputFileName, const QString& readFolder, const QString& readSubFolder,
                   qint64 inputFileSize, const QDateTime& inputFileDateTime, const QString& inputFile,
                   const QString& outputFile, const TDmVerify& verify, bool backupCheck);

// ---- Native move decision ------------------------------------------------

struct TServerLogin {
    QString Address;
    QString UserName;
    QString Password;  // compared as given (both scrambled or both plain)
    int Port = 0;
};

// What CheckUseMoveFile needs to know of a rule.
struct TUseMoveInfo {
    QString Source;                   // the rule's source string, its kind tag first
    QStringList Destinations;         // the rule's destination entries
    int DestRuleFunction = 0;         // 0 move
    bool DestModuleIsFolder = false;  // the single entry's module is a folder destination module
    bool DestUseMoveFile = false;
    bool DestCryptoActive = false;
    bool DestVerifyActive = false;
    TServerLogin SourceServer;  // FTP/SFTP source module
    TServerLogin DestServer;    // FTP/SFTP destination module
    bool BackupActive = false;
};

// Kind 0 folder, 1 FTP, 2 SFTP; any other kind never qualifies.
bool CheckUseMoveFile(int kind, const TUseMoveInfo& info);

// ---- Destination sub-folders ---------------------------------------------

// A remote destination's session as the sub-folder step uses it (FTP and
// SFTP modules offer it).
class ISubDirRemote {
public:
    virtual ~ISubDirRemote() = default;
    // Connects (or checks the connection, reconnecting) at the module's
    // folder and sets RootPath; false with errorText when it fails.
    virtual bool CheckConnection(QString& errorText) = 0;
    virtual QString RootPath() const = 0;
    virtual bool ChangeDir(const QString& path) = 0;
    virtual bool CreatePath(const QString& path) = 0;  // level by level
};

struct TSubDirDestination {
    QString Entry;  // destination entry text ("ID1[WIN]...")
    QString DisplayName;
    // Sub-folder setup of the module.
    bool SubDir = false;
    QString DestDirSetup;
    bool RegExDir = false;
    bool RegExDirIfExist = false;
    TRegExTable* RegexDir = nullptr;
    // Folder destination only.
    bool IsFolderModule = false;  // the entry's module is a folder destination module
    QString Path;
    bool SubDirNTFSSec = false;
    bool SubDirAttr = false;
    // FTP and SFTP only; null when the entry has no such module.
    ISubDirRemote* Remote = nullptr;
};

// The sub-folder setup of a remote module (FTP and SFTP hold the same fields)
// and its session for the step.
template <class TModule>
void SetRemoteSubDirs(TSubDirDestination& d, TModule& m, ISubDirRemote* session)
{
    d.SubDir = m.SubDir;
    d.DestDirSetup = m.DestDirSetup;
    d.RegExDir = m.RegExDir;
    d.RegExDirIfExist = m.RegExDirIfExist;
    d.RegexDir = &m.cdsRegexDir;
    d.Remote = session;
}

struct TSubDirContext {
    QString ReadPath;     // the scan's root folder
    QString ReadSubPath;  // the source sub-folder (full path)
    QString InputFileName;
    TDateTime InputFileDateTime = 0;
    qint64 InputFileSize = 0;
    QString OutputFileName;
    const TDmPSCVar* PSCVar = nullptr;
    bool Debug = false;
    TRuleLogFunc Log;
    // Copies owner, mode and access-control entries of one folder to another
    // (empty: not available); false with errorText on failure.
    std::function<bool(const QString& from, const QString& to, QString& errorText)> CopyPermissions;
};

// Makes sure the source sub-folder exists on every folder, FTP and SFTP
// destination. Returns whether the last destination folder handled exists.
bool CreateSubDir(const TSubDirContext& context, const QList<TSubDirDestination>& destinations);
