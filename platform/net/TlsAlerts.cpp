/*
 * Hooks OpenSSL's info callback on a context and passes each alert, except a warning-level
 * close_notify, to the sink whose pointer sits in the context's ex data.
 */
#include "TlsAlerts.h"

#include <openssl/ssl.h>

namespace net {

namespace {

// Registered once, on first use: the setter and the callback must agree on one slot.
int SinkIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void InfoCallback(const SSL* ssl, int where, int value)
{
    if (!(where & SSL_CB_ALERT)) return;
    // The level is in the high byte, the alert number in the low one: 0x0230 gives code 48, fatal.
    const int code = value & 0xff;
    const bool fatal = (value >> 8) == SSL3_AL_FATAL;
    if (code == SSL_AD_CLOSE_NOTIFY && !fatal) return;
    const auto* sink = static_cast<const TTlsAlertSink*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SinkIndex()));
    if (sink && *sink) (*sink)(code, fatal, (where & SSL_CB_READ) != 0);
}

}  // namespace

void WatchTlsAlerts(SSL_CTX* ctx, const TTlsAlertSink* sink)
{
    if (!ctx) return;
    SSL_CTX_set_ex_data(ctx, SinkIndex(), const_cast<TTlsAlertSink*>(sink));
    SSL_CTX_set_info_callback(ctx, sink ? InfoCallback : nullptr);
}

std::string TlsAlertLine(int code, bool fatal, bool remote)
{
    return "Errorcode: " + std::to_string(code) + ", Fatal: " + (fatal ? "-1" : "0") + ", Remote: " + (remote ? "-1" : "0");
}

}  // namespace net
