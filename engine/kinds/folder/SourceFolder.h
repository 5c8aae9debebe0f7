#pragma once

// The folder source procedure of the kinds "[WIN]" (local and mounted
// network folders) and "[AUTO]" (mounted removable drives), and the context
// that its entry filter pipeline works in during one cycle.

#include "GlobalFiltersTypes.h"
#include "UnitFiltersMasks.h"

#include <QLocale>
#include <QSet>
#include <QString>

class IRuleCommand;
class IRuleEvent;
class TDmCMDOptions;
class TDmDirFilter;
class TDmEventOptions;
class TDmFileMem;
class TDmLockedFiles;
class TDmPSCVar;
class TDmRule;
class TDmWINGet;
class TFileFilter;
class TJvSearchFiles;

// What the pipeline reads once per cycle instead of once per file.
struct TFolderScan {
    TDmRule* Rule = nullptr;
    TDmWINGet* Module = nullptr;
    TFileFilter* FF = nullptr;
    TDmDirFilter* DF = nullptr;
    TDmFileMem* FileMem = nullptr;  // null unless present and active
    TDmLockedFiles* Locked = nullptr;
    const TDmPSCVar* Vars = nullptr;
    TDmEventOptions* Evt = nullptr;
    TDmCMDOptions* Cmd = nullptr;
    IRuleEvent* InUseEvent = nullptr;
    IRuleCommand* InUseCommand = nullptr;
    QString StepText;  // display name + " [WINGET] "
    bool Debug = false;
    bool UseErrorCheck = true;
    int MaxFilesAtOnce = 0;
    int DestRuleFunction = 1;
    int DeleteType = 0;
    // Masks in use: the filters' own, or built here when the rule has not built them.
    const TMaskArray* FileIncl = nullptr;
    const TMaskArray* FileExcl = nullptr;
    const TMaskArray* DirIncl = nullptr;
    const TMaskArray* DirExcl = nullptr;
    TMaskArray OwnFileIncl, OwnFileExcl, OwnDirIncl, OwnDirExcl;
    // Hashes of the keys registered in this cycle: a new key needs no search
    // of the hand-over list. A hash that collides only costs that search.
    QSet<size_t> Registered;
    // Filter errors already logged in this cycle (a broken pattern is reported once).
    QSet<QString> LoggedErrors;
    QString LastCreatePathsFolder;
    // A remembered file waits to be stable before it is deleted: the
    // stability memory must survive this cycle even when nothing was found.
    bool KeepStability = false;
    QLocale Locale;
    QString DateTimeFormat;
    // The in-use test of this cycle's files: other processes' descriptors
    // and locks read once for many files.
    TInUseSnapshot InUse;
    // Whether the rule writes trace lines (level 10), per entry.
    bool Trace = false;
};

// The source procedure: builds the base folders of this cycle and searches
// each. Runs on the rule's source thread.
void CyclusWINGet(TDmRule& rule);

// The pipeline behind TDmWINGet::SearchFilesCheck.
void FolderScanCheck(TFolderScan& scan, TJvSearchFiles& search, bool& result);

// A base folder is refused when it is empty, relative or the root: a move
// rule must never take a whole file system because a macro came out empty.
// Returns the reason, empty when the folder may be searched.
QString RefuseBaseFolder(const QString& folder);

// Registers the "[WIN]" and "[AUTO]" procedures in the global procedure table
// and the module constructor "TDmWINGet". Hosts call it once at start-up.
void RegisterFolderSources();
