#pragma once

#include "PeerScript.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The aiosmtpd peer of tests/peers (smtp_peer.py) on a free loopback port,
// delivering into a maildir, and what it received read back.
class TMailPeer {
public:
    // tls: "none", "starttls" or "implicit"; faults: names the script knows.
    explicit TMailPeer(const QString& tls = QStringLiteral("none"), const QStringList& faults = {});

    bool Started() const { return FPeer.Started(); }
    QString Error() const { return FPeer.Error(); }
    int Port() const { return FPeer.Port(); }
    QString CertFile() const { return FPeer.Work() + QStringLiteral("/server.crt"); }
    // One JSON object per delivered message (file, from, to, options), oldest first.
    QList<QJsonObject> Envelopes() const;
    // The delivered messages' files, oldest first.
    QStringList MessageFiles() const;
    // Each delivered message parsed by Python's email package (mail_parse.py).
    QList<QJsonObject> Parsed() const;
    QStringList Commands() const;

private:
    TPeerScript FPeer;
};

// Files parsed by Python's email package: one object per file.
QList<QJsonObject> ParseMailFiles(const QStringList& files);
