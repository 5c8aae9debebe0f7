#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLineEdit;
class QListWidget;
class QPushButton;
class TDmDrive;
class TSetupTask;

// " Drive Explorer": the account's folders through the setup dialog's
// signed-in test client. Selecting a folder opens it and makes it the
// choice, ".." goes one level up; each folder is fetched and listed (every
// page) on a worker with Cancel, the list filled once the listing is in.
// Names from the service are shown with control characters escaped.
class TfrmDriveExplorer : public QDialog {
    Q_OBJECT
public:
    TfrmDriveExplorer(std::shared_ptr<TDmDrive> client, QWidget* parent = nullptr);
    ~TfrmDriveExplorer() override;

    bool gdeSaveSetup = false;
    QListWidget* lvwDriveExplorer;
    QLineEdit* edtDirectory;
    QLineEdit* edtDirectoryID;
    QPushButton* btnCancel;
    QPushButton* btnSave;
    QPushButton* btnClose;
    TSetupTask* Task;
    // Lines for the opener's Info memo (the start folder's failures).
    std::function<void(const QString&)> OnInfo;

    // Opens the start folder: by id, falling back to the root when that
    // fails; the root when id is blank.
    void Begin(const QString& id);
    void lvwDriveExplorerSelectItem();
    bool Busy() const;
    // The number of listings finished (tests wait on it).
    int Listings() const { return FListings; }

    void reject() override;

private:
    void Open(const QString& id, bool start);
    std::shared_ptr<TDmDrive> FClient;
    bool FFilling = false;
    int FListings = 0;
};
