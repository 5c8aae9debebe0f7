/*
 * Runs a dovecot peer script for the mailbox tests and gives them direct access to its Maildir.
 * Messages are put in and counted as plain files, past the mail protocols, so a test can compare
 * what a client reports with what is on disk. The settings builders take ports and certificate
 * from the values the running script reported, so they need a started peer.
 */
#include "support_Dovecot.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TDovecot::TDovecot(const QStringList& args)
{
    // Without the executable FPeer stays null, which Started() reports as false and tests turn
    // into a skip.
    if (QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable())
        FPeer = std::make_unique<TPeerScript>(QStringLiteral("dovecot_peer.py"), args);
}

QByteArray TDovecot::Log() const { return ReadAll(FPeer->Work() + QStringLiteral("/dovecot.log")); }

QString TDovecot::Put(const QByteArray& message, const QString& folder, const QString& flags)
{
    // Maildir++ keeps folders as dot-prefixed subdirectories of the inbox: folder "X" lies in
    // "/.X", an empty name means the inbox itself.
    const QString base = Maildir() + (folder.isEmpty() ? QString() : QStringLiteral("/.") + folder);
    // The time alone would repeat for messages put within one second; the serial keeps the names
    // apart.
    const QString name = QStringLiteral("%1.test%2").arg(QDateTime::currentSecsSinceEpoch()).arg(++FSerial);
    // Maildir flags live in the file name after ":2," and belong to cur/, so a flagged message
    // cannot go into new/.
    const QString path = flags.isEmpty() ? base + QStringLiteral("/new/") + name
                                         : base + QStringLiteral("/cur/") + name + QStringLiteral(":2,") + flags;
    // Written under a temporary name and renamed at the end, so the final name never shows a
    // half-written message. A failed open or short write returns an empty path.
    QFile f(path + QStringLiteral(".tmp"));
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return QString();
    f.close();
    QFile::setPermissions(path + QStringLiteral(".tmp"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile::rename(path + QStringLiteral(".tmp"), path);
    return path;
}

int TDovecot::Count(const QString& folder) const
{
    const QString base = Maildir() + (folder.isEmpty() ? QString() : QStringLiteral("/.") + folder);
    // Both directories count, because a server moves a message from new/ to cur/ once a session
    // has seen it.
    return int(QDir(base + QStringLiteral("/new")).entryList(QDir::Files).size() +
               QDir(base + QStringLiteral("/cur")).entryList(QDir::Files).size());
}

net::TPop3Client::TSettings TDovecot::Pop3(int tlsMode) const
{
    net::TPop3Client::TSettings s;
    s.Host = "127.0.0.1";
    // Only mode 1 speaks TLS from the first byte and needs the separate port; the other modes
    // begin in plain text.
    s.Port = tlsMode == 1 ? Port("pop3s") : Port("pop3");
    s.User = "mailer";
    s.Password = "secret word";
    s.TlsMode = tlsMode;
    s.Tls.CaFile = Cert().toStdString();
    s.TimeoutMs = 20000;
    return s;
}

net::TImap4Client::TSettings TDovecot::Imap4(int tlsMode) const
{
    net::TImap4Client::TSettings s;
    s.Host = "127.0.0.1";
    s.Port = tlsMode == 1 ? Port("imaps") : Port("port");
    s.User = "mailer";
    s.Password = "secret word";
    s.TlsMode = tlsMode;
    s.Tls.CaFile = Cert().toStdString();
    s.TimeoutMs = 20000;
    return s;
}

QByteArray MailMessage(int seed, int bodySize)
{
    QByteArray m = "From: a@example.org\r\nSubject: message " + QByteArray::number(seed) + "\r\nMessage-ID: <" +
                   QByteArray::number(seed) + "@x>\r\n\r\n";
    // Lines that start with "." (stuffed on the wire) and long ones.
    for (int i = 0; m.size() < bodySize; ++i) {
        // The first line and each seventh after it start with a dot.
        if (i % 7 == 0) m += ".";
        // Lengths run from 1 to 900 and depend only on seed and index: seed 1, index 0 gives two
        // letters "b" after the dot. The loop tests the whole size, headers included, so a
        // bodySize of 10 adds no body at all.
        m += QByteArray((i * 13 + seed) % 900 + 1, char('a' + (i + seed) % 26)) + "\r\n";
    }
    return m;
}
