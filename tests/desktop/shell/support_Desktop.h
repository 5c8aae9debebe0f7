#pragma once

#include "MainForm.h"
#include "TestSupport.h"
#include "TrayIcon.h"
#include "UserQuestion.h"

#include <QString>

#include <memory>

class TDmConfig;

// A tray whose presence the test decides.
class TFakeTray : public ITrayIcon {
    Q_OBJECT
public:
    explicit TFakeTray(bool available) : FAvailable(available) {}
    bool Available() const override { return FAvailable; }
    void SetVisible(bool on) override { FVisible = on && FAvailable; }
    bool Visible() const override { return FVisible; }
    void SetPicture(int index) override { FPicture = index; }
    int Picture() const override { return FPicture; }
    void SetToolTip(const QString& text) override { FToolTip = text; }
    QString ToolTip() const override { return FToolTip; }
    void SetMenu(QMenu* menu) override { Menu = menu; }
    void DoubleClick() { Q_EMIT Restore(); }
    QMenu* Menu = nullptr;

private:
    bool FAvailable;
    bool FVisible = false;
    int FPicture = 0;
    QString FToolTip;
};

// The configuration database of a data folder, opened through the storage API.
std::unique_ptr<TDmConfig> OpenDesktopConfig(const QString& dataFolder);

struct TStoredRule {
    int Id = 1;
    QString Name = QStringLiteral("Inbox to archive");
    QString Group;
    QString From, To;
    bool SlowCopy = false;  // copies in 64 KiB chunks with pauses, so a stop finds it busy
    int ChunkSleepMs = 20;
};
// Stores rules (and the id list in their order) with the common cycle at cycleMs.
void StoreRules(const QString& dataFolder, const std::vector<TStoredRule>& rules, int cycleMs = 200);

// A data folder of its own and a window on it: started by Start(), stopped
// in order (or freed) at the end of the test.
class TDesktopRig {
public:
    explicit TDesktopRig(bool trayAvailable = false);
    // The system's own tray (QSystemTrayIcon) in place of the fake one.
    bool UseSystemTray = false;
    ~TDesktopRig();
    QString Data() const { return FData; }
    TDesktopFolders Folders() const;
    // Makes the window and runs its start-up; false with the reason in Error.
    bool Start(const QStringList& arguments = {QStringLiteral("CorventaX")});
    // The orderly stop; true when Stopped() came within the time.
    bool Stop();
    TfrmMain* Main() const { return FMain; }
    TFakeTray* Tray() const { return FTray; }
    TTableQuestion Questions;
    TTempDir Temp;
    QString Error;

private:
    QString FData;
    bool FTrayAvailable;
    bool FStopped = false;
    TfrmMain* FMain = nullptr;
    TFakeTray* FTray = nullptr;
};
