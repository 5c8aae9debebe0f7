/*
 * Computes the CRC-32 of a file with zlib, block by block, and formats it as fixed-width hex, high
 * word first.
 */
#include "CRC32.h"

#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

QString WordToHex(uint16_t value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    QString s(4, QLatin1Char('0'));
    // Fills from the right, four bits at a time: 0x01AB gives B, A, 1, 0, so leading zeros are
    // kept.
    for (int i = 3; i >= 0; --i) {
        s[i] = QLatin1Char(kDigits[value & 0xF]);
        value >>= 4;
    }
    return s;
}

QString Crc32ToHex(uint32_t value)
{
    return WordToHex(uint16_t(value >> 16)) + WordToHex(uint16_t(value & 0xFFFF));
}

QString GetFileCrc32(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (path.isEmpty()) return QString();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString();
    constexpr size_t kBlock = 0xFFF1;
    std::vector<unsigned char> buf(kBlock);
    // The start value zlib defines; an empty file keeps it and yields "00000000", distinct from
    // the empty string of a failure.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), kBlock);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return QString();
        }
        crc = crc32(crc, buf.data(), uInt(n));
    }
    ::close(fd);
    return Crc32ToHex(uint32_t(crc));
}
