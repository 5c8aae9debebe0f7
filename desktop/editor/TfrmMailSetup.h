#pragma once

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TDmMailData;

// " Mail Setup": the message of an event's mail.
class TfrmMailSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMailSetup(QWidget* parent = nullptr);
    bool SaveMailSetup = false;

    QLineEdit* EdtFrom;
    QLineEdit* EdtTo;
    QLineEdit* EdtCc;
    QLineEdit* EdtBcc;
    QLineEdit* EdtSubject;
    QToolButton* btnAddSubjectParam;
    QPlainTextEdit* MmBody;
    QToolButton* btnAddBodyParam;
    QCheckBox* cbxIncludeInput;
    QSpinBox* EdtMailMaxAttachment;
    QComboBox* cmbMailPriority;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void Load(const TDmMailData& data);
    void Store(TDmMailData& data) const;
};

// Edits data; returns the subject it then has.
QString EditMailData(QWidget* parent, TDmMailData& data);

// " Copy Event Setup": the targets to copy the selected event's settings to.
class TfrmEventCopy : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEventCopy(QWidget* parent = nullptr);
    bool uecCopySetup = false;
    QListWidget* lbxTargets;
    QPushButton* btnCopy;
    QPushButton* btnClose;
    // The ticked event kinds, in list order.
    QList<int> Targets() const;
};
