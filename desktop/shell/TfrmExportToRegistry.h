#pragma once

#include "ServiceControl.h"

#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the service setup needs of the main window.
struct TServiceSetupHost {
    std::function<bool()> Scanning;
    std::function<void()> StopScanning;  // the common switch, to off
    std::function<void()> StopServers;   // the built-in HTTP and FTP servers
};

// The service setup window: installs, removes, starts and stops the service
// through TServiceControl and writes every step and outcome into its memo.
// Modeless and at most one (the main window holds it by a guarded pointer);
// it frees itself when closed. The buttons are off while an operation runs.
class TfrmExportToRegistry : public QWidget {
    Q_OBJECT
public:
    TfrmExportToRegistry(const TServiceControlOptions& options, TServiceSetupHost host, QWidget* parent);
    ~TfrmExportToRegistry() override;

    QLabel* lblFilename;
    QLineEdit* edtFilename;
    QLabel* imgFileFound;
    QLabel* imgFileNotFound;
    QGroupBox* gbxSrvControl;
    QPushButton* btnSrvUninstall;
    QPushButton* btnSrvInstall;
    QPushButton* btnSrvStop;
    QPushButton* btnSrvStart;
    QLineEdit* Edit1;
    QPlainTextEdit* MmInfo;
    QPushButton* btnClose;
    QPushButton* btnSave;

    void FormCreate();
    void edtFilenameChange();
    void btnSrvInstallClick();
    void btnSrvUninstallClick();
    void btnSrvStartClick();
    void btnSrvStopClick();
    void btnCloseClick();

    // The memo's lines.
    QStringList InfoLines() const;
    // An operation is under way (its buttons are off).
    bool Working() const;
    TServiceControl& Control() { return *FControl; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Append(const QString& line);
    bool Ready();
    void SetWorking(bool on);
    void ReportLaunch(const QString& what, const TServiceLaunch& launch);
    void ReportQueryFailure(const TServiceQuery& query);
    void Finish();
    void StartFailed();
    // Before an install (install) or an uninstall: the state read, nothing
    // more when the service already is as asked, the program checked; then go.
    void BeforeSetup(bool install, const std::function<void()>& go);
    // After a systemctl or service program run: its failure reported, the
    // state read (unreadable, or no service: failed), then target waited for.
    void AwaitState(const QString& what, const TServiceLaunch& launch, TServiceState target,
                    const std::function<void()>& failed,
                    const std::function<void(const TServiceQuery&, bool)>& done);

    TServiceControl* FControl;
    TServiceSetupHost FHost;
    bool FWorking = false;
    bool FWasScanning = false;
};
