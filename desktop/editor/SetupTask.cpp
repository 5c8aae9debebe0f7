/*
 * Runs work on a worker thread while the window shows that it is busy, then brings the result back
 * to the GUI thread. Start changes the caption and controls and launches the thread; its finished
 * signal, or Stop, leads to Finished, which puts them back. A set FThread marks a run, and
 * whichever of the two clears it does the clean-up, so that happens once a run.
 */
#include "SetupTask.h"

#include <QAbstractButton>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <exception>

TSetupTask::TSetupTask(QWidget* window, QAbstractButton* cancelButton, QObject* parent)
    : QObject(parent), FWindow(window), FCancelButton(cancelButton)
{
    if (FCancelButton) {
        FCancelButton->setVisible(false);
        connect(FCancelButton, &QAbstractButton::clicked, this, [this] { Cancel(); });
    }
}

TSetupTask::~TSetupTask()
{
    Stop();
}

bool TSetupTask::Start(const QList<QWidget*>& disable, std::function<QString()> work,
                       std::function<void()> cancel, std::function<void(const QString&)> done)
{
    if (FThread) return false;
    FCancel = std::move(cancel);
    FDone = std::move(done);
    FCaption = FWindow->windowTitle();
    FWindow->setWindowTitle(QStringLiteral("Please wait.."));
    FDisabled.clear();
    for (QWidget* w : disable)
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            FDisabled << w;
        }
    if (FCancelButton) {
        FCancelButton->setVisible(true);
        FCancelButton->setEnabled(true);
    }
    QPointer<TSetupTask> self(this);
    auto result = std::make_shared<QString>();
    FThread = QThread::create([work = std::move(work), result] {
        // An exception leaving the thread's function would end the program, so its text becomes
        // the result.
        try {
            *result = work();
        } catch (const std::exception& e) {
            *result = QString::fromLocal8Bit(e.what()).trimmed();
        } catch (...) {
            *result = QStringLiteral("unknown exception");
        }
    });
    QThread* thread = FThread;
    connect(thread, &QThread::finished, this, [this, thread, result] {
        // Stop has already cleaned up if FThread no longer names this thread.
        if (FThread != thread) return;
        FThread = nullptr;
        thread->deleteLater();
        Finished(*result);
    });
    thread->start();
    return true;
}

void TSetupTask::Cancel()
{
    if (FThread && FCancel) FCancel();
}

void TSetupTask::Stop()
{
    if (!FThread) return;
    // Before FThread is cleared, because Cancel does nothing without it.
    Cancel();
    QThread* thread = FThread;
    FThread = nullptr;
    thread->wait();
    delete thread;
    // The dialog is going away: only the caption and controls come back.
    FDone = nullptr;
    Finished(QString());
}

void TSetupTask::Finished(const QString& result)
{
    FWindow->setWindowTitle(FCaption);
    for (QWidget* w : FDisabled)
        if (w) w->setEnabled(true);
    FDisabled.clear();
    if (FCancelButton) FCancelButton->setVisible(false);
    // Moved out and the fields cleared first, so that done may start the next task.
    auto done = std::move(FDone);
    FDone = nullptr;
    FCancel = nullptr;
    if (done) done(result);
}
