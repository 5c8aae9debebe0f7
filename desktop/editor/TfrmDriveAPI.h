#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// " Drive API": how to get a Client ID and Secret for the Drive setup.
class TfrmDriveAPI : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDriveAPI(QWidget* parent = nullptr);
    QLabel* lblConsoleLink;
    QLabel* lblMoreInfo;
    QPushButton* btnClose;
    void lblConsoleLinkClick();
    void lblMoreInfoClick();
};
