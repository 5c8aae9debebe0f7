#pragma once

#include <QDialog>

class QLabel;

// The about box: a white tool window with the program's picture and its
// version line (lblVersion, filled by the opener). Modal, for one showing;
// a click anywhere on it closes it.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* imgProgram;
    QLabel* lblVersion;
    // Two label pairs under the version (the remote console names the host
    // it is connected to); hidden until the opener fills them.
    QLabel *lblHost, *lblHostValue, *lblApp, *lblAppValue;

    void FormClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
