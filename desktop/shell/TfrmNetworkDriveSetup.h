#pragma once

#include "NetworkDriveSetup.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;
class TJvCustomAppStorage;

// The network-drive setup window over TNetworkDriveSetupModel: edits the
// program-wide list, mounts it on demand, stores it and restarts the
// mapping. Modeless and at most one (the main window holds it by a guarded
// pointer); it frees itself when closed. The password field is masked and
// the list never shows a password.
class TfrmNetworkDriveSetup : public QWidget {
    Q_OBJECT
public:
    // settings: where Save stores the list (the configuration's AppDBStore).
    TfrmNetworkDriveSetup(TJvCustomAppStorage* settings, QWidget* parent);
    ~TfrmNetworkDriveSetup() override;

    QLineEdit* edtNetworkFolder;
    QToolButton* btnDirectory;
    QLineEdit* edtUsername;
    QLineEdit* edtPassword;
    QLineEdit* edtDriveLetter;  // the mount point
    QListWidget* lbxNetworkDrives;
    QPushButton* btnAdd;
    QPushButton* btnUpdate;
    QPushButton* btnDel;
    QSpinBox* edtNetworkDrive;  // minutes between runs
    QCheckBox* cbxDisconnectAtStartup;
    QPushButton* btnApply;
    QPushButton* btnSave;
    QPushButton* btnClose;

    const TNetworkDriveSetupModel& Model() const { return FModel; }

    void FormCreate();
    void lbxNetworkDrivesClick();
    void edtDriveLetterChange();
    void btnAddClick();
    void btnUpdateClick();
    void btnDelClick();
    void btnDirectoryClick();
    void btnApplyClick();
    // False (the window stays open) when nothing could be stored.
    bool btnSaveClick();
    void btnCloseClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FieldsToModel();
    void ModelToFields();
    void ShowList();

    TJvCustomAppStorage* FSettings;
    TNetworkDriveSetupModel FModel;
};
