/*
 * Prepares a folder search whose check callback hands entries to the scan in FScan, and makes a
 * temp folder named after the rule environment's base name.
 */
#include "WINGet.h"

#include "GlobalPaths.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "SourceFolder.h"

TDmWINGet::TDmWINGet(QObject* parent) : TPersistent(parent)
{
    setObjectName(QStringLiteral("DmWINGet"));
    FPath = GetTempFolder() + RuleEnv().BaseName + QLatin1Char('/');
    ForceFolder(FPath);

    SearchFiles.RootDirectory.clear();
    SearchFiles.DirOption = doExcludeSubDirs;
    SearchFiles.ErrorResponse = erIgnore;
    SearchFiles.Options =
        soOwnerData | soSearchFiles | soIncludeSystemHiddenDirs | soIncludeSystemHiddenFiles;
    SearchFiles.OnCheck = [this](TJvSearchFiles& sender, bool& result) { SearchFilesCheck(sender, result); };

    EmptyPaths.SetCaseSensitive(true);
    EmptyPaths.SetSorted(true);
    EmptyPaths.SetDuplicates(TDuplicates::dupIgnore);
    EmptyPaths.SetOwnsObjects(true);
}

TDmWINGet::~TDmWINGet() = default;

// A list set on this object takes precedence over the one DmLockedFiles returns.
TDmLockedFiles* TDmWINGet::LockedFiles() const
{
    return FLockedFiles ? FLockedFiles : DmLockedFiles();
}

void TDmWINGet::SearchFilesCheck(TJvSearchFiles& sender, bool& result)
{
    // Without a current scan every entry is refused; with one, FolderScanCheck decides.
    result = false;
    if (!FScan) return;
    FolderScanCheck(*FScan, sender, result);
}
