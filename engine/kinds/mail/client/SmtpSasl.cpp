/*
 * Computes the client's answers for the challenge-response logins CRAM-MD5, DIGEST-MD5 and NTLM.
 * MakeSaslMechanism picks the class by name, and the object then turns each server challenge into
 * the bytes of the reply; NTLM also has a message to send first. An object counts its steps and
 * throws when the server asks for more, so it serves one login. The formulas stand apart in the
 * sasl namespace and take nonces and time as arguments, so the same input gives the same result.
 * Challenges and answers are raw bytes here, with no Base64 applied.
 */
#include "SmtpSasl.h"

#include "SmtpTypes.h"

#include <QDateTime>
#include <QList>
#include <QPair>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace {

QByteArray Md5(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &len, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

// Gives the raw 16 bytes, which NTLM uses directly as a key; a caller that needs text converts
// them to hex itself.
QByteArray HmacMd5(const QByteArray& key, const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_md5(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), md, &len);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

QByteArray RandomBytes(int n)
{
    QByteArray b(n, '\0');
    // Throwing here keeps the zero bytes the buffer starts with from being used as a nonce.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) != 1)
        throw EElSMTPError(QStringLiteral("No random numbers for the authentication"));
    return b;
}

QByteArray Utf16Le(const QString& s)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    // Works on UTF-16 code units, so a character outside the basic plane gives its two surrogates,
    // four bytes in all. No byte order mark is written.
    for (QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// The bytes from at on must already exist, as nothing here makes the array longer. 0x1234 is
// stored as 34 12.
void PutLe16(QByteArray& b, int at, uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void PutLe32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

uint32_t Le32(const QByteArray& b, int at)
{
    uint32_t v = 0;
    // The cast to uint8_t comes before the widening; a signed char of 0xFF would otherwise fill
    // the upper bits with ones. The caller checks that four bytes are there.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

uint16_t Le16(const QByteArray& b, int at)
{
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

class TCramMd5 : public TSaslMechanism {
public:
    TCramMd5(const QString& user, const QString& password) : FUser(user), FPassword(password) {}
    QByteArray Respond(const QByteArray& challenge) override
    {
        // One object answers one challenge, so the server cannot have the password applied to a
        // second text of its choice.
        if (FDone) throw EElSMTPError(QStringLiteral("CRAM-MD5: the server asks more than once"));
        FDone = true;
        // The user, a blank, and the keyed MD5 of the challenge in hex.
        return FUser.toUtf8() + ' ' + HmacMd5(FPassword.toUtf8(), challenge).toHex();
    }

private:
    QString FUser, FPassword;
    bool FDone = false;
};

// The directives of a DIGEST-MD5 challenge: name=value or name="quoted",
// separated by commas.
bool ParseDirectives(const QByteArray& text, QList<QPair<QByteArray, QByteArray>>& out)
{
    int i = 0;
    const int n = int(text.size());
    auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Each turn takes one directive, and extra commas and blanks before it are skipped. On false,
    // out keeps the directives read before the bad spot, so the result has to be checked first.
    while (i < n) {
        while (i < n && (blank(text[i]) || text[i] == ',')) ++i;
        if (i >= n) break;
        const int start = i;
        while (i < n && text[i] != '=' && text[i] != ',' && !blank(text[i])) ++i;
        const QByteArray name = text.mid(start, i - start).toLower();
        while (i < n && blank(text[i])) ++i;
        if (i >= n || text[i] != '=' || name.isEmpty()) return false;
        ++i;
        while (i < n && blank(text[i])) ++i;
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                // The backslash is dropped and the next character taken as it is, so an escaped
                // quote does not close the value. Quoted does the reverse.
                if (text[i] == '\\' && i + 1 < n) {
                    value += text[i + 1];
                    i += 2;
                    continue;
                }
                if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return false;
        } else {
            const int vs = i;
            while (i < n && text[i] != ',' && !blank(text[i])) ++i;
            value = text.mid(vs, i - vs);
        }
        out.append({name, value});
        while (i < n && blank(text[i])) ++i;
        // After a value only a comma or the end may follow: "a=b c=d" is refused.
        if (i < n && text[i] != ',') return false;
    }
    return true;
}

QByteArray Quoted(const QByteArray& v)
{
    QByteArray out = "\"";
    for (char c : v) {
        // Escapes the two characters that have a meaning inside quotes, so a user name with a
        // quote in it cannot end its directive early.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

bool Latin1Only(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF) return false;
    return true;
}

// Two steps: First answers the challenge and keeps the nonces and key texts, and Second uses them
// to check the server's own proof.
class TDigestMd5 : public TSaslMechanism {
public:
    TDigestMd5(const QString& user, const QString& password, const QString& uri)
        : FUser(user), FPassword(password), FUri(uri.toUtf8())
    {
    }

    QByteArray Respond(const QByteArray& challenge) override
    {
        // The counter moves on before the step runs, so a step that threw is not run again by a
        // later call.
        switch (FStep++) {
        case 0: return First(challenge);
        case 1: return Second(challenge);
        default: throw EElSMTPError(QStringLiteral("DIGEST-MD5: the server asks more than the exchange has"));
        }
    }

private:
    QByteArray First(const QByteArray& challenge)
    {
        if (challenge.size() > 2048) throw EElSMTPError(QStringLiteral("DIGEST-MD5: the challenge is too long"));
        QList<QPair<QByteArray, QByteArray>> d;
        if (!ParseDirectives(challenge, d)) throw EElSMTPError(QStringLiteral("DIGEST-MD5: the challenge cannot be read"));
        // A challenge without a qop directive counts as offering "auth".
        QByteArray nonce, realm, algorithm, qops = "auth";
        bool utf8 = false, haveNonce = false, haveRealm = false;
        for (const auto& [name, value] : d) {
            if (name == "nonce") {
                if (haveNonce) throw EElSMTPError(QStringLiteral("DIGEST-MD5: the challenge has two nonces"));
                nonce = value;
                haveNonce = true;
            } else if (name == "realm" && !haveRealm) {
                realm = value;  // of several, the first
                haveRealm = true;
            } else if (name == "qop") {
                qops = value;
            } else if (name == "charset") {
                utf8 = value.toLower() == "utf-8";
            } else if (name == "algorithm") {
                algorithm = value.toLower();
            }
        }
        if (!haveNonce || nonce.isEmpty()) throw EElSMTPError(QStringLiteral("DIGEST-MD5: the challenge has no nonce"));
        // A challenge without an algorithm directive is refused too, because the text is then
        // still empty.
        if (algorithm != "md5-sess")
            throw EElSMTPError(QStringLiteral("DIGEST-MD5: the challenge does not ask for md5-sess"));
        bool auth = false;
        // The value may be a list: "auth-int, auth" passes thanks to its second entry.
        for (const QByteArray& q : qops.split(','))
            auth |= q.trimmed().toLower() == "auth";
        if (!auth) throw EElSMTPError(QStringLiteral("DIGEST-MD5: the server does not offer qop \"auth\""));

        // Without charset=utf-8 the texts are ISO 8859-1; with it, the hash
        // still takes them in ISO 8859-1 when all of them fit.
        const QString realmText = utf8 ? QString::fromUtf8(realm) : QString::fromLatin1(realm);
        if (!utf8 && !(Latin1Only(FUser) && Latin1Only(FPassword)))
            throw EElSMTPError(
                QStringLiteral("DIGEST-MD5: the user name or password cannot be sent in the server's character set"));
        // The three texts change form together: one character above 0xFF in any of them puts all
        // three into UTF-8. Without charset=utf-8 the check above and the Latin-1 realm make this
        // true every time.
        const bool latin1 = Latin1Only(FUser) && Latin1Only(FPassword) && Latin1Only(realmText);
        const QByteArray hUser = latin1 ? FUser.toLatin1() : FUser.toUtf8();
        const QByteArray hRealm = latin1 ? realmText.toLatin1() : realmText.toUtf8();
        const QByteArray hPassword = latin1 ? FPassword.toLatin1() : FPassword.toUtf8();
        // The name that is sent can differ from the name that is hashed: with charset=utf-8 a
        // letter of code E9 goes out as C3 A9 but is hashed as the single byte E9.
        const QByteArray sentUser = utf8 ? FUser.toUtf8() : FUser.toLatin1();

        FNonce = nonce;
        // 16 random bytes become 32 hex digits, which need no escaping inside quotes.
        FCnonce = RandomBytes(16).toHex();
        FKeyUser = hUser;
        FKeyRealm = hRealm;
        FKeyPassword = hPassword;
        // The count 00000001 stands for the first use of this nonce. The same text has to appear
        // in the reply below and in the check in Second, or the hashes will not match.
        const QByteArray response =
            sasl::DigestMd5(hUser, hRealm, hPassword, FNonce, FCnonce, "00000001", "auth", FUri, true);
        QByteArray out;
        if (utf8) out += "charset=utf-8,";
        out += "username=" + Quoted(sentUser);
        // The realm goes back with the bytes the server sent, not with those of the hash form.
        // When the challenge named none, the directive is left out and the hash uses an empty
        // realm.
        if (haveRealm) out += ",realm=" + Quoted(realm);
        out += ",nonce=" + Quoted(FNonce) + ",nc=00000001,cnonce=" + Quoted(FCnonce) + ",digest-uri=" + Quoted(FUri) +
               ",response=" + response + ",qop=auth";
        return out;
    }

    // The server proves it knows the password too.
    QByteArray Second(const QByteArray& challenge)
    {
        QList<QPair<QByteArray, QByteArray>> d;
        QByteArray rspauth;
        // An answer that cannot be read leaves rspauth empty, which then fails the length test
        // below.
        if (ParseDirectives(challenge, d))
            for (const auto& [name, value] : d)
                if (name == "rspauth") rspauth = value;
        const QByteArray want =
            sasl::DigestMd5(FKeyUser, FKeyRealm, FKeyPassword, FNonce, FCnonce, "00000001", "auth", FUri, false);
        // The lengths are compared first because CRYPTO_memcmp reads want.size() bytes from both
        // sides. Its running time does not depend on where they differ.
        if (rspauth.size() != want.size() ||
            CRYPTO_memcmp(rspauth.constData(), want.constData(), size_t(want.size())) != 0)
            throw EElSMTPError(QStringLiteral("DIGEST-MD5: the server's answer does not prove it knows the password"));
        return QByteArray();
    }

    QString FUser, FPassword;
    QByteArray FUri, FNonce, FCnonce, FKeyUser, FKeyRealm, FKeyPassword;
    int FStep = 0;
};

// Single bits of the flags field, which sits at byte 12 of the first message, byte 20 of the
// challenge and byte 60 of the answer.
constexpr uint32_t kNtlmUnicode = 0x00000001, kNtlmOem = 0x00000002, kNtlmRequestTarget = 0x00000004,
                   kNtlmNtlm = 0x00000200, kNtlmAlwaysSign = 0x00008000, kNtlmExtendedSecurity = 0x00080000,
                   kNtlmTargetInfo = 0x00800000, kNtlm128 = 0x20000000, kNtlm56 = 0x80000000;

// NTLM with NTLMv2 responses only (the older responses give the password
// away to anyone who sees them).
class TNtlm : public TSaslMechanism {
public:
    TNtlm(const QString& user, const QString& password) : FPassword(password)
    {
        // "CORP\ann" gives the domain CORP and the user ann. Without a backslash the domain stays
        // empty.
        const int slash = int(user.indexOf(QLatin1Char('\\')));
        if (slash >= 0) {
            FDomain = user.left(slash);
            FUser = user.mid(slash + 1);
        } else {
            FUser = user;
        }
    }

    QByteArray Initial() override
    {
        QByteArray m(32, '\0');
        // The signature is eight bytes with its closing zero. The message type follows at byte 8
        // and the flags at 12; the remaining bytes stay zero, so no domain or workstation is
        // named.
        std::memcpy(m.data(), "NTLMSSP\0", 8);
        PutLe32(m, 8, 1);
        PutLe32(m, 12, kNtlmUnicode | kNtlmOem | kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign |
                           kNtlmExtendedSecurity | kNtlm128 | kNtlm56);
        return m;
    }

    QByteArray Respond(const QByteArray& challenge) override
    {
        if (FDone) throw EElSMTPError(QStringLiteral("NTLM: the server asks more than the exchange has"));
        FDone = true;
        const QByteArray& c = challenge;
        // The fixed part must reach byte 47, since the target info's offset is read from bytes 44
        // to 47. Type 2 marks a challenge.
        if (c.size() < 48 || std::memcmp(c.constData(), "NTLMSSP\0", 8) != 0 || Le32(c, 8) != 2)
            throw EElSMTPError(QStringLiteral("NTLM: the server's challenge cannot be read"));
        const uint32_t flags = Le32(c, 20);
        const QByteArray serverChallenge = c.mid(24, 8);
        QByteArray targetInfo;
        if (flags & kNtlmTargetInfo) {
            const uint16_t len = Le16(c, 40);
            const uint32_t off = Le32(c, 44);
            // Subtracting only after off has been checked avoids an overflow in off + len. With
            // 100 bytes, off 90 and len 20, the test is 20 > 10 and the challenge is refused.
            if (off > uint32_t(c.size()) || len > uint32_t(c.size()) - off)
                throw EElSMTPError(QStringLiteral("NTLM: the server's challenge cannot be read"));
            targetInfo = c.mid(int(off), len);
        }
        // The server's time when it gives one, else ours.
        uint64_t time = (uint64_t(QDateTime::currentMSecsSinceEpoch()) + 11644473600000ULL) * 10000ULL;
        // The target info is a run of entries, each with a two-byte id, a two-byte length and its
        // data. Id 0 ends the list, and an entry that would run past the end stops the walk.
        for (int i = 0; i + 4 <= targetInfo.size();) {
            const uint16_t id = Le16(targetInfo, i), len = Le16(targetInfo, i + 2);
            if (id == 0 || i + 4 + len > targetInfo.size()) break;
            if (id == 7 && len == 8) {
                // The server's value counts steps of 100 ns from the year 1601, low byte first.
                // Our own time above has the same form: the milliseconds between 1601 and 1970 are
                // added, then the sum is multiplied by 10000.
                time = 0;
                for (int k = 0; k < 8; ++k) time |= uint64_t(uint8_t(targetInfo[i + 4 + k])) << (8 * k);
            }
            i += 4 + len;
        }
        const QByteArray clientChallenge = RandomBytes(8);
        const QByteArray key = sasl::NtOwfV2(FPassword, FUser, FDomain);
        const QByteArray nt = sasl::NtlmV2Response(key, serverChallenge, clientChallenge, time, targetInfo);
        // 16 bytes of HMAC and the 8 of the client challenge make 24. Both responses use the same
        // key and the same client challenge.
        const QByteArray lm = HmacMd5(key, serverChallenge + clientChallenge) + clientChallenge;
        const QByteArray domain = Utf16Le(FDomain), user = Utf16Le(FUser);

        QByteArray m(64, '\0');
        std::memcpy(m.data(), "NTLMSSP\0", 8);
        PutLe32(m, 8, 3);
        int at = 64;
        // Writes a descriptor (length, length again, offset) into the fixed part and appends the
        // data. at has to stay equal to the message's size, so data goes in only through here. For
        // CORP and ann the domain takes 8 bytes at 64, the user 6 at 72, and the LM response
        // starts at 78.
        auto field = [&](int pos, const QByteArray& data) {
            PutLe16(m, pos, uint16_t(data.size()));
            PutLe16(m, pos + 2, uint16_t(data.size()));
            PutLe32(m, pos + 4, uint32_t(at));
            m += data;
            at += int(data.size());
        };
        field(28, domain);
        field(36, user);
        field(44, QByteArray());  // workstation
        field(12, lm);
        field(20, nt);
        field(52, QByteArray());  // no session key: the session is not signed or sealed
        // Of the optional bits only those the server set are returned. Unicode is set in any case,
        // because the names above are written as UTF-16.
        PutLe32(m, 60, (flags & (kNtlmAlwaysSign | kNtlmExtendedSecurity | kNtlmTargetInfo | kNtlm128 | kNtlm56)) |
                           kNtlmUnicode | kNtlmNtlm);
        return m;
    }

private:
    QString FUser, FDomain, FPassword;
    bool FDone = false;
};

}  // namespace

// Names match in any letter case, and digestUri matters to DIGEST-MD5 alone. An unknown name gives
// null, which the caller has to test for.
std::unique_ptr<TSaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password,
                                                  const QString& digestUri)
{
    if (name.compare(QLatin1String("CRAM-MD5"), Qt::CaseInsensitive) == 0)
        return std::make_unique<TCramMd5>(user, password);
    if (name.compare(QLatin1String("DIGEST-MD5"), Qt::CaseInsensitive) == 0)
        return std::make_unique<TDigestMd5>(user, password, digestUri);
    if (name.compare(QLatin1String("NTLM"), Qt::CaseInsensitive) == 0) return std::make_unique<TNtlm>(user, password);
    return nullptr;
}

namespace sasl {

QByteArray DigestMd5(const QByteArray& user, const QByteArray& realm, const QByteArray& password,
                     const QByteArray& nonce, const QByteArray& cnonce, const QByteArray& nc, const QByteArray& qop,
                     const QByteArray& digestUri, bool authenticate)
{
    // The inner hash goes in as its 16 raw bytes, while the last line joins hashes as hex text.
    // Mixing up the two forms gives a well-formed but wrong answer.
    const QByteArray a1 = Md5(user + ':' + realm + ':' + password) + ':' + nonce + ':' + cnonce;
    // The prefix is the only difference between the client's response (true) and the proof
    // expected from the server (false).
    const QByteArray a2 = (authenticate ? QByteArray("AUTHENTICATE:") : QByteArray(":")) + digestUri;
    return Md5(Md5(a1).toHex() + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + Md5(a2).toHex()).toHex();
}

// MD4 (RFC 1320): OpenSSL 3 keeps it in its legacy provider only.
QByteArray Md4(const QByteArray& data)
{
    QByteArray msg = data;
    const uint64_t bits = uint64_t(data.size()) * 8;
    // One byte 0x80, zeros up to 56 modulo 64 and eight length bytes fill whole blocks. 3 bytes of
    // data become 64, and 56 bytes become 128, as the length no longer fits in the first block.
    msg += char(0x80);
    while (msg.size() % 64 != 56) msg += char(0);
    for (int i = 0; i < 8; ++i) msg += char((bits >> (8 * i)) & 0xFF);
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    auto rol = [](uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    static const int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    for (int block = 0; block < msg.size(); block += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = Le32(msg, block + 4 * i);
        uint32_t v[4] = {h[0], h[1], h[2], h[3]};
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 16; ++i) {
                // Rather than moving the four values around, the index of the one to update goes
                // 0, 3, 2, 1, and b, c and d are the three that follow it in the ring.
                const int t = (4 - i % 4) % 4;
                const uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
                uint32_t f, k, add;
                int s;
                if (round == 0) {
                    f = (b & c) | (~b & d), k = uint32_t(i), add = 0, s = s1[i % 4];
                } else if (round == 1) {
                    f = (b & c) | (b & d) | (c & d), k = uint32_t(k2[i]), add = 0x5A827999, s = s2[i % 4];
                } else {
                    f = b ^ c ^ d, k = uint32_t(k3[i]), add = 0x6ED9EBA1, s = s3[i % 4];
                }
                v[t] = rol(v[t] + f + x[k] + add, s);
            }
        }
        // Each block's result is added to the state it started from, and the sum is the start of
        // the next block.
        for (int i = 0; i < 4; ++i) h[i] += v[i];
    }
    QByteArray out(16, '\0');
    for (int i = 0; i < 4; ++i) PutLe32(out, 4 * i, h[i]);
    return out;
}

QByteArray NtOwfV2(const QString& password, const QString& user, const QString& domain)
{
    // Only the user name is put in upper case; the domain is used as typed. For ann and CORP the
    // hashed text is ANNCORP.
    return HmacMd5(Md4(Utf16Le(password)), Utf16Le(user.toUpper() + domain));
}

QByteArray NtlmV2Response(const QByteArray& ntowf, const QByteArray& serverChallenge, const QByteArray& clientChallenge,
                          uint64_t time, const QByteArray& targetInfo)
{
    // The layout is two version bytes, six zeros, the time at byte 8, the client challenge, four
    // zeros, the target info and four more zeros.
    QByteArray blob(16, '\0');
    blob[0] = 1;
    blob[1] = 1;
    for (int i = 0; i < 8; ++i) blob[8 + i] = char((time >> (8 * i)) & 0xFF);
    blob += clientChallenge;
    blob += QByteArray(4, '\0');
    blob += targetInfo;
    blob += QByteArray(4, '\0');
    // The blob follows its HMAC because the server needs the same bytes to repeat the calculation.
    // With an empty target info the result is 16 + 32 = 48 bytes.
    return HmacMd5(ntowf, serverChallenge + blob) + blob;
}

}  // namespace sasl
