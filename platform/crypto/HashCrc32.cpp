/*
 * Feeds data to zlib's running CRC-32 and returns the value as four bytes, restarting afterwards.
 */
#include "HashCrc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

THashCrc32::THashCrc32() : THash(THashKind::Crc32)
{
    Init();
}

void THashCrc32::Init()
{
    FCrc = crc32(0L, Z_NULL, 0);
}

void THashCrc32::Update(const void* data, size_t size)
{
    auto p = static_cast<const Bytef*>(data);
    // Larger sizes are split, as a plain cast to uInt would lose high bits. Size 0 skips zlib,
    // which would restart the CRC on a null pointer.
    while (size > 0) {  // zlib takes a uInt length
        const uInt n = uInt(std::min<size_t>(size, UINT_MAX / 2));
        FCrc = crc32(FCrc, p, n);
        p += n;
        size -= n;
    }
}

QByteArray THashCrc32::Final()
{
    const uint32_t v = uint32_t(FCrc);
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    Init();
    return out;
}
