/*
 * Runs the SMTP server script as a child process and reads back what it received from files in a
 * temporary work directory. The constructor blocks until the script prints its port or fails, so a
 * test checks Started before it uses the port. The readers load their files anew on each call, so
 * they also show the state in the middle of a session.
 */
#include "support_SmtpPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#ifndef CX_PEERS_DIR
#error "CX_PEERS_DIR must name tests/peers"
#endif

TSmtpPeer::TSmtpPeer(const QString& tls, const QStringList& faults, const QString& password)
{
    FWork = FTemp.Path() + QStringLiteral("/smtp");
    QDir().mkpath(FWork);
    const QString script = QStringLiteral(CX_PEERS_DIR "/smtp_peer.py");
    QStringList args{script, FWork, QStringLiteral("--tls"), tls, QStringLiteral("--password"), password};
    // "mech=NAME" chooses a mechanism the peer offers (repeatable).
    for (const QString& f : faults) {
        // The prefix has five characters: "mech=NTLM" becomes --mech NTLM.
        if (f.startsWith(QLatin1String("mech=")))
            args << QStringLiteral("--mech") << f.mid(5);
        else
            args << QStringLiteral("--fault") << f;
    }
    // Keeps stderr out of the text searched for the READY line; it is read only for the error
    // message.
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.start(QStringLiteral("/usr/bin/python3"), args);
    if (!FProcess.waitForStarted(10000)) {
        FError = QStringLiteral("cannot start ") + script;
        return;
    }
    QDeadlineTimer deadline(60000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (FProcess.canReadLine() ||
            FProcess.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            // Output is collected because the line may arrive in pieces; it counts only once its
            // newline is there. In "READY port=2525\n" the number starts at 11 and the newline is
            // at 15, which leaves four digits.
            out += FProcess.readAllStandardOutput();
            const int at = out.indexOf("READY port=");
            if (at >= 0 && out.indexOf('\n', at) > 0) {
                FPort = out.mid(at + 11, out.indexOf('\n', at) - at - 11).trimmed().toInt();
                return;
            }
        }
        // A script that has exited ends the wait at once instead of using up the 60 seconds.
        if (FProcess.state() == QProcess::NotRunning) break;
    }
    FError = QStringLiteral("peer did not start: ") +
             QString::fromLocal8Bit(out + FProcess.readAllStandardError());
}

TSmtpPeer::~TSmtpPeer()
{
    // Asks the script to stop first and kills it only if it is still running after 10 seconds.
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
}

QList<QJsonObject> TSmtpPeer::Envelopes() const
{
    QList<QJsonObject> out;
    for (const QByteArray& line : ReadAll(FWork + QStringLiteral("/envelopes.jsonl")).split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

QList<QByteArray> TSmtpPeer::Messages() const
{
    // Follows the order of the envelope log, whose "file" entry names each message in the maildir.
    QList<QByteArray> out;
    for (const QJsonObject& e : Envelopes())
        out << ReadAll(FWork + QStringLiteral("/maildir/new/") + e.value(QStringLiteral("file")).toString());
    return out;
}

QStringList TSmtpPeer::Commands() const
{
    return QString::fromUtf8(ReadAll(FWork + QStringLiteral("/commands.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
