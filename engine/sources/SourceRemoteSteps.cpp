/*
 * Decides whether a listed remote file is taken, and supplies the script variables and the local
 * folder that go with a rule. The filter runs its tests in a fixed order, from the name masks to
 * the file memory, and the first one that rejects the file ends it. The memory therefore sees only
 * files that passed everything else, and only such files can reach the removal callback.
 */
#include "SourceRemoteSteps.h"

#include "SourceRemote.h"

#include "DateUtils.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalPaths.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "UnitFilters.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const TDmPSCVar* RemoteScriptVars(TDmRule& rule)
{
    // The rule's own variables win over those found below its script options. The result may be
    // null and is handed on to the filters as it is.
    if (auto* vars = qobject_cast<TDmPSCVar*>(rule.Slot(QStringLiteral("DmPSCVar")))) return vars;
    if (QObject* psc = rule.Slot(QStringLiteral("DmPSCOptions"))) return psc->findChild<TDmPSCVar*>();
    return nullptr;
}

QString RemoteDownloadFolder(TDmRule& rule)
{
    const QString temp = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    // Temp folder "/tmp", base name "base" and extension ".x" give "/tmp/base.x/". The path is
    // only built here; no folder is created.
    return QDir(temp).filePath(RuleEnv().BaseName + rule.RuleExt) + QStringLiteral("/");
}

bool PassesRemoteFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& tag,
                            const QString& subPath, const QString& name, qint64 size,
                            const QDateTime& mtimeUtc, const std::function<void()>& removeRemembered)
{
    auto log = [&](int level, const QString& text) { rule.UpdateLogging(0, level, tag, text); };
    log(10, QStringLiteral("Check File Masks Filter"));
    if (!FileMatchesMasks(name, ff->InclMasks(), ff->ExclMasks())) return false;
    const TDmPSCVar* vars = RemoteScriptVars(rule);
    log(10, QStringLiteral("Check File Contents Filter"));
    if (!FileContentsFilterMatches(ff, subPath, name, vars)) return false;
    const TDateTime time = QDateTimeToDateTime(mtimeUtc.toUTC().toLocalTime());
    // Built from the UTC date and clock time without their zone, so no shift to local time
    // applies. In a zone two hours ahead, a file of 12:00 UTC has 14:00 in time and 12:00 here.
    const TDateTime utcTime =
        QDateTimeToDateTime(QDateTime(mtimeUtc.toUTC().date(), mtimeUtc.toUTC().time()));
    if (ff->InclDateOlder() || ff->InclDateYounger()) {
        log(10, QStringLiteral("Check Include FileDate Filter"));
        const bool pass = FileDateFilterMatches(
            ff->InclDateOlder(), ff->InclDateOlderAbs(), ff->InclDateOlderMinutes(), ff->InclDateOlderHours(),
            ff->InclDateOlderDays(), ff->InclDateYounger(), ff->InclDateYoungerAbs(),
            ff->InclDateYoungerMinutes(), ff->InclDateYoungerHours(), ff->InclDateYoungerDays(),
            ff->InclDateRef(), ff->InclUseUTC2Compare() ? utcTime : time, ff->InclUseUTC2Compare());
        log(10, pass ? QStringLiteral("Check Include FileDate Filter, Include File")
                     : QStringLiteral("Check Include FileDate Filter, Not Include File"));
        if (!pass) return false;
    }
    // The same comparison with the opposite effect: here a match leaves the file out.
    if (ff->ExclDateOlder() || ff->ExclDateYounger()) {
        log(10, QStringLiteral("Check Exclude FileDate Filter"));
        const bool match = FileDateFilterMatches(
            ff->ExclDateOlder(), ff->ExclDateOlderAbs(), ff->ExclDateOlderMinutes(), ff->ExclDateOlderHours(),
            ff->ExclDateOlderDays(), ff->ExclDateYounger(), ff->ExclDateYoungerAbs(),
            ff->ExclDateYoungerMinutes(), ff->ExclDateYoungerHours(), ff->ExclDateYoungerDays(),
            ff->ExclDateRef(), ff->ExclUseUTC2Compare() ? utcTime : time, ff->ExclUseUTC2Compare());
        log(10, match ? QStringLiteral("Check Exclude FileDate Filter, Exclude File")
                      : QStringLiteral("Check Exclude FileDate Filter, Not Exclude File"));
        if (match) return false;
    }
    if ((ff->InclSizeLarger() || ff->InclSizeSmaller()) &&
        !FileSizeFilterMatches(prefix, rule.UseDebug(), ff->InclSizeLarger(), ff->InclSizeLargerMB(),
                               ff->InclSizeLargerKB(), ff->InclSizeLargerB(), ff->InclSizeSmaller(),
                               ff->InclSizeSmallerMB(), ff->InclSizeSmallerKB(), ff->InclSizeSmallerB(),
                               size))
        return false;
    if ((ff->ExclSizeLarger() || ff->ExclSizeSmaller()) &&
        FileSizeFilterMatches(prefix, rule.UseDebug(), ff->ExclSizeLarger(), ff->ExclSizeLargerMB(),
                              ff->ExclSizeLargerKB(), ff->ExclSizeLargerB(), ff->ExclSizeSmaller(),
                              ff->ExclSizeSmallerMB(), ff->ExclSizeSmallerKB(), ff->ExclSizeSmallerB(), size))
        return false;
    if (!ff->InclNameRegEx().isEmpty() || !ff->ExclNameRegEx().isEmpty()) {
        QString error;
        bool pass = true;
        {
            // The lock covers just the two expressions and is released before anything is logged.
            TFileFilterLock lock(*ff);
            // The exclude expression is evaluated only if the include expression let the name
            // pass, and its match is negated. An error text is logged below but does not decide by
            // itself; pass does.
            pass = RegExNameFilterMatches(true, ff->PerlRegEx(), name, ff->InclNameRegEx(),
                                          ff->InclNameRegExOpt(), vars, &error) &&
                   !RegExNameFilterMatches(false, ff->PerlRegEx(), name, ff->ExclNameRegEx(),
                                           ff->ExclNameRegExOpt(), vars, &error);
        }
        if (!error.isEmpty()) log(1, error);
        if (!pass) return false;
    }
    if (auto* mem = ActiveFileMemory(rule)) {
        log(10, QStringLiteral("Check File Memory"));
        QString text;
        // A remembered file is left out in either case. The callback runs only when the memory
        // returned no text: a text is logged instead, and the remote file then stays even with
        // DelFilesInDb.
        if (mem->CheckQrySelect(mem->BuildKey(subPath, name, QString()), size, mtimeUtc, text)) {
            if (!text.isEmpty())
                log(1, text);
            else if (mem->DelFilesInDb())
                removeRemembered();
            return false;
        }
    }
    return true;
}
