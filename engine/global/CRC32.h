#pragma once

#include <QString>

#include <cstdint>

// CRC-32 (IEEE 802.3 / ZIP) of a whole file as eight upper-case hex digits,
// read in blocks; empty when the file cannot be opened or read.
QString GetFileCrc32(const QString& fileName);
QString Crc32ToHex(uint32_t value);
QString WordToHex(uint16_t value);
