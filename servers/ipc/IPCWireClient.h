#pragma once

// The client side of the IPC protocol, for the remote console and the
// desktop program: connect with a time-out, then one request at a time on
// the open connection, each answered by a whole reply or a failure. Blocks
// the calling thread; needs no event loop.

#include "IPCWireMessage.h"

#include <QString>

class TIPCClient {
public:
    TIPCClient() = default;
    ~TIPCClient();
    TIPCClient(const TIPCClient&) = delete;
    TIPCClient& operator=(const TIPCClient&) = delete;

    // The socket file to connect to (see IPCSocketPath).
    void SetServerPath(const QString& path) { FPath = path; }
    QString ServerPath() const { return FPath; }

    // Tries until timeoutMs has passed (a server that is starting gets its
    // chance); disconnects an open connection first.
    bool ConnectClient(int timeoutMs = 3000);
    void DisconnectClient();
    bool Connected() const { return FFd >= 0; }
    // The connected socket (-1 when none), for checking who answers on it.
    int Descriptor() const { return FFd; }

    // Sends request and reads its reply within timeoutMs. False when not
    // connected or the exchange failed; the connection is then closed (a
    // reply that came late must not answer the next request).
    bool ExecuteRequest(const TIPCMessage& request, TIPCMessage& reply, int timeoutMs = 15000);
    // The last exchange wrote the request and read a whole reply.
    bool AnswerValid() const { return FAnswerValid; }
    int LastError() const { return FLastError; }
    QString ErrorDesc() const { return FErrorDesc; }

private:
    void Fail(int error, const QString& text);
    QString FPath;
    int FFd = -1;
    bool FAnswerValid = false;
    int FLastError = 0;
    QString FErrorDesc;
};
