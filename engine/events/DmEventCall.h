#pragma once

// What one ExecuteEvents call carries through its actions, and the stop of
// its waits: a wait of an event ends when either thread of its rule is told
// to stop.

#include "DmEvent.h"

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>

class TDmRule;

class TEventCallerStop {
public:
    explicit TEventCallerStop(TDmRule& rule);
    ~TEventCallerStop();
    TEventCallerStop(const TEventCallerStop&) = delete;
    TEventCallerStop& operator=(const TEventCallerStop&) = delete;

    bool Stopped() const;
    // Waits until done() holds, the time passed or the caller is stopped;
    // answers done(). Notify wakes it to look again.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void Notify();
    // Notify for work that may outlive this object.
    std::function<void()> Notifier() const;
    // Stopped by either thread's stop request (for the process runner).
    const class TProcessStop& ProcessStop() const;

private:
    struct TState;
    TDmRule& FRule;
    std::shared_ptr<TState> FState;
    int FSourceHook = 0, FDestinationHook = 0;
};

struct TDmEvent::TCall {
    TDmRule& Rule;
    bool Success;
    int EventId, EventCat;
    const QString &FileName, &ReadPath, &ReadSubPath, &WritePath, &Checksum;
    qint64 Size;
    const QDateTime& DateTime;
    const QString& ControlInfo;
    QString Word;  // "Success" or "Error"
    // Text with the event macros expanded over this call's values.
    QString Expand(const QString& text) const;
};
