// Feeds arbitrary UTF-16 lines (NULs, lone surrogates, line ends inside a
// line) to the script scanner with the range carried from line to line.
// Must hold for every input: each token has a length and lies inside its
// line, the scan of a line ends after at most one token per character, and
// nothing is read past the line (each line sits in a buffer of its exact
// size, so the address sanitizer sees a read beyond it).
#include "SynDWSSyn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSynDWSSyn syn;
    int range = -1;
    size_t at = 0;
    // Two bytes make one UTF-16 unit; the unit 0x000A ends a line.
    while (at + 1 < size) {
        size_t end = at;
        while (end + 1 < size && !(data[end] == 0x0A && data[end + 1] == 0)) end += 2;
        const int length = int((end - at) / 2);
        std::unique_ptr<QChar[]> line(length > 0 ? new QChar[length] : nullptr);
        for (int i = 0; i < length; ++i) line[i] = QChar(char16_t(data[at + 2 * i] | (data[at + 2 * i + 1] << 8)));
        syn.SetRange(range);
        syn.SetLine(line.get(), length);
        int tokens = 0;
        for (syn.Next(); !syn.GetEol(); syn.Next()) {
            if (syn.TokenLen() <= 0 || syn.TokenPos() < 0 || syn.TokenPos() + syn.TokenLen() > length) abort();
            if (++tokens > length) abort();
        }
        range = syn.Range();
        at = end + 2;
    }
    return 0;
}
