#pragma once

#include <QString>
#include <QStringList>

// What a connection test writes when a server's certificate was refused:
// its subject, issuer and SHA-256 fingerprint, fetched by a second
// handshake that only looks at the certificate (nothing is sent, nothing
// trusted). Used on a worker thread.

// Whether an HTTP layer error text is a refused certificate.
bool IsCertificateFailure(const QString& error);
// The lines for the certificate of https://host:port (empty when none
// could be fetched in timeoutMs).
QStringList ServerCertificateNote(const QString& url, int timeoutMs = 10000);
