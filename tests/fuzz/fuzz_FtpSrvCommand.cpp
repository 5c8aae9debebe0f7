// The built-in FTP server's command reader on a client's bytes: lines taken
// off the stream, verb and argument, the argument read as a path, words, a
// time stamp and a PORT or EPRT address, and the reply text that echoes it.
// Nothing may crash; a line never holds LF nor exceeds the cap, a verb holds
// no blank and no lower-case letter, a joined path starts with "/" and has
// no "." or ".." part, and a reply text holds no control byte.

#include "FtpSrvCommand.h"
#include "FtpSrvPaths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

void CheckReplyText(const std::string& text)
{
    for (const char ch : FtpSrvReplyText(text)) {
        const auto c = static_cast<unsigned char>(ch);
        Check(c >= 0x20 && c != 0x7f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string cwd = "/";
    for (;;) {
        const size_t before = in.size();
        std::string line;
        const TFtpSrvTake take = FtpSrvTakeLine(in, line);
        if (take != TFtpSrvTake::Line) {
            Check(in.size() == before);
            Check(take == TFtpSrvTake::TooLong || in.find('\n') == std::string::npos);
            break;
        }
        Check(line.find('\n') == std::string::npos && line.size() <= KFtpSrvMaxLine);
        Check(in.size() < before);
        std::string verb, arg;
        FtpSrvSplitCommand(line, verb, arg);
        Check(verb.find(' ') == std::string::npos);
        for (const char c : verb) Check(!(c >= 'a' && c <= 'z'));
        CheckReplyText(line);
        std::string virt;
        if (FtpSrvJoin(cwd, arg, virt)) {
            Check(!virt.empty() && virt[0] == '/');
            Check(virt.find("//") == std::string::npos);
            Check(virt.find("/../") == std::string::npos && virt.find("/./") == std::string::npos);
            Check(virt == "/" || (virt.back() != '/' && FtpSrvBaseName(virt) != ".." && FtpSrvBaseName(virt) != "."));
            Check(FtpSrvRelative(virt).find("..") != 0 || FtpSrvRelative(virt).size() > 2);
            FtpSrvDirName(virt);
            cwd = virt;
        }
        for (const std::string& w : FtpSrvWords(arg)) Check(w.size() <= arg.size());
        time_t t = 0;
        FtpSrvParseTimestamp(arg, t);
        std::string ip;
        int port = 0;
        if (FtpSrvParsePortArg(false, arg, ip, port)) Check(port >= 0 && port <= 65535 && ip.size() <= 15);
        FtpSrvParsePortArg(true, arg, ip, port);
        FtpSrvIsMask(arg);
    }
    return 0;
}
