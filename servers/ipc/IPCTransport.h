#pragma once

// The server side of the IPC transport: a listening local socket served on
// a thread of its own. Each connection is read frame by frame (bounded, with
// a read time-out); a whole request frame is handed to the handler and its
// reply written before the next frame of that connection is read. Peers are
// checked at accept (SO_PEERCRED); the number of connections is capped.

#include "IPCWireMessage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class QThread;
class TIPCListener;

struct TIPCTransportLimits {
    int MaxConnections = 16;
    int FrameTimeoutMs = 10000;  // a frame begun must be whole (and its reply taken) within this
    quint32 MaxFrame = KIPCMaxRequestFrame;
};

class TIPCTransport {
public:
    using THandler = std::function<void(const TIPCMessage& request, TIPCMessage& reply)>;
    using TLog = std::function<void(const QString& line)>;

    TIPCTransport();
    ~TIPCTransport();  // stops
    TIPCTransport(const TIPCTransport&) = delete;
    TIPCTransport& operator=(const TIPCTransport&) = delete;

    // Listens on path (mode 0600, or 0660 with a shared group >= 0); false
    // with the reason in error.
    bool Start(const QString& path, long sharedGroup, const THandler& handler, const TLog& log,
               const TIPCTransportLimits& limits, QString& error);
    // Stops accepting, closes every connection after the request in hand and
    // joins the thread; removes the socket file when it is still ours.
    void Stop();
    bool Listening() const;
    // Connections open now (tests).
    int ConnectionCount() const;

private:
    QThread* FThread = nullptr;
    TIPCListener* FListener = nullptr;  // lives on FThread
    QString FPath;
    dev_t FDev = 0;
    ino_t FIno = 0;
};
