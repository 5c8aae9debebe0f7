#pragma once

#include "FilterParts.h"

#include <QDialog>
#include <QStringList>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TDmZIP;
class TRenamePage;

// The ZIP destination setup (" Add/Upd ZIP"): one TDmZIP edited on the
// caller's copy. LoadFrom fills the controls under signal blockers, Save
// checks what would not work and only then ends with azpSaveSetup set,
// SaveTo writes the controls back (passwords scrambled).
class TfrmZuraDoAddZIP : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddZIP(QWidget* parent = nullptr);

    // What the dialog needs to know of the rule.
    bool UseWinValidation = true;
    QStringList SourceFolders;
    bool SourceSubFolders = false;

    bool azpSaveSetup = false;
    bool azpFirstShow = false;

    void LoadFrom(const TDmZIP& module);
    bool SaveTo(TDmZIP& module, QString& error) const;
    static QString Summary(const TDmZIP& module);

    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtZIP, *shtUNZIP, *shtCommon, *shtEncryption, *shtCompression, *shtAdvanced;
    // Setup
    QButtonGroup* rgpFunction;
    QLineEdit* edtDirectory;
    QToolButton* btnDirectory;
    QTimer* TmrChckDir;
    int DirectoryColour = 0;  // 0 untouched, 1 green, 2 red
    QCheckBox* cbxSubDir;
    QLineEdit* edtSubdirSetup;
    QToolButton* btnSubdirSetup;
    // ZIP
    QCheckBox* cbxChangeExtension;
    QLineEdit* edtExtention;
    QPlainTextEdit* mmArchiveComment;
    QComboBox* cmbZIPFileOption;
    QButtonGroup* rgpZipToFile;
    QLineEdit* edtZipToSingleFilename;
    QToolButton* btnZipToSingleFilename;
    // UNZIP
    QComboBox* cmbUNZIPFileOption;
    QCheckBox *cbxIgnoreArchiveErrors, *cbxIgnorePasswordCheck;
    // Rename, Common
    TRenamePage* Rename;
    QCheckBox *cbxModFileDateTime, *cbxUseUTF8Filenames, *cbxAddDirectoryToEntry;
    // Encryption
    QComboBox* cbEncryptionType;
    QLabel* lblEncryptionAlgorithm;
    QComboBox* cbEncryptionAlgorithm;
    QLineEdit* edtEncryptionPassword;
    QCheckBox* cbxUseTrippleDES;
    QLineEdit *edtCertFile, *edtCertFilePassword, *edtPrivateKeyFile, *edtPrivateKeyPassword;
    QToolButton *btnCertFile, *btnDelCertFile, *btnKeyFile, *btnDelKeyFile;
    // Compression
    QComboBox* cbCompressionAlgorithm;
    QLabel* lblCompressionLevel;
    QComboBox* cbCompressionLevel;
    // Advanced
    QButtonGroup* rgpZipRenameId;

    QPushButton* btnSave;
    QPushButton* btnClose;

    void btnSaveClick();
    void btnCloseClick();
    void btnDirectoryClick();
    void DragDropDirDrop(const QStringList& names);
    void TmrChckDirTimer();
    void btnSubdirSetupClick();
    void btnZipToSingleFilenameClick();
    void rgpZipToFileClick();
    // The encryption type gives the algorithm list; only a change of the
    // type picks an algorithm.
    void cbEncryptionTypeChange();
    // The compression algorithm gives the level list; the level stays.
    void cbCompressionAlgorithmChange();
    void btnCertFileClick();
    void btnKeyFileClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The algorithm list of an encryption type, nothing selected.
    void FillAlgorithms(int type);
    bool CheckBeforeSave();
    bool FLoading = false;
    TPropertyBinding FBinding;
};
