/*
 * Holds the checks a request passes before it is served, the throttle for failed logins, a bounded
 * list of addresses and helpers for page output. A login attempt takes a turn from Admit, sleeps
 * in WaitUntil if the turn lies ahead, and reports its outcome to Failed or Succeeded; Done gives
 * back the place of a turn that waited. The throttle keeps its entries and counts in memory under
 * one lock, and so does the address list, so connection threads can share them.
 */
#include "HttpGuards.h"

#include "FileNameBytes.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>

#include <algorithm>

#include <arpa/inet.h>
#include <unistd.h>

bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Digests of equal length: the comparison neither stops at the first
    // difference nor tells the length of the secret.
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    return CRYPTO_memcmp(da.constData(), db.constData(), size_t(da.size())) == 0;
}

// Case is folded as in Token and in the throttle's Key, so "Admin" and "ADMIN" are one user in all
// three.
bool SameUserName(const QString& a, const QString& b)
{
    return ConstantTimeEquals(a.toCaseFolded().toUtf8(), b.toCaseFolded().toUtf8());
}

TFormTokens::TFormTokens()
{
    // The key is drawn anew for each object, so a token stops being valid once the object that
    // made it is gone. The size must stay a multiple of 4, because the generator fills whole
    // quint32 words, here 8 of them.
    FKey.resize(32);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(FKey.data()),
                                         reinterpret_cast<quint32*>(FKey.data() + FKey.size()));
}

// The token depends on nothing but the folded name and the key: nothing is stored per user, and
// the same user gets the same 64 hex digits for the life of the object.
QByteArray TFormTokens::Token(const QString& userName) const
{
    return QMessageAuthenticationCode::hash(userName.toCaseFolded().toUtf8(), FKey, QCryptographicHash::Sha256)
        .toHex();
}

bool TFormTokens::Valid(const QString& userName, const QByteArray& token) const
{
    return !token.isEmpty() && ConstantTimeEquals(Token(userName), token);
}

namespace {

bool IsIpLiteral(const QByteArray& text)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.constData(), buf) == 1 || inet_pton(AF_INET6, text.constData(), buf) == 1;
}

// Empty text is no number, so a host that ends in a bare colon is refused.
bool AllDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Accepts IP literals, "localhost" and ownNames, each with or without a port. A browser puts the
// host of the page's address here, so a foreign domain that merely resolves to this machine is
// turned away.
bool HostAllowed(const QByteArray& host, const QStringList& ownNames)
{
    QByteArray name = host.trimmed();
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0) return false;
        const QByteArray rest = name.mid(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(':') && AllDigits(rest.mid(1)))) return false;
        // For "[::1]:8080" close is 4, rest is ":8080" and the literal is the 3 characters "::1".
        const QByteArray literal = name.mid(1, close - 1);
        unsigned char buf[sizeof(in6_addr)];
        return inet_pton(AF_INET6, literal.constData(), buf) == 1;
    }
    if (name.count(':') == 1) {
        const qsizetype colon = name.indexOf(':');
        if (!AllDigits(name.mid(colon + 1))) return false;
        name = name.left(colon);
    } else if (name.count(':') > 1) {
        return false;  // an IPv6 literal needs its brackets
    }
    if (name.isEmpty()) return false;
    if (IsIpLiteral(name)) return true;
    // A fully qualified name may end in the root dot: "localhost." counts as "localhost".
    if (name.endsWith('.')) name.chop(1);
    const QString text = QString::fromUtf8(name);
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    for (const QString& own : ownNames)
        if (!own.isEmpty() && text.compare(own, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool OriginMatches(const QByteArray& origin, const QByteArray& host)
{
    if (host.trimmed().isEmpty()) return false;
    return origin.trimmed().compare(QByteArray("http://") + host.trimmed(), Qt::CaseInsensitive) == 0;
}

QStringList OwnHostNames()
{
    char name[256] = {};
    // The last byte is held back because gethostname need not terminate a name it cuts short; the
    // zeroed array then does.
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return {};
    QStringList names{QString::fromUtf8(name)};
    const qsizetype dot = names.first().indexOf(QLatin1Char('.'));
    // "nas.lan" yields both "nas.lan" and "nas", since users may type either.
    if (dot > 0) names << names.first().left(dot);
    return names;
}

bool IsLoopbackAddress(const QString& address)
{
    const QByteArray a = address.trimmed().toLatin1();
    in_addr v4;
    if (inet_pton(AF_INET, a.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, a.constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Single quotes pass unchanged, so an attribute value built from the result needs double quotes.
// Escape once only: a second pass turns "&amp;" into "&amp;amp;".
QString HtmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString PageText(const QString& text)
{
    // HTML escaping comes last, so that it also covers whatever EscapedName returns.
    return HtmlEscaped(HasEscapedBytes(text) ? EscapedName(text) : text);
}

QByteArray ContentTypeFor(const QByteArray& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"log", "text/plain; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"xml", "application/xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
    };
    const qsizetype slash = fileName.lastIndexOf('/');
    const QByteArray base = fileName.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf('.');
    // The dot must lie inside the last path component and not start it: "a.css/readme" and ".html"
    // both get the default type.
    if (dot > 0) {
        const QByteArray ext = base.mid(dot + 1).toLower();
        for (const auto& t : types)
            if (ext == t.first) return t.second;
    }
    return "application/octet-stream";
}

// ---- TLoginThrottle

TLoginThrottle::TLoginThrottle(std::size_t maxKeys, TClock clock, int maxWaiting)
    : FMax(std::max<std::size_t>(maxKeys, 1)), FClock(std::move(clock)), FMaxWaiting(std::max(maxWaiting, 1))
{
}

TLoginThrottle::TTime TLoginThrottle::Now() const
{
    return FClock ? FClock() : std::chrono::steady_clock::now();
}

// Failures count per pair of address and user, so one user's failures at one address do not delay
// the same user elsewhere. The line feed keeps the two parts from running together.
QString TLoginThrottle::Key(const QString& address, const QString& user)
{
    return address + QLatin1Char('\n') + user.toCaseFolded();
}

// Doubles from 1 second: 1, 2, 4, 8 and 16 seconds for 1 to 5 failures. From the sixth on the
// shift stays at 5, and 32 seconds are cut to 30.
std::chrono::milliseconds TLoginThrottle::DelayAfter(int failures)
{
    if (failures <= 0) return std::chrono::milliseconds(0);
    const int shift = std::min(failures - 1, 5);
    return std::min(std::chrono::milliseconds(1000LL << shift), std::chrono::milliseconds(30000));
}

TLoginThrottle::TTurn TLoginThrottle::Admit(const QString& address, const QString& user)
{
    std::lock_guard lock(FLock);
    const TTime now = Now();
    TTurn turn;
    turn.When = now;
    auto it = FEntries.find(Key(address, user));
    if (it == FEntries.end() || it->Failures == 0) return turn;
    it->LastSeen = now;
    const TTime at = std::max(now, it->NotBefore);
    // Refused when the slot is too far off, when this pair already has an attempt waiting, or when
    // FMaxWaiting attempts wait in all, since a waiting attempt holds its thread.
    if (at - now > MaxWait || (at > now && (it->Waiting > 0 || FWaiting >= FMaxWaiting))) {
        turn.Refused = true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
        // Rounded up, so that the client does not return early: 1500 ms become 2 seconds.
        turn.RetryAfterSeconds = int(std::max<long long>(1, (left + 999) / 1000));
        return turn;
    }
    // Reserves the slot before the outcome is known, so parallel attempts cannot share it. With 2
    // failures and a slot at 2 s, the next one is at 4 s.
    it->NotBefore = at + DelayAfter(it->Failures);
    turn.When = at;
    if (at > now) {
        turn.Waits = true;
        ++it->Waiting;
        ++FWaiting;
    }
    return turn;
}

// Must follow each turn with Waits set, whatever the outcome; otherwise the pair stays marked as
// waiting and its entry can never be evicted.
void TLoginThrottle::Done(const QString& address, const QString& user, const TTurn& turn)
{
    if (!turn.Waits) return;
    std::lock_guard lock(FLock);
    if (FWaiting > 0) --FWaiting;
    auto it = FEntries.find(Key(address, user));
    if (it != FEntries.end() && it->Waiting > 0) --it->Waiting;
}

void TLoginThrottle::Failed(const QString& address, const QString& user)
{
    std::lock_guard lock(FLock);
    const TTime now = Now();
    const QString key = Key(address, user);
    auto it = FEntries.find(key);
    if (it == FEntries.end()) {
        MakeRoom(now);
        it = FEntries.insert(key, TEntry{0, 0, now, now});
    }
    it->Failures = std::min(it->Failures + 1, 64);
    // Admit may have reserved a later slot already; a failure must not bring it forward.
    it->NotBefore = std::max(it->NotBefore, now + DelayAfter(it->Failures));
    it->LastSeen = now;
}

void TLoginThrottle::Succeeded(const QString& address, const QString& user)
{
    std::lock_guard lock(FLock);
    auto it = FEntries.find(Key(address, user));
    // A pair with an attempt still waiting keeps its entry for the count.
    if (it == FEntries.end()) return;
    if (it->Waiting > 0)
        it->Failures = 0;
    else
        FEntries.erase(it);
}

int TLoginThrottle::Failures(const QString& address, const QString& user) const
{
    std::lock_guard lock(FLock);
    auto it = FEntries.constFind(Key(address, user));
    return it == FEntries.constEnd() ? 0 : it->Failures;
}

std::size_t TLoginThrottle::Count() const
{
    std::lock_guard lock(FLock);
    return std::size_t(FEntries.size());
}

int TLoginThrottle::Waiting() const
{
    std::lock_guard lock(FLock);
    return FWaiting;
}

// Failed calls this with FLock held, so it must not lock again.
void TLoginThrottle::MakeRoom(TTime now)
{
    if (std::size_t(FEntries.size()) < FMax) return;
    // Addresses whose last delay ran out long ago go first, then the one
    // quiet for the longest time.
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        if (it->Waiting == 0 && it->NotBefore + std::chrono::minutes(15) < now)
            it = FEntries.erase(it);
        else
            ++it;
    }
    while (std::size_t(FEntries.size()) >= FMax) {
        auto oldest = FEntries.end();
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
            if (it->Waiting == 0 && (oldest == FEntries.end() || it->LastSeen < oldest->LastSeen)) oldest = it;
        if (oldest == FEntries.end()) break;  // every entry has an attempt waiting: at most FMaxWaiting
        FEntries.erase(oldest);
    }
}

bool TLoginThrottle::WaitUntil(TTime when)
{
    std::unique_lock lock(FLock);
    if (FClock) return !FAborted;  // a test clock: no real waiting
    // The lock is released while sleeping, so other logins go on. If Abort came first, the
    // condition is already true and the call returns at once.
    FCond.wait_until(lock, when, [&] { return FAborted; });
    return !FAborted;
}

void TLoginThrottle::Abort()
{
    {
        std::lock_guard lock(FLock);
        // Set under the lock, so a thread about to sleep cannot miss the notice. It stays set
        // until Reset.
        FAborted = true;
    }
    FCond.notify_all();
}

void TLoginThrottle::Reset()
{
    std::lock_guard lock(FLock);
    FAborted = false;
    FEntries.clear();
    // A turn taken before this may still reach Done, whose tests for above zero keep the counts
    // from going negative.
    FWaiting = 0;
}

// ---- TLoginList

bool TLoginList::Toggle(const QString& address)
{
    // The result tells whether the address is in the list afterwards.
    std::lock_guard lock(FLock);
    auto it = std::find(FAddresses.begin(), FAddresses.end(), address);
    if (it != FAddresses.end()) {
        FAddresses.erase(it);
        return false;
    }
    while (FAddresses.size() >= FMax && !FAddresses.empty()) FAddresses.pop_front();
    // Appending at the back keeps the list in order of entry, so the loop above drops the longest
    // listed address first.
    FAddresses.push_back(address);
    return true;
}

bool TLoginList::Contains(const QString& address) const
{
    std::lock_guard lock(FLock);
    // Addresses are compared as text, so two spellings of one IPv6 address are two entries.
    return std::find(FAddresses.begin(), FAddresses.end(), address) != FAddresses.end();
}

std::size_t TLoginList::Count() const
{
    std::lock_guard lock(FLock);
    return FAddresses.size();
}

void TLoginList::Clear()
{
    std::lock_guard lock(FLock);
    FAddresses.clear();
}
