#pragma once

// Claims of files by rules, so that two rules watching the same files never
// handle one file at once. One program-wide instance; by default the claims
// live in an in-memory database of this process; given a database file, the
// processes that share that file (desktop program and service) share the
// claims too.
//
// A claim is keyed by the exact path: on Linux "A.txt" and "a.txt" are two
// files and two claims.

#include "SqliteDb.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TDmLockedFiles {
public:
    // dbFile empty: an in-memory database (claims end with the process).
    explicit TDmLockedFiles(const QString& dbFile = QString());
    ~TDmLockedFiles();
    TDmLockedFiles(const TDmLockedFiles&) = delete;
    TDmLockedFiles& operator=(const TDmLockedFiles&) = delete;

    // 0: free and now claimed by ruleId, or already held by it; another
    // rule's id: that rule holds it; -1: the claim could not be decided
    // (database failure) and the caller must not handle the file now.
    int CheckDBLockedFiles(const QString& stepInfo, bool debug, int ruleId, const QString& fileName);
    bool AppendDBLockedFiles(const QString& stepInfo, bool debug, int ruleId, const QString& fileName);
    void DeleteDBLockedFileNames(const QString& stepInfo, bool debug, int ruleId, const QString& fileName);
    void DeleteDBLockedFiles(const QString& stepInfo, bool debug, int ruleId);
    // Releases every claim of this process.
    void EmptyDBLockedFiles(const QString& stepInfo, bool debug);
    bool OpenDBLockedFiles(const QString& stepInfo, bool debug);
    bool CloseDBLockedFiles(const QString& stepInfo, bool debug);

    // Where the debug lines go (default: the program's debug trace).
    void SetDebugLine(std::function<void(bool enabled, const QString& text)> sink)
    {
        FDebugLine = std::move(sink);
    }

private:
    void Debug(bool enabled, const QString& text) const;
    TSqliteStatement* Stmt(const QString& sql);
    bool AppendLocked(const QString& stepInfo, bool debug, int ruleId, const QString& fileName);

    QString FDbFile;
    qint64 FPid = 0;
    std::recursive_mutex CsLockedFiles;
    TSqliteDb dbLockedFiles;
    std::map<QString, std::unique_ptr<TSqliteStatement>> FStatements;
    std::function<void(bool, const QString&)> FDebugLine;
};

// The program-wide instance. Create true makes it unless it exists (dbFile
// as for the constructor), false frees it; returns whether that state now
// holds. No exception leaves them.
bool CreateDmLockedFiles(bool create, const QString& dbFile = QString());
bool DmLockedFilesAssigned();
TDmLockedFiles* DmLockedFiles();
