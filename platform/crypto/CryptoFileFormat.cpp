/*
 * Encrypts and decrypts files with a passphrase, as salt, IV and data of unchanged length. The
 * file functions open both ends, hand the descriptors to the stream functions and close the target
 * themselves to catch late errors. The stream functions settle the header, derive the key from
 * salt and passphrase, and build one transform that carries its chaining state through the data,
 * so pieces must go through in order and only the last may be short. The four public stream and
 * file functions wrap static workers and turn exceptions into false and a message.
 */
#include "CryptoFileFormat.h"

#include "CipherTable.h"
#include "UniqueFd.h"

#include <QFile>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// 1048576 bytes are exactly 128 pieces, so a full buffer never ends in a short piece. A short
// piece in mid-stream would break the chaining of the block modes.
constexpr size_t KBufferSize = 1 << 20;  // a multiple of the piece size

// Holds file data before and after the cipher; the destructor wipes it on every way out of Pump,
// including an exception.
struct TWipedBuffer {
    std::vector<uint8_t> B;
    explicit TWipedBuffer(size_t n) : B(n) {}
    ~TWipedBuffer() { SecureWipe(B.data(), B.size()); }
};

// Owns a descriptor, with -1 for none, so that early returns close it. Pass it by reference, since
// a copy would close the same descriptor again.
struct TFd {
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// Callers may pass a null error when they don't want the text.
void SetError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// Reads errno, so it must run before another call can change that value.
QString SysError(const QString& what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
}

// Reads up to n bytes, fewer only at the end of input.
ssize_t ReadFull(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            // A signal that arrives before any data is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            return -1;
        }
        // End of input: the caller sees the shortfall by comparing the count with n.
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// Keeps the errno of a failed write for the caller's message.
bool WriteFull(int fd, const uint8_t* p, size_t n)
{
    int err = 0;
    if (WriteAll(fd, reinterpret_cast<const char*>(p), static_cast<long long>(n), err)) return true;
    errno = err;
    return false;
}

// Derives the key and builds the keyed transform, or returns null with error set. The IV goes on
// as a bare pointer without a length, so callers must first make sure it holds a full cipher
// block.
std::unique_ptr<TCryptoTransform> MakeTransform(int hashIndex, const QString& passphrase, int cipherIndex,
                                                int modeIndex, const QByteArray& salt, const QByteArray& iv,
                                                bool encrypt, QString* error)
{
    QByteArray key = DerivePassphraseKey(hashIndex, cipherIndex, salt, passphrase);
    // DerivePassphraseKey reports a hash that can't be made as an empty key.
    if (key.isEmpty()) {
        SetError(error, QStringLiteral("hash not available"));
        return nullptr;
    }
    auto t = CreateCipherTransform(cipherIndex, modeIndex, reinterpret_cast<const uint8_t*>(key.constData()),
                                   size_t(key.size()), reinterpret_cast<const uint8_t*>(iv.constData()),
                                   encrypt, error);
    // The key bytes are wiped and then freed here, so the transform must not keep a pointer to
    // them.
    SecureWipe(key.data(), size_t(key.size()));
    return t;
}

// Runs length bytes of input through the transform in 8192-byte pieces.
bool Pump(int inFd, qint64 length, int outFd, TCryptoTransform& t, QString* error)
{
    // Small files get a small buffer; big ones never more than the cap.
    const qint64 rounded = (length + KCryptoPieceSize - 1) / KCryptoPieceSize * KCryptoPieceSize;
    // The size is rounded up to whole pieces: 10000 bytes give a 16384-byte buffer, processed as
    // 8192 and 1808. A length of 0 gives an empty buffer, the loop is skipped and the result is
    // true.
    TWipedBuffer buf(rounded < qint64(KBufferSize) ? size_t(rounded) : KBufferSize);
    while (length > 0) {
        const size_t want = length < qint64(buf.B.size()) ? size_t(length) : buf.B.size();
        const ssize_t got = ReadFull(inFd, buf.B.data(), want);
        if (got < 0) {
            SetError(error, SysError(QStringLiteral("read failed")));
            return false;
        }
        // The length was fixed beforehand, so a source that has shrunk since then ends here. Bytes
        // added to it later are not read.
        if (size_t(got) != want) {
            SetError(error, QStringLiteral("source ended early"));
            return false;
        }
        for (size_t off = 0; off < want; off += KCryptoPieceSize) {
            const size_t n = want - off < size_t(KCryptoPieceSize) ? want - off : size_t(KCryptoPieceSize);
            // Works in place, which TCryptoTransform::Process allows; after this step the buffer
            // holds the output that is written below.
            if (!t.Process(buf.B.data() + off, buf.B.data() + off, n)) {
                SetError(error, QStringLiteral("cipher failed"));
                return false;
            }
        }
        if (!WriteFull(outFd, buf.B.data(), want)) {
            SetError(error, SysError(QStringLiteral("write failed")));
            return false;
        }
        length -= qint64(want);
    }
    return true;
}

// Opens the source and checks it before touching the target, so a missing or unsuitable source
// doesn't cost an existing target its contents. Descriptors opened before a failure are closed by
// the caller's TFd objects.
bool OpenPair(const QString& source, const QString& target, TFd& in, TFd& out, qint64& size, QString* error)
{
    in.Fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.Fd < 0) {
        SetError(error, SysError(QStringLiteral("cannot open ") + source));
        return false;
    }
    struct stat st {};
    // Only a regular file has an st_size that can serve as the length to process.
    if (::fstat(in.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(error, source + QStringLiteral(" is not a regular file"));
        return false;
    }
    size = qint64(st.st_size);
    out.Fd = ::open(QFile::encodeName(target).constData(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.Fd < 0) {
        SetError(error, SysError(QStringLiteral("cannot create ") + target));
        return false;
    }
    return true;
}

}  // namespace

// An 8-byte block gives 16, a 16-byte block 24, and a cipher with BlockBytes 0 just the 8 bytes of
// salt.
int CryptoHeaderSize(int cipherIndex)
{
    return KCryptoSaltSize + CipherInfo(cipherIndex).BlockBytes;
}

// Hashes the salt first and the passphrase second; swapping them would give other keys and make
// existing files unreadable. An empty passphrase leaves a hash of the salt alone.
QByteArray DerivePassphraseKey(int hashIndex, int cipherIndex, const QByteArray& salt,
                               const QString& passphrase)
{
    auto hash = CreateHash(PassphraseHashKind(hashIndex));
    if (!hash) return QByteArray();
    hash->Update(salt);
    QByteArray utf16(passphrase.size() * 2, '\0');
    for (qsizetype i = 0; i < passphrase.size(); ++i) {
        const char16_t u = passphrase.at(i).unicode();
        // The two bytes are split by hand so that the key doesn't depend on the machine's byte
        // order: U+20AC becomes AC 20. A surrogate pair goes in as its two units, and no
        // terminator is added.
        utf16[2 * i] = char(u & 0xff);
        utf16[2 * i + 1] = char(u >> 8);
    }
    hash->Update(utf16);
    SecureWipe(utf16.data(), size_t(utf16.size()));
    QByteArray digest = hash->Final();
    const size_t n = PassphraseKeyBytes(CipherInfo(cipherIndex), int(digest.size()));
    QByteArray key = digest.left(qsizetype(n));
    // When n covers the whole digest, left() returns a QByteArray sharing its storage. The
    // non-const data() detaches first, so the wipe can't clear the key that is returned.
    SecureWipe(digest.data(), size_t(digest.size()));
    return key;
}

static bool EncryptStreamUnguarded(int inFd, qint64 length, int outFd, int hashIndex,
                                   const QString& passphrase, int cipherIndex, int modeIndex,
                                   const QByteArray& salt, const QByteArray& iv, QString* error)
{
    const int block = CipherInfo(cipherIndex).BlockBytes;
    // Checked before any pointer is taken from them. A longer IV is fine, as only its first block
    // bytes are stored.
    if (salt.size() != KCryptoSaltSize || iv.size() < block) {
        SetError(error, QStringLiteral("bad salt or initialisation vector"));
        return false;
    }
    // Built before the header is written, so an unavailable hash or cipher leaves the output
    // without a single byte.
    auto t = MakeTransform(hashIndex, passphrase, cipherIndex, modeIndex, salt, iv, true, error);
    if (!t) return false;
    QByteArray header = salt + iv.left(block);
    if (!WriteFull(outFd, reinterpret_cast<const uint8_t*>(header.constData()), size_t(header.size()))) {
        SetError(error, SysError(QStringLiteral("write failed")));
        return false;
    }
    return Pump(inFd, length, outFd, *t, error);
}

// Here length counts the header too; an input of exactly header size decrypts to an empty output.
static bool DecryptStreamUnguarded(int inFd, qint64 length, int outFd, int hashIndex,
                                   const QString& passphrase, int cipherIndex, int modeIndex, QString* error)
{
    const int header = CryptoHeaderSize(cipherIndex);
    if (length < header) {
        SetError(error, QStringLiteral("file is shorter than its header"));
        return false;
    }
    // Room for the salt and the largest IV, 16 bytes; a cipher with a bigger block would need
    // more.
    uint8_t head[KCryptoSaltSize + 16];
    if (ReadFull(inFd, head, size_t(header)) != header) {
        SetError(error, QStringLiteral("file is shorter than its header"));
        return false;
    }
    const QByteArray salt(reinterpret_cast<const char*>(head), KCryptoSaltSize);
    QByteArray iv(reinterpret_cast<const char*>(head) + KCryptoSaltSize, header - KCryptoSaltSize);
    // A cipher without an IV in the header still gets a pointer to 16 readable bytes.
    if (iv.isEmpty()) iv = QByteArray(16, '\0');
    auto t = MakeTransform(hashIndex, passphrase, cipherIndex, modeIndex, salt, iv, false, error);
    if (!t) return false;
    return Pump(inFd, length - header, outFd, *t, error);
}

static bool EncryptFileWithPassphraseUnguarded(const QString& sourceFile, const QString& targetFile,
                                               int hashIndex, const QString& passphrase, int cipherIndex,
                                               int modeIndex, QString* error)
{
    // Refused before OpenPair, so an existing target isn't truncated.
    if (passphrase.isEmpty()) {
        SetError(error, QStringLiteral("an empty passphrase is refused for encryption"));
        return false;
    }
    TFd in, out;
    qint64 size = 0;
    if (!OpenPair(sourceFile, targetFile, in, out, size, error)) return false;
    // The IV is drawn at 16 bytes for any cipher; EncryptStream stores only as many as the block
    // has.
    QByteArray salt(KCryptoSaltSize, '\0'), iv(16, '\0');
    // RAND_bytes returns 1 only on success. A fresh salt gives each file its own key even under
    // the same passphrase.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), int(iv.size())) != 1) {
        SetError(error, QStringLiteral("no random bytes"));
        return false;
    }
    if (!EncryptStream(in.Fd, size, out.Fd, hashIndex, passphrase, cipherIndex, modeIndex, salt, iv, error))
        return false;
    // Some file systems report a failed write only at close, so the result counts. Fd is set to -1
    // either way, or the destructor would close a number that may by then belong to another file.
    if (::close(out.Fd) != 0) {
        out.Fd = -1;
        SetError(error, SysError(QStringLiteral("write failed")));
        return false;
    }
    out.Fd = -1;
    return true;
}

// Same course as encryption, but without a passphrase check and with salt and IV taken from the
// source.
static bool DecryptFileWithPassphraseUnguarded(const QString& sourceFile, const QString& targetFile,
                                               int hashIndex, const QString& passphrase, int cipherIndex,
                                               int modeIndex, QString* error)
{
    TFd in, out;
    qint64 size = 0;
    if (!OpenPair(sourceFile, targetFile, in, out, size, error)) return false;
    if (!DecryptStream(in.Fd, size, out.Fd, hashIndex, passphrase, cipherIndex, modeIndex, error))
        return false;
    // As in encryption, success is reported only after the close has succeeded.
    if (::close(out.Fd) != 0) {
        out.Fd = -1;
        SetError(error, SysError(QStringLiteral("write failed")));
        return false;
    }
    out.Fd = -1;
    return true;
}

// A failed allocation, for example, becomes false and a message. By the time the handler runs,
// unwinding has already wiped Pump's buffer.
bool EncryptStream(int inFd, qint64 length, int outFd, int hashIndex, const QString& passphrase,
                   int cipherIndex, int modeIndex, const QByteArray& salt, const QByteArray& iv,
                   QString* error)
{
    try {
        return EncryptStreamUnguarded(inFd, length, outFd, hashIndex, passphrase, cipherIndex, modeIndex,
                                      salt, iv, error);
    } catch (const std::exception& e) {
        SetError(error, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool DecryptStream(int inFd, qint64 length, int outFd, int hashIndex, const QString& passphrase,
                   int cipherIndex, int modeIndex, QString* error)
{
    try {
        return DecryptStreamUnguarded(inFd, length, outFd, hashIndex, passphrase, cipherIndex, modeIndex,
                                      error);
    } catch (const std::exception& e) {
        SetError(error, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

// EncryptStream already catches what is thrown during streaming; this handler covers the steps
// around it, such as building paths and drawing salt and IV. Both descriptors are closed before it
// runs.
bool EncryptFileWithPassphrase(const QString& sourceFile, const QString& targetFile, int hashIndex,
                               const QString& passphrase, int cipherIndex, int modeIndex, QString* error)
{
    try {
        return EncryptFileWithPassphraseUnguarded(sourceFile, targetFile, hashIndex, passphrase, cipherIndex,
                                                  modeIndex, error);
    } catch (const std::exception& e) {
        SetError(error, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool DecryptFileWithPassphrase(const QString& sourceFile, const QString& targetFile, int hashIndex,
                               const QString& passphrase, int cipherIndex, int modeIndex, QString* error)
{
    try {
        return DecryptFileWithPassphraseUnguarded(sourceFile, targetFile, hashIndex, passphrase, cipherIndex,
                                                  modeIndex, error);
    } catch (const std::exception& e) {
        SetError(error, QString::fromLocal8Bit(e.what()));
        return false;
    }
}
