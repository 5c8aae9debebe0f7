#pragma once

#include "ElLogger.h"

#include <QFrame>
#include <QStringList>

#include <functional>

class QComboBox;
class QKeyEvent;
class QPlainTextEdit;

// The current remote folder in an editable box whose items are the folder
// history: every folder shown once, in the order first shown, matched
// exactly ("/D/a" and "/D/A" are two folders).
class TElDirectoryPanel : public QFrame {
    Q_OBJECT
public:
    explicit TElDirectoryPanel(QWidget* parent = nullptr);
    QString Directory() const;
    void SetDirectory(const QString& dir);
    QStringList FtpHistory() const;
    void SetFtpHistory(const QStringList& history);
    QComboBox* URLEdit() const { return FEdit; }
    // The box's key-up handler (the component binds its folder keys to it).
    std::function<void(QKeyEvent*)> OnKeyUp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* FEdit;
};

// Holds the list view.
class TElCenterPanel : public QFrame {
    Q_OBJECT
public:
    explicit TElCenterPanel(QWidget* parent = nullptr);
};

// The log lines, appended on the panel's own thread: Log may be called from
// any thread and queues the line.
class TElLogPanel : public QFrame {
    Q_OBJECT
public:
    explicit TElLogPanel(QWidget* parent = nullptr);
    void Log(QObject* sender, TElLogLevel level, const QString& text);
    QPlainTextEdit* LogWindow() const { return FLogWindow; }

Q_SIGNALS:
    void LineArrived(const QString& text);

private:
    QPlainTextEdit* FLogWindow;
};

using TElSDirectoryPanel = TElDirectoryPanel;
using TElSCenterPanel = TElCenterPanel;
using TElSLogPanel = TElLogPanel;
