/*
 * Compresses and expands MODE Z transfer data with zlib, one independent stream for each
 * direction. Data may come in pieces cut anywhere, since the streams keep their state between
 * calls, and output is appended to the caller's string. Finish must follow the last Deflate,
 * because zlib holds data back until then.
 */
#include "FtpsModeZ.h"

#include "FtpsTypes.h"

#include <zlib.h>

#include <algorithm>

struct TFtpsModeZ::TStreams {
    // Zeroed fields make zlib use its own allocator. The structs must not move once initialised,
    // as zlib's state points back to them; the heap object keeps their address fixed.
    z_stream Def{};
    z_stream Inf{};
    bool DefReady = false, InfReady = false;
};

namespace {

[[noreturn]] void ZError(const char* what, const z_stream& z, int rc)
{
    throw EElFTPSError(QStringLiteral("MODE Z: %1 failed (%2)")
                           .arg(QLatin1String(what), z.msg ? QLatin1String(z.msg) : QString::number(rc)));
}

constexpr size_t kChunk = 64 * 1024;

}  // namespace

TFtpsModeZ::TFtpsModeZ(int level) : F(std::make_unique<TStreams>())
{
    // The clamp turns 12 into 9 and -1, zlib's code for its default level, into 0, which stores
    // without compressing.
    const int rc = deflateInit(&F->Def, std::clamp(level, 0, 9));
    if (rc != Z_OK) ZError("deflateInit", F->Def, rc);
    F->DefReady = true;
    const int ri = inflateInit(&F->Inf);
    if (ri != Z_OK) ZError("inflateInit", F->Inf, ri);
    F->InfReady = true;
}

TFtpsModeZ::~TFtpsModeZ()
{
    if (F->DefReady) deflateEnd(&F->Def);
    if (F->InfReady) inflateEnd(&F->Inf);
}

void TFtpsModeZ::Deflate(const char* data, size_t size, std::string& out)
{
    z_stream& z = F->Def;
    // zlib counts in 32 bits: large inputs go in slices.
    while (size > 0) {
        const size_t part = std::min<size_t>(size, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = uInt(part);
        do {
            const size_t at = out.size();
            out.resize(at + kChunk);
            z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            z.avail_out = uInt(kChunk);
            const int rc = deflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) ZError("deflate", z, rc);
            // Cuts off the unused tail. A full chunk (avail_out 0) may mean more output is
            // waiting, so the loop runs again; if none was, zlib answers Z_BUF_ERROR, which is
            // harmless.
            out.resize(at + kChunk - z.avail_out);
        } while (z.avail_in > 0 || z.avail_out == 0);
        data += part;
        size -= part;
    }
}

void TFtpsModeZ::Finish(std::string& out)
{
    z_stream& z = F->Def;
    z.next_in = nullptr;
    z.avail_in = 0;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + kChunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = uInt(kChunk);
        const int rc = deflate(&z, Z_FINISH);
        out.resize(at + kChunk - z.avail_out);
        // Only Z_STREAM_END shows that the trailer is written; until then each round adds another
        // chunk.
        if (rc == Z_STREAM_END) return;
        if (rc != Z_OK && rc != Z_BUF_ERROR) ZError("deflate", z, rc);
    }
}

void TFtpsModeZ::Inflate(const char* data, size_t size, std::string& out)
{
    z_stream& z = F->Inf;
    if (size > 0 && FInflateEnded) throw EElFTPSError(QStringLiteral("MODE Z: data after the end of the compressed stream"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    do {
        const size_t at = out.size();
        out.resize(at + kChunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = uInt(kChunk);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(at + kChunk - z.avail_out);
        if (rc == Z_STREAM_END) {
            // Remembered across calls, so that bytes arriving in a later call are refused just
            // like those left over in this one.
            FInflateEnded = true;
            if (z.avail_in > 0)
                throw EElFTPSError(QStringLiteral("MODE Z: data after the end of the compressed stream"));
            return;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) return;  // all given was used, nothing held back
        if (rc != Z_OK && rc != Z_BUF_ERROR) ZError("inflate", z, rc);
    } while (z.avail_in > 0 || z.avail_out == 0);
}
