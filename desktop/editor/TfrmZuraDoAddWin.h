#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "UnitFiltersMasks.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class TCryptoPages;
class TDmWINPut;
class TRenamePage;

// Why a destination folder text cannot be saved, empty when it can: a full
// path is required ("~" is not expanded, an empty or relative path would
// put the files below the host's working folder, ";" would make two
// folders of one). field, when given, leads the text ("Select Directory:").
QString DestinationFolderFault(const QString& text, const QString& field = QString());
// Why a sub-folder template cannot be saved: a "%" parameter the delivery
// does not know; empty when every one is known.
QString SubDirSetupFault(const QString& text);
// Whether folder is one of the source folders, or lies inside one of them
// while the source reads sub-folders (the destination would feed the source).
bool FolderFeedsSource(const QString& folder, const QStringList& sourceFolders, bool sourceSubFolders);

// One page of the destination's sub-folder filter (Include or Exclude).
struct TDirFilterPage {
    QWidget* Page = nullptr;
    QLineEdit* edtDNFilter = nullptr;    // the stored form, ";"-separated
    QListWidget* LBDNFilter = nullptr;
    QLineEdit* edtDNNewFilter = nullptr;  // "Enter new Filter here"
    QLineEdit* edtDNCheckDir = nullptr;
    QToolButton* btnDNAdd = nullptr;
    QToolButton* btnDNDel = nullptr;
    QToolButton* btnDNUpd = nullptr;
    QToolButton* btnDNReplOptions = nullptr;
    QToolButton* btnDNUp = nullptr;
    QToolButton* btnDNDown = nullptr;
    TMaskArray Masks;
    QString DefaultMask;
    int CheckColour = 0;  // 0 untouched, 1 green, 2 red
};

// The folder destination setup (" Add/Upd Directory (Drag & Drop)"): one
// TDmWINPut edited on the caller's copy. LoadFrom fills the controls (no
// question or notice while it does), Save checks what would not work and
// only then ends with awiSaveSetup set, SaveTo writes the controls back.
class TfrmZuraDoAddWin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddWin(QWidget* parent = nullptr);
    ~TfrmZuraDoAddWin() override;

    // What the dialog needs to know of the rule.
    bool UseWinValidation = true;
    QStringList SourceFolders;        // the rule's folder source, if it has one
    bool SourceSubFolders = false;    // the source reads sub-folders
    QString SourceExclName;           // the file filter's exclude name masks

    bool awiSaveSetup = false;
    bool awiFirstShow = false;

    void LoadFrom(const TDmWINPut& module);
    void SaveTo(TDmWINPut& module) const;

    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtFileDir, *shtRename, *shtCommon, *shtCrypto, *shtPGP, *shtVerify, *shtAdvanced;
    // Setup
    QLineEdit* edtDirectory;
    QToolButton* btnDirectory;
    QTimer* TmrChckDir;
    int DirectoryColour = 0;  // 0 untouched, 1 green, 2 red
    // File & Directory
    QLineEdit* edtOutputWin32SubdirSetup;
    QToolButton* btnOutputWin32SubdirSetup;
    QCheckBox *cbxOutputWin32SubDir, *cbxOutputWin32NTFSDirSec, *cbxOutputWin32Attr;
    QComboBox* cmbxOutputWin32Option;
    QCheckBox *cbxOutputWin32NTFSFileSec, *cbxResetSourceArchiveBit, *cbxOutputWin32FileAttr, *cbxResetFileDate;
    QGroupBox* gbxDestExists;
    QLineEdit* edtDestExistsSuffix;
    // Rename (the shared page; the pointers name its controls)
    TRenamePage* RenamePage;
    QGroupBox* rgpFilenameCase;
    QCheckBox *cbxRenameFiles, *cbxDelExtention, *cbxDelPrefix, *cbxRenameDirs, *cbxRenameDirsIfExist;
    QPushButton *btnRenameFileFilterSetup, *btnRenameDirFilterSetup;
    // Common
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
    QComboBox* cmbCopyFileFunction;
    QSpinBox *edtCopyFileBufSize, *edtChunkSleep;
    QCheckBox *cbxUseMoveFile, *cbxUseTmpExt, *cbxMoveFileNTFSSec;
    // Crypto and PGP (the shared pages; the pointers name their controls)
    TCryptoPages* CryptoPages;
    QCheckBox* cbxCryptoActive;
    QRadioButton *rbEncrypt, *rbDecrypt;
    QLineEdit* edtCryptoPassphrase;
    QComboBox *cmbCryptoHashAlg, *cmbCryptoCipherAlg, *cmbCipherMode;
    QLineEdit* edtCryptoEncExt;
    QCheckBox* cbxCryptoContinueOnError;
    QLineEdit *edtPGPPublicKeyFile, *edtPGPPrivateKeyFile, *edtPGPDataPassphrase;
    QComboBox* cmbPGPEncryptionType;
    // Verify
    QCheckBox* cbxVerifyActive;
    QComboBox* cmbVerifyAlgorithm;
    QCheckBox *cbxVerifyLogCRC, *cbxVerifyDestCRCFile;
    QLineEdit* edtVerifyDestCRCFileEOL;
    QCheckBox *cbxVerifyReadCRCFile, *cbxVerifyDeleteIfFail, *cbxVerifyReplaceFileExt, *cbxVerifyUseLowerCase;
    // Advanced
    QCheckBox* cbxOutputInclSubDirectories;
    QTabWidget* pclDirFilter;
    TDirFilterPage Incl, Excl;

    QPushButton* btnSave;
    QPushButton* btnClose;

    // Handlers
    void btnSaveClick();
    void btnCloseClick();
    void btnDirectoryClick();
    void DragDropDirDrop(const QStringList& names);
    void TmrChckDirTimer();
    void btnOutputWin32SubdirSetupClick();
    void cmbxOutputWin32OptionChange();
    void cmbCopyFileFunctionChange();
    void cbxVerifyReadCRCFileClick();
    void cbxOutputInclSubDirectoriesClick();
    // The filter pages' handlers.
    void DNFilterChange(TDirFilterPage& page);
    void DNCheckDirChange(TDirFilterPage& page);
    void DNAddClick(TDirFilterPage& page);
    void DNDelClick(TDirFilterPage& page);
    void DNUpdClick(TDirFilterPage& page);
    void DNMove(TDirFilterPage& page, int by);
    void DNReplOptionsClick(TDirFilterPage& page);
    void LBDNFilterClick(TDirFilterPage& page);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildFilterPage(TDirFilterPage& page, const QString& name, const QString& defaultMask);
    void WriteFilterText(TDirFilterPage& page);
    // False (with the message shown) when Save must not end the dialog.
    bool CheckBeforeSave();
    bool FLoading = false;
};
