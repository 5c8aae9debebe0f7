#include "EventLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

QString SyslogMessageText(const QString& message)
{
    QString out;
    out.reserve(std::min<qsizetype>(message.size(), kSyslogMessageBound) + 8);
    qsizetype bytes = 0;
    auto hex = [](uint v, int width) { return QString::number(v, 16).toUpper().rightJustified(width, QLatin1Char('0')); };
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message.at(i);
        const char16_t u = c.unicode();
        QString piece;
        if (u == '\r')
            piece = QStringLiteral("\\r");
        else if (u == '\n')
            piece = QStringLiteral("\\n");
        else if (u == '\t')
            piece = QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            piece = QStringLiteral("\\x") + hex(u, 2);
        else if (c.isHighSurrogate() && i + 1 < message.size() && message.at(i + 1).isLowSurrogate()) {
            piece = message.mid(i, 2);
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF)
            piece = QStringLiteral("\\x") + hex(u - 0xDC00, 2);  // a byte of a name that was not UTF-8
        else if (c.isSurrogate())
            piece = QStringLiteral("\\u") + hex(u, 4);
        else
            piece = c;
        const qsizetype size = piece.toUtf8().size();
        if (bytes + size > kSyslogMessageBound) {
            out += QStringLiteral("...");
            break;
        }
        bytes += size;
        out += piece;
    }
    return out;
}

namespace {

bool SendLine(const QString& source, int eventType, const QString& text)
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
    QString tag = SyslogMessageText(source.trimmed()).left(48);
    tag.replace(QLatin1Char(' '), QLatin1Char('_'));
    tag.remove(QLatin1Char('['));
    tag.remove(QLatin1Char(']'));
    tag.remove(QLatin1Char(':'));
    if (tag.isEmpty()) tag = QStringLiteral("CorventaX");
    const QByteArray line = QStringLiteral("<%1>%2 %3[%4]: %5")
                                .arg(pri)
                                .arg(stamp, tag)
                                .arg(qint64(::getpid()))
                                .arg(text)
                                .toUtf8();

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A daemon that stopped reading must not hold a rule thread: its full
    // queue drops this entry instead.
    const ssize_t sent = ::sendto(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
    return sent == line.size();
}

}  // namespace

bool WriteSyslog(const QString& source, int eventType, const QString& message)
{
    return SendLine(source, eventType, SyslogMessageText(message));
}

bool WriteSyslog(const QString& source, int eventType, int eventId, int category, const QString& message)
{
    return SendLine(source, eventType,
                    QStringLiteral("[EventID=%1 Category=%2] ").arg(eventId & 0xFFFF).arg(category) +
                        SyslogMessageText(message));
}
