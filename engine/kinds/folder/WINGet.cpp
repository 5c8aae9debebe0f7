/*
 * Sets up the folder source's search and removes sub-folders that a scan left empty. The search
 * hands entries to SearchFilesCheck, which passes them to FolderScanCheck while a cycle's context
 * is set. RemoveEmptyFolders then works through EmptyPaths and needs BasePaths still filled, as
 * those roots bound what it may remove.
 */
#include "WINGet.h"

#include "FileNameBytes.h"

#include "GlobalPaths.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "SourceFolder.h"

#include <QDir>

#include <unistd.h>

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

TDmLockedFiles* TDmWINGet::LockedFiles() const
{
    return FLockedFiles ? FLockedFiles : DmLockedFiles();
}

void TDmWINGet::RemoveEmptyFolders(TDmRule& rule)
{
    // The closing slash makes the prefix test below respect whole names: "/data/in2/" does not
    // start with "/data/in/", though "/data/in2" starts with "/data/in".
    auto withSlash = [](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    };
    QStringList roots;
    for (int i = 0; i < BasePaths.Count(); ++i) roots << withSlash(BasePaths[i]);
    // Sorted: a folder comes after the folders it lies in, so the walk from
    // the end removes the deepest first.
    for (int i = EmptyPaths.Count() - 1; i >= 0 && !rule.SourceThread.Terminated(); --i) {
        const QString folder = EmptyPaths[i];
        const QString clean = withSlash(folder);
        bool below = false;
        for (const QString& root : std::as_const(roots))
            below = below || (clean.size() > root.size() && clean.startsWith(root));
        // A root is no longer than itself, so it fails the size test; with BasePaths empty nothing
        // is removed.
        if (!below) continue;
        // rmdir removes only a folder without any entry, whatever came since the scan.
        const bool removed = ::rmdir(NameToBytes(clean.chopped(1)).constData()) == 0;
        rule.UpdateLogging(0, 3, QStringLiteral("[SRCTHREAD]"),
                           QStringLiteral("Remove Empty Path: \"") + folder +
                               (removed ? QStringLiteral("\" successful") : QStringLiteral("\" not empty")));
    }
    // Folders skipped above or left over by a stop are dropped too; they are tried again only if a
    // later scan adds them.
    EmptyPaths.Clear();
}

void TDmWINGet::SearchFilesCheck(TJvSearchFiles& sender, bool& result)
{
    // Without a context the entry stays refused.
    result = false;
    if (!FScan) return;
    FolderScanCheck(*FScan, sender, result);
}
