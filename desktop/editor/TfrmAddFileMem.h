#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QString>

#include "FileMem.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTabWidget;

// The file memory setup (" File Memory Setup") over a copy of the rule's
// memory settings. Its Database tab acts at once on the rule's live memory:
// Clean, Clear (after a question, No the default) and the content grid, each
// showing its result or why it failed.
class TfrmAddFileMem : public QDialog {
    Q_OBJECT
public:
    // settings: the copy edited; live: the rule's memory the Database tab
    // acts on (may be nullptr: the tab's buttons then say so).
    TfrmAddFileMem(TDmFileMem& settings, TDmFileMem* live, QWidget* parent = nullptr);

    bool afmSaveSetup = false;
    bool FirstShow = false;

    void LoadFromModule();
    void StoreToModule();

    QTabWidget* pclFileMem;
    QCheckBox* cbxFileMemory;
    QButtonGroup* RdGrpFMCfg;
    QCheckBox* cbxAddDirToFileName;
    QCheckBox* cbxUseLowerCase;
    QCheckBox* cbxDelOldDbFiles;
    QSpinBox* edtDelOldDbFilesMinutes;
    QSpinBox* edtDelOldDbFilesHours;
    QSpinBox* edtDelOldDbFilesDays;
    QCheckBox* cbxDelFilesInDb;
    QComboBox* cmbFileChecksumAlg;
    QCheckBox* cbxUseOneInstance;
    QCheckBox* cbxSkipInsert;
    QSpinBox* edtFileMemoryMaxRecords;
    QPushButton* btnCleanFileMemory;
    QPushButton* btnClearFileMemory;
    QPushButton* btnFileMemoryContent;
    QLabel* lblDatabaseResult;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void UpdateEnabled();
    void cbxDelFilesInDbClick();
    void btnCleanFileMemoryClick();
    void btnClearFileMemoryClick();
    void btnFileMemoryContentClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void ShowResult(bool ok, const QString& text);
    TDmFileMem& FSettings;
    TDmFileMem* FLive;
};

// The rows of an open file memory, read a page at a time as the view
// scrolls; read-only.
class TFileMemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PageSize = 500;
    explicit TFileMemModel(TDmFileMem& memory, QObject* parent = nullptr);
    // Rows in the memory (-1 when it could not be read, see Error).
    qint64 TotalRows() const { return FTotal; }
    const QString& Error() const { return FError; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    TDmFileMem& FMemory;
    QList<TDmFileMem::TRow> FRows;
    qint64 FTotal = 0;
    QString FError;
};

// " File Memory": the remembered files of a memory, oldest first.
class TfrmFileMemGrid : public QDialog {
    Q_OBJECT
public:
    TfrmFileMemGrid(TDmFileMem& memory, QWidget* parent = nullptr);
    QLabel* lblDatabase;
    QLabel* lblError;
    QTableView* grdFileMem;
    TFileMemModel* Model;
    QPushButton* btnClose;
};

// " Locked Files Setup": which database holds the locked-files marks.
class TfrmAddLockedFiles : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddLockedFiles(QWidget* parent = nullptr);
    bool MySaveSetup = false;
    QButtonGroup* rgpLockedFilesDatabase;
    QPushButton* btnSave;
    QPushButton* btnClose;
    void SetChoice(int index);
    int Choice() const;

protected:
    void reject() override;
};
