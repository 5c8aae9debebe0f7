#pragma once

#include "FilterParts.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class TDmAUTOGet;
class TStringList;

// " Add/Upd Auto Detect": the drive kind and size limits of a
// removable-drive source; Search shows which drives they take now.
class TfrmZuraDoAddAuto : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddAuto(QWidget* parent = nullptr);

    bool AddAuto = false;
    QComboBox* cbxDriveType;
    QListWidget* DriveList;
    QCheckBox* cbxDSLarger;
    QSpinBox* SedtDSLargerMB;
    QCheckBox* cbxDSSmaller;
    QSpinBox* SedtDSSmallerMB;
    QPushButton* btnSearch;
    QPushButton* btnSave;
    QPushButton* btnClose;
    // The drives Search starts from (mount points ending in "/"), false with
    // the reason on a failure; their size in bytes (-1 unknown). Defaults:
    // the mounted removable drives and their file systems' sizes.
    std::function<bool(TStringList& drives, QString& error)> DriveLister;
    std::function<qint64(const QString& root)> DriveSizer;

    void LoadFromModule(const TDmAUTOGet& module);
    void StoreToModule(TDmAUTOGet& module) const;
    void btnSearchClick();
    void btnSaveClick();

private:
    TPropertyBinding FBinding;
};
