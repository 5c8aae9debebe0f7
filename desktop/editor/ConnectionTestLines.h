#pragma once

#include <QString>

#include <functional>

// Where a connection test's lines go; called from the test's worker thread,
// so each must hand its line to the window's thread (queued).
struct TTestLines {
    std::function<void(const QString&)> Info;
    std::function<void(const QString&)> Control;
};
