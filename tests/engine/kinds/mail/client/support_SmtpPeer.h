#pragma once

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The aiosmtpd peer of tests/peers on a free loopback port, delivering into
// a maildir; stopped when the object goes.
class TSmtpPeer {
public:
    // tls: "none", "starttls" or "implicit"; faults: names the script knows,
    // and "mech=NAME" for each mechanism to offer (default PLAIN, LOGIN, CRAM-MD5).
    explicit TSmtpPeer(const QString& tls, const QStringList& faults = {},
                       const QString& password = QStringLiteral("secret"));
    ~TSmtpPeer();

    bool Started() const { return FPort > 0; }
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    QString CertFile() const { return FWork + QStringLiteral("/server.crt"); }
    // The delivered messages, oldest first, byte for byte.
    QList<QByteArray> Messages() const;
    // One JSON object per delivered message: file, from, to, mail_options, rcpt_options.
    QList<QJsonObject> Envelopes() const;
    // Every command line the server saw, each prefixed by "TLS " or "PLAIN ".
    QStringList Commands() const;

private:
    TTempDir FTemp;
    QString FWork;
    QProcess FProcess;
    int FPort = 0;
    QString FError;
};
