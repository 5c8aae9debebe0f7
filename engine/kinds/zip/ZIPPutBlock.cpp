// The ZIP block of the destination stage: one file packed into an archive
// or one archive unpacked into a folder.

#include "DateUtils.h"
#include "DestStage.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalText.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "ZipKind.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString kTag = QStringLiteral("[ZIPPUT]");
constexpr int kEventId = 47;

// An empty path stays empty instead of becoming "/". The block's check for a missing destination
// folder depends on this, because root is built here and then tested with isEmpty().
QString WithSlash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// True for a name that is exactly one path level. The zero character is refused too, since a name
// handed to the system as a C string would end there and mean another file.
bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A relative entry path with "/" levels and without "." or ".." levels.
QString CleanEntryPath(const QString& path)
{
    // A ".." level is dropped, not resolved: "a/../b//c" gives "a/b/c", so the level before it
    // stays. The result can be empty.
    QStringList levels;
    for (const QString& level : QString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (level == QLatin1String(".") || level == QLatin1String("..")) continue;
        levels << level;
    }
    return levels.join(QLatin1Char('/'));
}

// Replaces only the last extension: "a.tar.gz" with ".zip" gives "a.tar.zip". A dot at position 0
// does not count as the start of an extension, so ".profile" becomes ".profile.zip", and a name
// without a dot just gets ext appended.
QString ChangeFileExt(const QString& name, const QString& ext)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name) + ext;
}

QString AgeText(const struct stat& st)
{
    return DateTimeToStr(QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)));
}

// Handles one file of the destination stage and reports only through call. OverallResult and
// DeliveredHere give the outcome, while HoldToRunEnd and BeforeSourceRemoval delay the removal of
// a moved source. A module of another class is left alone. The skips for an existing archive
// return with OverallResult false but without failure(), so they raise no error event and run no
// error command.
void ZipKindBlock(TDestCall& call)
{
    auto* zip = qobject_cast<TDmZIP*>(call.Module);
    if (!zip) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    const QString prefix = call.Prefix(kTag);
    // Only the value 1 unpacks; any other value packs.
    const bool unzip = zip->FunctionId() == 1;
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);
    const TDmPSCVar* psc = call.ScriptVars();

    // 1.
    log(2, QStringLiteral("Execute: ") + call.Entry);
    rule.DestinationInfo.SetValue(QStringLiteral("[ZIPPUT] ") + call.Entry);
    // The text collected here is handed to the success and error events below, so it must start
    // empty for each file.
    zip->CtrlInfo.Clear();

    QString source = call.InputFile;
    QString folder, archiveName;
    // Captures by reference, so the log line shows folder and archiveName as they stand when the
    // step fails; before they are worked out they are empty. Call it at most once per path and
    // return right after, since it raises the event and runs the command each time.
    auto failure = [&](const QString& writePath) {
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        call.OverallResult = false;
        call.DeliveredHere = false;
        log(1, (unzip ? QStringLiteral("UNZIP Error ") + source + QStringLiteral(" to ") + folder
                      : QStringLiteral("ZIP Error ") + source + QStringLiteral(" to ") + folder + archiveName) +
                   QLatin1Char(';') + QString::number(r.FileSize));
        TDmEventOptions* evt = rule.DmEvtOptions();
        call.RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, kEventId, 2, call.Entry,
                        zip->CtrlInfo.GetText());
        TDmCMDOptions* cmd = rule.DmCMDOptions();
        call.RunCommand(QStringLiteral("DmCMDAfterError"), cmd && cmd->UseAfterError(), kTag,
                        QStringLiteral("Execute Command after Move/Copy/Delete Error"), prefix + QLatin1Char(' '),
                        archiveName, writePath);
    };

    try {
        // 2.-4. Archive and entry names.
        const bool single = zip->ZipToFileId() == 1;
        archiveName = single ? ExpandDestMacros(zip->ZipToSingleFilename(), r.ReadPath, r.ReadSubPath, r.FileName,
                                                call.BaseOutputName, mtime, psc)
                             : call.BaseOutputName;
        QString entryName = r.FileName;
        // With the extension ".zip" the name "report.txt" becomes "report.zip" when
        // ChangeExtension is set, and "report.txt.zip" otherwise.
        archiveName = zip->ChangeExtension() ? ChangeFileExt(archiveName, zip->Extension())
                                             : archiveName + zip->Extension();
        // Changes name in place through the file rename table. A table that leaves only blanks
        // would give a file without a name, so the fallback is taken then; the case option is
        // applied last, to the fallback as well.
        auto rename = [&](QString& name, const QString& fallback) {
            RenameFile(prefix, call.Debug(), zip->RegExFile, zip->cdsRegexFile, name, r.ReadPath, r.ReadSubPath,
                       r.FileName, mtime, psc, log);
            if (name.trimmed().isEmpty()) name = fallback;
            name = ApplyCaseOption(zip->CaseId, name);
        };
        // The one rename table serves either the archive (0) or the entry in it, not both. The
        // name that is not chosen keeps the value from above.
        if (zip->ZipRenameId() == 0)
            rename(archiveName, call.BaseOutputName);
        else
            rename(entryName, r.FileName);

        // 5. Folders. Without a destination folder nothing is written anywhere else.
        const QString root = WithSlash(zip->Path().trimmed());
        folder = root;
        if (root.isEmpty()) {
            log(1, QStringLiteral("No Destination Folder set"));
            failure(folder);
            return;
        }
        if (!ForceFolder(root)) {
            log(1, QStringLiteral("Error creating ") + root);
            failure(folder);
            return;
        }
        QString sub = ExpandPathMacros(zip->DestDirSetup(), zip->SubDir(), r.ReadPath, r.ReadSubPath, r.FileName,
                                       call.BaseOutputName, mtime, psc);
        QString entryFolder;
        // Only an archive for the whole run carries folders in its entries. A per-file archive
        // holds its file at the top level.
        if (single && zip->AddDirectoryToEntry()) {
            // The base folder goes as a leading prefix only.
            bool below = false;
            entryFolder = ExtractSubPath(WithSlash(r.ReadPath), WithSlash(r.ReadSubPath), &below);
            if (!below) entryFolder.clear();
        }
        // 6.
        if (!sub.isEmpty()) {
            if (zip->ZipRenameId() == 0) {
                // With RegExDirIfExist set, the folder is renamed only when the unrenamed one
                // already exists below root.
                bool enabled = zip->RegExDir;
                if (enabled && zip->RegExDirIfExist()) enabled = FolderExists(root + sub);
                RenamePath(prefix, call.Debug(), enabled, zip->cdsRegexDir, sub, r.ReadPath, r.ReadSubPath,
                           r.FileName, mtime, psc, log);
                log(10, QStringLiteral("Adjusting Destination SubPath to: ") + root + sub);
            } else if (!entryFolder.isEmpty()) {
                RenamePath(prefix, call.Debug(), zip->RegExDir, zip->cdsRegexDir, entryFolder, r.ReadPath,
                           r.ReadSubPath, r.FileName, mtime, psc, log);
                log(10, QStringLiteral("Adjusting Zipped Path to: ") + entryFolder);
            }
            // The folder is joined only after the rename, because sub may have changed. A leading
            // delimiter is removed first, so that sub is always appended below root.
            folder = WithSlash(root + LocalPathNoLeadingDelimiter(sub));
            if (!ForceFolder(folder)) {
                log(1, QStringLiteral("Error creating ") + folder);
                failure(folder);
                return;
            }
        }
        // 7.
        entryFolder = CleanEntryPath(entryFolder);
        // The path was cleaned after the rename table had its turn, since a table can put ".."
        // levels in. For example, entryFolder "in/may" and entryName "a.txt" give "in/may/a.txt".
        const QString entry = (entryFolder.isEmpty() ? QString() : entryFolder + QLatin1Char('/')) +
                              CleanEntryPath(entryName);
        QString archive = folder + archiveName;
        // Macros and rename tables can produce arbitrary text, so the finished name is checked
        // here, after the last of them and before anything is looked up or written under it.
        if (!unzip && (!IsPlainName(archiveName) || !InsideFolder(root, archive) || entry.isEmpty())) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + archive);
            failure(folder);
            return;
        }
        // There is no archive name when unpacking, so a made-up file name "x" stands for the
        // entries. It lets the check work on a path within the folder, also when folder is root
        // itself.
        if (unzip && !InsideFolder(root, folder + QLatin1Char('x'))) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + folder);
            failure(folder);
            return;
        }

        const int ifExists = zip->FailIfExistId();
        if (!unzip) {
            struct stat out {}, in {};
            // When the stage holds the source open, its time is taken from that descriptor, so it
            // belongs to the file that was opened even if the name now leads to another one.
            const bool haveSource = call.Durable && call.Durable->SourceFd() >= 0;
            const bool sourceSeen = haveSource ? ::fstat(call.Durable->SourceFd(), &in) == 0
                                               : ::stat(NameToBytes(source).constData(), &in) == 0;
            bool exists = ::stat(NameToBytes(archive).constData(), &out) == 0;
            // 8.
            if (ifExists == 1 && exists && sourceSeen && in.st_mtim.tv_sec <= out.st_mtim.tv_sec) {
                // Times are compared in whole seconds and equal ones count as not newer: a source
                // of second 100 against an archive of second 100 is skipped.
                log(10, archive + QStringLiteral(", FileAge Output: ") + AgeText(out));
                log(10, source + QStringLiteral(", FileAge Input: ") + AgeText(in));
                log(10, QStringLiteral("Input File older then Output"));
                call.OverallResult = false;
                return;
            }
            // 9.
            TDmCMDOptions* cmd = rule.DmCMDOptions();
            // A configured command is enough to enter the branch below, even when ifExists is 0
            // and the existing archive needs no other treatment.
            const bool existsCommand = cmd && cmd->UseFileExists();
            if ((ifExists != 0 || existsCommand) && exists) {
                if (ifExists == 2) {
                    call.OverallResult = false;
                    return;
                }
                if (ifExists >= 4 && ifExists <= 9) {
                    // Getting the same name back means that no free one was found. Otherwise both
                    // archive and archiveName must change, because the packing uses the first and
                    // the commands use the second.
                    const QString free = FreeUniqueFileName(ifExists, archive);
                    if (free == archive) {
                        log(1, QStringLiteral("No free name for ") + archive);
                        call.OverallResult = false;
                        return;
                    }
                    archive = free;
                    archiveName = QFileInfo(free).fileName();
                }
                call.DestinationExistsCommand(kTag, archiveName, folder);
            }
        }

        // 10.
        TDmZIP::TContext context;
        // The functions in the context refer to call, rule and other locals of this block. The
        // context therefore has to be cleared before the block ends, both after the operation and
        // in the exception handler.
        context.Log = log;
        context.Progress = [&rule](qint64 percent) { rule.DestinationRuleProgress.store(percent); };
        context.Terminated = [&call] { return call.Terminated(); };
        // A per-file archive reads the file the scan saw; one archive of a run
        // reads each file by name when it is written, at the end of the run.
        context.SourceFd = call.Durable && (unzip || !single) ? call.Durable->SourceFd() : -1;
        zip->SetContext(context);
        bool ok = false;
        if (unzip)
            ok = zip->UNZIP2Path(source, folder, false);
        else
            ok = zip->ZIP2Path(source, archive, entry, ifExists, r.CTime, r.MTime, r.ATime);
        zip->SetContext(TDmZIP::TContext());

        // 11.
        if (!ok) {
            failure(folder);
            return;
        }
        // The state is fetched now and shared with the check below, so the outcome stays readable
        // after the module has let go of it. The check reads Done first, because Ok and ErrorText
        // count only once Done is set.
        if (!unzip && single) {
            // The file is in the archive only when the run's archive is written:
            // it is done (and a moved source goes) after that, or delivered again.
            std::shared_ptr<TZipArchiveState> state = zip->ArchiveState();
            call.HoldToRunEnd = true;
            call.BeforeSourceRemoval.push_back([state](QString& errorText) {
                if (!state || !state->Done.load()) {
                    errorText = QStringLiteral("the archive is not written yet");
                    return false;
                }
                if (!state->Ok.load()) {
                    errorText = state->ErrorText.isEmpty() ? QStringLiteral("the archive was not written")
                                                           : state->ErrorText;
                    return false;
                }
                return true;
            });
        }
        const QString archiveText = unzip ? folder : archive;
        log(1, (unzip ? QStringLiteral("UNZIP Success ") : QStringLiteral("ZIP Success ")) + source +
                   QStringLiteral(" to ") + archiveText + QLatin1Char(';') + QString::number(r.FileSize));
        // For an archive of the whole run this is set when the file was added, before the archive
        // is written. The check pushed above is what keeps the source until then.
        call.DeliveredHere = true;
        TDmEventOptions* evt = rule.DmEvtOptions();
        call.RaiseEvent(QStringLiteral("DmEvtOnSuccess"), evt && evt->UseOnSuccess(), true, kEventId, 1, call.Entry,
                        zip->CtrlInfo.GetText());
        TDmCMDOptions* cmd = rule.DmCMDOptions();
        call.RunCommand(QStringLiteral("DmCMDAfterSuccess"), cmd && cmd->UseAfterSuccess(), kTag,
                        QStringLiteral("Execute Command after Move/Copy/Delete Success"), prefix + QLatin1Char(' '),
                        archiveName, folder);
        rule.MRFilesCounter.fetch_add(1);
    } catch (const std::exception& e) {
        // An exception skips the reset after the operation, so it is repeated here before the
        // locals the context refers to go away.
        zip->SetContext(TDmZIP::TContext());
        log(1, QStringLiteral("ZIP Exception: ") + QString::fromLocal8Bit(e.what()).trimmed());
        failure(folder);
    }
}

}  // namespace

void RegisterZipKindBlock(TDestStage& stage)
{
    // Makes the kind known globally and binds its number to the function above, which the stage
    // then calls for ZIP modules.
    TKindRegistry::Global().Add(ZipKindInfo());
    stage.RegisterKindBlock(dkZIP, ZipKindBlock);
}
