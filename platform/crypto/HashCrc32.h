#pragma once

#include "Hash.h"

// CRC-32 (reflected polynomial EDB88320, as IEEE 802.3 and ZIP) through zlib.
// The digest is the final register, most significant byte first, so its hex
// text is the usual eight-digit form ("CBF43926" for "123456789").
class THashCrc32 final : public THash {
public:
    THashCrc32();
    void Init() override;
    using THash::Update;
    void Update(const void* data, size_t size) override;
    QByteArray Final() override;
    int DigestSize() const override { return 4; }
    int BlockSize() const override { return 1; }

private:
    unsigned long FCrc = 0;
};
