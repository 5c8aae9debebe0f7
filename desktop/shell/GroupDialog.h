#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The group dialog: a name to add, rename to, or pick from the existing
// groups. Opened with open(); its buttons set the two flags, the title
// bar's close means Close.
class TfrmMRGroup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMRGroup(QWidget* parent = nullptr);

    QLabel* lblGroupname;
    QLineEdit* edtGroupName;
    QLabel* lblGroups;
    QComboBox* cbxGroups;
    QPushButton* btnNext;
    QPushButton* btnSave;
    QPushButton* btnClose;
    bool SaveSettings = false;
    bool NextSettings = false;
    // Set Group: only the drop-down list, no Delete key.
    bool SelectOnly = false;

    // Fills the drop-down list (sorted, letter case aside; no doubles).
    void SetGroups(const QStringList& names);
    QStringList Groups() const;
    void SelectGroup(const QString& name);
    void btnNextClick();
    void btnSaveClick();
    void btnCloseClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
