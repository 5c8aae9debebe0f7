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

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        if (!removeRemembered) return;
        try {
            removeRemembered();
        } catch (const std::exception& e) {
            log(1, QStringLiteral("File Memory Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
        }
    };
    return CloudPassesFileFilter(rule, ff, prefix, subPath, name, size, mtimeUtc, log, removeGuarded);
}
