#pragma once

#include <QtGlobal>

// The progress of a transfer or of a batch. The batch workers and the
// connections call it from the browser's worker thread: an implementation
// that shows anything hands the numbers on to its own thread.
class IElProgressIndicator {
public:
    virtual ~IElProgressIndicator() = default;
    virtual void SetCurrent(qint64 value) = 0;
    virtual void SetMaximum(qint64 value) = 0;
    virtual void Reset() = 0;
    virtual void Start() = 0;
};

using IElSProgressIndicator = IElProgressIndicator;
