#pragma once

// The connection settings the HTTP-based modules (HTTP, WebDAV, S3, Drive)
// share: the TLS session, the HTTP proxy and the socket. A QObject can have
// one published base only, so a module inherits these fields beside it,
// publishes them with CX_HTTP_CONNECTION_PROPERTIES in its class body and
// names HTTPProxyPassword among its secrets. The stored key of each setting
// is its name.

#include <QString>

class THttpConnectionSettings {
public:
    bool UseSSLSessionResumption = false;
    int SSLVersions = 7;
    bool UseHTTPProxy = false;
    QString HTTPProxyHost = QStringLiteral("127.0.0.1");
    int HTTPProxyPort = 3128;
    int HTTPProxyAuth = 0;
    QString HTTPProxyUsername;
    QString HTTPProxyPassword;  // scrambled
    int SocketTimeout = 60000;  // ms
    bool UseIPv6 = false;

    // The plain proxy password (empty when it does not unscramble), and the
    // scrambled form of a plain one (false: the stored one is left).
    QString GetDecHTTPProxyPassword() const;
    bool SetEncHTTPProxyPassword(const QString& plain, QString* error = nullptr);
};

#define CX_HTTP_CONNECTION_PROPERTIES                                            \
    Q_PROPERTY(bool UseSSLSessionResumption MEMBER UseSSLSessionResumption)      \
    Q_PROPERTY(int SSLVersions MEMBER SSLVersions)                               \
    Q_PROPERTY(bool UseHTTPProxy MEMBER UseHTTPProxy)                            \
    Q_PROPERTY(QString HTTPProxyHost MEMBER HTTPProxyHost)                       \
    Q_PROPERTY(int HTTPProxyPort MEMBER HTTPProxyPort)                           \
    Q_PROPERTY(int HTTPProxyAuth MEMBER HTTPProxyAuth)                           \
    Q_PROPERTY(QString HTTPProxyUsername MEMBER HTTPProxyUsername)               \
    Q_PROPERTY(QString HTTPProxyPassword MEMBER HTTPProxyPassword)               \
    Q_PROPERTY(int SocketTimeout MEMBER SocketTimeout)                           \
    Q_PROPERTY(bool UseIPv6 MEMBER UseIPv6)
