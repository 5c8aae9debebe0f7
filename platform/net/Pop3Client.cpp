/*
 * Runs one POP3 session over the shared mail connection, from the greeting and login through
 * listing and fetching to QUIT. A command goes out through Command(), whose answer Status() reads
 * at once, so request and reply stay in step; multi-line answers are then drained from the same
 * reader. Refusals travel as EMailRefused and leave the session usable, while protocol errors pass
 * through Guard(), which marks the session failed and drops the connection. Quit() relies on that
 * mark to decide whether QUIT may be sent.
 */
#include "Pop3Client.h"

#include "NetError.h"
#include "Printable.h"

#include <algorithm>
#include <cctype>

namespace net {

void ReadPop3MultiLine(TMailLineReader& reader, size_t lineCap,
                       const std::function<void(const std::string& line)>& onLine)
{
    for (;;) {
        std::string line = reader.ReadLine(lineCap);
        // The line "." alone ends the answer; on any other line a leading dot was added by the
        // sender, so "..a" is handed on as ".a" plus CR LF.
        if (!line.empty() && line[0] == '.') {
            if (line.size() == 1) return;
            line.erase(0, 1);
        }
        // ReadLine has removed the line end. It is put back in one uniform form, and the callers
        // here cut exactly two characters off again.
        line += "\r\n";
        onLine(line);
    }
}

// Parses from the left and writes the two results after the last check, so a false return leaves
// number and uid untouched. "12 abc " gives 12 and "abc".
bool ParsePop3Uidl(const std::string& line, unsigned& number, std::string& uid)
{
    size_t i = 0;
    unsigned long long n = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        n = n * 10 + unsigned(line[i] - '0');
        // Checked after each digit, so n is at most 32 bits wide before the next multiplication
        // and the 64-bit value cannot wrap.
        if (n > 0xffffffffULL) return false;
        ++i;
    }
    // Message numbers start at 1, so 0 is rejected along with a missing number or a missing blank.
    if (i == 0 || n == 0 || i >= line.size() || line[i] != ' ') return false;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string id = line.substr(i);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id.empty() || id.size() > 70) return false;
    // The range 0x21 to 0x7e leaves out the blank, so an id with a space inside it is rejected as
    // well.
    for (char ch : id)
        if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7e) return false;
    number = unsigned(n);
    uid = id;
    return true;
}

TPop3Client::TPop3Client(const TSettings& settings) : FSettings(settings), FConnection(settings) {}

// Drops the connection without QUIT, so deletions marked in a session that nobody ended with
// Quit() do not take effect.
TPop3Client::~TPop3Client() { Abort(); }

// Wraps the work of the public calls after login. A protocol error sets FFailed and closes the
// connection before it is passed on; an EMailRefused goes through untouched, so Healthy() stays
// true and the next command may follow.
template <typename F> auto TPop3Client::Guard(F&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const EMailProtocolError&) {
        FFailed = true;
        FConnection.Abort();
        throw;
    }
}

std::string TPop3Client::Status()
{
    const std::string line = FConnection.Reader().ReadLine(kMaxLine);
    if (OnTrace) OnTrace(PrintableText(line));
    // Skips "+OK" and the blank after it: "+OK 3 120" returns "3 120", and a bare "+OK" returns an
    // empty string.
    if (line.compare(0, 3, "+OK") == 0) return line.size() > 4 ? line.substr(4) : std::string();
    if (line.compare(0, 4, "-ERR") == 0) throw EMailRefused(PrintableText(line));
    throw EMailProtocolError("Invalid server reply: " + PrintableText(line.substr(0, 200)));
}

std::string TPop3Client::Command(const std::string& line, const std::string& trace)
{
    // Sends one line and waits for its status line. A multi-line body, if the command has one, is
    // still unread on return and must be drained before the next command.
    if (!FConnection.IsOpen()) throw EMailProtocolError("Not connected", kErrNotConnected);
    // A line end inside an argument would make the server see two commands and answer twice, which
    // would put later replies out of step. It is refused before anything is written, so the
    // session is unaffected.
    if (line.find_first_of("\r\n", 0) != std::string::npos || line.find('\0') != std::string::npos)
        throw EMailRefused("A command argument holds a line end");
    if (OnTrace) OnTrace(trace.empty() ? line : trace);
    FConnection.Write(line + "\r\n");
    return Status();
}

void TPop3Client::Connect()
{
    FFailed = false;
    FCapabilities.clear();
    try {
        FConnection.Open(FSettings.TlsMode == 1);
        Status();
        auto readCapa = [this] {
            FCapabilities.clear();
            // A server without CAPA refuses it. That leaves the list empty, which later counts as
            // STLS not being offered.
            try {
                Command("CAPA");
            } catch (const EMailRefused&) {
                return;
            }
            ReadPop3MultiLine(FConnection.Reader(), kMaxLine, [this](const std::string& l) {
                // Lines beyond the 256th are read but not kept: memory stays bounded and the
                // reader still reaches the end of the answer.
                if (FCapabilities.size() < 256) FCapabilities.push_back(l.substr(0, l.size() - 2));
            });
        };
        readCapa();
        auto has = [this](const std::string& name) {
            return std::any_of(FCapabilities.begin(), FCapabilities.end(), [&](const std::string& c) {
                // Compares without regard to case and demands a word end: "STLS" matches "stls"
                // and "STLS x" but not "STLSX".
                return c.size() >= name.size() &&
                       std::equal(name.begin(), name.end(), c.begin(),
                                  [](char a, char b) { return std::toupper(a) == std::toupper(b); }) &&
                       (c.size() == name.size() || c[name.size()] == ' ');
            });
        };
        if ((FSettings.TlsMode == 2 || FSettings.TlsMode == 3) && has("STLS")) {
            Command("STLS");
            FConnection.StartTls();
            // The list received in plain text is replaced by one that came through TLS.
            readCapa();
        }
        if (FSettings.TlsMode == 3 && !FConnection.Encrypted())
            throw EMailProtocolError("Server cannot perform SSL negotiation", kErrTls);
        // Someone on the path can strip STLS from the list: with TLS chosen the
        // password never goes out on a plain session.
        if (FSettings.TlsMode == 2 && !FConnection.Encrypted())
            throw EMailProtocolError("The server does not offer STLS: no login on an unencrypted session (the "
                                     "rule asks for TLS; choose \"No TLS/SSL Support\" to log in without it)",
                                     kErrTls);
        // Command() would refuse such a line too, but as a refused login; checking both here names
        // the real cause before USER goes out.
        if (FSettings.User.find_first_of("\r\n") != std::string::npos ||
            FSettings.Password.find_first_of("\r\n") != std::string::npos)
            throw EMailProtocolError("The user name or password holds a line end");
        Command("USER " + FSettings.User);
        Command("PASS " + FSettings.Password, "PASS ********");
    } catch (const EMailRefused& e) {
        // During Connect a refusal is final, whichever step it came from, so it becomes a protocol
        // error and the connection is closed.
        FConnection.Abort();
        throw EMailProtocolError(std::string("Login failed: ") + e.what());
    } catch (const std::exception&) {
        FConnection.Abort();
        throw;
    }
}

int TPop3Client::MessageCount()
{
    return Guard([this] {
        const std::string text = Command("STAT");
        size_t i = 0;
        long long n = 0;
        // Stops once n reaches 100000000, which is then rejected, so the result fits an int. The
        // text "3 120" gives 3.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < 100000000) {
            n = n * 10 + (text[i] - '0');
            ++i;
        }
        if (i == 0 || (i < text.size() && text[i] != ' ') || n >= 100000000)
            throw EMailProtocolError("Invalid message count: " + PrintableText(text.substr(0, 100)));
        return int(n);
    });
}

std::vector<std::pair<unsigned, std::string>> TPop3Client::UniqueIds()
{
    return Guard([this] {
        std::vector<std::pair<unsigned, std::string>> out;
        Command("UIDL");
        // The first malformed line is remembered while the rest of the list is read, then raised;
        // the caller gets a complete list or an exception.
        std::string bad;
        ReadPop3MultiLine(FConnection.Reader(), kMaxLine, [&](const std::string& l) {
            unsigned n = 0;
            std::string id;
            if (ParsePop3Uidl(l.substr(0, l.size() - 2), n, id))
                out.emplace_back(n, id);
            else if (bad.empty())
                bad = l;
        });
        if (!bad.empty()) throw EMailProtocolError("Invalid UIDL line: " + PrintableText(bad.substr(0, 100)));
        return out;
    });
}

uint64_t TPop3Client::MessageSize(unsigned number)
{
    return Guard([&]() -> uint64_t {
        std::string text;
        try {
            text = Command("LIST " + std::to_string(number));
        } catch (const EMailRefused&) {
            return 0;
        }
        // "number size"
        const size_t blank = text.find(' ');
        if (blank == std::string::npos) return 0;
        uint64_t size = 0;
        for (size_t i = blank + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            // The cap of 2^50 before multiplying by ten keeps the sum far below the 64-bit limit.
            // An absurd size is reported as not known.
            if (size > (uint64_t(1) << 50)) return 0;
            size = size * 10 + uint64_t(text[i] - '0');
        }
        return size;
    });
}

void TPop3Client::Retrieve(unsigned number, const TMailSink& sink, const std::function<bool()>& cancel)
{
    Guard([&] {
        if (!OnProgress) {
            Command("RETR " + std::to_string(number));
            FConnection.Reader().ReadDotBody(kMaxMessageLine, sink, cancel);
            return 0;
        }
        // The size the server lists; the message as it arrives may differ by
        // its line ends, so the progress stops at the total.
        const uint64_t total = MessageSize(number);
        Command("RETR " + std::to_string(number));
        uint64_t done = 0;
        OnProgress(total, 0);
        FConnection.Reader().ReadDotBody(
            kMaxMessageLine,
            [&](const char* data, size_t size) {
                sink(data, size);
                done += size;
                // With a listed size of 1000, a message of 1010 bytes is reported as 1000. With no
                // listed size the raw byte count is shown.
                OnProgress(total, total > 0 ? std::min(done, total) : done);
            },
            cancel);
        // The last call reports the full total even when fewer bytes than listed arrived, so a
        // progress display ends complete.
        OnProgress(total, total > 0 ? total : done);
        return 0;
    });
}

void TPop3Client::Delete(unsigned number)
{
    Guard([&] { return Command("DELE " + std::to_string(number)); });
}

void TPop3Client::Reset()
{
    Guard([&] { return Command("RSET"); });
}

bool TPop3Client::Quit()
{
    // True is returned after the server has answered QUIT with +OK. A refusal or a broken
    // connection at that point ends in Abort and false.
    if (!FConnection.IsOpen()) return false;
    if (!FFailed) {
        try {
            Command("QUIT");
            FConnection.CloseGraceful();
            return true;
        } catch (const std::exception&) {
        }
    }
    FConnection.Abort();
    return false;
}

}  // namespace net
