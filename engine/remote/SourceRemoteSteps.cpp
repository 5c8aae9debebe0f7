/*
 * Decides whether files and folders found in a remote listing take part in a rule's cycle, and
 * finds the rule's script variables. The file test is handed on to CloudPassesFileFilter, with the
 * rule's logging and a guarded removal step wrapped as callbacks. The folder test runs here,
 * cheapest part first: the dates come with the listing, while the size has to be asked for through
 * a callback. Nothing is kept between calls, so each answer rests on the arguments and the rule's
 * current settings.
 */
#include "SourceRemoteSteps.h"

#include "SourceCloud.h"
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
#include "UnitFiltersDir.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A variables object in its own slot wins; otherwise the one found among the children of the
// options object is used. The result is null when the rule has neither, so callers must test it.
// The pointer is borrowed.
const TDmPSCVar* RemoteScriptVars(TDmRule& rule)
{
    if (auto* vars = qobject_cast<TDmPSCVar*>(rule.Slot(QStringLiteral("DmPSCVar")))) return vars;
    if (QObject* psc = rule.Slot(QStringLiteral("DmPSCOptions"))) return psc->findChild<TDmPSCVar*>();
    return nullptr;
}

bool PassesRemoteFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& tag,
                            const QString& subPath, const QString& name, qint64 size,
                            const QDateTime& mtimeUtc, const std::function<void()>& removeRemembered)
{
    const auto log = [&](int level, const QString& text) { rule.UpdateLogging(0, level, tag, text); };
    // A failed removal of a remembered file leaves it on the server: the
    // memory still keeps it out, so the cycle goes on.
    const auto removeGuarded = [&] {
        // Calling an empty std::function throws bad_function_call, which the catch below would log
        // as a failed removal.
        if (!removeRemembered) return;
        try {
            removeRemembered();
        } catch (const std::exception& e) {
            log(1, QStringLiteral("File Memory Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
        }
    };
    // The filter gets the guarded removal instead of the caller's own, so a std::exception thrown
    // there cannot break off the filter's answer.
    return CloudPassesFileFilter(rule, ff, prefix, subPath, name, size, mtimeUtc, log, removeGuarded);
}

bool PassesRemoteFolderFilter(TDmRule& rule, TDmDirFilter& df, const QString& tag, const QDateTime& mtimeUtc,
                              const std::function<qint64()>& size, const std::function<void()>& sizeUnknown)
{
    const auto log = [&](int level, const QString& text) { rule.UpdateLogging(0, level, tag, text); };
    // The listing gives UTC, but the date tests get local time: on a host two hours ahead, a
    // folder stamped 23:30 UTC is tested as 01:30 of the next day.
    const TDateTime folderTime = QDateTimeToDateTime(mtimeUtc.toLocalTime());
    if (df.InclDateOlder() || df.InclDateYounger()) {
        log(10, QStringLiteral("Check Path Date Include Filter"));
        // An include test leaves the folder out when it does not match; the exclude test further
        // down does so when it does match.
        if (!DirDateFilterMatches(df.InclDateOlder(), df.InclDateOlderMinutes(), df.InclDateOlderHours(),
                                  df.InclDateOlderDays(), df.InclDateYounger(), df.InclDateYoungerMinutes(),
                                  df.InclDateYoungerHours(), df.InclDateYoungerDays(), df.InclDateRef(), folderTime,
                                  false))
            return false;
    }
    if (df.ExclDateOlder() || df.ExclDateYounger()) {
        log(10, QStringLiteral("Check Path Date Exclude Filter"));
        if (DirDateFilterMatches(df.ExclDateOlder(), df.ExclDateOlderMinutes(), df.ExclDateOlderHours(),
                                 df.ExclDateOlderDays(), df.ExclDateYounger(), df.ExclDateYoungerMinutes(),
                                 df.ExclDateYoungerHours(), df.ExclDateYoungerDays(), df.ExclDateRef(), folderTime,
                                 false))
            return false;
    }
    const bool incl = df.InclSizeLarger() || df.InclSizeSmaller();
    const bool excl = df.ExclSizeLarger() || df.ExclSizeSmaller();
    // Leaving here spares the size() call, which may have to list everything below the folder.
    if (!incl && !excl) return true;
    // Asked for once and shared by both size tests. An empty folder's 0 is a real size and is
    // tested; only a negative value means unknown.
    const qint64 folderSize = size();
    // A size that cannot be listed passes no size test.
    if (folderSize < 0) {
        if (sizeUnknown) sizeUnknown();
        return false;
    }
    if (incl) {
        const QString step = QStringLiteral("Check Path Size Include Filter");
        log(10, step);
        if (!DirSizeFilterMatches(step, rule.UseDebug(), df.InclSizeLarger(), df.InclSizeLargerMB(),
                                  df.InclSizeLargerKB(), df.InclSizeLargerB(), df.InclSizeSmaller(),
                                  df.InclSizeSmallerMB(), df.InclSizeSmallerKB(), df.InclSizeSmallerB(), folderSize))
            return false;
    }
    if (excl) {
        const QString step = QStringLiteral("Check Path Size Exclude Filter");
        log(10, step);
        if (DirSizeFilterMatches(step, rule.UseDebug(), df.ExclSizeLarger(), df.ExclSizeLargerMB(),
                                 df.ExclSizeLargerKB(), df.ExclSizeLargerB(), df.ExclSizeSmaller(),
                                 df.ExclSizeSmallerMB(), df.ExclSizeSmallerKB(), df.ExclSizeSmallerB(), folderSize))
            return false;
    }
    return true;
}
