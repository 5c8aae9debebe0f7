#pragma once

#include "SmtpClient.h"
#include "support_SmtpPeer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A minimal MIME mail: a text part and base64 attachments.
QByteArray MimeMail(const QString& from, const QString& to,
                    const QList<QPair<QString, QByteArray>>& attachments,
                    const QByteArray& text = QByteArray("Hello.\r\n"));
// The attachments of a delivered MimeMail, decoded, by name.
QList<QPair<QString, QByteArray>> Attachments(const QByteArray& mail);

// A client set up for a peer: TLS mode "none", "starttls" or "implicit";
// the peer's certificate trusted.
void SetUpClient(TElSMTPClient& c, const TSmtpPeer& peer, const QString& tls, int timeoutMs = 20000);

// Sends bytes as one mail with an explicit envelope.
void SendBytes(TElSMTPClient& c, const QString& from, const QStringList& to, const QByteArray& data);
