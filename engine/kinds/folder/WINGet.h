#pragma once

// The worker module of the folder source (kinds "[WIN]" and "[AUTO]"): the
// source folder setting, the folder search and the run-time lists of the
// scan. The cycle (SourceFolder.h) prepares the searches; SearchFilesCheck
// judges every entry through the rule's whole filter pipeline.

#include "FileSearch.h"
#include "GlobalScans.h"
#include "Persistent.h"
#include "RuleInterfaces.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QString>

#include <memory>

class TDmLockedFiles;
struct TFolderScan;

class TDmWINGet : public TPersistent, public IRuleEmptyFolders {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
public:
    // The default source folder (the program's private temporary folder and
    // the base name) is made when the module is.
    Q_INVOKABLE explicit TDmWINGet(QObject* parent = nullptr);
    ~TDmWINGet() override;

    QString Path() const { return FPath; }
    void SetPath(const QString& value) { FPath = value; }

    TJvSearchFiles SearchFiles;
    TStringList BasePaths;
    TThreadStringList CtrlInfo;
    // Stability memories of files ("folder + name") and folders, by key.
    TStabilityList StabFiles;
    TStabilityList StabPaths;
    // Accepted sub-folders to remove after the scan when they are empty
    // (sorted and case-sensitive: Linux paths differ by case).
    TStringList EmptyPaths;

    // After the cycle: removes every folder of EmptyPaths that is empty now
    // (deepest first, one rmdir each, so a folder that gained any entry
    // since the scan stays) below the scanned roots (BasePaths), never a
    // root itself, and empties the list.
    void RemoveEmptyFolders(TDmRule& rule) override;

    // The search's check event; the running cycle's context decides.
    void SearchFilesCheck(TJvSearchFiles& sender, bool& result);

    // Claims go to this list instead of the program-wide one (tests, hosts
    // that keep claims per process); nullptr restores the program-wide one.
    void SetLockedFiles(TDmLockedFiles* lockedFiles) { FLockedFiles = lockedFiles; }
    TDmLockedFiles* LockedFiles() const;

    // The cycle's context while a cycle runs (source thread only).
    void SetScan(TFolderScan* scan) { FScan = scan; }

private:
    QString FPath;
    TDmLockedFiles* FLockedFiles = nullptr;
    TFolderScan* FScan = nullptr;
};
