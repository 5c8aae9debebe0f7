#pragma once

#include <functional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

// A TLS alert as the library sees it: its code (the protocol's alert
// number), whether it ends the connection, and whether the peer sent it
// (else this side did). The plain end of a connection (close_notify) is not
// reported.
using TTlsAlertSink = std::function<void(int code, bool fatal, bool remote)>;

// Reports the alerts of every connection made with ctx to *sink, which must
// outlive the context (or be cleared with nullptr first); an empty sink
// reports nothing.
void WatchTlsAlerts(SSL_CTX* ctx, const TTlsAlertSink* sink);

// An alert as the connectors' logs and the connection tests tell it:
// "Errorcode: 48, Fatal: -1, Remote: 0" (true is -1, false 0).
std::string TlsAlertLine(int code, bool fatal, bool remote);

}  // namespace net
