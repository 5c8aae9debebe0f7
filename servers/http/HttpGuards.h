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

// The delay after failed logins, per client address: after the n-th failure
// in a row an address's next attempt is checked no earlier than 2^(n-1)
// seconds later (at most 30 s), and attempts arriving together queue one
// after the other. A success forgets the address. The table is capped; the
// longest quiet addresses leave first.
class TLoginThrottle {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TClock = std::function<TTime()>;

    explicit TLoginThrottle(std::size_t maxAddresses = 1024, TClock clock = {});

    static std::chrono::milliseconds DelayAfter(int failures);
    // When the attempt now arriving from the address may be checked; takes
    // that turn, so the next attempt waits one delay longer.
    TTime Admit(const QString& address);
    void Failed(const QString& address);
    void Succeeded(const QString& address);
    int Failures(const QString& address) const;
    std::size_t Count() const;

    // Waits until the time or until Abort; false when aborted.
    bool WaitUntil(TTime when);
    // Wakes every waiting attempt and refuses new waits (server stop).
    void Abort();
    void Reset();  // forgets every address, clears the abort

private:
    struct TEntry {
        int Failures = 0;
        TTime NotBefore;
        TTime LastSeen;
    };
    TTime Now() const;
    void MakeRoom(TTime now);

    const std::size_t FMax;
    TClock FClock;
    mutable std::mutex FLock;
    std::condition_variable FCond;
    bool FAborted = false;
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
