// The folder source cycle: base folders of this cycle, one search each, and
// the no-file event and command for every base folder that yields no file.

#include "SourceFolder.h"
#include "AUTOGet.h"

#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "FileSearchNames.h"
#include "FolderKind.h"
#include "GlobalFilters.h"
#include "GlobalKinds.h"
#include "GlobalLists.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"

#include <QVariant>

#include <cstring>

#include <sys/stat.h>

namespace {

// Runs one source cycle for a folder rule: CyclusWINGet gathers the rule's filters, options and
// masks into a TFolderScan on its stack, fills the module's BasePaths from the path text or the
// mounted removable drives, and searches them one after another. For each base folder
// RefuseBaseFolder decides whether it may be searched, ConfigureSearch sets the sub-folder mode
// and NoFileReaction follows the search. The module holds a pointer to the scan only while the
// cycle runs, so it is bound before the first search and unbound on leaving. Refused folders and
// failed searches are logged and flagged, and the loop goes on with the next folder.
const QString kTag = QStringLiteral("[WINGET]");

// Does nothing while the rule's error check is off, so callers can flag a failure without testing
// the option themselves.
void Flag(TFolderScan& scan)
{
    if (scan.UseErrorCheck) scan.Rule->RuleError.store(true);
}

// The filters' compiled masks, or masks built from their texts when the rule
// has not built them yet (an include list is never empty once built).
void PickMasks(TFolderScan& scan)
{
    // The mask pointers may end up pointing at the Own... arrays inside the scan itself, so the
    // scan must not be copied or moved after this call.
    TFileFilter& ff = *scan.FF;
    // An include list that is empty but holds invalid patterns counts as built and is used as it
    // stands. The include list decides for the pair, so both lists come from the same source.
    if (ff.InclMasks().IsEmpty() && !ff.InclMasks().HasInvalid()) {
        BuildMaskArray(ff.InclName(), QStringLiteral("*"), scan.OwnFileIncl);
        BuildMaskArray(ff.ExclName(), QString(), scan.OwnFileExcl);
        scan.FileIncl = &scan.OwnFileIncl;
        scan.FileExcl = &scan.OwnFileExcl;
    } else {
        scan.FileIncl = &ff.InclMasks();
        scan.FileExcl = &ff.ExclMasks();
    }
    // Here the folder mask texts have their macros expanded first, while the file mask texts above
    // are passed on unexpanded.
    TDmDirFilter& df = *scan.DF;
    if (df.InclMasks().IsEmpty() && !df.InclMasks().HasInvalid()) {
        BuildMaskArray(ExpandVarMacros(df.InclName(), scan.Vars), QStringLiteral("*"), scan.OwnDirIncl);
        BuildMaskArray(ExpandVarMacros(df.ExclName(), scan.Vars), QString(), scan.OwnDirExcl);
        scan.DirIncl = &scan.OwnDirIncl;
        scan.DirExcl = &scan.OwnDirExcl;
    } else {
        scan.DirIncl = &df.InclMasks();
        scan.DirExcl = &df.ExclMasks();
    }
}

// The search object belongs to the module and keeps its options from one base folder to the next,
// so each branch sets or clears the root option explicitly.
void ConfigureSearch(TJvSearchFiles& search, const TDmDirFilter& df)
{
    if (!df.IncSub()) {
        search.DirOption = doExcludeSubDirs;
        // With sub-folders left out, the files in the root are the only ones there are, so
        // ExclRoot is overruled here.
        search.Options &= ~unsigned(soExcludeFilesInRootDir);
        return;
    }
    if (df.ExclRoot())
        search.Options |= soExcludeFilesInRootDir;
    else
        search.Options &= ~unsigned(soExcludeFilesInRootDir);
    search.DirOption = df.SubDirSearchMode() == 1 ? doExcludeCompleteInvalidDirs : doExcludeInvalidDirs;
}

// The removable drives of an "[AUTO]" rule, filtered by size when the rule
// has its drive settings module.
void RemovableBasePaths(TDmRule& rule, TStringList& basePaths)
{
    GetRemovableDrives(basePaths);
    QObject* autoGet = rule.Slot(QStringLiteral("DmAUTOGet"));
    if (!autoGet) return;
    // The settings are read by property name: a name that does not exist gives false or 0 without
    // an error, so a renamed property would go unnoticed here.
    const bool larger = autoGet->property("InclDirSizeLarger").toBool();
    const bool smaller = autoGet->property("InclDirSizeSmaller").toBool();
    FilterDrivesBySize(basePaths, false, larger, smaller, autoGet->property("InclDirSizeLargerMB").toInt(),
                       autoGet->property("InclDirSizeSmallerMB").toInt());
}

// Runs after a base folder's search with either outcome. The event is told of both, with its
// second argument true when files were found and false when none were; the command runs only when
// none were.
void NoFileReaction(TFolderScan& scan, const QString& base, bool anyFile)
{
    TDmRule& rule = *scan.Rule;
    const bool useEvent = scan.Evt && scan.Evt->UseOnNoFileError();
    // The option alone is not enough: without the event object in its slot the pointer is null and
    // the event calls are left out.
    auto* event = useEvent ? rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnNoFileError")) : nullptr;
    if (anyFile) {
        if (event)
            event->ExecuteEvents(rule, true, 1, 8, QString(), base, base, QString(), QString(), 0,
                                 QDateTime::currentDateTime(), QString());
        return;
    }
    rule.ClearDmEventErrorOnceList();
    if (event)
        event->ExecuteEvents(rule, false, 1, 8, QString(), base, base, QString(), QString(), 0,
                             QDateTime::currentDateTime(), QString());
    if (scan.Cmd && scan.Cmd->UseNoFileAvailable()) {
        if (auto* command = rule.SlotAs<IRuleCommand>(QStringLiteral("DmCMDNoFileAvailable"))) {
            rule.UpdateLogging(0, 3, kTag, QStringLiteral("Execute Command if No File Available"));
            const quint32 code =
                command->Execute(scan.StepText, scan.Debug, QString(), base, base, QString(), QString());
            rule.UpdateLogging(
                0, 3, kTag,
                QStringLiteral("Execute Command if No File Available, ExitCode : ") + QString::number(code));
        }
    }
}

}  // namespace

QString RefuseBaseFolder(const QString& folder)
{
    // Only a trimmed copy is tested. Blanks give "empty", "in/data" is not absolute, "//" is the
    // root, and "/data/../x/" is refused because its levels are "data", ".." and "x". "/data/in/"
    // passes with an empty reason, and so does "/data/..x", as only whole levels are compared.
    const QString f = folder.trimmed();
    if (f.isEmpty()) return QStringLiteral("the folder is empty");
    if (!f.startsWith(QLatin1Char('/'))) return QStringLiteral("the folder is not an absolute path");
    bool onlySlashes = true;
    for (QChar c : f)
        if (c != QLatin1Char('/')) onlySlashes = false;
    if (onlySlashes) return QStringLiteral("the folder is the root folder");
    // "/." or "/x/.." name the root, or leave the named folder.
    for (const QString& level : f.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (level == QLatin1String(".") || level == QLatin1String(".."))
            return QStringLiteral("the folder holds \".\" or \"..\" levels");
    return QString();
}

void CyclusWINGet(TDmRule& rule)
{
    auto* module = qobject_cast<TDmWINGet*>(rule.Slot(QStringLiteral("DmWINGet")));
    const QString source = rule.DmRuleOptions->Source();
    const bool isWin = IsWIN(source);
    const bool isAuto = IsAUTO(source);
    if (!module || (!isWin && !isAuto)) {
        // SourceInfo shows the file being looked at, so each way out of this function empties it.
        rule.SourceInfo.SetValue(QString());
        return;
    }
    TFolderScan scan;
    scan.Rule = &rule;
    scan.Module = module;
    scan.FF = qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")));
    scan.DF = qobject_cast<TDmDirFilter*>(rule.Slot(QStringLiteral("DmDF")));
    TRuleOptions& options = *rule.DmRuleOptions;
    scan.UseErrorCheck = options.UseErrorCheck();
    // This test has to come before PickMasks, which uses both filters without checking them.
    if (!scan.FF || !scan.DF) {
        rule.UpdateLogging(0, 1, kTag,
                           QStringLiteral("Search not possible: the rule has no file or folder filter"));
        Flag(scan);
        rule.SourceInfo.SetValue(QString());
        return;
    }
    auto* fileMem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem")));
    scan.FileMem = fileMem && fileMem->Active() ? fileMem : nullptr;
    scan.Locked = module->LockedFiles();
    scan.Vars = rule.PSCVar();
    scan.Evt = rule.DmEvtOptions();
    scan.Cmd = rule.DmCMDOptions();
    // The in-use pointers double as switches: they stay null unless the option is on and the slot
    // is filled, so the entry pipeline tests just the pointer.
    if (scan.Evt && scan.Evt->UseOnFileInUseError())
        scan.InUseEvent = rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnFileInUseError"));
    if (scan.Cmd && scan.Cmd->UseFileInUse())
        scan.InUseCommand = rule.SlotAs<IRuleCommand>(QStringLiteral("DmCMDFileInUse"));
    scan.Debug = options.UseDebug();
    scan.MaxFilesAtOnce = options.MaxFilesAtOnce();
    scan.DestRuleFunction = options.DestRuleFunction();
    scan.DeleteType = options.DeleteType();
    scan.Locale = QLocale::system();
    scan.DateTimeFormat = scan.Locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                          scan.Locale.timeFormat(QLocale::LongFormat);
    PickMasks(scan);

    // 1. A fresh hand-over list and base-folder list.
    {
        // The lock is held for the clearing alone; the entry pipeline takes it again for each file
        // it registers.
        TLockedList list(rule.RuleSrcFiles);
        list->Clear();
    }
    module->BasePaths.Clear();
    bool found = false;
    scan.StepText = rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' ');
    module->CtrlInfo.Clear();

    // 2.-4. Macros are expanded before anything else: an empty variable must
    // leave an empty folder (refused below), never "/".
    QString folderText;
    if (isWin) {
        folderText = module->Path().trimmed();
        // Trimming again after the expansion makes a variable that holds only blanks end as an
        // empty folder too, which is then reported and flagged below.
        if (folderText.contains(QLatin1Char('%')))
            folderText = ExpandVarMacros(folderText, scan.Vars).trimmed();
    } else {
        // Drives go straight into BasePaths and folderText stays empty. The isWin test below keeps
        // that from being reported, so having no drive mounted is not an error.
        RemovableBasePaths(rule, module->BasePaths);
    }
    if (!folderText.isEmpty()) {
        if (!folderText.contains(QLatin1Char(';')))
            module->BasePaths.Add(folderText);
        else
            SemicolonTextToFolderList(folderText, &module->BasePaths);
    } else if (isWin) {
        rule.UpdateLogging(0, 1, kTag, QStringLiteral("Search refused: the source folder is empty"));
        Flag(scan);
    }

    module->SetScan(&scan);
    // Declared after the scan, so it is destroyed first: the module drops its pointer before the
    // scan is gone, on an exception as well.
    struct TUnbind {
        TDmWINGet* M;
        ~TUnbind() { M->SetScan(nullptr); }
    } unbind{module};
    TJvSearchFiles& search = module->SearchFiles;

    // The rule's own folder destinations are never scanned: a destination
    // inside a recursive source would be delivered into itself again and
    // again.
    search.ExcludedFolders.clear();
    {
        TStringList* dests = rule.DmRuleOptions->Destinations();
        for (int d = 0; d < dests->Count(); ++d) {
            const QString entry = dests->Get(d);
            // An entry such as "[WIN]/data/out" has its tag at 0, and skipping the tag's 5
            // characters leaves "/data/out". Entries of other kinds have no folder to exclude.
            const qsizetype tag = entry.indexOf(QLatin1String("[WIN]"));
            if (tag < 0) continue;
            QStringList paths{entry.mid(tag + 5).trimmed()};
            // This inner module is the destination's own object and hides the source module of the
            // same name inside the loop.
            if (auto* module = dynamic_cast<QObject*>(dests->Objects(d)))
                paths << module->property("Path").toString();
            // Folders are remembered by device and inode, not by text, so a link or another
            // spelling of the path leads to the same entry.
            for (const QString& path : std::as_const(paths)) {
                struct stat st {};
                if (!path.isEmpty() && ::stat(NameToBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                    search.ExcludedFolders.emplace(quint64(st.st_dev), quint64(st.st_ino));
            }
        }
    }

    // 5. One search per base folder.
    for (int i = 0; i < module->BasePaths.Count(); ++i) {
        const QString base = LocalPathWithTrailingDelimiter(module->BasePaths[i]);
        const QString refused = RefuseBaseFolder(base);
        if (!refused.isEmpty()) {
            rule.UpdateLogging(
                0, 1, kTag,
                QStringLiteral("Search in ") + EscapedName(base) + QStringLiteral(" refused: ") + refused);
            // The continue below also skips NoFileReaction: a folder that was not searched says
            // nothing about missing files.
            Flag(scan);
            continue;
        }
        ConfigureSearch(search, *scan.DF);
        // Sub-folders are left out by the filter's "Include Sub Folders" off: each one is told at the debug level.
        search.OnSkipDirectory = [&rule](TJvSearchFiles&, const QString& folder) {
            rule.UpdateLogging(0, 10, kTag,
                               QStringLiteral("Sub-folder \"") + EscapedName(folder) +
                                   QStringLiteral("\" skipped: sub-folders are not included"));
        };
        const QString prefix = scan.FF->PreFixName().trimmed();
        QString maskPrefix;
        if (!prefix.isEmpty()) {
            // A prefix "inv" gives the mask "inv*". If the expansion comes out empty the mask is
            // "*", which lets all names through.
            maskPrefix = ExpandVarMacros(prefix, scan.Vars);
            search.FileParams.SearchTypes |= stFileMask;
            search.FileParams.SetFileMasks({maskPrefix + QLatin1Char('*')});
        } else {
            // The flag and masks may still be set from an earlier search, so a rule without a
            // prefix has to clear them.
            search.FileParams.SearchTypes &= ~unsigned(stFileMask);
            search.FileParams.SetFileMasks({});
        }
        rule.UpdateLogging(0, 2, kTag,
                           QStringLiteral("Search in ") + EscapedName(base) + maskPrefix + QLatin1Char('*'));
        search.Tag = 0;
        search.RootDirectory = base;
        search.RecurseDepth = scan.DF->SubScanDepth();
        search.Options |= soSearchFiles;
        // Base folders may overlap, so the first file met in this search must clean the list of
        // folders to create again.
        scan.LastCreatePathsFolder.clear();
        search.Search();

        // Unlike a refused folder, a failed search still goes on to NoFileReaction.
        if (search.RootError != 0) {
            // A missing mount, a vanished folder or missing rights: say so.
            rule.UpdateLogging(0, 1, kTag,
                               QStringLiteral("Search in ") + EscapedName(base) +
                                   QStringLiteral(" failed: ") +
                                   QString::fromLocal8Bit(std::strerror(search.RootError)));
            Flag(scan);
        }
        if (search.TotalFiles > 0) found = true;
        // A search cut short by the stop request has not seen the whole folder, so finding nothing
        // would prove nothing and the reaction is left out.
        if (rule.SourceThread.Terminated()) break;
        NoFileReaction(scan, base, search.TotalFiles > 0);
    }

    // 6. Stability starts afresh once files appear again.
    if (!found && !scan.KeepStability && scan.FF->UseStabilize()) module->StabFiles.Clear();
    // 7.
    rule.SourceInfo.SetValue(QString());
}

// Both kinds lead to the same procedure, which tells them apart by the rule's source text; the
// module constructor hands out a new object without a parent.
void RegisterFolderSources()
{
    TKindRegistry::Global().Add(FolderKindInfo());
    TKindRegistry::Global().Add(RemovableDriveKindInfo());
    TSourceProcedures& table = TSourceProcedures::Global();
    table.Register(QStringLiteral("[WIN]"), [](TDmRule& rule) { CyclusWINGet(rule); });
    table.Register(QStringLiteral("[AUTO]"), [](TDmRule& rule) { CyclusWINGet(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmWINGet"),
                                           [](TDmRule&) -> QObject* { return new TDmWINGet; });
    RegisterAUTOGet();
}
