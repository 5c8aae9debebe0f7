// The FTP source's move on the server: a move rule whose only destination
// is a folder on the same server renames each file there instead of
// fetching it. The rename is the delivery, so the file is counted and
// remembered but never handed to the destination stage.

#include "SourceFTP.h"
#include "SourceFTPCycle.h"

#include "DateUtils.h"
#include "DestFolders.h"
#include "EventOptions.h"
#include "FtpSession.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "GlobalText.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

namespace {

// "/a" becomes "/a/" and "/a/" stays; an empty path becomes "/".
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Every level a plain name: the sub-folder stays below the target folder.
bool PlainLevels(const QString& sub)
{
    // Empty parts are skipped, so "a//b/" is tested as "a" and "b", while "a/../b" is refused for
    // its "..".
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!AcceptableListedName(level)) return false;
    return true;
}

}  // namespace

TdmFTP* ServerMoveDestination(TDmRule& rule, const TdmFTP& source)
{
    // Cheap refusals come first: anything but a single destination, or one that is not an FTP
    // module, ends here. The rest is gathered into one record and judged by CheckUseMoveFile.
    TStringList* dests = rule.DmRuleOptions->Destinations();
    if (!dests || dests->Count() != 1) return nullptr;
    auto* dest = dynamic_cast<TdmFTP*>(dests->Objects(0));
    if (!dest) return nullptr;
    TUseMoveInfo info;
    info.Source = rule.DmRuleOptions->Source();
    info.Destinations.append(dests->Get(0));
    info.DestRuleFunction = rule.DmRuleOptions->DestRuleFunction();
    info.DestUseMoveFile = dest->UseMoveFile;
    info.DestCryptoActive = dest->Crypto() && dest->Crypto()->Active();
    info.DestVerifyActive = dest->Verify() && dest->Verify()->Active();
    info.SourceServer = {source.Address, source.Username, source.Password, source.Port};
    info.DestServer = {dest->Address, dest->Username, dest->Password, dest->Port};
    auto* backup = rule.SlotAs<IRuleBackup>(QStringLiteral("DmBackup"));
    info.BackupActive = backup && backup->Active();
    return CheckUseMoveFile(1, info) ? dest : nullptr;
}

// Builds the target folder and name, settles a name already taken, then renames. moved turns false
// at the first obstacle and the later server steps are skipped; outcome turns false only for
// existing-file mode 2, which ends without an outcome being told.
bool MoveOnServer(TFtpCycle& c, TdmFTP& dest, const QString& subPath, const QString& name, qint64 size,
                  const QDateTime& timeUtc, const QString& localFolder)
{
    TDmRule& rule = c.Rule;
    TdmFTP& m = c.M;
    TElSimpleFTPSClient& client = m.ElFTPS;
    const bool debug = rule.UseDebug();
    TDmPSCOptions* psc = rule.DmPSCOptions();
    const TDmPSCVar* vars = psc ? psc->DmPSCVar() : nullptr;
    // Path macros get the local time: noon UTC is 14:00 in a zone two hours ahead.
    const TDateTime mtime = QDateTimeToDateTime(timeUtc.toLocalTime());
    auto log = [&c](int level, const QString& text) { c.Log(level, text); };

    // The same login on the same server: a relative folder is below the
    // folder this session logged in to.
    QString target = RemotePathWithTrailingSlash(dest.Directory);
    // With login folder "/home/u", a Directory of "out" gives "/home/u/out/"; an empty one gives
    // the login folder itself.
    if (target.isEmpty() || !target.startsWith(QLatin1Char('/'))) target = WithSlash(m.LoginPath) + target;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    // Each change works on the result of the one before, so the prefix is looked for in a name
    // whose case and extension are already changed.
    QString newName = ApplyCaseOption(dest.CaseId, name);
    newName = StripExtensionIf(dest.DelExtention, newName);
    newName = StripPrefixIf(dest.DelPrefix, ff ? ff->PreFixName() : QString(), newName);

    // Tested after the changes, because stripping can leave an empty name.
    bool moved = AcceptableListedName(newName);
    bool outcome = true;
    if (!moved) log(1, QStringLiteral("Destination name refused: ") + newName);
    QString sub;
    if (moved && dest.SubDir) {
        try {
            sub = RemotePathWithTrailingSlash(
                ExpandPathMacros(dest.DestDirSetup, true, m.RootPath, subPath, name, newName, mtime, vars));
        } catch (const std::exception& e) {
            log(1, QStringLiteral("ExpandPathMacros Exception: ") + QString::fromUtf8(e.what()));
            moved = false;
        }
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
    }
    if (moved && !sub.isEmpty()) {
        bool rename = dest.RegExDir;
        if (rename && dest.RegExDirIfExist) {
            // With RegExDirIfExist the folder is renamed by pattern only if it exists already,
            // which is found out by entering it. The session must then go back to the source
            // folder; if it cannot, the file is not moved.
            rename = FTPChangePath(c.Prefix, debug, client, target + sub);
            if (!FTPChangePath(c.Prefix, debug, client, subPath)) moved = false;
        }
        UnxRenamePath(c.Prefix, debug, rename, dest.cdsRegexDir, sub, m.RootPath, subPath, name, mtime, vars,
                      log);
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        // Comes after macros and renaming, as either may bring in a level such as "..", and before
        // any folder is made.
        if (!PlainLevels(sub)) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + target + sub);
            moved = false;
        }
        if (moved) {
            // Making folders may change the working folder, so the session returns to the source
            // folder here as well.
            moved = FTPMakeDir(c.Prefix, debug, client, target + sub, m.LoginPath) &&
                    FTPChangePath(c.Prefix, debug, client, subPath);
            target = WithSlash(target + sub);
        }
    }

    TDmCMDOptions* cmd = rule.DmCMDOptions();
    const bool existsCommand = cmd && cmd->UseFileExists();
    if (moved && (dest.FailIfExistId != 0 || existsCommand)) {
        // Asked only when the mode or the command needs the answer. With mode 0 and no command
        // there is no probe, and the rename goes ahead.
        const TExistProbe probe = FTPFileExist(c.Prefix, debug, client, target, newName);
        if (probe == TExistProbe::Failed) {
            // Not knowing whether the name is taken must not replace a file.
            log(1, QStringLiteral("Cannot tell whether ") + target + newName + QStringLiteral(" exists"));
            moved = false;
        } else if (probe == TExistProbe::Taken) {
            // Mode 0 goes on with the taken name, 2 gives up without an outcome, and 3 gives up
            // with a failed one. The others look for a free name; getting the same name back means
            // that none was found, and the move fails.
            switch (dest.FailIfExistId) {
                case 0:
                    break;
                case 2:
                    moved = outcome = false;
                    break;
                case 3:
                    moved = false;
                    break;
                default: {
                    QString free, error;
                    if (FTPFilenameIfExist(c.Prefix, debug, client, dest.FailIfExistId, newName, target, free,
                                           error) &&
                        free != newName && AcceptableListedName(free)) {
                        newName = free;
                    } else {
                        if (!error.isEmpty()) log(1, error);
                        moved = false;
                    }
                }
            }
            // Runs whenever the name was taken, even if the mode has given the move up, and is
            // told the new name when one was chosen.
            if (existsCommand)
                if (auto* command = rule.SlotAs<IRuleCommand>(QStringLiteral("DmCMDFileExists"))) {
                    log(3, QStringLiteral("Execute Command if Destination File Exists"));
                    const quint32 code =
                        command->Execute(c.Prefix, debug, name, m.RootPath, subPath, newName, target);
                    log(3, QStringLiteral("Execute Command if Destination File Exists, ExitCode : ") +
                               QString::number(code));
                }
        }
    }

    const QString from = subPath + name;
    if (moved && outcome) {
        log(2, QStringLiteral("Rename ") + c.Url(from));
        try {
            // Both paths are given in full, and this one command is the whole delivery.
            client.Rename(from, target + newName);
        } catch (const std::exception& e) {
            log(1, QStringLiteral("Rename Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
            moved = false;
        }
    }
    // Mode 2 leaves here, before the result is logged or counted.
    if (!outcome) return false;
    const QString text =
        c.Url(from) + QStringLiteral(" to ") + target + newName + QLatin1Char(';') + QString::number(size);
    log(1, (moved ? QStringLiteral("Renamed ") : QStringLiteral("Rename Error ")) + text);
    c.Outcome(moved, name, subPath, localFolder, newName);
    // Remembered under its source path, with the listed size and time, and only once the rename
    // has succeeded.
    if (moved) RememberFile(rule, kFtpGetTag, from, size, timeUtc);
    return moved;
}
