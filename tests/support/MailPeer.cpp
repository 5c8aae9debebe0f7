/*
 * Starts the mail peer script and reads back what it received from the files in its work folder.
 * Nothing is cached, so each call shows the state at that moment. MessageFiles builds its maildir
 * paths from the entries of Envelopes, and Parsed hands those paths to a Python helper.
 */
#include "MailPeer.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QProcess>

TMailPeer::TMailPeer(const QString& tls, const QStringList& faults)
    : FPeer(QStringLiteral("smtp_peer.py"), [&] {
          // Each fault gets its own switch: faults a and b give "--tls none --fault a --fault b".
          QStringList args{QStringLiteral("--tls"), tls};
          for (const QString& f : faults) args << QStringLiteral("--fault") << f;
          return args;
      }())
{
}

QList<QJsonObject> TMailPeer::Envelopes() const
{
    QList<QJsonObject> out;
    for (const QByteArray& line : ReadAll(FPeer.Work() + QStringLiteral("/envelopes.jsonl")).split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

QStringList TMailPeer::MessageFiles() const
{
    QStringList out;
    for (const QJsonObject& e : Envelopes())
        out << FPeer.Work() + QStringLiteral("/maildir/new/") + e.value(QStringLiteral("file")).toString();
    return out;
}

QList<QJsonObject> TMailPeer::Parsed() const
{
    return ParseMailFiles(MessageFiles());
}

QStringList TMailPeer::Commands() const
{
    return QString::fromUtf8(ReadAll(FPeer.Work() + QStringLiteral("/commands.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QJsonObject> ParseMailFiles(const QStringList& files)
{
    QList<QJsonObject> out;
    if (files.isEmpty()) return out;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(CX_PEERS_DIR "/mail_parse.py")} + files);
    // A helper that fails or needs over a minute gives the same empty list as no files, so callers
    // notice it only by the count.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}
