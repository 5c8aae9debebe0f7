/*
 * Scans the buffered bytes line by line up to the line that ends a reply, hands over everything to
 * that point and keeps the rest for the next call. An unfinished scan is not remembered, so each
 * call starts again at the first byte. An EReplyError leaves the faulty reply in the buffer, where
 * the next Extract meets it again unless Clear is called.
 */
#include "ReplyBuffer.h"

namespace net {

namespace {

bool Digits3(const std::string& s, size_t at)
{
    return s.size() >= at + 3 && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9' &&
           s[at + 2] >= '0' && s[at + 2] <= '9';
}

int Code3(const std::string& s, size_t at)
{
    return (s[at] - '0') * 100 + (s[at + 1] - '0') * 10 + (s[at + 2] - '0');
}

}  // namespace

bool TReplyBuffer::Extract(TReply& out)
{
    if (FDropTlsAlert && FData.size() >= 5 && uint8_t(FData[0]) == 0x15 && uint8_t(FData[1]) == 0x03) {
        // The length field does not count the 5 header bytes: 00 02 means 7 bytes to drop.
        const size_t len = (size_t(uint8_t(FData[3])) << 8 | uint8_t(FData[4])) + 5;
        if (FData.size() < len) return false;
        FData.erase(0, len);
        FDropTlsAlert = false;
    }
    // One empty line before a reply is skipped.
    if (FData.compare(0, 2, "\r\n") == 0)
        FData.erase(0, 2);
    else if (!FData.empty() && FData[0] == '\n')
        FData.erase(0, 1);

    // Negative until the first line is read; a code of 000 is refused below.
    int first = -1;
    size_t pos = 0;
    for (;;) {
        const size_t lf = FData.find('\n', pos);
        if (lf == std::string::npos) {
            if (FData.size() - pos > kMaxLine) throw EReplyError("Invalid server reply (line too long)");
            return false;
        }
        const size_t end = lf + 1;
        if (end - pos > kMaxLine) throw EReplyError("Invalid server reply (line too long)");
        if (end > kMaxReply) throw EReplyError("Invalid server reply (reply too long)");
        size_t lineLen = lf - pos;
        if (lineLen > 0 && FData[lf - 1] == '\r') --lineLen;
        // After the first line only the code followed by a blank ends the reply; "226-more" or
        // plain text continues it.
        bool last = false;
        if (first < 0) {
            if (!Digits3(FData, pos) || (lineLen > 3 && FData[pos + 3] != ' ' && FData[pos + 3] != '-'))
                throw EReplyError("Invalid server reply");
            first = Code3(FData, pos);
            if (first <= 0) throw EReplyError("Invalid server reply");
            last = lineLen == 3 || FData[pos + 3] == ' ';
        } else if (lineLen > 3 && Digits3(FData, pos) && FData[pos + 3] == ' ') {
            const int code = Code3(FData, pos);
            if (code != first) throw EReplyError("Invalid server reply (the last line has another code)");
            last = true;
        }
        pos = end;
        if (last) break;
    }
    out.Code = first;
    out.Text = FData.substr(0, pos);
    FData.erase(0, pos);
    return true;
}

}  // namespace net
