#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTcpServer;
class QTcpSocket;

// "Login to Google Drive": the sign-in runs in the system browser; this
// window waits, with Cancel, on a listener bound to 127.0.0.1 on a free
// port for the browser's redirect "http://127.0.0.1:<port>/". Only one GET
// of "/" carrying the expected state completes it; a wrong state, a
// malformed or any later request is refused and the waiting goes on.
// "error=access_denied" with the right state, Cancel or closing the window
// end it cancelled. No nested event loop: the window signals its result.
class TfrmDriveLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDriveLogin(QWidget* parent = nullptr);
    ~TfrmDriveLogin() override;

    // The browser seam (unset: the editor prompt's desktop opening).
    std::function<bool(const QUrl&)> Browser;

    QLabel* lblWait;
    QLineEdit* edtAuthUrl;
    QLabel* lblBrowser;
    QPushButton* btnCancel;
    QString FAuthorizationCode;
    // Why each refused request was refused, in order.
    QStringList Refused;

    // Binds the listener; false with why.
    bool Listen(QString& error);
    QString RedirectUri() const;
    // Shows the window (not blocking), opens the URL in the browser and
    // waits for the redirect that carries state.
    void Start(const QUrl& authUrl, const QString& state);
    bool Waiting() const { return FWaiting; }

Q_SIGNALS:
    // ok: FAuthorizationCode holds the code; otherwise the sign-in was
    // cancelled or denied.
    void Finished(bool ok);

protected:
    void reject() override;

private:
    void Accepted(QTcpSocket* socket);
    void Read(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, int code, const QString& text);
    void End(bool ok);
    QTcpServer* FServer;
    QString FRedirectUri;
    // Requests not answered yet (ended when the window goes).
    QList<QTcpSocket*> FOpen;
    QString FState;
    bool FWaiting = false;
};
