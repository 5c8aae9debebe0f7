#pragma once

// The checks the status server puts in front of its page: credentials
// compared in constant time, the form token, the Host and Origin checks, the
// delay after failed logins, the login list, and the escaping of texts.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <QHash>

// Equal contents, in a time that does not depend on where they differ.
bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b);
// User names match in any letter case; compared in constant time too.
bool SameUserName(const QString& a, const QString& b);

// The token of the forms that change something: an HMAC of the user name
// (in any letter case) under a key made when the server starts.
class TFormTokens {
public:
    TFormTokens();  // a fresh random key
    QByteArray Token(const QString& userName) const;
    bool Valid(const QString& userName, const QByteArray& token) const;

private:
    QByteArray FKey;
};

// A Host header is accepted when it names an IP literal, "localhost" or one
// of the host's own names (any letter case), with or without a port.
bool HostAllowed(const QByteArray& host, const QStringList& ownNames);
// An Origin header matches when it is "http://" and the Host header.
bool OriginMatches(const QByteArray& origin, const QByteArray& host);
// The names of this machine the Host check accepts.
QStringList OwnHostNames();
bool IsLoopbackAddress(const QString& address);

// HTML character references for "&", "<", ">" and the double quote.
QString HtmlEscaped(const QString& text);
// A text from a rule or a request for the page: bytes that were not UTF-8
// shown as "\xFF", then HTML-escaped.
QString PageText(const QString& text);

// The content type of a file of the root folder, by its extension.
QByteArray ContentTypeFor(const QByteArray& fileName);

// The delay after failed logins, per client address and user name (in any
// letter case): after the n-th failure in a row of that pair, its next
// attempt is checked no earlier than 2^(n-1) seconds later (at most 30 s).
// An attempt whose turn comes within MaxWait waits for it, one at a time
// per pair and a bounded number in all; any other is refused at once with
// the seconds to wait, so neither guesses nor a flood of them hold threads,
// and failures of one user name never slow another user down. A success
// forgets the pair. The table is capped; the longest quiet pairs leave first.
class TLoginThrottle {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TClock = std::function<TTime()>;
    static constexpr std::chrono::milliseconds MaxWait{2000};

    explicit TLoginThrottle(std::size_t maxKeys = 1024, TClock clock = {}, int maxWaiting = 16);

    static std::chrono::milliseconds DelayAfter(int failures);

    struct TTurn {
        bool Refused = false;
        int RetryAfterSeconds = 0;  // when refused
        bool Waits = false;         // holds a waiting place: give it back with Done
        TTime When;                 // when the attempt may be checked
    };
    // Decides on the attempt now arriving for the pair; an admitted one
    // takes its turn, so the next attempt of the pair waits one delay longer.
    TTurn Admit(const QString& address, const QString& user);
    void Done(const QString& address, const QString& user, const TTurn& turn);
    void Failed(const QString& address, const QString& user);
    void Succeeded(const QString& address, const QString& user);
    int Failures(const QString& address, const QString& user) const;
    std::size_t Count() const;
    int Waiting() const;

    // Waits until the time or until Abort; false when aborted.
    bool WaitUntil(TTime when);
    // Wakes every waiting attempt and refuses new waits (server stop).
    void Abort();
    void Reset();  // forgets every pair, clears the abort

private:
    struct TEntry {
        int Failures = 0;
        int Waiting = 0;
        TTime NotBefore;
        TTime LastSeen;
    };
    static QString Key(const QString& address, const QString& user);
    TTime Now() const;
    void MakeRoom(TTime now);

    const std::size_t FMax;
    TClock FClock;
    const int FMaxWaiting;
    mutable std::mutex FLock;
    std::condition_variable FCond;
    bool FAborted = false;
    int FWaiting = 0;
    QHash<QString, TEntry> FEntries;
};

// The addresses that asked for "login": the next "login" request of an
// address in the list takes it out, any other puts it in and is answered
// with a challenge. Capped; the oldest entry leaves first.
class TLoginList {
public:
    explicit TLoginList(std::size_t maxAddresses = 256) : FMax(maxAddresses) {}
    // True when the address was added (the request gets the challenge).
    bool Toggle(const QString& address);
    bool Contains(const QString& address) const;
    std::size_t Count() const;
    void Clear();

private:
    const std::size_t FMax;
    mutable std::mutex FLock;
    std::deque<QString> FAddresses;
};
