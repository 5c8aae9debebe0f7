#pragma once

// What a remote kind offers the remote source cycle (RemoteSourceCycle.h):
// its session, its listing, the server's operations on one file, and the
// steps of a fetch only the protocol knows. Every call answers with a
// TRemoteResult; no exception of the kind's client leaves its store.

#include "GlobalScans.h"
#include "RemoteMoveJournal.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// A call's outcome: on failure the error as the kind logs it (empty when the
// store logged it itself) and the protocol's code where it has one (an FTP
// reply, an SFTP status), else 0.
struct TRemoteResult {
    bool Ok = true;
    QString Error;
    int Code = 0;
    static TRemoteResult Success() { return {}; }
    static TRemoteResult Failure(const QString& error, int code = 0) { return {false, error, code}; }
    explicit operator bool() const { return Ok; }
};

// One listed entry; Name is as the server gave it.
struct TRemoteEntry {
    enum TKind { File, Folder, Link, Other };
    QString Name;
    qint64 Size = 0;
    QDateTime MTimeUTC;
    TKind Kind = File;
    QString ETag;
};

// What a fetch leaves for the move's removal and the hand-over: the server
// file as it stood after the transfer (the listed one unless the store saw
// it again) and the copy's checksum where a verification made one.
struct TRemoteFetched {
    qint64 Size = 0;
    QDateTime MTimeUTC;
    QString Checksum;
};

// The kind's own texts and numbers in the shared cycle.
struct TRemoteSourceTexts {
    QString Tag;            // "[FTPGET]"
    QString Connecting;     // "Connecting FTP Server.."
    QString ConnectWhere;   // "[FTPGet] ": + address + " , Connect Error"
    QString GetHook;        // "On FTP Get"
    QString CreateSubPath;  // "Create Win32 SubPath"
    QString AdjustPath;     // "Adjusting FTPGet Tempory Path to: "
    QString ServerName;     // "FTP": "Error Change Directory to \"…\" on FTP Server;"
    int EventId = 0;
    int SourceType = 0;     // the hand-over's source type
};

// What the cycle keeps of one rule between its runs, held by the kind's
// module: the stability list, the moves waiting for their delivery, copies
// the "On Temp File" hook left without an outcome (replaced when their file
// comes again), and whether the download folder's boot marker names this
// boot (DownloadBoot.h).
struct TRemoteSourceState {
    TStabilityList Stability;
    std::vector<TRemotePendingRemoval> PendingRemovals;
    QSet<QString> DroppedCopies;
    bool DownloadBootMarked = false;
};

class TDmRule;
class TRemoteSourceCycle;

class IRemoteStore {
public:
    virtual ~IRemoteStore() = default;

    virtual const TRemoteSourceTexts& Texts() const = 0;
    virtual TRemoteSourceState& State() = 0;
    // The session's start folder (trailing "/"), the server's address as the
    // connect error names it, and a server path as the log shows it.
    virtual QString RootPath() const = 0;
    virtual QString Address() const = 0;
    virtual QString Url(const QString& remote) const = 0;
    virtual QString CtrlInfo() const = 0;
    virtual void ClearCtrlInfo() = 0;
    virtual bool UseCtrlInfo() const = 0;
    virtual bool StayConnected() const = 0;

    // --- session ---
    // Connected, with the kind's checks; a session that dropped is made again.
    virtual TRemoteResult Connect() = 0;
    virtual bool Connected() const { return false; }
    // The text of a failed disconnect, else empty.
    virtual QString Disconnect() = 0;
    // The download folder's boot check (DownloadBoot.h), before anything
    // hands on a copy found there.
    virtual void CheckBoot() = 0;
    // The journal of moves beside the download folder; empty: none kept.
    virtual QString MoveJournal() const { return QString(); }

    // --- listing ---
    // The folders of this cycle (trailing "/"); with scan the tree below the
    // root is walked again through the folder filter, else the last walk's.
    virtual void ForgetFolders() = 0;
    virtual QStringList Folders(bool scan) = 0;
    // Entering a folder before it is listed (false: the folder's error).
    virtual bool EnterFolder(const QString& folder) { return !folder.isEmpty(); }
    // The files of a folder whose names the prefix (macros expanded) plus
    // "*" matches, page by page; page returns false to stop.
    using TPage = std::function<bool(const std::vector<TRemoteEntry>& page)>;
    virtual TRemoteResult List(const QString& folder, const QString& prefix, const TPage& page) = 0;
    // Whether a failed listing is the folder's error (else it lists nothing).
    virtual bool ListFailureIsFolderError() const { return true; }
    // A listed file as the cycle takes it: false leaves it out (anything not
    // a file, a refused name; the store logs why). May fill in the size and
    // time of what a link names, or a time asked of the server.
    virtual bool Admit(const QString& folder, TRemoteEntry& entry) = 0;
    // Whether a listed name may become a local name (of a file or a folder).
    virtual bool AcceptableName(const QString& name) const = 0;
    // The server's present size and time of a file; found off when it is gone.
    virtual TRemoteResult Stat(const QString& remote, bool& found, qint64& size, QDateTime& mtimeUtc) = 0;

    // --- one file on the server ---
    virtual TRemoteResult Remove(const QString& remote) = 0;
    virtual TRemoteResult Rename(const QString& from, const QString& to) = 0;
    virtual TRemoteResult MakeFolder(const QString& folder) = 0;
    virtual TRemoteResult SetTime(const QString& remote, const QDateTime& mtimeUtc) = 0;

    // --- fetch into a descriptor ---
    // Where a partial copy of have bytes may be continued: the offset, else 0.
    virtual qint64 ResumeOffset(const QString& /*partial*/, const TRemoteEntry&, qint64 /*have*/) { return 0; }
    // The partial copy is open at offset.
    virtual void FetchStarted(int /*fd*/, const QString& /*partial*/, const TRemoteEntry&, qint64 /*offset*/) {}
    // The content from offset on into fd at offset, its progress told to the
    // rule; written: the bytes added.
    virtual TRemoteResult Fetch(const QString& remote, const TRemoteEntry& entry, int fd, qint64 offset,
                                qint64& written) = 0;
    // Whether the copy must have the listed size (a text transfer need not).
    virtual bool SizeChecked() const { return true; }
    // The whole copy before its flush (a conversion in place, say).
    virtual TRemoteResult Transferred(int /*fd*/, const QString& /*partial*/) { return TRemoteResult::Success(); }
    // The flushed copy before it takes its name: false keeps it from being
    // handed on. fetched starts as the listed file.
    virtual TRemoteResult Complete(TRemoteSourceCycle&, int /*fd*/, const QString& /*remote*/,
                                   const QString& /*partial*/, const QString& /*local*/, const TRemoteEntry&,
                                   bool /*forMove*/, TRemoteFetched&)
    {
        return TRemoteResult::Success();
    }

    // --- kind's own ways ---
    // A move done by a rename on the server instead of a fetch, when the
    // rule's destination allows it: the store tells its outcome; true when
    // the file was moved.
    virtual bool ServerMoves() const { return false; }
    virtual bool MoveOnServer(TRemoteSourceCycle&, const QString& /*subPath*/, const TRemoteEntry&,
                              const QString& /*localFolder*/)
    {
        return false;
    }
    // A copy of the download folder that nothing holds is handed on again
    // (else it waits as an earlier download not delivered yet).
    virtual bool HandsOnLeftCopies() const { return false; }
};

// The part of a store every module-backed kind writes alike: the module's
// address, start folder, control log, switches and cycle memory. A server
// path is shown as "FTP://" + address + ":" + port + path (the SFTP source's
// lines too).
template <class TModule>
class TRemoteModuleStore : public IRemoteStore {
public:
    TRemoteModuleStore(TDmRule& rule, TModule& module, const TRemoteSourceTexts& texts)
        : FRule(rule), M(module), FTexts(texts)
    {
    }
    void SetCycle(TRemoteSourceCycle& cycle) { FCycle = &cycle; }

    const TRemoteSourceTexts& Texts() const override { return FTexts; }
    TRemoteSourceState& State() override { return M.SourceState; }
    QString RootPath() const override { return M.RootPath; }
    QString Address() const override { return M.Address; }
    QString Url(const QString& remote) const override
    {
        return QStringLiteral("FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + remote;
    }
    QString CtrlInfo() const override { return M.CtrlInfo.GetText(); }
    void ClearCtrlInfo() override { M.CtrlInfo.Clear(); }
    bool UseCtrlInfo() const override { return M.UseCtrlInfo; }
    bool StayConnected() const override { return M.StayConnected(); }

protected:
    TDmRule& FRule;
    TModule& M;
    const TRemoteSourceTexts& FTexts;
    TRemoteSourceCycle* FCycle = nullptr;
};
