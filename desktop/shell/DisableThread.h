#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QTimer;
class TDmRule;

// The wait while a disabled rule's cycle ends: opened with open(), never a
// nested loop. Each tick: the step limit reached closes it; both of the
// rule's threads ended closes it with NoThreadRunning; otherwise the bar
// advances one step. It refuses every other way of closing.
class TfrmDisableThread : public QDialog {
    Q_OBJECT
public:
    // interval and steps: the tick (1 s) and the step limit (180).
    TfrmDisableThread(const std::shared_ptr<TDmRule>& rule, QWidget* parent = nullptr, int intervalMs = 1000,
                      int steps = 180);

    QLabel* lblThreadInfo;
    QLabel* lblThreadRunning;
    QProgressBar* PrgBr;
    QTimer* TimerPrgBar;
    bool CloseDisableThread = false;
    bool NoThreadRunning = false;
    int RuleId() const { return FRuleId; }
    void TimerPrgBarTimer();

Q_SIGNALS:
    // After the dialog has closed (by the limit or the threads' end).
    void Ended(bool noThreadRunning);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Finish();
    // Not owned: the rule may leave the list (the program's stop) meanwhile.
    std::weak_ptr<TDmRule> FRule;
    int FRuleId;
};
