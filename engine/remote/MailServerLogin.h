#pragma once

// The server and login settings the mail modules share (the mail
// destination, the common mail setup, POP3 and IMAP4). A QObject can have
// one published base only, so a module inherits these fields beside it,
// publishes them with CX_MAIL_SERVER_LOGIN_PROPERTIES in its class body and
// names Password among its secrets. The stored key of each setting is its
// name; the port and the TLS versions of a new module are its own.

#include <QString>

class TMailServerLogin {
public:
    TMailServerLogin(int port, int sslVersions) : Port(port), SSLVersions(sslVersions) {}

    QString Address = QStringLiteral("127.0.0.1");
    int Port;
    QString Username;
    QString Password;  // scrambled
    int SSLMode = 0;   // 0 none, 1 implicit, 2 explicit, 3 explicit required
    int SSLVersions;

    // The plain password (empty when it does not unscramble), and the
    // scrambled form of a plain one (false: the stored one is left).
    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);
};

#define CX_MAIL_SERVER_LOGIN_PROPERTIES            \
    Q_PROPERTY(QString Address MEMBER Address)     \
    Q_PROPERTY(int Port MEMBER Port)               \
    Q_PROPERTY(QString Username MEMBER Username)   \
    Q_PROPERTY(QString Password MEMBER Password)   \
    Q_PROPERTY(int SSLMode MEMBER SSLMode)         \
    Q_PROPERTY(int SSLVersions MEMBER SSLVersions)
