// The rule's compiled filter masks, rebuilt from the filters' texts when the
// filters are prepared and, for masks with macros that change from cycle to
// cycle, before each scan.

#include "EventOptions.h"
#include "GlobalFilters.h"
#include "GlobalMacros.h"
#include "KindRegistry.h"
#include "RuleObject.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

void TDmRule::UpdateInclExclMasks()
{
    auto* ff = qobject_cast<TFileFilter*>(Slot(QStringLiteral("DmFF")));
    if (!ff) return;
    BuildMaskArray(ff->InclName(), QStringLiteral("*"), ff->InclMasks());
    BuildMaskArray(ff->ExclName(), QString(), ff->ExclMasks());
    const QString source = DmRuleOptions->Source();
    // The source's names are the file names of its downloads.
    const TKindInfo* kind = TKindRegistry::Global().Find(LeadingKindTag(source));
    const bool keepsNames = !kind || kind->KeepsNames;
    if (keepsNames) {
        BuildMaskArray(ff->InclName(), QStringLiteral("*"), ff->InclTmpMasks());
        const QString excl = AdjustFileMask(DisplayName() + QLatin1Char(' '), UseDebug(), ff->ExclName(),
                                            QStringLiteral(";"), QStringLiteral(".tmpdwnld;"));
        BuildMaskArray(excl, QStringLiteral("*.tmpdwnld"), ff->ExclTmpMasks());
    } else {
        BuildMaskArray(QStringLiteral("*"), QStringLiteral("*"), ff->InclTmpMasks());
        BuildMaskArray(QStringLiteral("*.tmpdwnld"), QStringLiteral("*.tmpdwnld"), ff->ExclTmpMasks());
    }
}

void TDmRule::UpdateDirMasks(int maskId)
{
    if (maskId != 0 && maskId != 1) return;
    auto* df = qobject_cast<TDmDirFilter*>(Slot(QStringLiteral("DmDF")));
    if (!df) return;
    // Folder masks are written with either separator; Linux paths use "/".
    QString text = maskId == 0 ? df->InclName() : df->ExclName();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const TDmPSCOptions* psc = DmPSCOptions();
    text = ExpandVarMacros(text, psc ? psc->DmPSCVar() : nullptr);
    if (maskId == 0)
        BuildMaskArray(text, QStringLiteral("*"), df->InclMasks());
    else
        BuildMaskArray(text, QString(), df->ExclMasks());
}
