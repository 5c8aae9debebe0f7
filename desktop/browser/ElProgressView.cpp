/*
 * Tracks a transfer's position and turns it into percent, rate and remaining time. Workers store
 * values in atomics and SetCurrent signals each change; the receiver then calls GetProgressInfo
 * and formats the result with ProgressLine. Start must precede the first calculation, since the
 * rate is measured from its time stamp.
 */
#include "ElProgressView.h"

#include <QElapsedTimer>
#include <QTime>

#include <cmath>

namespace {

quint32 SystemTicks()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(clock.elapsed());
}

}  // namespace

TElProgressIndicator::TElProgressIndicator(QObject* parent) : QObject(parent), TickCount(&SystemTicks)
{
}

void TElProgressIndicator::SetCurrent(qint64 value)
{
    // Setting the same value again emits nothing, so a Reset at 0 is silent.
    if (FCurrent.exchange(value) == value) return;
    // Queued when called from a worker, direct on the indicator's thread.
    Q_EMIT ShowProgress(value, FMaximum.load());
}

void TElProgressIndicator::Start()
{
    Reset();
    FStartTime.store(TickCount());
}

TElProgressInfo TElProgressIndicator::GetProgressInfo(qint64 position, qint64 maximum)
{
    TElProgressInfo r;
    // Unsigned: the wrap of the tick counter is harmless.
    const quint32 elapsed = quint32(TickCount() - FStartTime.load());
    if (elapsed == 0 || maximum <= 0) return r;
    // Bytes per second from the bytes and the milliseconds as they are, so
    // slow transfers keep their rate.
    const double bytesPerSecond = double(position) * 1000.0 / double(elapsed);
    // 512000 of 2048000 bytes after 2000 ms give 25 percent, 250 KB/sec and 6 seconds remaining.
    r.Percent = qint64(std::llround(double(position) * 100.0 / double(maximum)));
    r.Rate = bytesPerSecond / 1024.0;
    r.Remaining = bytesPerSecond > 0 ? qint64(std::llround(double(maximum - position) / bytesPerSecond)) : 0;
    // A position past the maximum would give a negative time.
    if (r.Remaining < 0) r.Remaining = 0;
    r.Changed = r.Percent > 0 && r.Percent != FLastPercent;
    FLastPercent = r.Percent;
    return r;
}

QString TElProgressIndicator::RemainingText(qint64 seconds)
{
    const qint64 days = seconds / 86400;
    // 90061 seconds become "1d 01:01:01".
    const QString time = QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("HH:mm:ss"));
    return days > 0 ? QStringLiteral("%1d %2").arg(days).arg(time) : time;
}

QString TElProgressIndicator::ProgressLine(const TElProgressInfo& info)
{
    QString rate = QString::number(info.Rate, 'f', 1);
    if (rate.endsWith(QLatin1String(".0"))) rate.chop(2);
    return QStringLiteral("%1%2 at %3 KB/sec. (remaining time: %4)")
        .arg(QString::number(info.Percent), QStringLiteral("%"), rate, RemainingText(info.Remaining));
}
