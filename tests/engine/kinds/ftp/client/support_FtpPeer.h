#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A test FTP server (proftpd or pyftpdlib) started by its script in
// tests/peers on a free loopback port, stopped when the object goes.
class TFtpPeer {
public:
    enum class TKind { Proftpd, Pyftpd, Proxy };  // Proxy: tls is ignored, extra are its arguments

    TFtpPeer(TKind kind, const QString& tls, const QStringList& extra = {});
    ~TFtpPeer();

    bool Started() const { return FPort > 0; }
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    QString Home() const { return FWork + QStringLiteral("/home"); }
    QString CertFile() const { return FWork + QStringLiteral("/server.crt"); }
    QString Work() const { return FWork; }
    // Writes a file into the user's home, readable by the server.
    QString PutFile(const QString& name, const QByteArray& data) const;

private:
    TTempDir FTemp;
    QString FWork;
    QProcess FProcess;
    int FPort = 0;
    QString FError;
};
