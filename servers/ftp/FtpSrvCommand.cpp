/*
 * Turns the bytes of a control connection into commands and makes reply text fit to send, without
 * touching a socket. A caller appends what it receives to one buffer, takes lines off it with
 * FtpSrvTakeLine until more bytes are needed, and splits each line into verb and argument. The
 * remaining parsers read the syntax of single arguments and report a bad form by their result,
 * leaving the reply to the caller.
 */
#include "FtpSrvCommand.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

TFtpSrvTake FtpSrvTakeLine(std::string& in, std::string& line)
{
    const size_t nl = in.find('\n');
    // Without an LF the length is checked too, so a client that never ends its line cannot make
    // the buffer grow without limit.
    if (nl == std::string::npos) return in.size() > KFtpSrvMaxLine ? TFtpSrvTake::TooLong : TFtpSrvTake::NeedMore;
    if (nl > KFtpSrvMaxLine) return TFtpSrvTake::TooLong;
    line = in.substr(0, nl);
    in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return TFtpSrvTake::Line;
}

std::string FtpSrvUpper(std::string text)
{
    // The cast matters: toupper on a negative char, as in UTF-8 bytes, is undefined.
    for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void FtpSrvSplitCommand(const std::string& line, std::string& verb, std::string& arg)
{
    const size_t sp = line.find(' ');
    // Without a blank sp is npos, and substr(0, npos) takes the whole line as the verb.
    verb = FtpSrvUpper(line.substr(0, sp));
    arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

std::vector<std::string> FtpSrvWords(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        std::string w;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        w += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                w += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ' ') w += text[i++];
        }
        out.push_back(w);
    }
    return out;
}

bool FtpSrvParseTimestamp(const std::string& text, time_t& out)
{
    if (text.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    struct tm tm {};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(6, 2));
    tm.tm_hour = std::stoi(text.substr(8, 2));
    tm.tm_min = std::stoi(text.substr(10, 2));
    tm.tm_sec = std::stoi(text.substr(12, 2));
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return false;
    out = timegm(&tm);
    return true;
}

bool FtpSrvParsePortArg(bool extended, const std::string& arg, std::string& ip, int& port)
{
    if (extended) {
        if (arg.size() < 2) return false;
        // The first character is the delimiter, whatever it is. A part counts only when a
        // delimiter closes it, so "|1|ip|5001|" gives three parts, and without the last bar only
        // two, which is refused.
        const char d = arg[0];
        std::vector<std::string> p;
        size_t i = 1;
        while (i <= arg.size()) {
            const size_t j = arg.find(d, i);
            if (j == std::string::npos) break;
            p.push_back(arg.substr(i, j - i));
            i = j + 1;
        }
        if (p.size() != 3) return false;
        ip = p[1];
        port = std::atoi(p[2].c_str());
        return true;
    }
    int h[6];
    if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) return false;
    for (int v : h)
        if (v < 0 || v > 255) return false;
    ip = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." + std::to_string(h[3]);
    // High byte first: "19,137" is 19 * 256 + 137 = 5001.
    port = h[4] * 256 + h[5];
    return true;
}

std::string FtpSrvReplyText(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable; an LF becomes the four
        // characters "\x0A".
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}
