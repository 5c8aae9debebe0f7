#pragma once

#include "Persistent.h"

#include <QString>

#include <mutex>

// What the server holder asks of each built-in server module. Its settings are
// published properties, read from and written to the store by the walker;
// InitServer closes the server, then takes a snapshot of those settings, so a
// later change takes effect only at the next InitServer. Each call reports
// whether the state it asks for was reached; the reason of a failure goes to
// the module's own trace.
class TDmServerModule : public TPersistent {
public:
    using TPersistent::TPersistent;
    virtual bool InitServer() = 0;
    virtual bool OpenServer() = 0;
    virtual bool CloseServer() = 0;

    // Why the last InitServer or OpenServer failed (a bind refused, a bad
    // setting), empty after they succeeded: what a setup dialog tells.
    QString LastError() const
    {
        std::lock_guard<std::mutex> lock(FErrorLock);
        return FLastError;
    }

protected:
    void SetLastError(const QString& text)
    {
        std::lock_guard<std::mutex> lock(FErrorLock);
        FLastError = text;
    }

private:
    mutable std::mutex FErrorLock;
    QString FLastError;
};
