#pragma once

// One run of a remote source over its kind's store (RemoteStore.h): connect,
// the earlier moves' removals, the folders, each folder's listing, and per
// file the whole filter pipeline, the file memory, the stability test, the
// "Get" hook, the locked-files claim, the fetch into the rule's download
// folder, the hand-over, the outcome's events and commands, the statistics
// line and MaxFilesAtOnce; at the end the no-file reaction, the wait for the
// deliveries and the removal of the moved server files.
//
// What a move never does here: remove the server's file before its local
// copy is complete, named, and delivered by the destination stage, which
// flushes its own copy. A download copy is flushed through its own
// descriptor only where it could not be fetched again: the others stay
// unflushed under a boot marker, and a later boot removes them before
// anything delivers them (DownloadBoot.h). The removal waits for the
// deliveries of the cycle and checks that the server's file is still the
// one fetched.

#include "RemoteStore.h"
#include "SourceRemote.h"

#include <QString>

class TDmRule;

class TRemoteSourceCycle {
public:
    TRemoteSourceCycle(TDmRule& rule, IRemoteStore& store);
    void Run();

    TDmRule& Rule() const { return FRule; }
    IRemoteStore& Store() const { return FStore; }
    // The step text ("<rule> [FTPGET] ") and the listing's prefix, macros expanded.
    const QString& Prefix() const { return FPrefix; }
    const QString& FilePrefix() const { return FFilePrefix; }
    void Log(int level, const QString& text) const;
    TRemoteOutcome Tell() const;
    void Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
                 const QString& localName) const;

private:
    void HandleFile(const QString& subPath, TRemoteEntry entry);
    // The download folder's sub-folder for subPath; false (logged) when a
    // level of it cannot be a local name.
    bool LocalFolderFor(const QString& subPath, QString& localFolder) const;
    // Whether the file waits for an earlier copy of it (handed on again
    // where the store does that); a copy the "On Temp File" hook left is
    // removed first.
    bool EarlierCopyWaits(const QString& remote, const QString& local, const TRemoteEntry& entry,
                          const QString& localFolder);
    bool FetchCopy(const QString& remote, const TRemoteEntry& entry, const QString& local, bool forMove, bool flush,
                   TRemoteFetched& fetched);
    void Counted(const QString& subPath);
    void RemoveDelivered();
    bool Stopped() const;

    TDmRule& FRule;
    IRemoteStore& FStore;
    const TRemoteSourceTexts& FTexts;
    QString FPrefix;
    QString FFilePrefix;
    QString FTempRoot;
    bool FFound = false;
    int FCount = 0;
    bool FStop = false;
};
