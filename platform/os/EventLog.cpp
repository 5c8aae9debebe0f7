#include "EventLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
std::mutex gLock;
QString& SocketPath()
{
    static QString path = QStringLiteral("/dev/log");
    return path;
}

int Severity(int eventType)
{
    switch (eventType) {
        case 1:
            return 3;  // err
        case 2:
            return 4;  // warning
        case 8:
            return 5;  // notice
        case 16:
            return 4;  // warning
        default:
            return 6;  // info
    }
}
}  // namespace

QString SyslogSocketPath()
{
    std::lock_guard<std::mutex> g(gLock);
    return SocketPath();
}

void SetSyslogSocketPath(const QString& path)
{
    std::lock_guard<std::mutex> g(gLock);
    SocketPath() = path;
}

bool WriteSyslog(const QString& source, int eventType, const QString& message)
{
    const QByteArray path = QFile::encodeName(SyslogSocketPath());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    // RFC 3164 form: <PRI>Mmm dd hh:mm:ss TAG[pid]: text (facility user).
    const int pri = 1 * 8 + Severity(eventType);
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = QLocale::c().toString(now, QStringLiteral("MMM")) + QLatin1Char(' ') +
                          QString::number(now.date().day()).rightJustified(2, QLatin1Char(' ')) +
                          QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss"));
    QString tag = source.trimmed();
    tag.replace(QLatin1Char(' '), QLatin1Char('_'));
    if (tag.isEmpty()) tag = QStringLiteral("CorventaX");
    const QByteArray line = QStringLiteral("<%1>%2 %3[%4]: %5")
                                .arg(pri)
                                .arg(stamp, tag)
                                .arg(qint64(::getpid()))
                                .arg(message)
                                .toUtf8();

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const ssize_t sent = ::sendto(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
    return sent == line.size();
}
