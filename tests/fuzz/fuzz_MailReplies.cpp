// Fuzzes the POP3 and IMAP4 readers with a server's bytes: the first byte
// picks the reader (P: POP3 multi-line answer and UIDL lines, D: the POP3
// body read in runs, which must give the bytes and the failures of the
// line-by-line read, anything else: IMAP responses with literals). Malformed input must end in the
// readers' own errors, never in a crash or unbounded memory.
#include "Imap4Client.h"
#include "Pop3Client.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class TBytes : public net::TMailByteSource {
public:
    TBytes(const uint8_t* d, size_t n) : FData(d), FSize(n) {}
    size_t Fill(char* buf, size_t size) override
    {
        // Small reads, so that lines and literals cross the reader's refills.
        const size_t n = std::min({size, FSize - FAt, size_t(7)});
        std::memcpy(buf, FData + FAt, n);
        FAt += n;
        return n;
    }

private:
    const uint8_t* FData;
    size_t FSize, FAt = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    TBytes source(data + 1, size - 1);
    net::TMailLineReader reader(source);
    if (data[0] == 'D') {
        std::string lines, runs;
        bool linesFailed = false, runsFailed = false;
        try {
            net::ReadPop3MultiLine(reader, 512, [&](const std::string& l) { lines += l; });
        } catch (const net::EMailProtocolError&) {
            linesFailed = true;
        }
        TBytes again(data + 1, size - 1);
        net::TMailLineReader second(again);
        try {
            second.ReadDotBody(512, [&](const char* d, size_t n) { runs.append(d, n); });
        } catch (const net::EMailProtocolError&) {
            runsFailed = true;
        }
        if (linesFailed != runsFailed || (!linesFailed && lines != runs)) __builtin_trap();
        return 0;
    }
    try {
        if (data[0] == 'P') {
            net::ReadPop3MultiLine(reader, 4096, [](const std::string& line) {
                unsigned n = 0;
                std::string id;
                net::ParsePop3Uidl(line.substr(0, line.size() - 2), n, id);
            });
        } else {
            for (int i = 0; i < 64; ++i) {
                size_t body = 0;
                const net::TImapResponse r = net::ReadImapResponse(reader, 4096, 4096, [&](const std::string& before) {
                    return before.find("BODY[]") != std::string::npos
                               ? net::TMailSink([&](const char*, size_t n) { body += n; })
                               : net::TMailSink();
                });
                std::vector<uint32_t> numbers;
                net::ParseImapNumbers(r.Text, numbers);
                uint32_t v = 0;
                net::ImapResponseCode(r.Text, "UIDVALIDITY", v);
                (void)net::ImapMailboxName(r.Text);
            }
        }
    } catch (const net::EMailProtocolError&) {
    }
    return 0;
}
