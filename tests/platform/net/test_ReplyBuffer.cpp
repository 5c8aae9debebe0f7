/*
 * Checks how TReplyBuffer cuts server replies out of a byte stream. Append adds bytes; Extract
 * then fills a TReply and returns true, returns false while the reply is incomplete, or throws
 * EReplyError. A table covers input given in one piece, and separate tests cover a reply split
 * across appends, the size cap and a TLS alert ahead of a reply.
 */
#include "ReplyBuffer.h"

#include <gtest/gtest.h>

using net::TReply;
using net::TReplyBuffer;

namespace {

struct TCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    std::string Input;
    int Code;             // 0: no complete reply yet, -1: EReplyError
    std::string Text;     // the reply cut out
    // Compared by length only: "331 b\r\n" stands for 7 bytes left.
    std::string Left;     // what stays buffered
};

class ReplyBufferCases : public testing::TestWithParam<TCase> {};

TEST_P(ReplyBufferCases, Extract)
{
    const TCase& c = GetParam();
    TReplyBuffer b;
    b.Append(c.Input.data(), c.Input.size());
    TReply r;
    // Rows that throw end here, so their Text and Left are not compared.
    if (c.Code < 0) {
        EXPECT_THROW(b.Extract(r), net::EReplyError);
        return;
    }
    const bool got = b.Extract(r);
    EXPECT_EQ(got, c.Code > 0);
    if (got) {
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.Text, c.Text);
    }
    // What stays is the start of the next reply (or nothing).
    EXPECT_EQ(b.Size(), c.Left.size());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyBufferCases,
    testing::Values(
        TCase{"Single", "220 ready\r\n", 220, "220 ready\r\n", ""},
        TCase{"MultiLine", "230-a\r\n230-b\r\n230 c\r\n", 230, "230-a\r\n230-b\r\n230 c\r\n", ""},
        TCase{"BareLf", "230-a\n230-b\n230 c\n", 230, "230-a\n230-b\n230 c\n", ""},
        TCase{"OtherCodeEnds", "230-a\r\n220 b\r\n", -1, "", ""},
        TCase{"ThreeDigitsInside", "211-Features:\r\n123\r\n 211 x\r\n211 End\r\n", 211,
              "211-Features:\r\n123\r\n 211 x\r\n211 End\r\n", ""},
        TCase{"Incomplete", "220 rea", 0, "", "220 rea"},
        TCase{"IncompleteMulti", "230-a\r\n230-b\r\n", 0, "", "230-a\r\n230-b\r\n"},
        TCase{"EmptyLineSkipped", "\r\n220 x\r\n", 220, "220 x\r\n", ""},
        TCase{"SecondReplyStays", "200 a\r\n331 b\r\n", 200, "200 a\r\n", "331 b\r\n"},
        TCase{"NoCode", "hello\r\n", -1, "", ""},
        TCase{"CodeOnly", "220\r\n", 220, "220\r\n", ""},
        TCase{"LineAboveCap", "220 " + std::string(TReplyBuffer::kMaxLine + 10, 'x') + "\r\n", -1, "", ""},
        TCase{"LineWithoutEndAboveCap", "220 " + std::string(TReplyBuffer::kMaxLine + 10, 'x'), -1, "", ""},
        TCase{"ReplyAboveCap", [] {
                  // Each line is complete, but its dash announces another, so the reply never ends
                  // and only its total size can make Extract throw.
                  std::string s;
                  while (s.size() <= TReplyBuffer::kMaxReply) s += "220-" + std::string(60, 'y') + "\r\n";
                  return s;
              }(), -1, "", ""}),
    [](const testing::TestParamInfo<TCase>& i) { return std::string(i.param.Name); });

TEST(ReplyBuffer, SplitAcrossReads)
{
    TReplyBuffer b;
    TReply r;
    // 11 bytes: the 9 of the first line and "23", so the cut falls inside the code of the last
    // line.
    b.Append("230-one\r\n23", 11);
    EXPECT_FALSE(b.Extract(r));
    b.Append("0 two\r\n", 7);
    ASSERT_TRUE(b.Extract(r));
    EXPECT_EQ(r.Code, 230);
    EXPECT_EQ(r.Text, "230-one\r\n230 two\r\n");
}

// A reply that never ends, fed line by line, fails once it passes the cap
// instead of growing.
TEST(ReplyBuffer, EndlessReplyFailsAtCap)
{
    TReplyBuffer b;
    TReply r;
    const std::string line = "220-" + std::string(70, 'z') + "\r\n";
    bool failed = false;
    // The limit ends the test if Extract never throws; failed then stays false and the last check
    // reports it.
    for (int i = 0; i < 10000 && !failed; ++i) {
        b.Append(line.data(), line.size());
        try {
            EXPECT_FALSE(b.Extract(r));
        } catch (const net::EReplyError&) {
            failed = true;
        }
        // Size is taken after Append, so the line just added may stand above the cap.
        ASSERT_LE(b.Size(), TReplyBuffer::kMaxReply + line.size());
    }
    EXPECT_TRUE(failed);
}

TEST(ReplyBuffer, DropsOneTlsAlertAfterTlsEnded)
{
    TReplyBuffer b;
    // The explicit length keeps the zero bytes, at which the literal would otherwise end.
    const std::string alert("\x15\x03\x03\x00\x02\x01\x00", 7);
    const std::string data = alert + "200 ok\r\n";
    b.DropOneTlsAlert();
    b.Append(data.data(), data.size());
    TReply r;
    ASSERT_TRUE(b.Extract(r));
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Text, "200 ok\r\n");
}

}  // namespace
