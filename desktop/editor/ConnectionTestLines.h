#pragma once

#include "Proxy.h"
#include "TlsAlerts.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

// A TLS alert of a test connection as its line says it.
inline QString TransportErrorLine(int code, bool fatal, bool remote)
{
    return QString::fromStdString(net::TlsAlertLine(code, fatal, remote));
}

// Where a connection test's lines go; called from the test's worker thread,
// so each must hand its line to the window's thread (queued).
struct TTestLines {
    std::function<void(const QString&)> Info;
    std::function<void(const QString&)> Control;
};

// The web tunnel's answer to the test's CONNECT, kept while the connection
// opens and told afterwards on the Control page.
class TTunnelReplyLines {
public:
    // Keeps the answers that come through p (a web tunnel only).
    void Arm(net::TProxySettings& p) const
    {
        if (p.Kind != net::TProxyKind::HttpConnect) return;
        p.OnTunnelReply = [reply = FReply](const std::string& headers, const std::string& body) {
            reply->Headers = headers;
            reply->Body = body;
        };
    }
    // "Web Tunnel Response Headers:" and "Web Tunnel Response Body:", each
    // followed by its lines, and each only when not blank.
    void Tell(const TTestLines& out) const;

private:
    struct TReply {
        std::string Headers, Body;
    };
    std::shared_ptr<TReply> FReply = std::make_shared<TReply>();
};
