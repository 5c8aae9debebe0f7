/*
 * Sets up and drives the desktop shell for tests: it writes rules and events into a configuration
 * database, runs the main window on it and plays the user's part. The Store functions open the
 * database themselves and release it on return, so they belong before the rig's Start, which lets
 * the window read what they left. The rig and the prompt install themselves in program-wide hooks
 * for questions and dialogs and take themselves out again when destroyed, so two of a kind at once
 * would displace one another.
 */
#include "support_Desktop.h"

#include "AppStorage.h"
#include "Config.h"
#include "ConfigPaths.h"
#include "DesktopFolders.h"
#include "GlobalProgram.h"
#include "StringList.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

std::unique_ptr<TDmConfig> OpenDesktopConfig(const QString& dataFolder)
{
    auto config = std::make_unique<TDmConfig>();
    if (!config->OpenDBConfig(QString(), false, dataFolder + QStringLiteral("/CorventaX.sqlite"))) return nullptr;
    return config;
}

// A failed ASSERT leaves this function but not the calling test, which goes on with whatever was
// stored so far.
void StoreRules(const QString& dataFolder, const std::vector<TStoredRule>& rules, int cycleMs)
{
    auto config = OpenDesktopConfig(dataFolder);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    for (const TStoredRule& r : rules) ids.Add(QString::number(r.Id));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", cycleMs));
    for (const TStoredRule& r : rules) {
        // Fresh options for each rule, so a rule without a group doesn't inherit the group of the
        // one before.
        TRuleOptions o;
        o.SetDisplayName(r.Name);
        if (!r.Group.isEmpty()) o.SetGroupName(r.Group);
        o.SetSource("[WIN]" + r.From);
        // The ID1 here ties the destination to the DmWINPutID1 keys below. The path is stored in
        // both places and has to agree.
        o.Destinations()->Add("ID1[WIN]" + r.To);
        o.SetDestRuleFunction(0);
        o.SetScanTimeFunction(0);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(r.Id);
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", r.From));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", r.To));
        // With 64 KiB chunks and 20 ms pauses, a 1 MiB file takes 16 chunks, so about 320 ms in
        // pauses alone.
        if (r.SlowCopy) {
            ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseMoveFile", false));
            ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileFunction", 1));
            ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileBufSize", 64));
            ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\ChunkSleep", r.ChunkSleepMs));
        }
    }
}

void StorePopupEvent(const QString& dataFolder, int ruleId, const QString& title, bool onError)
{
    auto config = OpenDesktopConfig(dataFolder);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(ruleId);
    const QString module = onError ? QStringLiteral("DmEvtOnError") : QStringLiteral("DmEvtOnSuccess");
    // Two switches are needed, the event's and its popup's. Rule 1 on error gives
    // Quillorex\RuleID1\DmEvtOptions\UseOnError and Quillorex\RuleID1\DmEvtOnError\UsePopup.
    ASSERT_TRUE(s.WriteBoolean(root + "DmEvtOptions\\" + (onError ? "UseOnError" : "UseOnSuccess"), true));
    ASSERT_TRUE(s.WriteBoolean(root + module + "\\UsePopup", true));
    ASSERT_TRUE(s.WriteString(root + module + "\\PopupInfo", title));
}

TDesktopRig::TDesktopRig(bool trayAvailable) : FTrayAvailable(trayAvailable)
{
    FData = Temp.File("state");
    QDir().mkpath(FData);
    ::chmod(QFile::encodeName(FData).constData(), 0700);
    SetProgramBaseName(QStringLiteral("CorventaX"));
    SetProgramVersion(QStringLiteral("1.0.0.0"));
    SetUserQuestion(&Questions);
}

TDesktopFolders TDesktopRig::Folders() const
{
    TDesktopFolders f;
    f.Folders = DataSubFolders(FData, 0700);
    return f;
}

bool TDesktopRig::Start(const QStringList& arguments)
{
    // UseSystemTray has to be set before Start. With it FTray stays null, and so does what Tray()
    // returns.
    if (!UseSystemTray) FTray = new TFakeTray(FTrayAvailable);
    FMain = new TfrmMain(arguments, Folders(), FTray);
    QString lockError;
    if (FInstance.Held() || FInstance.Acquire(InstanceLockFile(FData, QStringLiteral("CorventaX")), lockError))
        FMain->SetInstanceLockCheck([this] { return FInstance.Held(); });
    FMain->SetStopTimeLimit(std::chrono::seconds(30), std::chrono::seconds(10));
    return FMain->FormCreate(nullptr, Error);
}

bool TDesktopRig::Stop()
{
    if (!FMain) return true;
    if (!FMain->HasStopped() && !FMain->Stopping()) FMain->StopRequested();
    // The 90 seconds leave room for the window's own limits of 30 and 10 seconds set in Start.
    const bool ok = WaitFor([&] { return FMain->HasStopped(); }, std::chrono::seconds(90));
    FStopped = ok;
    return ok;
}

TDesktopRig::~TDesktopRig()
{
    // Covers a test that ended early, without a successful Stop. The window is deleted before the
    // question hook is cleared and before Temp, a member, removes the data folder.
    if (FMain && !FStopped && FMain->StartupComplete()) Stop();
    delete FMain;
    SetUserQuestion(nullptr);
}

TUrlCatcher::TUrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open");
}

TUrlCatcher::~TUrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TUrlCatcher::Refuse()
{
    // A handler without that method: openUrl answers false.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "NoSuchMethod");
}

TShellPrompt::TShellPrompt()
{
    SetEditorPrompt(this);
}

TShellPrompt::~TShellPrompt()
{
    SetEditorPrompt(nullptr);
}

int TShellPrompt::RunModal(QDialog& dialog)
{
    // The folder chooser answers from Folders (Save), or is closed when none is left.
    if (auto* chooser = qobject_cast<TfrmZuraDoAdd*>(&dialog)) {
        ChooserStarts << chooser->edtDirectory->text();
        if (Folders.isEmpty()) {
            chooser->btnClose->click();
        } else {
            chooser->edtDirectory->setText(Folders.takeFirst());
            chooser->btnSave->click();
        }
        // Returns before the count, so folder choosers don't add to Modals and don't reach
        // OnModal.
        return chooser->result();
    }
    ++Modals;
    // open() returns at once, unlike exec(), so OnModal can work on the visible dialog. One it
    // leaves open is rejected below.
    dialog.open();
    if (OnModal) OnModal(dialog);
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
}
