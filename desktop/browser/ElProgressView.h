#pragma once

#include "ElProgressIndicator.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// What GetProgressInfo computes: whole percent, kilobytes per second and the
// remaining time in seconds; all zero when nothing could be computed.
struct TElProgressInfo {
    qint64 Percent = 0;
    double Rate = 0;
    qint64 Remaining = 0;
    bool Changed = false;
};

// The progress of a transfer (or of a batch, counted in files). The workers
// call it from their thread: each change of the position reaches
// ShowProgress on the indicator's own thread by a queued signal.
class TElProgressIndicator : public QObject, public IElProgressIndicator {
    Q_OBJECT
public:
    explicit TElProgressIndicator(QObject* parent = nullptr);

    void SetCurrent(qint64 value) override;
    void SetMaximum(qint64 value) override { FMaximum.store(value); }
    void Reset() override { SetCurrent(0); }
    void Start() override;
    qint64 Current() const { return FCurrent.load(); }
    qint64 GetMaximum() const { return FMaximum.load(); }

    // On the indicator's thread. Changed: a whole percent above 0 other than
    // the last one computed.
    TElProgressInfo GetProgressInfo(qint64 position, qint64 maximum);
    TElProgressInfo GetProgressInfo(qint64 position) { return GetProgressInfo(position, GetMaximum()); }
    // "%0:s%1:s at %2:s KB/sec. (remaining time: %3:s)".
    static QString ProgressLine(const TElProgressInfo& info);
    // Remaining seconds as "hh:mm:ss", with "Nd " in front past a day.
    static QString RemainingText(qint64 seconds);

    // The millisecond clock (a test sets its own).
    std::function<quint32()> TickCount;

Q_SIGNALS:
    // position and the maximum when it was reached.
    void ShowProgress(qint64 position, qint64 maximum);

private:
    std::atomic<qint64> FCurrent{0};
    std::atomic<qint64> FMaximum{0};
    std::atomic<quint32> FStartTime{0};
    qint64 FLastPercent = 0;
};

using TElSProgressIndicator = TElProgressIndicator;
