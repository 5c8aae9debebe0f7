#pragma once

// proftpd from the test peers for a bench main, plain FTP on a free loopback
// port. Needs CX_PEERS_DIR defined by the bench's target.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the peer serving `work`; its port, or 0 when it did not start in a minute.
inline int StartBenchFtpPeer(QProcess& peer, const QString& work)
{
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(CX_PEERS_DIR "/proftpd_peer.py"), work, QStringLiteral("--tls"), QStringLiteral("none")});
    QByteArray out;
    int port = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && wait.elapsed() < 60000 && peer.waitForReadyRead(1000)) {
        out += peer.readAllStandardOutput();
        const int at = out.indexOf("READY port=");
        if (at >= 0 && out.indexOf('\n', at) > 0) port = out.mid(at + 11, out.indexOf('\n', at) - at - 11).trimmed().toInt();
    }
    return port;
}
