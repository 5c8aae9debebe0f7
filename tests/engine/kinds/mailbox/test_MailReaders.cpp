// The POP3 body reader that hands a message on in runs of lines gives the
// same bytes as reading it line by line, whatever the pieces the socket
// delivers: dots unstuffed, bare LF made CR LF, the end line left out, and
// the same failures (a line over the cap, the stream ending early).

#include "Pop3Client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class TPieces : public net::TMailByteSource {
public:
    TPieces(std::string data, size_t piece) : FData(std::move(data)), FPiece(piece) {}
    size_t Fill(char* buf, size_t size) override
    {
        const size_t n = std::min({size, FData.size() - FAt, FPiece});
        std::memcpy(buf, FData.data() + FAt, n);
        FAt += n;
        return n;
    }

private:
    std::string FData;
    size_t FPiece, FAt = 0;
};

struct TOutcome {
    std::string Body;
    bool Failed = false;
    std::string Next;  // the line after the body
};

TOutcome ByLines(const std::string& input, size_t cap)
{
    TPieces source(input, 1 << 20);
    net::TMailLineReader reader(source);
    TOutcome o;
    try {
        net::ReadPop3MultiLine(reader, cap, [&](const std::string& l) { o.Body += l; });
        o.Next = reader.ReadLine(cap);
    } catch (const net::EMailProtocolError&) {
        o.Failed = true;
    }
    return o;
}

TOutcome ByRuns(const std::string& input, size_t cap, size_t piece)
{
    TPieces source(input, piece);
    net::TMailLineReader reader(source);
    TOutcome o;
    try {
        reader.ReadDotBody(cap, [&](const char* d, size_t n) { o.Body.append(d, n); });
        o.Next = reader.ReadLine(cap);
    } catch (const net::EMailProtocolError&) {
        o.Failed = true;
    }
    return o;
}

TEST(Pop3BodyReader, RunsGiveTheBytesOfLineByLine)
{
    const std::string longLine(5000, 'x');
    const struct {
        const char* Name;
        std::string Input;
        size_t Cap;
    } cases[] = {
        {"plain", "Subject: a\r\n\r\nbody\r\n.\r\n+OK next\r\n", 100},
        {"dot-stuffed", "..leading dot\r\n...\r\n. \r\n.\r\n+OK next\r\n", 100},
        {"bare LF", "one\ntwo\r\nthree\n.\n+OK next\r\n", 100},
        {"empty lines", "\r\n\r\n\n\r\n.\r\n+OK next\r\n", 100},
        {"empty body", ".\r\n+OK next\r\n", 100},
        {"CR inside", "a\rb\r\n\r\r\n.\r\n+OK next\r\n", 100},
        {"line at the cap", std::string(100, 'y') + "\r\n.\r\n+OK next\r\n", 100},
        {"line over the cap", longLine + "\r\n.\r\n+OK next\r\n", 100},
        {"unended line over the cap", longLine, 100},
        {"stream ends early", "half a message\r\nno end", 100},
        {"stream ends after a line", "a line\r\n", 100},
    };
    for (const auto& c : cases) {
        const TOutcome want = ByLines(c.Input, c.Cap);
        for (const size_t piece : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
            const TOutcome got = ByRuns(c.Input, c.Cap, piece);
            EXPECT_EQ(got.Failed, want.Failed);
            if (!want.Failed) {
                EXPECT_EQ(got.Body, want.Body);
                EXPECT_EQ(got.Next, want.Next);
            }
        }
    }
}

}  // namespace
