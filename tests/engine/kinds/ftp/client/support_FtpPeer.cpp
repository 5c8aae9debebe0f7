/*
 * Runs a Python server script as a child process for the lifetime of one object and gives tests a
 * directory whose files that server serves. The constructor starts the script and blocks until it
 * prints its port, or records an error text instead of throwing, so a test has to check for a
 * successful start before it connects. PutFile places files in the server's home directly, without
 * going through FTP. The destructor saves logs if asked to and then stops the process.
 */
#include "support_FtpPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#ifndef CX_PEERS_DIR
#error "CX_PEERS_DIR must name tests/peers"
#endif

TFtpPeer::TFtpPeer(TKind kind, const QString& tls, const QStringList& extra)
{
    // The servers run their sessions as uid 65534, which must reach the home.
    ::chmod(QFile::encodeName(FTemp.Path()).constData(), 0755);
    FWork = FTemp.Path() + QStringLiteral("/ftp");
    QDir().mkpath(FWork);
    const QString script = QStringLiteral(CX_PEERS_DIR "/") +
                           (kind == TKind::Proftpd  ? QStringLiteral("proftpd_peer.py")
                            : kind == TKind::Pyftpd ? QStringLiteral("pyftpd_peer.py")
                                                    : QStringLiteral("ftp_proxy_peer.py"));
    QStringList args{script};
    // The proxy script takes neither a directory nor a TLS kind, just the extra arguments.
    if (kind != TKind::Proxy) args << FWork << QStringLiteral("--tls") << tls;
    args += extra;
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
            out += FProcess.readAll();
            const int at = out.indexOf("READY port=");
            if (at >= 0 && out.indexOf('\n', at) > 0) {
                // Output can arrive in pieces, so the port is read only once its line end is
                // there. In "READY port=2121\n" the prefix is 11 characters and the line end is at
                // 15, which leaves the 4 digits.
                FPort = out.mid(at + 11, out.indexOf('\n', at) - at - 11).trimmed().toInt();
                return;
            }
        }
        // A script that has exited will print no port, so the rest of the 60 seconds is not waited
        // out.
        if (FProcess.state() == QProcess::NotRunning) break;
    }
    FError = QStringLiteral("peer did not start: ") +
             QString::fromLocal8Bit(out + FProcess.readAllStandardError());
}

TFtpPeer::~TFtpPeer()
{
    // For a look at the server's own logs after a failure.
    const QString keep = qEnvironmentVariable("CX_FTP_KEEP_LOGS");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        for (const QString& f : QDir(FWork).entryList({QStringLiteral("*.log")}, QDir::Files))
            QFile::copy(FWork + QLatin1Char('/') + f, keep + QLatin1Char('/') + f);
    }
    if (FProcess.state() != QProcess::NotRunning) {
        // Asks first, so the script can end in an orderly way, and kills it only after 10 seconds.
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
}

// Replaces a file of the same name and gives it to the uid the sessions run as, so that a client
// may also append to it or resume it.
QString TFtpPeer::PutFile(const QString& name, const QByteArray& data) const
{
    const QString path = Home() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    f.close();
    ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    return path;
}
