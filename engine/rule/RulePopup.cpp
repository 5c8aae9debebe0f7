/*
 * Hands a rule's event popup to the presenter the host installed and records in the rule's flags
 * whether one is showing. The presenter pointer is one process-wide atomic and is not owned here,
 * so the host must keep the presenter alive while rules can still reach it.
 */
#include "RulePopup.h"

#include "RuleObject.h"

#include <atomic>
#include <exception>

namespace {
std::atomic<IRulePopupPresenter*> gPresenter{nullptr};
}

void SetRulePopupPresenter(IRulePopupPresenter* presenter)
{
    gPresenter.store(presenter);
}

IRulePopupPresenter* RulePopupPresenter()
{
    return gPresenter.load();
}

void TDmRule::ShowMyMSNPopup(const TRulePopup& popup)
{
    bool shown = false;
    QString failure;
    try {
        if (IRulePopupPresenter* presenter = RulePopupPresenter()) shown = presenter->ShowPopup(*this, popup);
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    MSNPopupActive.store(shown);
    // Nothing on screen can be clicked away: it must not hold back later popups.
    if (!shown && popup.Error) MSNErrorPopup.store(false);
    if (!failure.isEmpty())
        UpdateLogging(0, 1, QStringLiteral("[EVENTS]"), QStringLiteral(" Popup Error: ") + failure);
}

void TDmRule::CloseMSNPopups()
{
    // A presenter that throws is ignored here, so closing popups never fails the caller.
    try {
        if (IRulePopupPresenter* presenter = RulePopupPresenter()) presenter->ClosePopups(*this);
    } catch (...) {
    }
}

void TDmRule::MSNPopupClick()
{
    MSNPopupActive.store(false);
    MSNErrorPopup.store(false);
}
