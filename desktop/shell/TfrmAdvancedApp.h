#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TDmAdvancedApp;
class TDmBackupDB;
class TRadioGroup;
class TSqliteDb;

// " Application Options": the program-wide options and the folder of the
// database backups, loaded from and stored into the caller's copies, and
// the immediate backup of every database, which runs on a worker thread
// while the dialog stays usable.
class TfrmAdvancedApp : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAdvancedApp(QWidget* parent = nullptr);
    ~TfrmAdvancedApp() override;  // waits for a backup still running

    bool uaaSaveSetup = false;
    // Set by the opener: the "Bak/" folder of the data folder, the settings
    // database's file and open connection (the backup's first job).
    QString DefaultBackupPath;
    QString SettingsFile;
    TSqliteDb* SettingsDb = nullptr;

    QTabWidget* pclAdvancedApp;
    QWidget *shtApplication, *shtDatabase;
    QTabWidget* pclDatabase;
    QWidget *shtCommon, *shtSQLite, *shtMSSQL;
    QCheckBox *cbxRunAtStartup, *cbxRunInSystemTray, *cbxSaveScanStatus, *cbxExtServiceLogging;
    TRadioGroup* rgpDriverId;
    QPushButton* btnBackupDB;
    QLineEdit* edtBackupPath;
    QToolButton* btnBackupPath;
    QPlainTextEdit* mmBackupInfo;
    QLineEdit *edtDbcServer, *edtDbcDatabase, *edtDbcUsername, *edtDbcPassword;
    TRadioGroup* rgpDbcAuthId;
    QMenu* pmnBackupPath;
    QAction *mniOpenTmpFolderID, *mniDefaultTmpFolder;
    QPushButton *btnSave, *btnClose;

    void LoadFrom(const TDmAdvancedApp& app, const TDmBackupDB& backup);
    // The controls into the copies; false (with the reason shown) when the
    // password cannot be stored.
    bool StoreTo(TDmAdvancedApp& app, TDmBackupDB& backup) const;

    // Refuses (the dialog stays open) a backup path that is relative or
    // cannot be written.
    void btnSaveClick();
    void btnCloseClick();
    void btnBackupDBClick();
    void btnBackupPathClick();
    void mniDefaultTmpFolderClick();
    void mniOpenTmpFolderIDClick();
    bool BackupRunning() const { return FWorker.joinable() && !FDone->load(); }

Q_SIGNALS:
    void BackupFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void SetBackupPath(const QString& path);
    void AddBackupLine(const QString& line);
    void WaitForBackup();

    std::thread FWorker;
    std::shared_ptr<std::atomic<bool>> FDone;
};

// Why a backup path cannot be saved, empty when it can: a full path to a
// folder that exists and can be written, or that can be made.
QString BackupPathSaveFault(const QString& path);
