#pragma once

// What the control connection reads and echoes, apart from any socket:
// lines taken off the bytes received, split into verb and argument, the
// arguments' own syntax, and the text of a reply made safe to send.

#include <ctime>
#include <string>
#include <vector>

// The longest command line taken.
inline constexpr size_t KFtpSrvMaxLine = 8 * 1024;

enum class TFtpSrvTake { Line, NeedMore, TooLong };

// Takes the first line off in (LF ends it, a CR before it is dropped).
// NeedMore leaves in as it was; TooLong when the line, ended or not, is
// longer than KFtpSrvMaxLine.
TFtpSrvTake FtpSrvTakeLine(std::string& in, std::string& line);
// "VERB argument": the verb in upper case, the argument after the first
// blank as sent (empty without one).
void FtpSrvSplitCommand(const std::string& line, std::string& verb, std::string& arg);
std::string FtpSrvUpper(std::string text);

// Splits "a b" or "\"a b\" \"c\"" into words ("" inside quotes is one ").
std::vector<std::string> FtpSrvWords(const std::string& text);
// "YYYYMMDDHHMMSS" (a fraction after it ignored) in UTC; false when it is not one.
bool FtpSrvParseTimestamp(const std::string& text, time_t& out);
// The address of PORT "h1,h2,h3,h4,p1,p2" or EPRT "|proto|ip|port|" as
// text and number; false when the argument has not that shape (the address
// itself is checked by the caller).
bool FtpSrvParsePortArg(bool extended, const std::string& arg, std::string& ip, int& port);

// A reply line's text with every byte below 0x20 and 0x7f written as
// "\xHH": names and arguments the client sent cannot end the line early,
// forge further replies or reach a terminal as control sequences.
std::string FtpSrvReplyText(const std::string& text);
