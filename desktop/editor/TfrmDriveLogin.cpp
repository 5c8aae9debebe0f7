/*
 * Waits on a local listener for the browser to come back from the Google sign-in and keeps the
 * authorization code it brings. Listen comes first, because the port it gets is part of the
 * redirect address the sign-in URL has to name; Start then takes that URL and the expected state.
 * A connection runs through Accepted, Read and Answer. FWaiting marks a sign-in in progress, and
 * End clears it, closes the listener and emits Finished, so a Start yields at most one result.
 */
#include "TfrmDriveLogin.h"

#include "EditorPrompt.h"
#include "SourceSetupParts.h"

#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// Bounds the bytes gathered for one connection: 16384 bytes still pass, 16385 are answered with
// 400.
constexpr qint64 kMaxRequest = 16 * 1024;
constexpr int kRequestMs = 10000;

}  // namespace

TfrmDriveLogin::TfrmDriveLogin(QWidget* parent) : QDialog(parent), FServer(new QTcpServer(this))
{
    setObjectName(QStringLiteral("frmDriveLogin"));
    setWindowTitle(QStringLiteral("Login to Google Drive"));
    auto* l = new QVBoxLayout(this);
    lblWait = Named(new QLabel(QStringLiteral("Please sign in to Google Drive in your browser and allow the access.\n"
                                              "This window closes by itself when the browser comes back."),
                               this),
                    "lblWait");
    edtAuthUrl = MakeEdit(this, "edtAuthUrl");
    edtAuthUrl->setReadOnly(true);
    edtAuthUrl->setToolTip(QStringLiteral("Open this address in a browser when none came up"));
    lblBrowser = Named(new QLabel(this), "lblBrowser");
    lblBrowser->setWordWrap(true);
    lblBrowser->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    lblBrowser->setVisible(false);
    btnCancel = Named(new QPushButton(QStringLiteral("C&ancel"), this), "btnCancel");
    btnCancel->setToolTip(QStringLiteral("Stop waiting for the sign-in"));
    btnCancel->setAutoDefault(false);
    l->addWidget(lblWait);
    l->addWidget(new QLabel(QStringLiteral("Sign-in address:"), this));
    l->addWidget(edtAuthUrl);
    l->addWidget(lblBrowser);
    l->addStretch(1);
    l->addWidget(btnCancel, 0, Qt::AlignRight);
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // One signal can stand for several waiting connections, so the queue is drained until it
    // returns null.
    connect(FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = FServer->nextPendingConnection()) Accepted(s);
    });
    resize(520, 200);
}

// The listener closes first so that no new socket joins the list. abort emits disconnected, which
// posts the deletion rather than running it, so FOpen does not change while it is walked. Answered
// sockets have left FOpen and finish by themselves.
TfrmDriveLogin::~TfrmDriveLogin()
{
    FServer->close();
    for (QTcpSocket* s : FOpen) {
        s->abort();
        s->deleteLater();
    }
}

bool TfrmDriveLogin::Listen(QString& error)
{
    if (FServer->isListening()) return true;
    if (FServer->listen(QHostAddress::LocalHost, 0)) {
        FRedirectUri = QStringLiteral("http://127.0.0.1:") + QString::number(FServer->serverPort()) + QLatin1Char('/');
        return true;
    }
    error = QStringLiteral("cannot listen on 127.0.0.1: ") + FServer->errorString();
    return false;
}

QString TfrmDriveLogin::RedirectUri() const
{
    // Kept after the listener closed: the code exchange names it again.
    return FRedirectUri;
}

// State, code and FWaiting are set before the browser is started, so even an immediate redirect
// finds them ready. The old code is cleared so that it cannot pass for the result of this sign-in.
void TfrmDriveLogin::Start(const QUrl& authUrl, const QString& state)
{
    FState = state;
    FAuthorizationCode.clear();
    FWaiting = true;
    edtAuthUrl->setText(authUrl.toString(QUrl::FullyEncoded));
    open();
    const bool opened = Browser ? Browser(authUrl) : EditorPrompt().OpenUrl(authUrl);
    if (!opened) {
        lblBrowser->setText(QStringLiteral("The browser could not be opened: copy the sign-in address into one."));
        lblBrowser->setVisible(true);
    }
}

void TfrmDriveLogin::Accepted(QTcpSocket* socket)
{
    // Not the window's child: an answer still on its way when the window
    // goes is delivered, then the socket ends itself.
    socket->setParent(nullptr);
    // A request may arrive in pieces. The bytes so far are kept on the socket itself, so each
    // connection has its own buffer.
    socket->setProperty("cxRequest", QByteArray());
    FOpen << socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Covers a peer that leaves without an answer: its socket deletes itself, and FOpen must not
    // keep the dead pointer.
    connect(socket, &QObject::destroyed, this, [this, socket] { FOpen.removeAll(socket); });
    // A peer that never ends its request does not hold the listener.
    QPointer<QTcpSocket> guard(socket);
    // The time runs from acceptance, not from the last byte, and also ends an answered socket that
    // has not closed by then. The QPointer turns null if the socket is deleted earlier.
    QTimer::singleShot(kRequestMs, this, [guard] {
        if (guard) guard->abort();
    });
}

void TfrmDriveLogin::Read(QTcpSocket* socket)
{
    QByteArray request = socket->property("cxRequest").toByteArray() + socket->readAll();
    if (request.size() > kMaxRequest) {
        Refused << QStringLiteral("request too large");
        Answer(socket, 400, QStringLiteral("Request too large."));
        return;
    }
    socket->setProperty("cxRequest", request);
    const int end = int(request.indexOf("\r\n\r\n"));
    // The headers are not complete yet, so the bytes stay stored and the next readyRead carries
    // on. A GET needs no body, so the blank line ends the request.
    if (end < 0) return;
    // "GET /?state=s&code=c HTTP/1.1" splits into exactly three parts: the method, the target and
    // the version.
    const QList<QByteArray> line = request.left(int(request.indexOf("\r\n"))).split(' ');
    if (!FWaiting) {
        Refused << QStringLiteral("the sign-in is over");
        Answer(socket, 410, QStringLiteral("This sign-in is already over."));
        return;
    }
    if (line.size() != 3 || line[0] != "GET" || !line[2].startsWith("HTTP/1.")) {
        Refused << QStringLiteral("malformed request");
        Answer(socket, 400, QStringLiteral("Malformed request."));
        return;
    }
    const QUrl target(QString::fromLatin1(line[1]), QUrl::StrictMode);
    // The target must be a bare path with a query. "/favicon.ico" gets 404, and a target that
    // names a host is refused as well; the waiting goes on after both.
    if (!target.isValid() || target.path() != QLatin1String("/") || !target.host().isEmpty()) {
        Refused << QStringLiteral("not the redirect address");
        Answer(socket, 404, QStringLiteral("Not found."));
        return;
    }
    const QUrlQuery q(target);
    const QString state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // The state is checked before "error" and "code", so a request without it can neither complete
    // nor cancel the sign-in. A missing parameter reads as empty, hence the separate test for an
    // empty FState, which would match it.
    if (FState.isEmpty() || state != FState) {
        Refused << QStringLiteral("wrong state");
        Answer(socket, 400, QStringLiteral("This answer does not belong to the sign-in in progress."));
        return;
    }
    if (q.hasQueryItem(QStringLiteral("error"))) {
        Answer(socket, 200, QStringLiteral("The access was not allowed. You may close this page."));
        End(false);
        return;
    }
    const QString code = q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        Refused << QStringLiteral("no code");
        Answer(socket, 400, QStringLiteral("The answer carries no code."));
        return;
    }
    // The code is stored before End because a receiver of Finished reads it from here.
    FAuthorizationCode = code;
    Answer(socket, 200, QStringLiteral("The sign-in is complete. You may close this page."));
    End(true);
}

void TfrmDriveLogin::Answer(QTcpSocket* socket, int code, const QString& text)
{
    const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>CorventaX</title></head>"
                            "<body><p>" +
                            text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    const QByteArray reason = code == 200 ? "OK" : code == 404 ? "Not Found" : code == 410 ? "Gone" : "Bad Request";
    // From here the socket is on its own. Leaving FOpen keeps the destructor from aborting it, and
    // cutting its connections to the window stops further reads. Its link from disconnected to
    // deleteLater has the socket as receiver and stays in place.
    FOpen.removeAll(socket);
    disconnect(socket, nullptr, this, nullptr);
    // Content-Length counts the encoded UTF-8 bytes, not characters. disconnectFromHost then waits
    // until the written data has gone out.
    socket->write("HTTP/1.1 " + QByteArray::number(code) + ' ' + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

void TfrmDriveLogin::End(bool ok)
{
    if (!FWaiting) return;
    // Cleared first, so a reject reached while the dialog closes does not start a second End.
    FWaiting = false;
    // No later redirect is taken.
    FServer->close();
    if (ok)
        QDialog::accept();
    else
        QDialog::reject();
    Q_EMIT Finished(ok);
}

// During the waiting, closing goes through End so that Finished(false) is emitted. Before Start or
// after the end there is no result to report, and the window just closes.
void TfrmDriveLogin::reject()
{
    if (FWaiting)
        End(false);
    else
        QDialog::reject();
}
