/*
 * Declares the dovecot fixture and the message generator that the mailbox client tests share. A
 * test constructs the fixture, checks Started(), and skips with Error() if it is false. After that
 * it puts messages in, connects clients with the ready-made settings, and looks at the Maildir or
 * the log.
 */
#pragma once

#include "Imap4Client.h"
#include "PeerScript.h"
#include "Pop3Client.h"

#include <QByteArray>
#include <QString>

#include <memory>

// dovecot on loopback (tests/peers/dovecot_peer.py) with its Maildir.
class TDovecot {
public:
    explicit TDovecot(const QStringList& args = {});
    bool Started() const { return FPeer && FPeer->Started(); }
    QString Error() const { return FPeer ? FPeer->Error() : QStringLiteral("dovecot is not installed"); }
    // Like the other accessors it uses FPeer unchecked, so call it only after Started() returned
    // true.
    int Port(const char* key) const { return FPeer->ReadyValue(QString::fromLatin1(key)).toInt(); }
    QString Maildir() const { return FPeer->ReadyValue(QStringLiteral("maildir")); }
    QString Cert() const { return FPeer->ReadyValue(QStringLiteral("cert")); }
    QByteArray Log() const;
    // A message into the mailbox (new/), or into a folder's cur/ with flags.
    QString Put(const QByteArray& message, const QString& folder = QString(), const QString& flags = QString());
    int Count(const QString& folder = QString()) const;

    net::TPop3Client::TSettings Pop3(int tlsMode) const;
    net::TImap4Client::TSettings Imap4(int tlsMode) const;

private:
    std::unique_ptr<TPeerScript> FPeer;
    int FSerial = 0;
};

QByteArray MailMessage(int seed, int bodySize);
