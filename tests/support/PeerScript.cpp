/*
 * Runs a Python peer as a child process and waits in the constructor until it reports that it is
 * ready. A failure does not throw: the port stays 0 and the error text says why. The READY line is
 * kept, so that ReadyValue can look up its other items later.
 */
#include "PeerScript.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

TPeerScript::TPeerScript(const QString& script, const QStringList& args)
{
    ::chmod(QFile::encodeName(FTemp.Path()).constData(), 0755);
    FWork = FTemp.Path() + QStringLiteral("/peer");
    QDir().mkpath(FWork);
    const QString path = QStringLiteral(CX_PEERS_DIR "/") + script;
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.start(QStringLiteral("/usr/bin/python3"), QStringList{path, FWork} + args);
    if (!FProcess.waitForStarted(10000)) {
        FError = QStringLiteral("cannot start ") + path;
        return;
    }
    QDeadlineTimer deadline(60000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (FProcess.canReadLine() || FProcess.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            out += FProcess.readAllStandardOutput();
            const int at = out.indexOf("READY port=");
            // Output can arrive in pieces, so the line counts only once its newline is there;
            // otherwise port 12345 could be read as 12.
            if (at >= 0 && out.indexOf('\n', at) > 0) {
                FReadyLine = QString::fromUtf8(out.mid(at, out.indexOf('\n', at) - at)).trimmed();
                FPort = ReadyValue(QStringLiteral("port")).toInt();
                return;
            }
        }
        if (FProcess.state() == QProcess::NotRunning) break;
    }
    FError = QStringLiteral("peer did not start: ") + QString::fromLocal8Bit(out + FProcess.readAllStandardError());
}

TPeerScript::~TPeerScript()
{
    if (FProcess.state() != QProcess::NotRunning) {
        // The script gets ten seconds to end by itself before it is killed.
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
}

QString TPeerScript::ReadyValue(const QString& key) const
{
    // The "=" is part of the match, so "port" does not find an item such as "ports=3".
    for (const QString& item : FReadyLine.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (item.startsWith(key + QLatin1Char('='))) return item.mid(key.size() + 1);
    return {};
}
