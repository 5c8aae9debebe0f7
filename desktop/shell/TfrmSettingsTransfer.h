#pragma once

#include "SettingsTransfer.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;
class TDmConfig;

// What both settings dialogs share: the file field (chooser, drops, "Open
// Folder") and the rule list with groups ("Select All", "Select Group").
class TSettingsFileDialog : public QDialog {
    Q_OBJECT
public:
    TSettingsFileDialog(const QString& objectName, const QString& caption, QWidget* parent);

    QLineEdit* FileEdit;
    QPushButton* FileButton;
    QTreeWidget* lvMovingRules;
    QMenu* FilePopup;
    QMenu* RulePopup;
    QGroupBox* CommonBox;
    QCheckBox* CommonCheck;

    // ".sqlite" appended unless the name ends in exactly that.
    static QString CompleteName(const QString& name);
    // A group row (found or made) and a rule row in it, carrying the id.
    QTreeWidgetItem* GroupItem(const QString& header);
    QTreeWidgetItem* AddRule(int id, const QString& caption, const QString& group);
    // The ids of the selected rules, in list order.
    QList<int> SelectedIds() const;
    void SelectAll();
    // Every rule of the first selected rule's group joins the selection.
    void SelectGroup();
    void OpenFolder();
    // Takes a file as if chosen (a drop, the file dialog).
    virtual void TakeFile(const QString& file);
    // A drop on the file field: the first local file of it; false when none.
    bool DropUrls(const QList<QUrl>& urls);

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ChooseFile(bool save);
};

class TfrmExportSettings : public TSettingsFileDialog {
    Q_OBJECT
public:
    TfrmExportSettings(TDmConfig& config, QWidget* parent);

    QLineEdit* edtExportDatabase;
    QPushButton* btnExportDatabase;
    QCheckBox* cbxExportCommon;
    QCheckBox* cbxLeaveSecretsOut;
    QLabel* lblSecretsWarning;
    QPushButton* btnExport;
    QPushButton* btnClose;
    bool SaveSettings = false;

    // The backup folder and base name whose plain ".sqlite" is refused.
    QString ForbiddenFile;
    // Names of secret properties, left out when asked.
    QSet<QString> SecretKeys;
    // The splash that shows the progress, if any.
    std::function<void(const QString&)> Progress;

    void btnExportClick();
    void TakeFile(const QString& file) override;
    SettingsTransfer::TTransferResult LastResult;

private:
    TDmConfig& FConfig;
};

class TfrmImportSettings : public TSettingsFileDialog {
    Q_OBJECT
public:
    explicit TfrmImportSettings(QWidget* parent);

    QLineEdit* edtImportDatabase;
    QPushButton* btnImportDatabase;
    QCheckBox* cbxImportCommon;
    QPushButton* btnImport;
    QPushButton* btnClose;
    bool FirstShow = false;
    bool ipsImportSettings = false;
    bool ipsSaveSettings = false;

    // Lists the file's rules; after the first show, problems are told.
    void edtImportDatabaseChange();
    void btnImportClick();
    void btnCloseClick();
    SettingsTransfer::TImportFile& File() { return FFile; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsTransfer::TImportFile FFile;
};
