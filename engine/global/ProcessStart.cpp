#include "ProcessStart.h"

#include "UniqueFd.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

bool ProcessStartTicks(pid_t pid, quint64& ticks)
{
    const QByteArray path = "/proc/" + QByteArray::number(qlonglong(pid)) + "/stat";
    TUniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return false;
    QByteArray stat;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stat.append(buffer, n);
        if (stat.size() > 65536) break;
    }
    // The command name may hold blanks and parentheses: fields follow its last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20) return false;
    bool ok = false;
    ticks = fields[19].toULongLong(&ok);
    return ok;
}
