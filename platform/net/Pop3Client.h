#pragma once

// A POP3 client (RFC 1939, STLS of RFC 2595, CAPA of RFC 2449) on the
// mail connection: one session at a time, used by one thread.
//
// Deletions count only when the session ends with QUIT. QUIT is sent only
// by Quit() on a session that saw no failure; a failed session is dropped
// (or reset first), so that no deletion it marked takes effect.

#include "Pop3Imap4Io.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace net {

// The multi-line part of an answer after its "+OK" line: each line with
// its leading "." unstuffed and its CR LF, up to the line ".". A line
// longer than lineCap raises.
void ReadPop3MultiLine(TMailLineReader& reader, size_t lineCap,
                       const std::function<void(const std::string& line)>& onLine);
// "n unique-id" of a UIDL answer; false when the line has another form (the
// id: 1 to 70 printable characters).
bool ParsePop3Uidl(const std::string& line, unsigned& number, std::string& uid);

class TPop3Client {
public:
    // TLS: 0 none, 1 implicit, 2 STLS when offered, 3 STLS or no login.
    struct TSettings : TMailConnection::TSettings {
        std::string User, Password;
        int TlsMode = 0;
    };
    static constexpr size_t kMaxLine = 8 * 1024;
    // A message line longer than this fails the message (RFC 5322: 998).
    static constexpr size_t kMaxMessageLine = 1024 * 1024;

    explicit TPop3Client(const TSettings& settings);
    ~TPop3Client();

    // Greeting, capabilities, TLS as the settings say, login. A failure
    // leaves the client disconnected and raises.
    void Connect();
    bool Connected() const { return FConnection.IsOpen(); }
    bool Encrypted() const { return FConnection.Encrypted(); }
    // No failure since Connect: QUIT may commit.
    bool Healthy() const { return Connected() && !FFailed; }
    const std::vector<std::string>& Capabilities() const { return FCapabilities; }

    int MessageCount();
    std::vector<std::pair<unsigned, std::string>> UniqueIds();
    // The message as the server holds it (CR LF lines), handed to sink.
    // cancel is asked between lines; true ends the session (a half message
    // never counts as received).
    void Retrieve(unsigned number, const TMailSink& sink, const std::function<bool()>& cancel = nullptr);
    // The message's size as LIST gives it; 0 when the server does not say.
    uint64_t MessageSize(unsigned number);
    void Delete(unsigned number);
    void Reset();
    // QUIT on a healthy session (deletions take effect); a session that saw
    // a failure is dropped without it. True when the server took QUIT.
    bool Quit();
    void Abort() { FConnection.Abort(); }
    void Interrupt() { FConnection.Interrupt(); }

    // The trace: commands (the password masked) and status lines.
    std::function<void(const std::string&)> OnTrace;
    // Progress of Retrieve: the listed size (0: not known) and the bytes so far.
    std::function<void(uint64_t total, uint64_t current)> OnProgress;
    // Each TLS alert of the session (implicit or after STLS).
    void SetTlsAlerts(TTlsAlertSink sink) { FConnection.OnTlsAlert = std::move(sink); }

private:
    std::string Command(const std::string& line, const std::string& trace = std::string());
    std::string Status();
    template <typename F> auto Guard(F&& work) -> decltype(work());

    TSettings FSettings;
    TMailConnection FConnection;
    std::vector<std::string> FCapabilities;
    bool FFailed = false;
};

}  // namespace net
