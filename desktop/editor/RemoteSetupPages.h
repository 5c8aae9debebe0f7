#pragma once

#include "FilterParts.h"
#include "GlobalRegEx.h"
#include "StringList.h"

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

// The rename parts of an FTP or SFTP module as the shared rename page
// (TRenamePage) reads them: the tables always come from the stored lines,
// since the copy a setup edits holds no tables in memory.
template <class M>
struct TRemoteRenameView {
    explicit TRemoteRenameView(M& m) : Module(m)
    {
        cdsRegexFile.SetActive(false);
        cdsRegexDir.SetActive(false);
    }
    M& Module;
    TRegExTable cdsRegexFile, cdsRegexDir;
    TStringList* RegExFileData() const { return Module.RegExFileData(); }
    TStringList* RegExDirData() const { return Module.RegExDirData(); }
    QString RegExFileCheck() const { return Module.RegExFileCheck; }
    QString RegExDirCheck() const { return Module.RegExDirCheck; }
    void SetRegExFileCheck(const QString& v) { Module.RegExFileCheck = v; }
    void SetRegExDirCheck(const QString& v) { Module.RegExDirCheck = v; }
};
