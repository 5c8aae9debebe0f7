#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAbstractButton;
class QThread;
class QWidget;

// One long test of a setup dialog on a worker thread: the window's caption
// reads "Please wait.." and the given controls are disabled while it runs,
// the cancel button is shown and calls the cancel routine; the caption and
// the controls come back on every path, then Done runs on the GUI thread
// with what the work returned. Destroying the task cancels and joins it.
class TSetupTask : public QObject {
    Q_OBJECT
public:
    TSetupTask(QWidget* window, QAbstractButton* cancelButton, QObject* parent = nullptr);
    ~TSetupTask() override;

    // Blocked: true while the work runs (a second start is refused).
    bool Start(const QList<QWidget*>& disable, std::function<QString()> work, std::function<void()> cancel,
               std::function<void(const QString&)> done);
    bool Running() const { return FThread != nullptr; }
    void Cancel();
    // Cancels and waits for the worker (before the dialog goes away).
    void Stop();

private:
    void Finished(const QString& result);
    QWidget* FWindow;
    QAbstractButton* FCancelButton;
    QThread* FThread = nullptr;
    QString FCaption;
    QList<QWidget*> FDisabled;
    std::function<void()> FCancel;
    std::function<void(const QString&)> FDone;
};
