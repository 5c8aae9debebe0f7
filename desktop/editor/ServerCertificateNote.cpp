/*
 * Tells certificate failures by their error text, and opens a short, blocking TLS connection to
 * describe the certificate a server presents in three lines.
 */
#include "ServerCertificateNote.h"

#include "Connector.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslSocket>
#include <QUrl>

bool IsCertificateFailure(const QString& error)
{
    // A plain search that ignores case, so "Invalid Certificate" matches as well.
    return error.contains(QLatin1String("certificate"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("SSL peer"), Qt::CaseInsensitive);
}

QStringList ServerCertificateNote(const QString& url, int timeoutMs)
{
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty() || !QSslSocket::supportsSsl()) return {};
    QSslSocket socket;
    // Only to read the certificate: the refusal stands whatever it shows.
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    // A URL without a port is taken as 443.
    socket.connectToHostEncrypted(u.host(), quint16(u.port(443)));
    if (!socket.waitForEncrypted(timeoutMs)) {
        socket.abort();
        return {};
    }
    const QSslCertificate cert = socket.peerCertificate();
    socket.abort();
    if (cert.isNull()) return {};
    // The 32 bytes of the digest become pairs of capital hex digits with colons between them, as
    // in "0A:FF:..", 95 characters in all.
    const QString fingerprint = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':')).toUpper();
    return {QStringLiteral("Server certificate refused, Subject: ") +
                ServerText(cert.subjectDisplayName()),
            QStringLiteral("Issuer: ") + ServerText(cert.issuerDisplayName()),
            QStringLiteral("SHA-256 Fingerprint: ") + fingerprint};
}
