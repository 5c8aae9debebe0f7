/*
 * Converts the proxy password between its plain form and the scrambled one that HTTPProxyPassword
 * holds.
 */
#include "HttpConnectionSettings.h"

#include "HttpModuleOptions.h"

QString THttpConnectionSettings::GetDecHTTPProxyPassword() const
{
    QString p;
    return UnscrambleHttpSecret(HTTPProxyPassword, p) ? p : QString();
}

bool THttpConnectionSettings::SetEncHTTPProxyPassword(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, HTTPProxyPassword, error);
}
