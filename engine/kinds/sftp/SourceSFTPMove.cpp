// A move of the SFTP source done by a rename on the server, into the folder
// of the rule's one SFTP destination on the same server and login; and the
// sub-folders the scan records for the destinations.
//
// The name and folder come from the destination's rename rules and the
// server's names; neither may leave the destination's folder. An existing
// file of the new name is replaced only in one step (posix-rename), never
// removed first.

#include "SourceSFTPSteps.h"

#include "Crypto.h"
#include "DateUtils.h"
#include "DestFolders.h"
#include "EventOptions.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "GlobalText.h"
#include "RuleObject.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

namespace {

QString Message(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

bool SafeSubFolder(const QString& sub)
{
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!SafeRemoteName(level)) return false;
    return true;
}

}  // namespace

TDmSFTP* SftpServerMoveDestination(TDmRule& rule, TDmSFTP& source)
{
    TStringList* dests = rule.DmRuleOptions->Destinations();
    if (dests->Count() != 1) return nullptr;
    auto* dest = dynamic_cast<TDmSFTP*>(dests->Objects(0));
    if (!dest) return nullptr;
    TUseMoveInfo info;
    info.Source = rule.DmRuleOptions->Source();
    info.Destinations.append(dests->Get(0));
    info.DestRuleFunction = rule.DmRuleOptions->DestRuleFunction();
    info.DestUseMoveFile = dest->UseMoveFile;
    info.DestCryptoActive = dest->Crypto()->Active();
    info.DestVerifyActive = dest->Verify()->Active();
    // Plain passwords: a scrambled text need not be the same for the same password.
    auto login = [](const TDmSFTP& m) {
        TServerLogin l;
        l.Address = m.Address.trimmed();
        l.UserName = m.Username;
        l.Password = m.GetDecUserPassword();
        l.Port = m.Port;
        return l;
    };
    info.SourceServer = login(source);
    info.DestServer = login(*dest);
    auto* backup = rule.SlotAs<IRuleBackup>(QStringLiteral("DmBackup"));
    info.BackupActive = backup && backup->Active();
    return CheckUseMoveFile(2, info) ? dest : nullptr;
}

TSftpServerMove SftpServerMove(TDmRule& rule, TDmSFTP& source, TDmSFTP& dest, const QString& prefix,
                               const QString& prefixName, const QString& subPath, const QString& name,
                               const QDateTime& mtimeUtc, const TDmPSCVar* vars, const TSftpLog& log)
{
    TSftpServerMove r;
    TSftpClient& client = source.Client;
    const bool debug = rule.UseDebug();
    const TDateTime time = QDateTimeToDateTime(mtimeUtc.toLocalTime());
    try {
        QString newName = name;
        if (dest.RegExFile) {
            RenameFile(prefix, debug, true, dest.cdsRegexFile, newName, source.RootPath, subPath, name, time,
                       vars, log);
            if (newName.trimmed().isEmpty()) newName = name;
        }
        newName = ApplyCaseOption(dest.CaseId, newName);
        newName = StripExtensionIf(dest.DelExtention, newName);
        newName = StripPrefixIf(dest.DelPrefix, prefixName, newName);
        r.NewName = newName;
        // The destination's folder as its own session would see it: the
        // same login, so a relative folder lies below the same home.
        const QString directory = dest.Directory.trimmed();
        r.Target = RemotePathWithTrailingSlash(
            client.RealPath(directory.isEmpty() ? QStringLiteral(".") : directory));
        QString sub = RemotePathWithTrailingSlash(ExpandPathMacros(
            dest.DestDirSetup, dest.SubDir, source.RootPath, subPath, name, newName, time, vars));
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        if (!sub.isEmpty()) {
            bool renameDir = dest.RegExDir;
            if (renameDir && dest.RegExDirIfExist) renameDir = source.SFTPChangePath(r.Target + sub);
            UnxRenamePath(prefix, debug, renameDir, dest.cdsRegexDir, sub, source.RootPath, subPath, name,
                          time, vars, log);
            while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
            if (!SafeSubFolder(sub)) {
                log(1, QStringLiteral("Destination outside of the destination folder refused: ") + r.Target +
                           sub);
                return r;
            }
            QString error;
            if (!source.SFTPMakeDir(r.Target + sub, error)) {
                log(1, error);
                return r;
            }
            r.Target += RemotePathWithTrailingSlash(sub);
        }
        if (!SafeRemoteName(newName)) {
            log(1, QStringLiteral("Destination name refused: ") + ServerText(newName));
            return r;
        }
        TDmCMDOptions* cmd = rule.DmCMDOptions();
        const bool existsCommand = cmd && cmd->UseFileExists();
        // FailIfExistId 0 lets the move replace a file of the new name.
        const bool replace = dest.FailIfExistId == 0;
        if (dest.FailIfExistId != 0 || existsCommand) {
            const TExistProbe probe = source.SFTPFileExist(r.Target, newName);
            if (probe == TExistProbe::Failed) {
                log(1,
                    QStringLiteral("Cannot tell whether ") + r.Target + newName + QStringLiteral(" exists"));
                return r;
            }
            if (probe == TExistProbe::Taken) {
                const int id = dest.FailIfExistId;
                if (id == 2) {
                    r.Outcome = false;
                    return r;
                }
                if (id == 3) return r;
                if (id != 0) {
                    QString free, error;
                    if (!source.SFTPFilenameIfExist(id, newName, r.Target, free, error) || free == newName) {
                        if (!error.isEmpty()) log(1, error);
                        return r;
                    }
                    newName = free;
                    r.NewName = free;
                }
                if (existsCommand)
                    if (auto* command = rule.SlotAs<IRuleCommand>(QStringLiteral("DmCMDFileExists"))) {
                        log(3, QStringLiteral("Execute Command if Destination File Exists"));
                        const quint32 code = command->Execute(prefix, debug, name, source.RootPath, subPath,
                                                              newName, r.Target);
                        log(3, QStringLiteral("Execute Command if Destination File Exists, ExitCode : ") +
                                   QString::number(code));
                    }
            }
        }
        log(2, QStringLiteral("Rename FTP://") + source.Address + QLatin1Char(':') +
                   QString::number(source.Port) + subPath + name);
        // Where the file exists and may be replaced, only a rename that
        // replaces in one step does; a plain rename refuses to.
        client.Rename(subPath + name, r.Target + newName, replace && client.HasPosixRename());
        r.Moved = true;
    } catch (const std::exception& e) {
        log(1, QStringLiteral("Rename Exception Error: ") + Message(e));
    }
    return r;
}

