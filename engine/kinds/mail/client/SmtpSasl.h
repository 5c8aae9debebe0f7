#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// One run of a SASL mechanism on the client side. Failures (a challenge
// that cannot be answered, a server that does not prove itself) raise
// EElSMTPError.
class TSaslMechanism {
public:
    virtual ~TSaslMechanism() = default;
    // Sent with AUTH itself; empty: nothing.
    virtual QByteArray Initial() { return {}; }
    virtual QByteArray Respond(const QByteArray& challenge) = 0;
};

// CRAM-MD5, DIGEST-MD5 and NTLM; null for another name. digestUri is the
// DIGEST-MD5 "digest-uri" ("smtp/" and the server's name).
std::unique_ptr<TSaslMechanism> MakeSaslMechanism(const QString& name, const QString& user, const QString& password,
                                                  const QString& digestUri);

// The computations behind them, for the published test vectors.
namespace sasl {

// DIGEST-MD5 "response" (authenticate) or "rspauth" (!authenticate) value,
// 32 hexadecimal digits; the texts in the character set agreed.
QByteArray DigestMd5(const QByteArray& user, const QByteArray& realm, const QByteArray& password,
                     const QByteArray& nonce, const QByteArray& cnonce, const QByteArray& nc,
                     const QByteArray& qop, const QByteArray& digestUri, bool authenticate);

QByteArray Md4(const QByteArray& data);

// NTLMv2: NTOWFv2 of the password, user and domain.
QByteArray NtOwfV2(const QString& password, const QString& user, const QString& domain);
// The NTLMv2 response: NTProofStr followed by the blob (time in 100 ns
// since 1601, the client challenge, the server's target information).
QByteArray NtlmV2Response(const QByteArray& ntowf, const QByteArray& serverChallenge, const QByteArray& clientChallenge,
                          uint64_t time, const QByteArray& targetInfo);

}  // namespace sasl
