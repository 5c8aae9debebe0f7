/*
 * Turns the byte counts reported by transfers into a percent and short status texts, one for a
 * single transfer and one for a whole destination pass. The values sit in separate atomics without
 * a lock, so a text built during a report can mix old and new numbers, which suits a display only.
 */
#include "RuleProgress.h"

#include <algorithm>
#include <chrono>

namespace {

qint64 NowMs()
{
    using namespace std::chrono;
    // The steady clock cannot jump back, so a change of the system time does not disturb the rate.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A rate is shown once the transfer ran this long: the first moments say little.
constexpr qint64 kRateAfterMs = 200;

}  // namespace

QString TransferSizeText(qint64 bytes)
{
    if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Stops at TB, so larger sizes stay in TB. 1536 bytes become 1.5 and unit 0, shown as "1.5
    // KB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // Two decimals for GB and more, where one step of the last digit is large.
    return QString::number(value, 'f', unit >= 2 ? 2 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void TRuleProgress::store(qint64 percent)
{
    // With the size at -1, the next Bytes() call with a real size restarts the rate's clock.
    if (percent == 0) FSize.store(-1, std::memory_order_relaxed);
    FPercent.store(percent, std::memory_order_relaxed);
}

void TRuleProgress::Bytes(qint64 done, qint64 size)
{
    // A new transfer (another size, or counting again from less) starts the rate's clock.
    if (size != FSize.load(std::memory_order_relaxed) || done < FDone.load(std::memory_order_relaxed)) {
        FStartMs.store(NowMs(), std::memory_order_relaxed);
        FStartDone.store(done, std::memory_order_relaxed);
        FSize.store(size, std::memory_order_relaxed);
    }
    FDone.store(done, std::memory_order_relaxed);
    FPercent.store(size > 0 ? done * 100 / size : 0, std::memory_order_relaxed);
}

QString TRuleProgress::Text() const
{
    const qint64 size = FSize.load(std::memory_order_relaxed);
    if (size < 0) return {};
    const qint64 done = FDone.load(std::memory_order_relaxed);
    QString text = TransferSizeText(done) + QStringLiteral(" of ") + TransferSizeText(size);
    const qint64 ms = NowMs() - FStartMs.load(std::memory_order_relaxed);
    const qint64 moved = done - FStartDone.load(std::memory_order_relaxed);
    // The minimum time also keeps the divisor above zero. 5,000,000 bytes in 500 ms give
    // 10,000,000 per second, shown as "9.5 MB/s".
    if (ms >= kRateAfterMs && moved > 0)
        text += QStringLiteral(", ") + TransferSizeText(moved * 1000 / ms) + QStringLiteral("/s");
    return text;
}

void TRunProgress::Begin(int files, qint64 bytes)
{
    FFilesDone.store(0);
    FBytesDone.store(0);
    FBytes.store(bytes);
    FFiles.store(files);
}

void TRunProgress::FileDone(qint64 bytes)
{
    FFilesDone.fetch_add(1, std::memory_order_relaxed);
    FBytesDone.fetch_add(bytes, std::memory_order_relaxed);
}

QString TRunProgress::Text(qint64 currentDone) const
{
    const int files = FFiles.load(std::memory_order_relaxed);
    if (files < 2) return {};
    // After the last FileDone() the count equals files; the clamp keeps "file 3 of 3" from
    // becoming "file 4 of 3".
    const int filesDone = std::min(FFilesDone.load(std::memory_order_relaxed), files - 1);
    const qint64 bytes = FBytes.load(std::memory_order_relaxed);
    const qint64 done = std::min(bytes, FBytesDone.load(std::memory_order_relaxed) + std::max<qint64>(currentDone, 0));
    return QStringLiteral("total ") + TransferSizeText(done) + QStringLiteral(" of ") + TransferSizeText(bytes) +
           QStringLiteral(", file ") + QString::number(filesDone + 1) + QStringLiteral(" of ") +
           QString::number(files);
}
