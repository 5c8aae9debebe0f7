/*
 * A modal wait for a rule's threads to end, with a progress bar that doubles as the time limit.
 * Each timer tick either ends the wait or moves the bar one step. Both endings go through Finish,
 * which unlocks closing, sets the dialog result and emits Ended; until then closeEvent and reject
 * refuse to close.
 */
#include "DisableThread.h"

#include "RuleObject.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

TfrmDisableThread::TfrmDisableThread(const std::shared_ptr<TDmRule>& rule, QWidget* parent, int intervalMs,
                                     int steps)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FRule(rule), FRuleId(rule ? rule->RuleID : 0)
{
    setObjectName(QStringLiteral("frmDisableThread"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lblThreadInfo = new QLabel(rule ? rule->DisplayName() : QString(), this);
    lblThreadInfo->setObjectName(QStringLiteral("lblThreadInfo"));
    QFont bold = lblThreadInfo->font();
    bold.setBold(true);
    lblThreadInfo->setFont(bold);
    lblThreadRunning = new QLabel(QStringLiteral("Thread is running, please wait.."), this);
    lblThreadRunning->setObjectName(QStringLiteral("lblThreadRunning"));
    PrgBr = new QProgressBar(this);
    PrgBr->setObjectName(QStringLiteral("PrgBr"));
    // At least one step, because a range of 0 to 0 would turn the bar into a busy indicator.
    PrgBr->setRange(0, std::max(1, steps));
    PrgBr->setValue(0);
    PrgBr->setTextVisible(false);
    layout->addWidget(lblThreadInfo);
    layout->addWidget(lblThreadRunning);
    layout->addWidget(PrgBr);
    setStyleSheet(QStringLiteral("QDialog#frmDisableThread { border: 1px solid palette(dark); }"));
    resize(360, 96);
    TimerPrgBar = new QTimer(this);
    TimerPrgBar->setObjectName(QStringLiteral("TimerPrgBar"));
    TimerPrgBar->setInterval(std::max(1, intervalMs));
    connect(TimerPrgBar, &QTimer::timeout, this, &TfrmDisableThread::TimerPrgBarTimer);
    TimerPrgBar->start();
}

void TfrmDisableThread::TimerPrgBarTimer()
{
    // The limit is tested before the threads: with 3 steps, ticks 1 to 3 fill the bar and tick 4
    // gives up, with NoThreadRunning still false from the tick before.
    if (PrgBr->value() >= PrgBr->maximum()) {
        CloseDisableThread = true;
        Finish();
        return;
    }
    // The rule is held only for this tick, so the dialog doesn't keep it alive; a rule that is
    // gone counts as having no running threads.
    const std::shared_ptr<TDmRule> rule = FRule.lock();
    if (!rule || !rule->ThreadsRunning()) {
        NoThreadRunning = true;
        Finish();
        return;
    }
    NoThreadRunning = false;
    PrgBr->setValue(PrgBr->value() + 1);
}

void TfrmDisableThread::Finish()
{
    // Stopped first so that no later tick can finish the dialog twice; the flag must be set before
    // done so that closing is no longer refused.
    TimerPrgBar->stop();
    CloseDisableThread = true;
    done(NoThreadRunning ? QDialog::Accepted : QDialog::Rejected);
    Q_EMIT Ended(NoThreadRunning);
}

void TfrmDisableThread::closeEvent(QCloseEvent* event)
{
    if (CloseDisableThread)
        event->accept();
    else
        event->ignore();
}

void TfrmDisableThread::reject()
{
    // Escape and the window manager's close: the wait goes on.
    if (CloseDisableThread) QDialog::reject();
}
