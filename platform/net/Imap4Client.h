#pragma once

// An IMAP4rev1 client (RFC 3501; UIDPLUS, MOVE, LITERAL+ when offered) on
// the mail connection: one session at a time, used by one thread. Every
// message is named by its UID, never by its sequence number, which shifts
// as others expunge.

#include "Pop3Imap4Io.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

// One server response: the tag ("*", "+" or a command's tag) and the rest
// of the line; each literal is cut out of Text, which holds "{#k}" in its
// place (k: index in Literals). A literal the caller takes as a stream
// (BodySink) is not kept.
struct TImapResponse {
    std::string Tag;
    std::string Text;
    std::vector<std::string> Literals;
};

// Reads one response. bodySink, when set, is asked for each literal with
// the text before it; a non-empty sink takes that literal's bytes. Lines
// above lineCap, kept literals above literalCap, more than 64 literals or
// a response above 4 MiB raise EMailProtocolError.
TImapResponse ReadImapResponse(TMailLineReader& reader, size_t lineCap, size_t literalCap,
                               const std::function<TMailSink(const std::string& before)>& bodySink = nullptr);
// A mailbox name (UTF-8) in IMAP's modified UTF-7.
std::string ImapMailboxName(const std::string& utf8);
// A mailbox name in IMAP's modified UTF-7 as UTF-8; a malformed run is
// kept as it stands.
std::string ImapMailboxNameToUtf8(const std::string& mutf7);
// The name of one LIST answer ("(\\flags) "/" name", literals as "{#k}"),
// still in modified UTF-7; false when the answer is not of that form.
bool ParseImapListLine(const TImapResponse& r, std::string& name);
// The numbers of "1 2 3 ..." (as after "SEARCH"); false on anything else.
bool ParseImapNumbers(const std::string& text, std::vector<uint32_t>& out);
// The value of "[NAME n]" in a status text; false when absent.
bool ImapResponseCode(const std::string& text, const std::string& name, uint32_t& value);

// A one-time password (RFC 2289) in hexadecimal: algorithm "md4", "md5" or
// "sha1", count steps after the first; empty when it cannot be made.
std::string OtpHex(const std::string& algorithm, int count, const std::string& seed, const std::string& passphrase);
// The answer "hex:..." to an OTP challenge "otp-md5 499 seed ext"; empty
// for a challenge it cannot answer.
std::string OtpHexResponse(const std::string& challenge, const std::string& passphrase);
// The six words of a one-time password given in 16 hexadecimal digits
// (RFC 2289's dictionary); empty for other text.
std::string OtpSixWords(const std::string& hex);
// The answer to an S/Key challenge "<count> <seed>" (RFC 1760: MD4, the
// seed as given) in six words; empty for a challenge it cannot answer.
std::string SKeyResponse(const std::string& challenge, const std::string& passphrase);

class TImap4Client {
public:
    // TLS: 0 none, 1 implicit, 2 STARTTLS when offered, 3 STARTTLS or no
    // login. Sasl: AUTHENTICATE with the first mechanism of kSaslOrder the
    // server offers, instead of LOGIN.
    struct TSettings : TMailConnection::TSettings {
        std::string User, Password;
        int TlsMode = 0;
        bool Sasl = false;
    };
    struct TSelected {
        uint32_t UidValidity = 0;
        uint32_t Exists = 0;
    };
    static constexpr const char* kSaslOrder[] = {"CRAM-SHA1", "CRAM-MD5", "LOGIN", "PLAIN", "OTP", "SKEY", "ANONYMOUS"};
    enum class TStatus { Resolving, Connecting, Connected, Disconnecting, Disconnected, Text };
    static constexpr size_t kMaxLine = 1024 * 1024;
    static constexpr size_t kMaxLiteral = 64 * 1024;

    explicit TImap4Client(const TSettings& settings);
    ~TImap4Client();

    void Connect();
    bool Connected() const { return FConnection.IsOpen(); }
    bool Encrypted() const { return FConnection.Encrypted(); }
    bool Has(const std::string& capability) const;

    TSelected Select(const std::string& mailbox);
    // text empty: every message; else those whose header or body hold it.
    // Messages marked \Deleted (by this or another client) are on their way
    // out and never found.
    std::vector<uint32_t> UidSearch(const std::string& text);
    std::vector<uint32_t> UidSearchDeleted();
    // The whole message (BODY.PEEK[], so \Seen stays as it was) into sink;
    // false when the server has no message of that UID.
    bool UidFetch(uint32_t uid, const TMailSink& sink);
    void UidCopy(uint32_t uid, const std::string& mailbox);
    void UidMove(uint32_t uid, const std::string& mailbox);
    void UidStoreDeleted(uint32_t uid, bool set);
    void UidExpunge(uint32_t uid);
    void Expunge();
    // Every mailbox the server lists for the user (LIST "" "*"), as UTF-8.
    std::vector<std::string> List();
    void Logout();
    void Abort()
    {
        const bool open = FConnection.IsOpen();
        FConnection.Abort();
        if (open) Status(TStatus::Disconnected, "Not Connected.");
    }
    void Interrupt() { FConnection.Interrupt(); }

    // The commands and answers (the password masked), as status texts.
    std::function<void(const std::string&)> OnTrace;
    // The session's steps: resolving, connecting, connected, disconnecting,
    // disconnected, each with its text.
    std::function<void(TStatus, const std::string&)> OnStatus;
    // The TLS handshake's steps (implicit or after STARTTLS), one line each.
    void SetTlsInfo(std::function<void(const std::string&)> sink) { FConnection.OnTlsInfo = std::move(sink); }

private:
    void Status(TStatus status, const std::string& text)
    {
        if (OnStatus) OnStatus(status, text);
    }
    // Sends the command (pieces: text, then literals between them), reads
    // up to its tagged answer; NO and BAD raise EMailRefused.
    std::string Run(const std::vector<std::string>& pieces, const std::string& trace,
                    const std::function<void(const TImapResponse&)>& onUntagged = nullptr,
                    const std::function<TMailSink(const std::string&)>& bodySink = nullptr);
    void Untagged(const TImapResponse& r);
    void Login();
    void Authenticate(const std::string& mechanism);
    std::string Argument(const std::string& value, std::vector<std::string>& pieces, std::string& line);
    template <typename F> auto Guard(F&& work) -> decltype(work());

    TSettings FSettings;
    TMailConnection FConnection;
    std::vector<std::string> FCapabilities;
    unsigned FTag = 0;
};

}  // namespace net
