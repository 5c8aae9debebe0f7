/*
 * Turns the values the sshd script reports once started into known_hosts lines and client options,
 * and generates repeatable file contents.
 */
#include "support_SftpPeer.h"

#include <QFile>

TSftpPeer::TSftpPeer(const QStringList& args) : FPeer(QStringLiteral("sshd_peer.py"), args) {}

QString TSftpPeer::KnownHostsLine(const QString& pubFile) const
{
    QFile f(pubFile.isEmpty() ? FPeer.ReadyValue(QStringLiteral("hostkey")) : pubFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QStringList parts = QString::fromLatin1(f.readAll()).trimmed().split(QLatin1Char(' '));
    if (parts.size() < 2) return {};
    // known_hosts writes a host on a port other than 22 as [host]:port; the key file's trailing
    // comment field is left out.
    return QStringLiteral("[127.0.0.1]:%1 %2 %3").arg(Port()).arg(parts[0], parts[1]);
}

void TSftpPeer::WriteKnownHosts(const QString& path, const QStringList& lines)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1());
}

TSftpOptions TSftpPeer::Options(const QString& store) const
{
    TSftpOptions o;
    o.Host = "127.0.0.1";
    o.Port = Port();
    o.User = User().toStdString();
    o.PrivateKeyFile = ClientKey().toStdString();
    o.AuthTypes = 0;
    o.KnownHostsFile = store.toStdString();
    o.SocketTimeoutMs = 30000;
    o.CommandTimeoutMs = 30000;
    return o;
}

QByteArray Content(int seed, qint64 size)
{
    QByteArray data(int(size), '\0');
    // The multiplier is odd, so different seeds give different start values modulo 2^32; seed 0
    // starts at 1 and its first byte is 65.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qint64 k = 0; k < size; ++k) {
        x = x * 1103515245u + 12345u;
        // The low bits of this generator repeat quickly (the lowest just alternates), so the top
        // byte is used.
        data[int(k)] = char(x >> 24);
    }
    return data;
}
