#pragma once

#include <cstddef>
#include <cstdint>

// RC4 as stored files need it: the permutation carries from one Process call
// to the next, but the indices i and j start again at 0 on every call. Only
// the first call matches textbook RC4; callers feed fixed-size pieces.
class TCipherRc4 {
public:
    TCipherRc4(const uint8_t* key, size_t keyLen);
    ~TCipherRc4();
    void Process(const uint8_t* in, uint8_t* out, size_t n);

private:
    uint8_t FS[256];
};
