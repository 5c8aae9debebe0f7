/*
 * Composes the texts that ask the user to trust a server certificate or a host key, and masks
 * control channel lines before a test shows them. The functions keep no state and only return
 * strings: asking the question and storing the answer are up to the caller.
 */
#include "ConnectionTrust.h"

#include "Connector.h"
#include "Tls.h"

// Colons already present are removed first, so "ab:cd12" and "abcd12" both give "AB:CD:12". The
// loop takes whole pairs only: an odd last digit is dropped and an empty string stays empty.
QString ColonFingerprint(const QString& hex)
{
    QString plain = hex.toUpper();
    plain.remove(QLatin1Char(':'));
    QStringList pairs;
    for (int i = 0; i + 1 < plain.size(); i += 2) pairs << plain.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

QString CertificateQuestion(const QString& host, const net::TCertCheck& check, bool changed)
{
    QStringList names;
    // Subject, issuer and host names are the server's own words, so they go through ServerText
    // before they enter the question.
    for (const std::string& n : check.HostNames) names << ServerText(QString::fromStdString(n));
    QString text = changed ? QStringLiteral("WARNING: the certificate of %1 is not the one trusted before.\n"
                                            "Someone may be intercepting the connection.\n\n")
                                 .arg(host)
                           : QStringLiteral("The server %1 presents a self-signed certificate.\n\n").arg(host);
    text += QStringLiteral("Subject: ") + ServerText(QString::fromStdString(check.Subject)) + QLatin1Char('\n');
    text += QStringLiteral("Issuer: ") + ServerText(QString::fromStdString(check.Issuer)) + QLatin1Char('\n');
    text += QStringLiteral("Valid from: ") + QString::fromStdString(check.NotBefore) + QStringLiteral(" to ") +
            QString::fromStdString(check.NotAfter) + QLatin1Char('\n');
    text += QStringLiteral("Host names: ") + (names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "))) +
            QLatin1Char('\n');
    text += QStringLiteral("SHA-256 fingerprint: ") + ColonFingerprint(QString::fromStdString(check.Sha256)) +
            QStringLiteral("\n\n");
    text += QStringLiteral("Trust this certificate? It is pinned for this connection only when the setup is saved.");
    return text;
}

QString HostKeyQuestion(const QString& host, int port, const QString& keyText, bool changed)
{
    QString text = changed ? QStringLiteral("WARNING: the host key of %1:%2 has changed.\n"
                                            "Someone may be intercepting the connection, or the server was "
                                            "reinstalled.\n\n")
                                 .arg(host)
                                 .arg(port)
                           : QStringLiteral("The host key of %1:%2 is not known yet.\n\n").arg(host).arg(port);
    text += QStringLiteral("Host key: ") + keyText + QStringLiteral("\n\n");
    text += QStringLiteral("Trust this key? It is stored in the known hosts only when the setup is saved.");
    return text;
}

QString MaskedControlLine(const QString& line, const QStringList& secrets)
{
    // Tested on an upper-case copy, so "pass" in small letters is caught as well. This comes
    // before the secrets, as the whole line is replaced.
    if (line.toUpper().contains(QLatin1String("PASS"))) return QStringLiteral("PASS ***");
    QString shown = line;
    // An empty secret has to be skipped: replacing an empty string would put "***" between all the
    // characters of the line.
    for (const QString& s : secrets)
        if (!s.isEmpty()) shown.replace(s, QStringLiteral("***"));
    return shown;
}
