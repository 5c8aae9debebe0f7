#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The note on the user the service runs as, shown before an install.
class TfrmSrvLogonAs : public QDialog {
    Q_OBJECT
public:
    // baseName: the service's name; the note names its unit and its own user.
    TfrmSrvLogonAs(const QString& baseName, QWidget* parent);
    static QStringList NoteLines(const QString& baseName);

    QPlainTextEdit* Memo1;
    QPushButton* btnOK;
};
