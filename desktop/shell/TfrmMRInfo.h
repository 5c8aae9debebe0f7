#pragma once

#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class TDmRule;
class TRuleEditContext;

// The rule information window: the user's free text about the selected rule
// and whether the rule's report shows it. Modeless and at most one (the main
// window holds it by a guarded pointer); it frees itself when closed. It
// follows the selected rule by id and never keeps the rule object, so a
// rule deleted under it cannot leave it pointing at freed memory.
class TfrmMRInfo : public QWidget {
    Q_OBJECT
public:
    TfrmMRInfo(TRuleEditContext& context, QWidget* parent);
    ~TfrmMRInfo() override;

    QMenu* mnuOptions;
    QAction* mniShowInfoInReport;
    QPlainTextEdit* MemoInfo;
    QLabel* lblHint;
    QPushButton* btnSave;
    QPushButton* btnClose;

    // Fills the window from the rule (text typed and not saved is dropped);
    // no rule closes the window.
    void UpdateInfo(const std::shared_ptr<TDmRule>& rule);
    // The id of the rule shown; 0 when none.
    int RuleId() const { return FRuleId; }
    // Stores the text and the report switch; asks whether to close only
    // after a good write, else shows why. False when nothing was stored.
    bool btnSaveClick();
    void btnCloseClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TRuleEditContext& FContext;
    int FRuleId = 0;
};
