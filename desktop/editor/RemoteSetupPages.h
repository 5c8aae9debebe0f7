#pragma once

#include "FilterParts.h"
#include "GlobalRegEx.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

// The destination pages the FTP and SFTP setups share. Each binds its
// controls to the module's properties of the same names (TdmFTP, TDmSFTP).

// "File && Directory": FailIfExistId, UseMoveFile, ResetSourceArchiveBit,
// SubDir, DestDirSetup.
class TRemoteFileDirPage : public QWidget {
    Q_OBJECT
public:
    explicit TRemoteFileDirPage(QWidget* parent = nullptr);
    QGroupBox* gbxFileOptions;
    QGroupBox* gbxSubdirOptions;
    QComboBox* cmbFileOption;
    QCheckBox* cbxUseMoveFile;
    QCheckBox* cbxResetSourceArchiveBit;
    QCheckBox* cbxSubdir;
    QLineEdit* edtSubdirSetup;
    QToolButton* btnSubdirSetup;
    void Load(const QObject* module);
    void Store(QObject* module) const;
    void btnSubdirSetupClick();

private:
    TPropertyBinding FBinding;
};

// "Rename": RegExFile, DelExtention, DelPrefix, CaseId, RegExDir,
// RegExDirIfExist and the two rename tables with their samples. The tables
// are edited here on copies; Store writes them (and the samples) only when
// their dialog was saved, so Close of the setup leaves the module as it was.
class TRemoteRenamePage : public QWidget {
    Q_OBJECT
public:
    explicit TRemoteRenamePage(QWidget* parent = nullptr);
    QGroupBox* gbxFileRename;
    QGroupBox* rgpFilenameCase;
    QGroupBox* gbxDirRename;
    QCheckBox* cbxRenameFiles;
    QCheckBox* cbxDelExtention;
    QCheckBox* cbxDelPrefix;
    QButtonGroup* grpFilenameCase;
    QCheckBox* cbxRenameDirs;
    QCheckBox* cbxRenameDirsIfExist;
    QPushButton* btnRenameFileFilterSetup;
    QPushButton* btnRenameDirFilterSetup;
    bool SaveFileCds = false;  // the file rename table was saved in its dialog
    bool SaveDirCds = false;
    // False with the reason when a stored table cannot be read (it is then
    // not offered for editing, and not written back).
    bool Load(const QObject* module, QString& error);
    bool Store(QObject* module, QString& error) const;
    void btnRenameFilterSetupClick(bool dirs);
    const TRegExTable& FileTable() const { return FFile; }

private:
    TPropertyBinding FBinding;
    TRegExTable FFile, FDir;
    QString FFileCheck, FDirCheck;
};
