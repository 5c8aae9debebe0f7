#pragma once

// The desktop popup of a rule's events. The engine never draws it: the host
// that has a desktop installs a presenter; without one (the service, tests
// that need none) no popup is shown.

#include <QString>

class TDmRule;

struct TRulePopup {
    QString Title;
    QString Text;
    quint32 GradientStart = 0;  // 0xRRGGBB
    quint32 GradientEnd = 0xFFFFFF;
    bool Error = false;
};

class IRulePopupPresenter {
public:
    virtual ~IRulePopupPresenter() = default;
    // Main thread. Shows the rule's popup (no time-out); true when it is
    // showing. A click on it is reported through TDmRule::MSNPopupClick.
    virtual bool ShowPopup(TDmRule& rule, const TRulePopup& popup) = 0;
    // Main thread. Closes the rule's open popups.
    virtual void ClosePopups(TDmRule& rule) = 0;
};

// Installed by the host at start-up (nullptr: none).
void SetRulePopupPresenter(IRulePopupPresenter* presenter);
IRulePopupPresenter* RulePopupPresenter();
