#pragma once

// The desktop's popups of rule events: one window per rule, stacked upward
// from the bottom right corner of the screen so that the popups of several
// rules do not cover each other. A popup has no time-out: it stays until it
// is clicked or the rule's next popup replaces it; a click clears the rule's
// popup marks.

#include "RulePopup.h"

#include <QObject>

#include <map>
#include <memory>

class TDmRule;
class TEventPopup;

class TRulePopupWindows : public QObject, public IRulePopupPresenter {
    Q_OBJECT
public:
    explicit TRulePopupWindows(QObject* parent = nullptr);
    // Uninstalls itself and closes every popup.
    ~TRulePopupWindows() override;
    // From now on the rules' popups come here.
    void Install();

    bool ShowPopup(TDmRule& rule, const TRulePopup& popup) override;
    void ClosePopups(TDmRule& rule) override;

    // The rule's popup window (nullptr when none is open).
    TEventPopup* PopupOf(int ruleId) const;
    int OpenCount() const;

private:
    struct TOpen;
    void Clicked(int ruleId);
    void Place();

    std::map<int, std::unique_ptr<TOpen>> FOpen;  // by rule id
    quint64 FShown = 0;  // order of showing, for the stacking
};
