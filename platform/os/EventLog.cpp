/*
 * Sends each log entry as one datagram to a local syslog socket. Both WriteSyslog forms escape and
 * bound the message with SyslogMessageText, then SendLine puts priority, local time, tag and
 * process id before it. The socket path and the descriptor are shared between threads under
 * gEventLogLock, which SendLine takes only after the line is built.
 */
#include "EventLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
std::mutex gEventLogLock;
// One socket for every entry (made on first use, closed when the path
// changes); used under gEventLogLock.
int gFd = -1;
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
    std::lock_guard<std::mutex> g(gEventLogLock);
    return SocketPath();
}

void SetSyslogSocketPath(const QString& path)
{
    std::lock_guard<std::mutex> g(gEventLogLock);
    SocketPath() = path;
    // Closing under the lock means no sender can be using the descriptor at that moment; the next
    // entry makes a new one.
    if (gFd >= 0) ::close(gFd);
    gFd = -1;
}

QString SyslogMessageText(const QString& message)
{
    QString out;
    out.reserve(std::min<qsizetype>(message.size(), kSyslogMessageBound) + 8);
    // Counts the UTF-8 bytes of the escaped output, not the characters of the message.
    qsizetype bytes = 0;
    // Upper-case hex padded with zeros: U+001B is written as \x1B, and U+DCE9, less 0xDC00, as
    // \xE9.
    auto hex = [](uint v, int width) {
        return QString::number(v, 16).toUpper().rightJustified(width, QLatin1Char('0'));
    };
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
            // Passes over the low half, which the next turn would otherwise escape as a lone
            // surrogate.
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF)
            piece = QStringLiteral("\\x") + hex(u - 0xDC00, 2);  // a byte of a name that was not UTF-8
        else if (c.isSurrogate())
            piece = QStringLiteral("\\u") + hex(u, 4);
        else
            piece = c;
        const qsizetype size = piece.toUtf8().size();
        // A piece goes in whole or not at all, so the cut never splits an escape or a character.
        // The dots come on top of the bound, making 4003 bytes at most.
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
    // RFC 3164 form: <PRI>Mmm dd hh:mm:ss TAG[pid]: text (facility user).
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Facility times 8 plus severity: an error from facility 1 gives 1 * 8 + 3 = 11, sent as <11>.
    const int pri = 1 * 8 + Severity(eventType);
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char head[64];
    // The day is padded with a blank, not a zero, as the RFC 3164 time stamp has it.
    std::snprintf(head, sizeof(head), "<%d>%s %2d %02d:%02d:%02d ", pri, months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    QString tag = SyslogMessageText(source.trimmed()).left(48);
    // A bracket or colon marks the end of the tag for whoever parses the line, so none may be left
    // inside it: "disk: C [x]" becomes "disk_C_x".
    tag.replace(QLatin1Char(' '), QLatin1Char('_'));
    tag.remove(QLatin1Char('['));
    tag.remove(QLatin1Char(']'));
    tag.remove(QLatin1Char(':'));
    // Reached by an empty source and by one made only of the removed characters.
    if (tag.isEmpty()) tag = QStringLiteral("CorventaX");
    QByteArray line = head;
    line += tag.toUtf8();
    line += '[' + QByteArray::number(qint64(::getpid())) + "]: ";
    line += text.toUtf8();

    // Held until the datagram is sent, so the path cannot change and the descriptor cannot be
    // closed in between.
    std::lock_guard<std::mutex> g(gEventLogLock);
    const QByteArray path = QFile::encodeName(SocketPath());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed address keeps a terminating zero
    // after the copy.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // The socket is never connected: each send names its address, so a daemon restarted on the
    // same path is reached without a new socket.
    if (gFd < 0) gFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (gFd < 0) return false;
    // A daemon that stopped reading must not hold a rule thread: its full
    // queue drops this entry instead.
    const ssize_t sent = ::sendto(gFd, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    return sent == line.size();
}

}  // namespace

bool WriteSyslog(const QString& source, int eventType, const QString& message)
{
    return SendLine(source, eventType, SyslogMessageText(message));
}

bool WriteSyslog(const QString& source, int eventType, int eventId, int category, const QString& message)
{
    // Only the low 16 bits of the id are shown, so 0x40000007 is written as 7. The prefix is added
    // after bounding and does not count towards the message's limit.
    return SendLine(source, eventType,
                    QStringLiteral("[EventID=%1 Category=%2] ").arg(eventId & 0xFFFF).arg(category) +
                        SyslogMessageText(message));
}
