/*
 * Scrambles text by adding the bytes of a repeating key and unscrambles it by subtracting them.
 * EncodePassword and DecodePassword convert key and text to code page 1252, run a local
 * TVigenereCipher over the bytes and turn the result back into text. The cipher's base class
 * stores just the scrambled bytes, so the plain form is worked out anew at each read. The
 * process-wide key sits apart behind a mutex; the password functions do not read it but take their
 * key as a parameter.
 */
#include "Cipher.h"

#include "CipherBlock.h"
#include "Cp1252.h"

#include <mutex>

TCustomCipher::TCustomCipher(QObject* owner) : TPersistent(owner) {}

TCustomCipher::~TCustomCipher() = default;

QByteArray TCustomCipher::EncodeString(const QByteArray& key, const QByteArray& value)
{
    QByteArray buf = value;  // detached copy of exactly value.size() bytes
    if (!buf.isEmpty()) Encode(key, reinterpret_cast<unsigned char*>(buf.data()), size_t(buf.size()));
    return buf;
}

QByteArray TCustomCipher::DecodeString(const QByteArray& key, const QByteArray& value)
{
    QByteArray buf = value;
    if (!buf.isEmpty()) Decode(key, reinterpret_cast<unsigned char*>(buf.data()), size_t(buf.size()));
    return buf;
}

QByteArray TCustomCipher::Decoded()
{
    return DecodeString(FKey, FEncoded);
}

// Set the key first: the value is encoded at once with the current FKey, and a later SetKey does
// not re-encode FEncoded.
void TCustomCipher::SetDecoded(const QByteArray& value)
{
    FEncoded = EncodeString(FKey, value);
}

TVigenereCipher::TVigenereCipher(QObject* owner) : TCustomCipher(owner) {}

void TVigenereCipher::Encode(const QByteArray& key, unsigned char* buf, size_t size)
{
    const size_t n = size_t(key.size());
    // An empty key leaves the bytes as they are; without this return, i % n would divide by zero.
    if (n == 0) return;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // The sum wraps modulo 256: byte 250 with key byte 56 gives 306, stored as 50. Decode then
    // gets 50 - 56 = -6, which is stored as 250 again.
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<unsigned char>(buf[i] + k[i % n]);
}

void TVigenereCipher::Decode(const QByteArray& key, unsigned char* buf, size_t size)
{
    const size_t n = size_t(key.size());
    if (n == 0) return;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<unsigned char>(buf[i] - k[i % n]);
}

namespace {
// Guards the string in KeyStore, which hands out a bare reference: hold the lock for as long as
// that reference is used.
std::mutex gKeyLock;
QString& KeyStore()
{
    static QString key = DefaultScramblerKey();
    return key;
}

bool ToCp1252(const QString& text, const char* what, QByteArray& bytes, QString* error)
{
    bool ok = true;
    int bad = -1;
    bytes = Cp1252FromString(text, &ok, &bad);
    if (!ok && error)
        *error = QStringLiteral("The %1 holds a character that code page 1252 cannot store (position %2)")
                     .arg(QLatin1String(what))
                     .arg(bad + 1);
    return ok;
}

QString Fail(bool* ok)
{
    if (ok) *ok = false;
    return QString();
}
}  // namespace

QString DefaultScramblerKey()
{
    return QStringLiteral("80471");
}

QString ScramblerKey()
{
    std::lock_guard<std::mutex> g(gKeyLock);
    return KeyStore();
}

void SetScramblerKey(const QString& key)
{
    std::lock_guard<std::mutex> g(gKeyLock);
    KeyStore() = key;
}

QString EncodePassword(const QString& plain, const QString& key, bool* ok, QString* error)
{
    if (error) error->clear();
    QByteArray keyBytes;
    QByteArray plainBytes;
    if (!ToCp1252(key, "scrambler key", keyBytes, error)) return Fail(ok);
    if (!ToCp1252(plain, "secret", plainBytes, error)) {
        SecureWipe(plainBytes.data(), size_t(plainBytes.size()));
        return Fail(ok);
    }
    TVigenereCipher cipher;
    cipher.SetKey(keyBytes);
    cipher.SetDecoded(plainBytes);
    // The cipher holds the scrambled bytes by now, so this copy of the secret is no longer needed.
    SecureWipe(plainBytes.data(), size_t(plainBytes.size()));
    if (ok) *ok = true;
    return Cp1252ToString(cipher.Encoded());
}

QString DecodePassword(const QString& scrambled, const QString& key, bool* ok, QString* error)
{
    if (error) error->clear();
    QByteArray keyBytes;
    QByteArray encoded;
    if (!ToCp1252(key, "scrambler key", keyBytes, error)) return Fail(ok);
    if (!ToCp1252(scrambled, "scrambled text", encoded, error)) return Fail(ok);
    TVigenereCipher cipher;
    cipher.SetKey(keyBytes);
    cipher.SetEncoded(encoded);
    // The plain bytes are the caller's only as the returned text.
    QByteArray plain = cipher.Decoded();
    const QString result = Cp1252ToString(plain);
    SecureWipe(plain.data(), size_t(plain.size()));
    if (ok) *ok = true;
    return result;
}
