#pragma once

#include "ElVisualFTP.h"

#include <QDialog>
#include <QStringList>

#include <atomic>

class QPushButton;
class QFrame;

// The window a rule's remote folder is shown in: the browser filling it and
// a bottom bar with Connect and Close, and Cancel while a job runs. Closing
// (Close, Escape, the close box) while a job runs asks first; Yes cancels
// and the window closes once the job has returned. TfrmVisualFTP and
// TfrmVisualSFTP are the twins.
class TfrmVisualBrowser : public QDialog {
    Q_OBJECT
public:
    ~TfrmVisualBrowser() override;

    TElVisualBrowser& Browser() const { return *FBrowser; }
    // A failed copy of the rule's settings: shown, and Connect is refused.
    void SetInitError(const QString& error);
    QString InitError() const { return FInitError; }

    QFrame* pnlBottom;
    QPushButton* btnConnect;
    QPushButton* btnClose;
    QPushButton* btnCancel;

    void btnConnectClick();
    void btnCloseClick();

    // "A transfer is running..." as asked when closing while busy.
    static QString CloseWhileBusyQuestion();

protected:
    TfrmVisualBrowser(TElVisualBrowser* browser, const QString& name, const QString& caption, QSize minimum,
                      QWidget* parent);
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    // True when the window may close now; else it asked, or waits for the
    // cancelled job.
    bool MayClose();
    void BusyChanged(bool busy);

    TElVisualBrowser* FBrowser;
    QString FInitError;
    bool FCloseWhenIdle = false;
    bool FPlaced = false;
};

class TfrmVisualFTP : public TfrmVisualBrowser {
    Q_OBJECT
public:
    explicit TfrmVisualFTP(QWidget* parent = nullptr);
    TElVisualFTP* ElVisualFTP;

    // The rule module's VerifyMode (bit 0: must be valid; bit 1: self-signed
    // allowed) and the fingerprints it pinned: the browser accepts what the
    // rule accepts. Set before Connect.
    std::atomic<int> MyFtpGetVerifyMode{0};
    void SetPinnedFingerprints(const QStringList& pins) { FPins = pins; }

private:
    QStringList FPins;
};

class TfrmVisualSFTP : public TfrmVisualBrowser {
    Q_OBJECT
public:
    explicit TfrmVisualSFTP(QWidget* parent = nullptr);
    TElVisualSFTP* ElVisualSFTP;

    // The text of the question about an unknown or changed host key.
    QString HostKeyQuestionText() const;

private:
    // After a connect refused for its host key: asks; Yes trusts the key
    // for this window and connects again.
    bool ElVisualSFTPElFTPKeyValidate();
};
