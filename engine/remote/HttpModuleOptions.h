#pragma once

#include "Cipher.h"
#include "HttpClient.h"

#include <QString>

// The stored (scrambled) form of the HTTP-based modules' secrets.
inline bool UnscrambleHttpSecret(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

inline bool ScrambleHttpSecret(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) stored = s;
    return ok;
}

// The session options of a module with the HTTP connection settings (the
// WebDAV and HTTP modules publish the same ones).
template <class TModule>
bool BuildHttpModuleOptions(const TModule& m, THttpOptions& o, QString& error)
{
    QString password, proxy;
    if (!UnscrambleHttpSecret(m.Password, password) || !UnscrambleHttpSecret(m.HTTPProxyPassword, proxy)) {
        error = QStringLiteral("a stored password cannot be read");
        return false;
    }
    o = THttpOptions();
    o.SocketTimeoutMs = m.SocketTimeout;
    o.MaxRecvBytesPerSec = qint64(m.IncomingSpeedLimit) * 1024;
    o.MaxSendBytesPerSec = qint64(m.OutgoingSpeedLimit) * 1024;
    // Large reads, unless a speed limit wants them small to keep its pace.
    o.RecvBufferBytes = m.IncomingSpeedLimit > 0 ? 0 : 512 * 1024;
    o.HttpVersion = m.HTTPVersion == 0 ? 0 : 1;
    o.Expect100 = m.Use100Continue;
    o.Compression = m.UseCompression;
    o.IPv6 = m.UseIPv6;
    o.SslVersions = m.SSLVersions;
    o.SessionResumption = m.UseSSLSessionResumption;
    o.User = m.Username.toStdString();
    o.Password = password.toStdString();
    o.Digest = m.UseDigestAuth;
    o.Ntlm = m.UseNTLMAuth;
    o.ForceNtlm = m.ForceNTLMAuth;
    o.UseProxy = m.UseHTTPProxy;
    o.ProxyHost = m.HTTPProxyHost.trimmed().toStdString();
    o.ProxyPort = m.HTTPProxyPort;
    o.ProxyAuth = m.HTTPProxyAuth;
    o.ProxyUser = m.HTTPProxyUsername.toStdString();
    o.ProxyPassword = proxy.toStdString();
    return true;
}
