#pragma once

#include "CloudStorageDialog.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class TDmDrive;
class TfrmDriveLogin;

// " Add/Upd Google Drive Storage": one Drive connection of a rule, the
// source (DmDriveGet) or a destination entry (DmDrivePut + id). "Connect"
// signs in through the system browser when no refresh token is set or the
// service refuses it (TfrmDriveLogin), then reads the chosen folder and the
// account. The test client lives in the dialog only; its refresh token,
// folder and id reach the module only with Save. The refresh token is never
// shown: its field tells only whether one is set.
class TfrmZuraDoAddDrive : public TCloudStorageDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddDrive(QWidget* parent = nullptr);
    ~TfrmZuraDoAddDrive() override;

    bool& agdDestination = FDestination;
    bool& agdSaveSetup = FSaveSetup;
    bool& agdSaveFileCds = RenamePage->Tables.FileSaved;
    bool& agdSaveDirCds = RenamePage->Tables.DirSaved;
    bool& agdFirstShow = FFirstShow;

    QWidget* shtSecurity;
    QLineEdit *edtClientID, *edtClientSecret, *edtRefreshToken, *edtDirectory, *edtDirectoryID, *edtAccountInfo;
    QToolButton *btnDeleteToken, *btnDirectory, *btnDriveAPI;
    QPushButton* btnConnect;
    QCheckBox* cbxUseTrashNotDelete;
    // The browser seam of the sign-in (unset: the desktop's browser).
    std::function<bool(const QUrl&)> Browser;
    // The sign-in window while it waits (tests answer it).
    TfrmDriveLogin* Login = nullptr;

    void LoadFromModule(const TDmDrive& module);
    bool StoreToModule(TDmDrive& module, QString& error) const;
    // The refresh token the dialog holds (unscrambled, memory only).
    QString RefreshToken() const { return FRefreshToken; }
    void SetRefreshToken(const QString& token);
    bool Connected() const;

    void btnConnectClick();
    void btnDirectoryClick();
    void btnDeleteTokenClick();
    void btnDriveAPIClick();

protected:
    void ApplyUse() override;
    void FirstShown() override;

private:
    // The test client from the controls (a new session).
    std::shared_ptr<TDmDrive> NewClient(QString& error) const;
    void SignIn();
    void SignedIn(bool ok);
    // Reads the folder and the account (on the worker).
    QString FolderAndAccount(TDmDrive& client, const QString& folderId);
    void Operation(bool start, const QString& name);
    // A refused certificate described in the Info memo (on the worker).
    void NoteCertificate(const TDmDrive& client, const QString& error);
    std::shared_ptr<TDmDrive> FClient;
    QString FRefreshToken;
    QString FRootURL;   // the module's: the test talks to the same service
    QString FVerifier;  // of the sign-in in progress
    std::atomic<bool> FCtrlInfo{false};
};
