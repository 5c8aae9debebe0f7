#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The seam between the main window and the system tray. "Available" is the
// only test of whether a tray is there: a QSystemTrayIcon says it is visible
// after show() even when no tray shows it.
class ITrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool Available() const = 0;
    virtual void SetVisible(bool on) = 0;
    virtual bool Visible() const = 0;
    // The picture by number: 3 while scanning, 1 while not.
    virtual void SetPicture(int index) = 0;
    virtual int Picture() const = 0;
    virtual void SetToolTip(const QString& text) = 0;
    virtual QString ToolTip() const = 0;
    virtual void SetMenu(QMenu* menu) = 0;

Q_SIGNALS:
    // A double click (or a single one where the tray sends no double clicks).
    void Restore();
};

// The system tray of the desktop (QSystemTrayIcon).
class TSystemTrayIcon : public ITrayIcon {
    Q_OBJECT
public:
    explicit TSystemTrayIcon(QObject* parent = nullptr);
    bool Available() const override;
    void SetVisible(bool on) override;
    bool Visible() const override;
    void SetPicture(int index) override;
    int Picture() const override { return FPicture; }
    void SetToolTip(const QString& text) override;
    QString ToolTip() const override;
    void SetMenu(QMenu* menu) override;

private:
    QSystemTrayIcon* FIcon;
    int FPicture = 3;
};
