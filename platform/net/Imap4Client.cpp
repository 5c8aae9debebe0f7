/*
 * Speaks the client side of IMAP4 and computes the one-time passwords that some of its logins
 * need. Connect must come first: it reads the greeting, learns the capabilities, starts TLS where
 * set, logs in and learns the capabilities again. After that, Select picks the mailbox that the
 * UID commands work on. Commands go through Run, which sends the pieces and reads until the answer
 * with its own tag; ReadImapResponse joins lines and literals into one response for it. Untagged
 * keeps the shared capability list current, and that list decides how literals and logins are
 * sent. Guard drops the connection on a protocol error, since the place in the stream is then
 * unknown.
 */
#include "Imap4Client.h"

#include "LegacyAlgorithms.h"
#include "NetError.h"
#include "Printable.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace net {

namespace {

// MD4 sits in OpenSSL's legacy provider.
OSSL_LIB_CTX* DigestContext(const std::string& name)
{
    // A null context is OpenSSL's default one, which serves MD5 and SHA1.
    return name == "MD4" ? LegacyLibraryContext() : nullptr;
}

// Hashes seed plus passphrase once, then hashes the 8-byte result count more times, so count 0
// still gives one digest. Returns 16 uppercase hex digits, or an empty string for an unknown
// algorithm, a count outside 0 to 9999 or a failed digest. lowerSeed tells the two callers apart:
// OTP folds the seed to lower case, S/Key does not.
std::string OtpHexOf(const std::string& algorithm, int count, const std::string& seed, const std::string& passphrase,
                     bool lowerSeed)
{
    // Upper case makes "md5" from a challenge match both the list below and the SHA1 test inside
    // step.
    std::string name = algorithm;
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    if (name != "MD4" && name != "MD5" && name != "SHA1") return {};
    if (count < 0 || count > 9999) return {};
    // The fetched digest is owned here: step borrows it, and it is freed after the last step,
    // before the result is tested.
    EVP_MD* md = EVP_MD_fetch(DigestContext(name), name.c_str(), nullptr);
    if (!md) return {};
    // One step: the digest of the input folded to 64 bits (RFC 2289).
    auto step = [&](const std::string& in, unsigned char out[8]) {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(in.data(), in.size(), d, &len, md, nullptr) != 1) return false;
        if (name == "SHA1") {
            // Words taken big-endian, folded, written out little-endian.
            uint32_t w[5];
            for (int i = 0; i < 5; ++i)
                w[i] = uint32_t(d[4 * i]) << 24 | uint32_t(d[4 * i + 1]) << 16 | uint32_t(d[4 * i + 2]) << 8 |
                       uint32_t(d[4 * i + 3]);
            // Five words shrink to two: word 0 takes in words 2 and 4, word 1 takes in word 3.
            // Together they make the 8 bytes of output.
            w[0] ^= w[2];
            w[1] ^= w[3];
            w[0] ^= w[4];
            for (int i = 0; i < 2; ++i)
                for (int b = 0; b < 4; ++b) out[4 * i + b] = (unsigned char)(w[i] >> (8 * b));
        } else {
            // MD4 and MD5 give 16 bytes, so the second half is folded onto the first: d[0] with
            // d[8], up to d[7] with d[15].
            for (int i = 0; i < 8; ++i) out[i] = d[i] ^ d[i + 8];
        }
        return true;
    };
    std::string first = seed;
    if (lowerSeed)
        for (char& ch : first) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    unsigned char r[8];
    bool ok = step(first + passphrase, r);
    // The string is a copy of r, made before step writes to r, so input and output do not overlap.
    // The first failure ends the loop and leaves ok false.
    for (int i = 0; ok && i < count; ++i) ok = step(std::string(reinterpret_cast<const char*>(r), 8), r);
    EVP_MD_free(md);
    if (!ok) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : r) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

// Returns what OtpHexOf returns, with the seed in lower case: "Ke1234" and "ke1234" give the same
// password.
std::string OtpHex(const std::string& algorithm, int count, const std::string& seed, const std::string& passphrase)
{
    return OtpHexOf(algorithm, count, seed, passphrase, true);
}

// Turns an S/Key challenge such as "98 ke1234" into the six-word answer, always with MD4. A
// challenge that does not parse gives an empty string, which Authenticate takes as unanswerable.
std::string SKeyResponse(const std::string& challenge, const std::string& passphrase)
{
    // "<count> <seed>"; S/Key takes the seed as it stands.
    const size_t sp = challenge.find(' ');
    if (sp == std::string::npos || sp == 0) return {};
    char* end = nullptr;
    const long count = std::strtol(challenge.substr(0, sp).c_str(), &end, 10);
    // The number must fill the whole word: "98x" stops at the x and is refused.
    if (!end || *end) return {};
    std::string seed = challenge.substr(sp + 1);
    while (!seed.empty() && (seed.back() == ' ' || seed.back() == '\r' || seed.back() == '\n')) seed.pop_back();
    // The seed has 1 to 16 characters and is a single word; trailing blanks and line ends are gone
    // by now, so a space found here means a further word.
    if (seed.empty() || seed.size() > 16 || seed.find(' ') != std::string::npos) return {};
    return OtpSixWords(OtpHexOf("md4", int(count), seed, passphrase, false));
}

// Answers an OTP challenge: "otp-md5 99 ke1234 ext" splits into four words, and the result is
// "hex:" plus the digits for md5, count 99 and seed ke1234. Anything that cannot be parsed or
// computed gives an empty string.
std::string OtpHexResponse(const std::string& challenge, const std::string& passphrase)
{
    // "otp-<algorithm> <count> <seed> ext"
    std::vector<std::string> words;
    size_t i = 0;
    // Runs of spaces count as one separator. Splitting stops after four words, and the fourth is
    // not looked at.
    while (i < challenge.size() && words.size() < 4) {
        while (i < challenge.size() && challenge[i] == ' ') ++i;
        size_t j = i;
        while (j < challenge.size() && challenge[j] != ' ') ++j;
        if (j > i) words.push_back(challenge.substr(i, j - i));
        i = j;
    }
    // Five characters at least means that a name of one character or more follows "otp-".
    if (words.size() < 3 || words[0].size() < 5 || words[0].compare(0, 4, "otp-") != 0) return {};
    char* end = nullptr;
    const long count = std::strtol(words[1].c_str(), &end, 10);
    if (!end || *end || words[2].empty() || words[2].size() > 16) return {};
    const std::string hex = OtpHex(words[0].substr(4), int(count), words[2], passphrase);
    return hex.empty() ? std::string() : "hex:" + hex;
}

namespace {

// Bounds the text gathered for one response, in bytes. Literal contents do not count towards it;
// they have a cap of their own.
constexpr size_t kMaxResponse = 4 * 1024 * 1024;
// The most literals one response may store in memory.
constexpr size_t kMaxLiterals = 64;

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// A text shorter than the prefix gives false, so callers may cut at the prefix length after a true
// result.
bool StartsNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "{123}" or "{123+}" at the end of a line: the literal's size.
bool LiteralAtEnd(const std::string& line, unsigned long long& size, size_t& at)
{
    if (line.empty() || line.back() != '}') return false;
    const size_t open = line.rfind('{');
    if (open == std::string::npos) return false;
    size_t end = line.size() - 1;
    // Steps over the plus of "{123+}", so that just the digits lie between open and end.
    if (end > open + 1 && line[end - 1] == '+') --end;
    // At least one digit and at most 12, so the sum below stays under 10^12 and cannot overflow.
    if (end == open + 1 || end - open - 1 > 12) return false;
    unsigned long long n = 0;
    for (size_t i = open + 1; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
        n = n * 10 + unsigned(line[i] - '0');
    }
    size = n;
    at = open;
    return true;
}

// An atom-safe or quotable value goes in quotes; others need a literal.
bool Quotable(const std::string& v)
{
    if (v.size() > 1000) return false;
    for (unsigned char ch : v)
        if (ch < 0x20 || ch > 0x7e) return false;
    return true;
}

// Puts a backslash before quotes and backslashes, the two characters with a meaning inside an IMAP
// quoted string. The value must be free of line ends, which are not escaped here.
std::string Quoted(const std::string& v)
{
    std::string out = "\"";
    for (char ch : v) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + '"';
}

}  // namespace

// Reads one whole response, which may span several lines when literals are in it. Each literal
// leaves a marker in the text: "{#0}" stands for Literals[0], "{#-}" for one that went to a sink.
// bodySink sees the text so far and chooses: a sink takes the bytes as they arrive, an empty one
// has the literal stored. Any cap that is passed raises EMailProtocolError.
TImapResponse ReadImapResponse(TMailLineReader& reader, size_t lineCap, size_t literalCap,
                               const std::function<TMailSink(const std::string& before)>& bodySink)
{
    TImapResponse r;
    std::string text;
    for (;;) {
        std::string line = reader.ReadLine(lineCap);
        if (text.size() + line.size() > kMaxResponse) throw EMailProtocolError("Invalid server reply (response too long)");
        unsigned long long size = 0;
        size_t at = 0;
        // A line that does not end in a literal size is the last one of the response.
        if (!LiteralAtEnd(line, size, at)) {
            text += line;
            break;
        }
        text += line.substr(0, at);
        if (r.Literals.size() >= kMaxLiterals) throw EMailProtocolError("Invalid server reply (too many literals)");
        TMailSink sink = bodySink ? bodySink(text) : TMailSink();
        if (sink) {
            // Streamed bytes are not kept here, so literalCap does not apply to them. Nothing is
            // added to Literals either, which keeps the numbers of the stored ones in step with
            // their index.
            reader.ReadCounted(size, sink);
            text += "{#-}";
        } else {
            // Must come before the reserve: the size is the server's word and can have 12 digits.
            if (size > literalCap) throw EMailProtocolError("Invalid server reply (literal too long)");
            std::string lit;
            lit.reserve(size_t(size));
            reader.ReadCounted(size, [&lit](const char* d, size_t n) { lit.append(d, n); });
            text += "{#" + std::to_string(r.Literals.size()) + "}";
            r.Literals.push_back(std::move(lit));
        }
    }
    // The first word is the tag: "*" for untagged data, "+" for a go-ahead, or the tag of a
    // command. A line with no space is all tag and has an empty Text.
    const size_t sp = text.find(' ');
    r.Tag = text.substr(0, sp);
    r.Text = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    if (r.Tag.empty()) throw EMailProtocolError("Invalid server reply: " + PrintableText(text.substr(0, 200)));
    return r;
}

// Encodes a UTF-8 name in IMAP's modified UTF-7. Printable ASCII stays as it is, "&" becomes "&-",
// and a run of other characters becomes one "&...-" section of base64 over UTF-16. The result is
// printable ASCII throughout, so Select and the copy commands can quote it without a literal.
std::string ImapMailboxName(const std::string& utf8)
{
    // UTF-8 to UTF-16 code units.
    std::vector<uint16_t> units;
    auto flush = [](std::string& out, std::vector<uint16_t>& pending) {
        if (pending.empty()) return;
        // Base64 with a comma in place of the slash, as a slash is a common mailbox separator.
        static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
        std::string bytes;
        // High byte first. U+00E9 gives the bytes 00 E9, cut into the six-bit values 0, 14 and 36,
        // so the section reads "&AOk-".
        for (uint16_t u : pending) {
            bytes += char(u >> 8);
            bytes += char(u & 0xff);
        }
        out += '&';
        unsigned bits = 0, acc = 0;
        for (unsigned char b : bytes) {
            acc = (acc << 8) | b;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                out += abc[(acc >> bits) & 0x3f];
            }
        }
        // Leftover bits are padded with zeros on the right to a full six; no "=" is written.
        if (bits > 0) out += abc[(acc << (6 - bits)) & 0x3f];
        out += '-';
        pending.clear();
    };
    std::string out;
    std::vector<uint16_t> pending;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = 0;
        size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xe0) == 0xc0) { cp = c & 0x1f; len = 2; }
        else if ((c & 0xf0) == 0xe0) { cp = c & 0x0f; len = 3; }
        else if ((c & 0xf8) == 0xf0) { cp = c & 0x07; len = 4; }
        else { cp = 0xfffd; }
        for (size_t k = 1; k < len; ++k) {
            // A missing or wrong continuation byte turns the character into U+FFFD. len is cut to
            // the bytes read so far, so the offending byte is looked at again as the start of the
            // next character.
            if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xc0) != 0x80) {
                cp = 0xfffd;
                len = k;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        }
        i += len;
        if (cp >= 0x20 && cp <= 0x7e) {
            // The pending section has to be closed first, or the plain character would come out
            // ahead of it.
            flush(out, pending);
            out += cp == '&' ? std::string("&-") : std::string(1, char(cp));
        } else if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            pending.push_back(uint16_t(0xd800 + (cp >> 10)));
            pending.push_back(uint16_t(0xdc00 + (cp & 0x3ff)));
        } else {
            pending.push_back(uint16_t(cp));
        }
    }
    // A name that ends in encoded characters still has its last section open here.
    flush(out, pending);
    return out;
}

// Reads decimal numbers from 1 to 4294967295 set apart by spaces, and adds them to out. Empty text
// is valid and adds nothing. On false, out may already hold the numbers before the bad one.
bool ParseImapNumbers(const std::string& text, std::vector<uint32_t>& out)
{
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        unsigned long long n = 0;
        const size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            n = n * 10 + unsigned(text[i] - '0');
            // Tested at each digit, so n never comes near the limit of its 64-bit type.
            if (n > 0xffffffffULL) return false;
            ++i;
        }
        // No digit at this place means a foreign character. Zero is refused as well, since message
        // numbers and UIDs start at 1.
        if (i == start || n == 0) return false;
        out.push_back(uint32_t(n));
    }
    return true;
}

// Finds a code such as "[UIDVALIDITY 3857]" anywhere in the text, whatever its case, and sets
// value to its one number. The space in the key stops a longer code name from matching. value is
// untouched on false.
bool ImapResponseCode(const std::string& text, const std::string& name, uint32_t& value)
{
    const std::string key = "[" + name + " ";
    size_t at = 0;
    for (;;) {
        at = text.find('[', at);
        if (at == std::string::npos) return false;
        if (StartsNoCase(text.substr(at), key)) break;
        // This bracket opened another code; the search goes on behind it.
        ++at;
    }
    std::vector<uint32_t> n;
    const size_t close = text.find(']', at);
    if (close == std::string::npos) return false;
    if (!ParseImapNumbers(text.substr(at + key.size(), close - at - key.size()), n) || n.size() != 1) return false;
    value = n[0];
    return true;
}

TImap4Client::TImap4Client(const TSettings& settings) : FSettings(settings), FConnection(settings) {}

TImap4Client::~TImap4Client() { Abort(); }

// Runs work and returns its result. After an EMailProtocolError unread bytes of the broken answer
// may remain, and a later command would take them for its own, so the connection is aborted before
// the error goes on.
template <typename F> auto TImap4Client::Guard(F&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const EMailProtocolError&) {
        FConnection.Abort();
        throw;
    }
}

// Compares whole capability words without regard to case, so a login mechanism is asked for as
// "AUTH=PLAIN", not "PLAIN".
bool TImap4Client::Has(const std::string& capability) const
{
    return std::any_of(FCapabilities.begin(), FCapabilities.end(),
                       [&](const std::string& c) { return EqualNoCase(c, capability); });
}

// Updates the capability list from either form the server may use: a CAPABILITY response or an OK
// with a capability code. Other responses change nothing. Run and Authenticate also pass the text
// of their tagged OK through here, since it can carry the same code.
void TImap4Client::Untagged(const TImapResponse& r)
{
    std::string text = r.Text;
    if (StartsNoCase(text, "OK [CAPABILITY ")) {
        const size_t close = text.find(']');
        // 15 is the length of "OK [CAPABILITY ". The words up to the bracket are put in the form
        // of the plain response, so one loop reads both.
        text = "CAPABILITY " + text.substr(15, close == std::string::npos ? std::string::npos : close - 15);
    }
    if (StartsNoCase(text, "CAPABILITY ")) {
        // A new list replaces the old one as a whole; capabilities the server no longer names are
        // gone.
        FCapabilities.clear();
        size_t i = 11;
        // At most 256 words are kept. Empty words, from doubled spaces, are skipped.
        while (i < text.size() && FCapabilities.size() < 256) {
            const size_t sp = text.find(' ', i);
            const std::string c = text.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            if (!c.empty()) FCapabilities.push_back(c);
            if (sp == std::string::npos) break;
            i = sp + 1;
        }
    }
}

// Sends one command and returns the text of its OK. pieces alternates command text and literal
// bytes, and its number must be odd, because the closing line end goes out with a text piece. With
// LITERAL+, {"LOGIN ", value, " x"} and a 2-byte value go out as "C1 LOGIN {2+}", the two bytes,
// then " x". NO and BAD raise EMailRefused, other answers EMailProtocolError. trace is a text of
// its own, so secrets in pieces stay out of OnTrace.
std::string TImap4Client::Run(const std::vector<std::string>& pieces, const std::string& trace,
                              const std::function<void(const TImapResponse&)>& onUntagged,
                              const std::function<TMailSink(const std::string&)>& bodySink)
{
    if (!FConnection.IsOpen()) throw EMailProtocolError("Not connected", kErrNotConnected);
    const std::string tag = "C" + std::to_string(++FTag);
    if (OnTrace) OnTrace(tag + " " + trace);
    const bool literalPlus = Has("LITERAL+");
    for (size_t i = 0; i < pieces.size(); i += 2) {
        std::string text = (i == 0 ? tag + " " : std::string()) + pieces[i];
        const bool literalNext = i + 1 < pieces.size();
        // The size is in bytes. The plus tells the server that the literal follows at once;
        // without it the bytes have to wait for a "+" line.
        if (literalNext)
            text += "{" + std::to_string(pieces[i + 1].size()) + (literalPlus ? "+}" : "}");
        FConnection.Write(text + "\r\n");
        if (!literalNext) break;
        if (!literalPlus) {
            // The server's go-ahead, or its refusal of the command.
            for (;;) {
                const TImapResponse r = ReadImapResponse(FConnection.Reader(), kMaxLine, kMaxLiteral);
                if (r.Tag == "+") break;
                // A tagged answer before the go-ahead ends the command, so the literal must not be
                // sent: the server would read it as a new command.
                if (r.Tag == tag) throw EMailRefused(PrintableText(r.Text));
                if (r.Tag == "*") {
                    Untagged(r);
                    if (onUntagged) onUntagged(r);
                    continue;
                }
                throw EMailProtocolError("Invalid server reply: " + PrintableText(r.Tag));
            }
        }
        FConnection.Write(pieces[i + 1]);
    }
    for (;;) {
        const TImapResponse r = ReadImapResponse(FConnection.Reader(), kMaxLine, kMaxLiteral, bodySink);
        if (r.Tag == "*") {
            if (StartsNoCase(r.Text, "BYE")) {
                // The tagged answer may still follow (LOGOUT); the end of the stream then ends the wait.
            }
            // The client's own state comes first, so onUntagged runs with the capability list
            // already updated.
            Untagged(r);
            if (onUntagged) onUntagged(r);
            continue;
        }
        if (r.Tag == "+") throw EMailProtocolError("Unexpected continuation request");
        if (r.Tag != tag) throw EMailProtocolError("Invalid server reply: unknown tag " + PrintableText(r.Tag.substr(0, 40)));
        if (OnTrace) OnTrace(tag + " " + PrintableText(r.Text.substr(0, 300)));
        if (StartsNoCase(r.Text, "OK")) {
            Untagged(TImapResponse{"*", r.Text, {}});
            return r.Text;
        }
        if (StartsNoCase(r.Text, "NO") || StartsNoCase(r.Text, "BAD")) throw EMailRefused(PrintableText(r.Text));
        throw EMailProtocolError("Invalid server reply: " + PrintableText(r.Text.substr(0, 200)));
    }
}

// Adds one argument to a command under construction. A quotable value is appended to line.
// Otherwise line becomes a text piece, the value a literal piece, and line starts again empty. The
// caller must push the last line itself, even an empty one, to keep the odd number of pieces that
// Run needs.
std::string TImap4Client::Argument(const std::string& value, std::vector<std::string>& pieces, std::string& line)
{
    // An IMAP string cannot carry a NUL, not even as a literal. The throw comes while the command
    // is still being built, before any of it is sent.
    if (value.find('\0') != std::string::npos) throw EMailRefused("A command argument holds a NUL");
    if (Quotable(value)) {
        line += Quoted(value);
    } else {
        pieces.push_back(line);
        pieces.push_back(value);
        line.clear();
    }
    return line;
}

// User and password go through Argument one after the other, so each may turn into a literal. The
// trace shows asterisks for the password.
void TImap4Client::Login()
{
    std::vector<std::string> pieces;
    std::string line = "LOGIN ";
    Argument(FSettings.User, pieces, line);
    line += ' ';
    Argument(FSettings.Password, pieces, line);
    pieces.push_back(line);
    Run(pieces, "LOGIN " + PrintableText(FSettings.User) + " ********");
}

// Runs a SASL exchange: each "+" line carries a base64 challenge and gets one line of answer,
// until the tagged result comes. It does its own sending and reading because Run treats a "+"
// after the command as an error. The trace names the mechanism but none of the answers.
void TImap4Client::Authenticate(const std::string& mechanism)
{
    const std::string tag = "C" + std::to_string(++FTag);
    if (OnTrace) OnTrace(tag + " AUTHENTICATE " + mechanism);
    std::string initial;
    // PLAIN is three fields split by NULs: an empty identity to act as, the user and the password.
    if (mechanism == "PLAIN") initial = MailBase64(std::string() + '\0' + FSettings.User + '\0' + FSettings.Password);
    // The trace information of an anonymous login: the user name given.
    if (mechanism == "ANONYMOUS") initial = MailBase64(FSettings.User);
    // With SASL-IR the first answer rides on the command line and saves a round trip; otherwise it
    // waits for the first "+".
    FConnection.Write(tag + " AUTHENTICATE " + mechanism + (Has("SASL-IR") && !initial.empty() ? " " + initial : "") + "\r\n");
    bool initialSent = Has("SASL-IR") && !initial.empty();
    int step = 0;
    for (;;) {
        const TImapResponse r = ReadImapResponse(FConnection.Reader(), kMaxLine, kMaxLiteral);
        if (r.Tag == "*") {
            Untagged(r);
            continue;
        }
        if (r.Tag == tag) {
            if (StartsNoCase(r.Text, "OK")) {
                Untagged(TImapResponse{"*", r.Text, {}});
                return;
            }
            throw EMailRefused(PrintableText(r.Text));
        }
        // No mechanism here needs more than a few steps, so a fifth challenge ends the login
        // rather than letting a server go on forever.
        if (r.Tag != "+" || ++step > 4) throw EMailProtocolError("Invalid server reply in the login");
        std::string challenge;
        MailUnbase64(r.Text, challenge);
        std::string answer;
        if (mechanism == "PLAIN" || mechanism == "ANONYMOUS") {
            // An answer already sent on the command line is not repeated: the challenge then gets
            // an empty line.
            answer = initialSent ? std::string() : initial;
            initialSent = true;
        } else if (mechanism == "LOGIN") {
            // The wording of the prompts is ignored: the first gets the user, later ones the
            // password.
            answer = MailBase64(step == 1 ? FSettings.User : FSettings.Password);
        } else if (mechanism == "OTP") {
            // RFC 2444: the user first, then the one-time password for the
            // server's challenge, in hexadecimal.
            if (step == 1 && challenge.empty()) {
                answer = MailBase64(std::string() + '\0' + FSettings.User);
            } else {
                const std::string otp = OtpHexResponse(challenge, FSettings.Password);
                if (otp.empty()) throw EMailProtocolError("The server's OTP challenge cannot be answered");
                answer = MailBase64(otp);
            }
        } else if (mechanism == "SKEY") {
            // RFC 2222: the user first, then six words for "<count> <seed>".
            if (step == 1 && challenge.empty()) {
                answer = MailBase64(FSettings.User);
            } else {
                const std::string words = SKeyResponse(challenge, FSettings.Password);
                if (words.empty()) throw EMailProtocolError("The server's S/Key challenge cannot be answered");
                answer = MailBase64(words);
            }
        } else if (mechanism == "CRAM-MD5" || mechanism == "CRAM-SHA1") {
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            // The password is the key and the decoded challenge the message. The answer is the
            // user, a space and the MAC in lower-case hex.
            HMAC(mechanism == "CRAM-MD5" ? EVP_md5() : EVP_sha1(), FSettings.Password.data(),
                 int(FSettings.Password.size()), reinterpret_cast<const unsigned char*>(challenge.data()),
                 challenge.size(), mac, &len);
            static const char* hex = "0123456789abcdef";
            std::string digest;
            for (unsigned i = 0; i < len; ++i) {
                digest += hex[mac[i] >> 4];
                digest += hex[mac[i] & 15];
            }
            answer = MailBase64(FSettings.User + " " + digest);
        }
        FConnection.Write(answer + "\r\n");
    }
}

// Opens the connection and leaves it logged in, or aborts it and throws. The order matters:
// capabilities before the STARTTLS choice, the encryption tests before any password is sent, and
// the capabilities once more after the login.
void TImap4Client::Connect()
{
    FCapabilities.clear();
    FTag = 0;
    try {
        Status(TStatus::Resolving, "Resolving hostname " + FSettings.Host + ".");
        Status(TStatus::Connecting, "Connecting to " + FSettings.Host + ".");
        FConnection.Open(FSettings.TlsMode == 1);
        Status(TStatus::Connected, "Connected.");
        const TImapResponse greeting = ReadImapResponse(FConnection.Reader(), kMaxLine, kMaxLiteral);
        // PREAUTH means the server has already accepted the session, so the login below is
        // skipped. A BYE greeting ends up as an error here.
        if (greeting.Tag != "*" || !(StartsNoCase(greeting.Text, "OK") || StartsNoCase(greeting.Text, "PREAUTH")))
            throw EMailProtocolError("Invalid server greeting: " + PrintableText(greeting.Text.substr(0, 200)));
        const bool preauth = StartsNoCase(greeting.Text, "PREAUTH");
        Untagged(greeting);
        // Many greetings carry the list in their OK; the command is sent when this one did not.
        if (FCapabilities.empty()) Run({"CAPABILITY"}, "CAPABILITY");
        // STARTTLS is valid only before authentication, so it is not tried on a PREAUTH session.
        if ((FSettings.TlsMode == 2 || FSettings.TlsMode == 3) && Has("STARTTLS") && !preauth) {
            Run({"STARTTLS"}, "STARTTLS");
            FConnection.StartTls();
            // What was announced before TLS came over a plain session and must not steer the
            // login; the list is asked for again under encryption.
            FCapabilities.clear();
            Run({"CAPABILITY"}, "CAPABILITY");
        }
        // Mode 3 insists on encryption even after PREAUTH. Mode 2, tested next, lets a PREAUTH
        // session stay plain, as no password is sent on it.
        if (FSettings.TlsMode == 3 && !FConnection.Encrypted())
            throw EMailProtocolError("Server cannot perform SSL negotiation", kErrTls);
        // Someone on the path can strip STARTTLS from the capabilities: with
        // TLS chosen the password never goes out on a plain session.
        if (FSettings.TlsMode == 2 && !FConnection.Encrypted() && !preauth)
            throw EMailProtocolError("The server does not offer STARTTLS: no login on an unencrypted session "
                                     "(the rule asks for TLS; choose \"No TLS/SSL Support\" to log in without "
                                     "it)",
                                     kErrTls);
        if (!preauth) {
            if (FSettings.Sasl) {
                std::string chosen;
                // The first entry of kSaslOrder that the server also offers wins, so the order of
                // that table is the order of preference.
                for (const char* m : kSaslOrder)
                    if (Has(std::string("AUTH=") + m)) {
                        chosen = m;
                        break;
                    }
                if (chosen.empty()) throw EMailRefused("The server offers no login mechanism this client has");
                Authenticate(chosen);
            } else {
                if (Has("LOGINDISABLED")) throw EMailRefused("The server does not allow a login on this session");
                Login();
            }
            // Capabilities may change after the login.
            FCapabilities.clear();
            Run({"CAPABILITY"}, "CAPABILITY");
        }
    } catch (const EMailRefused& e) {
        Abort();
        throw EMailProtocolError(std::string("Login failed: ") + e.what());
    } catch (const std::exception&) {
        Abort();
        throw;
    }
}

// Opens a mailbox and gathers its UIDVALIDITY and message count from the untagged lines. The
// mailbox is given in UTF-8. Without a UIDVALIDITY the call fails even if the server said OK,
// because stored UIDs could not be matched to this mailbox.
TImap4Client::TSelected TImap4Client::Select(const std::string& mailbox)
{
    return Guard([&] {
        TSelected s;
        bool validity = false;
        const std::string name = ImapMailboxName(mailbox);
        const std::string ok = Run({"SELECT " + Quoted(name)}, "SELECT " + PrintableText(name), [&](const TImapResponse& r) {
            uint32_t v = 0;
            if (ImapResponseCode(r.Text, "UIDVALIDITY", v)) {
                s.UidValidity = v;
                validity = true;
            }
            const size_t sp = r.Text.find(' ');
            // The count comes before the word: in "172 EXISTS" the text up to the space is the
            // number.
            if (sp != std::string::npos && EqualNoCase(r.Text.substr(sp + 1), "EXISTS")) {
                std::vector<uint32_t> n;
                if (ParseImapNumbers(r.Text.substr(0, sp), n) && n.size() == 1) s.Exists = n[0];
                else if (r.Text.compare(0, sp, "0") == 0) s.Exists = 0;
            }
        });
        if (!validity) throw EMailRefused("The server gave no UIDVALIDITY for " + PrintableText(name));
        return s;
    });
}

namespace {

// Returns the numbers of one SEARCH line and nothing for other responses. "SEARCH" alone is a
// valid empty result. bad is set but never cleared, so one flag can serve a whole command.
std::vector<uint32_t> SearchResult(const TImapResponse& r, bool& bad)
{
    std::vector<uint32_t> out;
    if (StartsNoCase(r.Text, "SEARCH")) {
        const std::string rest = r.Text.size() > 6 ? r.Text.substr(6) : std::string();
        if (!ParseImapNumbers(rest, out)) bad = true;
    }
    return out;
}

}  // namespace

// Returns the UIDs of undeleted messages, sorted and without duplicates; with text, just those the
// server finds it in. An answer may come in several SEARCH lines, which are joined.
std::vector<uint32_t> TImap4Client::UidSearch(const std::string& text)
{
    return Guard([&] {
        std::vector<uint32_t> all;
        bool bad = false;
        auto collect = [&](const TImapResponse& r) {
            const std::vector<uint32_t> part = SearchResult(r, bad);
            all.insert(all.end(), part.begin(), part.end());
        };
        if (text.empty()) {
            Run({"UID SEARCH UNDELETED"}, "UID SEARCH UNDELETED", collect);
        } else {
            std::vector<std::string> pieces;
            // Must use the same test as Argument: a text that goes as a literal also gets the
            // UTF-8 charset, which applies to long ASCII texts too.
            std::string line = Quotable(text) ? "UID SEARCH UNDELETED TEXT " : "UID SEARCH CHARSET UTF-8 UNDELETED TEXT ";
            Argument(text, pieces, line);
            pieces.push_back(line);
            // The trace leaves out the text searched for.
            Run(pieces, "UID SEARCH TEXT ...", collect);
        }
        if (bad) throw EMailProtocolError("Invalid SEARCH answer");
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    });
}

// Returns the UIDs marked as deleted, in the order the server gives them; unlike UidSearch it
// neither sorts nor removes duplicates.
std::vector<uint32_t> TImap4Client::UidSearchDeleted()
{
    return Guard([&] {
        std::vector<uint32_t> all;
        bool bad = false;
        Run({"UID SEARCH DELETED"}, "UID SEARCH DELETED", [&](const TImapResponse& r) {
            const std::vector<uint32_t> part = SearchResult(r, bad);
            all.insert(all.end(), part.begin(), part.end());
        });
        if (bad) throw EMailProtocolError("Invalid SEARCH answer");
        return all;
    });
}

// Streams one message into sink and returns whether a body came; false is the normal result for a
// UID that no longer exists. PEEK keeps the server from marking the message as seen. The bytes
// reach sink before the UID is tested, so after an exception the caller must discard what sink
// received.
bool TImap4Client::UidFetch(uint32_t uid, const TMailSink& sink)
{
    return Guard([&] {
        bool got = false;
        bool otherUid = false;
        const std::string u = std::to_string(uid);
        Run({"UID FETCH " + u + " (BODY.PEEK[])"}, "UID FETCH " + u + " (BODY.PEEK[])",
            [&](const TImapResponse& r) {
                // The literal's text is tested here: only "UID n" of the asked message counts.
                if (r.Text.find("FETCH") != std::string::npos && r.Text.find("{#-}") != std::string::npos) {
                    const size_t at = r.Text.find("UID ");
                    // The character after the number is compared too: for UID 12, "UID 123" must
                    // not pass. The test waits for the whole response because the UID may stand
                    // behind the body.
                    if (at != std::string::npos && r.Text.compare(at + 4, u.size() + 1, u + " ") != 0 &&
                        r.Text.compare(at + 4, u.size() + 1, u + ")") != 0)
                        otherUid = true;
                }
            },
            [&](const std::string& before) -> TMailSink {
                // "* n FETCH (UID u BODY[] {": the one literal that is the message.
                const size_t fetch = before.find(" FETCH (");
                // After the first body, further literals are stored by ReadImapResponse and do not
                // reach sink, so two messages cannot run together.
                if (fetch == std::string::npos || got) return TMailSink();
                // The item name stands right before its literal, so the last 8 characters are
                // enough to find "BODY[] ", which has 7.
                const std::string tail = before.substr(before.size() >= 8 ? before.size() - 8 : 0);
                if (tail.find("BODY[] ") == std::string::npos) return TMailSink();
                got = true;
                return sink;
            });
        if (otherUid) throw EMailProtocolError("The server sent another message than the one asked for");
        return got;
    });
}

// The source is the selected mailbox, the target is given in UTF-8. The text that Run returns is
// dropped; a refusal shows as an exception.
void TImap4Client::UidCopy(uint32_t uid, const std::string& mailbox)
{
    Guard([&] {
        const std::string name = ImapMailboxName(mailbox);
        return Run({"UID COPY " + std::to_string(uid) + " " + Quoted(name)}, "UID COPY " + std::to_string(uid) + " " + PrintableText(name));
    });
}

// MOVE is an extension to IMAP4. This method does not look at the capabilities, so a server that
// rejects the command shows it through EMailRefused from Run.
void TImap4Client::UidMove(uint32_t uid, const std::string& mailbox)
{
    Guard([&] {
        const std::string name = ImapMailboxName(mailbox);
        return Run({"UID MOVE " + std::to_string(uid) + " " + Quoted(name)}, "UID MOVE " + std::to_string(uid) + " " + PrintableText(name));
    });
}

// Sets or clears the \Deleted flag of one message. The message stays in the mailbox until an
// expunge. SILENT asks the server not to send the new flags back.
void TImap4Client::UidStoreDeleted(uint32_t uid, bool set)
{
    Guard([&] {
        const std::string c = "UID STORE " + std::to_string(uid) + (set ? " +FLAGS.SILENT (\\Deleted)" : " -FLAGS.SILENT (\\Deleted)");
        return Run({c}, c);
    });
}

// Removes this one message, provided it is marked \Deleted. The command belongs to the UIDPLUS
// extension.
void TImap4Client::UidExpunge(uint32_t uid)
{
    Guard([&] {
        const std::string c = "UID EXPUNGE " + std::to_string(uid);
        return Run({c}, c);
    });
}

// Removes each message of the selected mailbox that is marked \Deleted, including those another
// client has marked; UidExpunge is the narrow form.
void TImap4Client::Expunge()
{
    Guard([&] { return Run({"EXPUNGE"}, "EXPUNGE"); });
}

// Ends the session without passing on a failure of LOGOUT or of the close: the connection is then
// aborted instead. The final status is the same either way. With no open connection it returns
// without a status.
void TImap4Client::Logout()
{
    if (!FConnection.IsOpen()) return;
    Status(TStatus::Disconnecting, "Disconnecting.");
    try {
        Run({"LOGOUT"}, "LOGOUT");
        FConnection.CloseGraceful();
    } catch (const std::exception&) {
        FConnection.Abort();
    }
    Status(TStatus::Disconnected, "Not Connected.");
}

}  // namespace net

namespace net {

// Decodes modified UTF-7 into UTF-8, the reverse of ImapMailboxName. It does not fail: a section
// that cannot be decoded is copied as it stands, and bytes outside a section pass through
// unchanged.
std::string ImapMailboxNameToUtf8(const std::string& mutf7)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == ',') return 63;
        return -1;
    };
    // Appends one code point in UTF-8 with one to four bytes: 0xE9 gives C3 A9.
    auto put = [](std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xc0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    };
    std::string out;
    for (size_t i = 0; i < mutf7.size();) {
        if (mutf7[i] != '&') {
            out += mutf7[i++];
            continue;
        }
        const size_t end = mutf7.find('-', i + 1);
        if (end == std::string::npos) {
            // An "&" without its closing "-" starts no section, so the rest is kept as plain text.
            out += mutf7.substr(i);
            break;
        }
        // "&-" is the escaped form of "&" itself.
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::vector<uint16_t> units;
        uint32_t acc = 0;
        int bits = 0;
        bool bad = false;
        for (size_t k = i + 1; k < end && !bad; ++k) {
            const int v = value(mutf7[k]);
            if (v < 0) {
                bad = true;
                break;
            }
            // Six bits go in per character and a unit comes out once 16 are there. "AOk" gives 18
            // bits with the value 932; shifted right by the 2 left over, that is 0xE9. Leftover
            // bits are padding and are dropped.
            acc = (acc << 6) | uint32_t(v);
            bits += 6;
            if (bits >= 16) {
                bits -= 16;
                units.push_back(uint16_t((acc >> bits) & 0xffff));
            }
        }
        // A foreign character, or fewer than 16 bits in all, makes the section unreadable.
        if (bad || units.empty()) {
            out += mutf7.substr(i, end + 1 - i);
            i = end + 1;
            continue;
        }
        for (size_t k = 0; k < units.size(); ++k) {
            uint32_t cp = units[k];
            // A high surrogate followed by a low one makes one character and uses up both units:
            // D83D and DE00 give 0x1F600. A surrogate without its partner has no UTF-8 form and
            // becomes U+FFFD below.
            if (cp >= 0xd800 && cp < 0xdc00 && k + 1 < units.size() && units[k + 1] >= 0xdc00 &&
                units[k + 1] < 0xe000) {
                cp = 0x10000 + ((cp - 0xd800) << 10) + (units[k + 1] - 0xdc00);
                ++k;
            } else if (cp >= 0xd800 && cp < 0xe000) {
                cp = 0xfffd;
            }
            put(out, cp);
        }
        i = end + 1;
    }
    return out;
}

namespace {

// An IMAP string at text[i]: quoted, a literal placeholder, or an atom
// (NIL included); i moves past it.
bool ImapString(const TImapResponse& r, size_t& i, std::string& out)
{
    const std::string& t = r.Text;
    out.clear();
    if (i >= t.size()) return false;
    if (t[i] == '"') {
        for (++i; i < t.size(); ++i) {
            if (t[i] == '\\' && i + 1 < t.size()) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the string.
                out += t[++i];
            } else if (t[i] == '"') {
                ++i;
                return true;
            } else {
                out += t[i];
            }
        }
        return false;
    }
    if (t.compare(i, 2, "{#") == 0) {
        const size_t close = t.find('}', i);
        if (close == std::string::npos) return false;
        const size_t k = size_t(std::strtoul(t.c_str() + i + 2, nullptr, 10));
        // The index must name a literal this response stored.
        if (k >= r.Literals.size()) return false;
        out = r.Literals[k];
        i = close + 1;
        return true;
    }
    const size_t end = t.find(' ', i);
    out = t.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? t.size() : end;
    return !out.empty();
}

}  // namespace

// Takes the mailbox name from a line such as LIST (\HasNoChildren) "/" "INBOX". The flags are
// stepped over, and the delimiter is parsed just to find where the name starts. The name is still
// in modified UTF-7. On false, name may hold part of a string.
bool ParseImapListLine(const TImapResponse& r, std::string& name)
{
    const std::string& t = r.Text;
    if (!StartsNoCase(t, "LIST ")) return false;
    size_t i = 5;
    if (i >= t.size() || t[i] != '(') return false;
    const size_t close = t.find(')', i);
    if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != ' ') return false;
    i = close + 2;
    std::string delimiter;
    if (!ImapString(r, i, delimiter) || i >= t.size() || t[i] != ' ') return false;
    ++i;
    // The name has to end the line; text left behind it means the line was misread.
    return ImapString(r, i, name) && i == t.size();
}

// Asks for names at every level and returns them in UTF-8, in the server's order. Responses that
// are not well-formed LIST lines are passed over without an error.
std::vector<std::string> TImap4Client::List()
{
    return Guard([&] {
        std::vector<std::string> names;
        Run({"LIST \"\" \"*\""}, "LIST \"\" \"*\"", [&](const TImapResponse& r) {
            std::string name;
            if (ParseImapListLine(r, name)) names.push_back(ImapMailboxNameToUtf8(name));
        });
        return names;
    });
}

}  // namespace net
