#pragma once

#include "EditorPrompt.h"
#include "ServiceAppLock.h"
#include "MainForm.h"
#include "TestSupport.h"
#include "TrayIcon.h"
#include "UserQuestion.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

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

// Catches what the program hands the desktop to open (QDesktopServices'
// handler of "file" URLs) for its life.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    TUrlCatcher();
    ~TUrlCatcher() override;
    QStringList Opened;  // local paths
    // The desktop refuses every URL from now on (as outside a desktop login).
    void Refuse();
public Q_SLOTS:
    void Open(const QUrl& url) { Opened << url.toLocalFile(); }
};

// The person at the modal dialogs the shell shows through the editor's
// prompt interface: OnModal plays each one (and must end it); questions go
// to the program's question interface.
class TShellPrompt : public TWidgetPrompt {
public:
    TShellPrompt();
    ~TShellPrompt() override;
    std::function<void(QDialog&)> OnModal;
    QStringList Folders;  // the folder choosers' answers, in turn
    QStringList ChooserStarts;  // the text the program's folder chooser started with, each time
    int Modals = 0;
    int RunModal(QDialog& dialog) override;
    QString ChooseFolder(QWidget*, const QString&, const QString&) override
    {
        return Folders.isEmpty() ? QString() : Folders.takeFirst();
    }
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

// Rule ruleId shows a popup titled title on each delivered file (onError:
// on each failed delivery).
void StorePopupEvent(const QString& dataFolder, int ruleId, const QString& title, bool onError);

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
    TInstanceLock FInstance;  // as the program holds it: the IPC server listens under it
    TfrmMain* FMain = nullptr;
    TFakeTray* FTray = nullptr;
};
