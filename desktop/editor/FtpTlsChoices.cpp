/*
 * Supplies the security method list and turns the version lookup's error or warning for a chosen
 * index into text for the setup.
 */
#include "FtpTlsChoices.h"

#include "UnitFTP.h"

const std::vector<TTlsChoice>& FtpTlsChoices()
{
    // The position is the stored index, so entries must not be reordered or removed; the flag is
    // true for exactly 1 to 3.
    static const std::vector<TTlsChoice> c = {
        {"Automatically (TLS 1.2 and later)", false},
        {"Secure Sockets Layer SSL2 (not supported)", true},
        {"Secure Sockets Layer SSL2 - SSL3 (not supported)", true},
        {"Secure Sockets Layer SSL3 (not supported)", true},
        {"Transport Layer Security TLS1 (insecure, only when chosen)", false},
        {"Transport Layer Security TLS1.1 (insecure, only when chosen)", false},
        {"Transport Layer Security TLS1.2 and later", false},
        {"Automatically (TLS 1.2 - TLS 1.3)", false},
    };
    return c;
}

QString FtpTlsFault(bool tlsOn, int index)
{
    // With TLS off the index is not looked up, so an unusable stored method does not block saving.
    if (!tlsOn) return QString();
    const QString error = FtpTlsVersions(index).Error;
    return error.isEmpty() ? QString() : QStringLiteral("Check the Security Method: ") + error;
}

QString FtpTlsWarning(bool tlsOn, int index)
{
    return tlsOn ? FtpTlsVersions(index).Warning : QString();
}
