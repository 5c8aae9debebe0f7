/*
 * Builds test mails, takes them apart again and drives the client for the tests. MimeMail and
 * Attachments are a pair: the second is a plain text scan that relies on the layout the first
 * writes, not a general MIME parser. SetUpClient only fills in properties, so a test can still
 * change them before it calls Open and then SendBytes.
 */
#include "support_SmtpMail.h"

#include <QBuffer>

QByteArray MimeMail(const QString& from, const QString& to,
                    const QList<QPair<QString, QByteArray>>& attachments, const QByteArray& text)
{
    const QByteArray boundary("=_cx_boundary_7f3a");
    QByteArray m;
    m += "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: files\r\nMIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
    for (const auto& a : attachments) {
        m += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\n";
        m += "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
             a.first.toUtf8() + "\"\r\n\r\n";
        const QByteArray b64 = a.second.toBase64();
        // Base64 lines hold at most 76 characters: 100 bytes encode to 136 characters, written as
        // lines of 76 and 60. An empty attachment writes none.
        for (qsizetype i = 0; i < b64.size(); i += 76) m += b64.mid(i, 76) + "\r\n";
        m += "\r\n";
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

QList<QPair<QString, QByteArray>> Attachments(const QByteArray& mail)
{
    QList<QPair<QString, QByteArray>> out;
    const QByteArray marker("filename=\"");
    qsizetype at = 0;
    while ((at = mail.indexOf(marker, at)) >= 0) {
        const qsizetype nameEnd = mail.indexOf('"', at + marker.size());
        const QString name = QString::fromUtf8(mail.mid(at + marker.size(), nameEnd - at - marker.size()));
        const qsizetype body = mail.indexOf("\r\n\r\n", nameEnd) + 4;
        // The CRLF before the boundary ends the part. For an empty attachment it is found right at
        // body, which gives zero bytes.
        const qsizetype end = mail.indexOf("\r\n--", body);
        QByteArray b64 = mail.mid(body, end - body);
        b64.replace("\r\n", "");
        out.append({name, QByteArray::fromBase64(b64)});
        at = end;
    }
    return out;
}

void SetUpClient(TElSMTPClient& c, const TSmtpPeer& peer, const QString& tls, int timeoutMs)
{
    c.Address = QStringLiteral("127.0.0.1");
    c.Port = peer.Port();
    c.Domain = QStringLiteral("client.test");
    c.CAFile = peer.CertFile();
    c.SocketTimeout = timeoutMs;
    c.UseSSL = tls != QLatin1String("none");
    // Any name but "implicit" selects explicit mode, "none" included, where UseSSL is already
    // false.
    c.SSLMode = tls == QLatin1String("implicit") ? TSBSSLMode::smImplicit : TSBSSLMode::smExplicit;
}

void SendBytes(TElSMTPClient& c, const QString& from, const QStringList& to, const QByteArray& data)
{
    // QBuffer needs a non-const array, and the copy must outlive it.
    QByteArray copy = data;
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    c.Send(from, to, b);
}
