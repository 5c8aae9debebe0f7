#pragma once

#include <QString>
#include <QStringList>

namespace net {
struct TCertCheck;
}

// The texts of the connection tests' trust questions and the masking of
// what a test shows of its control channel.

// The server certificate question: subject, issuer, validity, host names
// and SHA-256 fingerprint. changed: a fingerprint was pinned and this
// certificate is another one.
QString CertificateQuestion(const QString& host, const net::TCertCheck& check, bool changed);
// The host key question: the key as ssh-keygen -l names it. changed: the
// store holds another key for this server.
QString HostKeyQuestion(const QString& host, int port, const QString& keyText, bool changed);
// A SHA-256 fingerprint as pairs of hexadecimal digits joined by ":".
QString ColonFingerprint(const QString& hex);

// A sent control line as the test shows it: a line with "PASS" anywhere is
// "PASS ***" (the whole line: a user name with "pass" in it goes too), and
// every secret that occurs in another line (the proxy logins put passwords
// into USER, SITE and OPEN lines) is replaced by "***".
QString MaskedControlLine(const QString& line, const QStringList& secrets);
