// The IPC frame decoder on a peer's bytes: frames split off the stream by
// their length prefix (as the server reads them, a prefix beyond the cap
// ending the stream), each payload decoded. Nothing may crash; a payload
// that decodes encodes to a frame of its own length prefix that decodes
// again to a message that encodes the same.

#include "IPCWireMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype at = 0;
    while (stream.size() - at >= 4) {
        const quint32 want = IPCFrameLength(stream.constData() + at);
        if (want > KIPCMaxRequestFrame) break;
        at += 4;
        if (stream.size() - at < qsizetype(want)) break;
        const QByteArray payload = stream.mid(at, qsizetype(want));
        at += qsizetype(want);
        TIPCMessage m;
        QString why;
        if (!m.DecodePayload(payload, &why)) {
            Check(!why.isEmpty() && m.Id().isEmpty() && m.Values().isEmpty());
            continue;
        }
        const QByteArray frame = m.Encode();
        Check(frame.size() >= 4 && IPCFrameLength(frame.constData()) == quint32(frame.size() - 4));
        TIPCMessage again;
        Check(again.DecodePayload(frame.mid(4)));
        Check(again.Id() == m.Id() || m.Id().toUtf8().size() > 0xffff);
        Check(again.Values().size() == m.Values().size());
        Check(again.Encode() == frame);
        for (const auto& v : m.Values()) {
            Check(m.Has(v.Name));
            m.Integer(v.Name);
            m.String(v.Name);
        }
    }
    return 0;
}
