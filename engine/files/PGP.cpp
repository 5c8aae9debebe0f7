/*
 * Encrypts files into OpenPGP messages and decrypts them again, with RNP doing the cryptography.
 * For encryption, RNP pulls its input either from the source path or from TLiteralSource, which
 * builds the inner packets itself, and pushes the result into TFdSink, which can add the armour.
 * Decryption sends the plain text through the same sink without armour. Keys must be loaded into a
 * TPGPKeyring beforehand, since its library handle is what both directions work on. Both
 * operations collect their first serious failure in a text, release everything in one place and
 * only then report.
 */
#include "PGP.h"
#include "FileNameBytes.h"

#include "CipherBlock.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

QString RnpText(rnp_result_t r)
{
    return QString::fromUtf8(rnp_result_to_string(r));
}

// Callers that do not want the reason may pass null.
void SetError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// Output into a descriptor opened by us (0600, O_NOFOLLOW).
struct TFdSink {
    int Fd = -1;
    // Set by WriteAll and not cleared again, so the callers can still see a write failure after
    // the library has finished.
    bool Failed = false;
    // ASCII armour made here (RFC 4880 section 6), so that its header lines
    // are the writer's: the binary message is base64 in lines of 64.
    bool Armor = false;
    // Runs over the binary message before base64, starting from the initial value OpenPGP
    // prescribes.
    uint32_t Crc = 0xB704CE;
    // Binary bytes waiting for a full armour line; fewer than 48 remain between calls.
    std::string Pending;
};

// Handles short writes by advancing through the buffer, and repeats a write that a signal
// interrupted.
bool WriteAll(TFdSink& s, const char* p, size_t len)
{
    while (len) {
        const ssize_t w = ::write(s.Fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            s.Failed = true;
            return false;
        }
        p += w;
        len -= size_t(w);
    }
    return true;
}

// Works bit by bit on a 24-bit register: each byte enters at the top, and the polynomial has bit
// 24 set, so the XOR also clears the bit shifted out. The result feeds the next call, which makes
// the checksum independent of how the data is split.
uint32_t Crc24(uint32_t crc, const unsigned char* p, size_t len)
{
    while (len--) {
        crc ^= uint32_t(*p++) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// 48 bytes make exactly 64 base64 characters without padding. With 100 bytes pending, two lines go
// out and 4 bytes stay; only the closing call may turn those 4 into a short, padded line, because
// padding in mid-message would end the data for a reader.
bool WriteArmorLines(TFdSink& s, bool last)
{
    std::string out;
    size_t at = 0;
    while (s.Pending.size() - at >= 48 || (last && at < s.Pending.size())) {
        const size_t n = std::min<size_t>(48, s.Pending.size() - at);
        out += QByteArray(s.Pending.data() + at, qsizetype(n)).toBase64().toStdString() + "\r\n";
        at += n;
    }
    s.Pending.erase(0, at);
    return WriteAll(s, out.data(), out.size());
}

// RNP calls this for each piece of output. The checksum has to be updated here, while the bytes
// are still binary.
bool SinkWrite(void* ctx, const void* buf, size_t len)
{
    auto* s = static_cast<TFdSink*>(ctx);
    const char* p = static_cast<const char*>(buf);
    if (!s->Armor) return WriteAll(*s, p, len);
    s->Crc = Crc24(s->Crc, reinterpret_cast<const unsigned char*>(p), len);
    s->Pending.append(p, len);
    return WriteArmorLines(*s, false);
}

// Must run before the first message byte reaches the sink. The empty line at the end is written
// even without headers, as it separates the header block from the data.
bool ArmorBegin(TFdSink& s, const QStringList& headers)
{
    std::string text = "-----BEGIN PGP MESSAGE-----\r\n";
    for (const QString& h : headers) {
        // One line each: a header cannot end the header block or add another.
        QString line = h;
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        if (!line.trimmed().isEmpty()) text += line.toStdString() + "\r\n";
    }
    text += "\r\n";
    return WriteAll(s, text.data(), text.size());
}

// Flushes the remaining bytes first, then writes the checksum as three big-endian bytes, which
// give four base64 characters after the equals sign. It may run only when RNP has delivered its
// last byte.
bool ArmorEnd(TFdSink& s)
{
    if (!WriteArmorLines(s, true)) return false;
    const unsigned char crc[3] = {(unsigned char)(s.Crc >> 16), (unsigned char)(s.Crc >> 8), (unsigned char)s.Crc};
    const std::string text = "=" + QByteArray(reinterpret_cast<const char*>(crc), 3).toBase64().toStdString() +
                             "\r\n-----END PGP MESSAGE-----\r\n";
    return WriteAll(s, text.data(), text.size());
}

// Does nothing because the descriptor belongs to the calling method, which closes it itself to see
// the result of close.
void SinkClose(void*, bool) {}

// The message's contents as this writer packs them (RFC 4880 sections 4.2,
// 5.6, 5.9): a literal data packet of the chosen format ('b' binary, 't'
// text) with old- or new-format headers, in a ZLIB compressed packet when
// asked. The library then only encrypts these packets.
struct TLiteralSource {
    // Borrowed from EncryptFile, which closes it; the destructor here leaves it alone.
    int Fd = -1;
    bool OldPackets = false;
    bool Compress = false;
    std::string Ready;      // bytes for the library
    std::string Squeezed;   // compressed bytes not yet framed (new format)
    z_stream Z{};
    bool ZReady = false;
    bool InputDone = false;
    bool Finished = false;
    bool Failed = false;
    bool TagWritten = false;  // the compressed packet's first header byte
    // Fixed from the size given to Begin, since the literal header already promises that length.
    // Bytes appended to the file later are not read, and a file that shrinks makes Fill fail.
    uint64_t Left = 0;        // file bytes still to read

    ~TLiteralSource()
    {
        if (ZReady) deflateEnd(&Z);
    }

    // Both forms use a four-byte big-endian length, so length must stay below 4 GiB. For tag 11
    // the first byte is 0xAE in the old format and 0xCB in the new one, where 0xFF then announces
    // the four bytes.
    static std::string Header(int tag, uint64_t length, bool old)
    {
        std::string h;
        if (old) {
            h += char(0x80 | (tag << 2) | 2);
            for (int i = 3; i >= 0; --i) h += char((length >> (8 * i)) & 0xFF);
        } else {
            h += char(0xC0 | tag);
            h += char(0xFF);
            for (int i = 3; i >= 0; --i) h += char((length >> (8 * i)) & 0xFF);
        }
        return h;
    }

    bool Begin(const QString& name, const QDateTime& time, bool text, uint64_t size)
    {
        QByteArray n = NameToBytes(name);
        // The name's length is stored in a single byte.
        if (n.size() > 255) n.truncate(255);
        const uint32_t date = time.isValid() ? uint32_t(time.toSecsSinceEpoch()) : 0;
        std::string body;
        body += text ? 't' : 'b';
        body += char(n.size());
        body.append(n.constData(), size_t(n.size()));
        for (int i = 3; i >= 0; --i) body += char((date >> (8 * i)) & 0xFF);
        // The length covers file bytes that follow only later through Fill. A five-character ASCII
        // name and a file of 100 bytes give a body of 1 + 1 + 5 + 4 = 11 bytes and a packet length
        // of 111.
        const std::string literal = Header(11, body.size() + size, OldPackets) + body;
        Left = size;
        if (!Compress) {
            Ready = literal;
            return true;
        }
        if (deflateInit(&Z, 6) != Z_OK) return false;
        ZReady = true;
        // The compressed packet's length is not known before its end: old
        // format says so in its header, new format goes in partial lengths.
        Ready = OldPackets ? std::string(1, char(0x80 | (8 << 2) | 3)) : std::string();
        // The algorithm byte is part of the packet's content, so in the new format it goes through
        // Squeezed, where the partial lengths count it.
        std::string algorithm(1, char(2));  // ZLIB
        if (OldPackets)
            Ready += algorithm;
        else
            Squeezed = algorithm;
        return Deflate(literal.data(), literal.size(), false);
    }

    // Feeds one piece into the zlib stream and frames what comes out. Only the call with end set
    // closes the stream and the compressed packet, so it has to be the last one.
    bool Deflate(const char* data, size_t len, bool end)
    {
        Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        Z.avail_in = uInt(len);
        char out[16384];
        for (;;) {
            Z.next_out = reinterpret_cast<Bytef*>(out);
            Z.avail_out = sizeof out;
            const int rc = deflate(&Z, end ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is not a failure here: it only says that no progress was possible, for
            // instance when the previous round filled the buffer exactly.
            if (rc == Z_STREAM_ERROR) return false;
            (OldPackets ? Ready : Squeezed).append(out, sizeof out - Z.avail_out);
            // A completely filled output buffer may mean that zlib holds more, so the loop goes
            // round again even with all input consumed.
            if (end ? rc == Z_STREAM_END : (Z.avail_in == 0 && Z.avail_out != 0)) break;
        }
        if (!OldPackets) {
            // Partial lengths of 8 KiB while more follows; the rest closes it.
            constexpr size_t kPart = 8192;
            // Exactly 8192 bytes wait until more data or the end arrives. With 20000 bytes at the
            // end, two parts go out and 3616 bytes are left for the closing length.
            while (Squeezed.size() > kPart || (end && Squeezed.size() == kPart)) {
                if (!TagWritten) Ready += char(0xC0 | 8);
                TagWritten = true;
                // A partial length byte is 0xE0 plus a power of two, and 2 to the 13th is 8192, so
                // this must change together with kPart.
                Ready += char(0xE0 + 13);
                Ready.append(Squeezed, 0, kPart);
                Squeezed.erase(0, kPart);
            }
            if (end) {
                // The tag byte appears once per packet, so it is cut from this header when a
                // partial length already carried it. The closing length is written even if nothing
                // is left, because a partial length cannot end a packet.
                Ready += Header(8, Squeezed.size(), false).substr(TagWritten ? 1 : 0);
                Ready += Squeezed;
                Squeezed.clear();
            }
        }
        return true;
    }

    // More bytes into Ready; false on a read or compression failure.
    bool Fill()
    {
        if (Finished) return true;
        char buffer[65536];
        // Zero for an empty source; the read is then skipped, but the step below still closes the
        // compressed stream.
        const size_t want = size_t(std::min<uint64_t>(sizeof buffer, Left));
        ssize_t got = 0;
        if (want > 0) {
            do
                got = ::read(Fd, buffer, want);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return false;  // the file ended before its size, or failed
            Left -= uint64_t(got);
        }
        // The end is noticed together with the last bytes: a file of 100000 bytes arrives as 65536
        // and then 34464 with end already set.
        const bool end = Left == 0;
        if (Compress) {
            if (!Deflate(buffer, size_t(got), end)) return false;
        } else {
            Ready.append(buffer, size_t(got));
        }
        Finished = end;
        return true;
    }

    // Input callback for RNP. It fills until len bytes are ready or the source is finished, so a
    // short count occurs only at the end and zero means there is no more. Failed lets EncryptFile
    // name the source as the cause.
    static bool Read(void* ctx, void* buf, size_t len, size_t* read)
    {
        auto* s = static_cast<TLiteralSource*>(ctx);
        while (s->Ready.size() < len && !s->Finished)
            if (!s->Fill()) {
                s->Failed = true;
                return false;
            }
        const size_t n = std::min(len, s->Ready.size());
        std::memcpy(buf, s->Ready.data(), n);
        s->Ready.erase(0, n);
        *read = n;
        return true;
    }
};

// The output is made new (O_EXCL), or is the empty reservation its caller
// made for it (an empty file of ours with one name); a file with content is
// never truncated, whoever made it.
int OpenTarget(const QString& path, QString* error)
{
    const QByteArray name = NameToBytes(path);
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Opened without O_CREAT and O_TRUNC, so nothing is made or emptied before the checks.
        // O_NONBLOCK keeps the open from hanging on a pipe without a reader.
        fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        // The checks use the open descriptor rather than the path, so they describe the very file
        // that will be written.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink != 1 ||
                        st.st_uid != ::geteuid())) {
            ::close(fd);
            SetError(error, QStringLiteral("cannot create %1: it exists and is not replaced").arg(path));
            return -1;
        }
        // Non-blocking mode was needed only for the open; WriteAll treats EAGAIN as a failure.
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        SetError(error,
                 QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    return fd;
}

// A passphrase copied into RNP's buffer; false when it does not fit.
bool CopyPass(const QString& pass, char* buf, size_t len)
{
    QByteArray utf8 = pass.toUtf8();
    // The strict comparison leaves room for the terminating zero: ten UTF-8 bytes need a buffer of
    // at least eleven. An empty passphrase is refused too.
    const bool ok = !utf8.isEmpty() && size_t(utf8.size()) < len;
    if (ok) {
        memcpy(buf, utf8.constData(), size_t(utf8.size()));
        buf[utf8.size()] = '\0';
    }
    // The temporary UTF-8 copy is wiped on both outcomes.
    SecureWipe(utf8.data(), size_t(utf8.size()));
    return ok;
}

struct TReaderPasswords {
    const TPGPReader* Reader;
};

// Chooses between the two passphrases: a request without a key, or one for symmetric decryption,
// gets the message's passphrase, and any other request is about unlocking a key.
bool ReaderPassProvider(rnp_ffi_t, void* ctx, rnp_key_handle_t key, const char* context, char buf[],
                        size_t len)
{
    const auto* r = static_cast<TReaderPasswords*>(ctx)->Reader;
    if (key == nullptr || (context && strcmp(context, "decrypt (symmetric)") == 0))
        return CopyPass(r->Passphrase, buf, len);
    return CopyPass(r->KeyPassphrase, buf, len);
}

// Returning false tells RNP that there is no passphrase, so an operation that needs one fails
// instead of waiting for input.
bool NoPassProvider(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char[], size_t)
{
    return false;
}

}  // namespace

// If the library cannot be set up, FFfi stays null. The object remains usable, and Load,
// EncryptFile and DecryptAndVerifyFile report the problem when called.
TPGPKeyring::TPGPKeyring()
{
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") == RNP_SUCCESS) {
        FFfi = ffi;
        // Never ask anyone for a passphrase: the reader hands them over itself.
        rnp_ffi_set_pass_provider(ffi, NoPassProvider, nullptr);
    }
}

TPGPKeyring::~TPGPKeyring()
{
    if (FFfi) rnp_ffi_destroy(FFfi);
}

bool TPGPKeyring::Load(const QString& keyFile, bool secret, QString* error)
{
    if (!FFfi) {
        SetError(error, QStringLiteral("OpenPGP library not available"));
        return false;
    }
    // RNP can load a file successfully without finding the wanted kind of key, so success is
    // judged by whether the count rises. A file that adds no new key of that kind therefore
    // returns false.
    const int before = secret ? SecretKeyCount() : PublicKeyCount();
    rnp_input_t input = nullptr;
    rnp_result_t r = rnp_input_from_path(&input, NameToBytes(keyFile).constData());
    if (r != RNP_SUCCESS) {
        SetError(error, QStringLiteral("cannot read key file %1: %2").arg(keyFile, RnpText(r)));
        return false;
    }
    // Public keys are accepted in a secret load as well, but only the secret count is compared
    // afterwards.
    const uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
    r = rnp_load_keys(FFfi, "GPG", input, flags);
    rnp_input_destroy(input);
    if (r != RNP_SUCCESS) {
        SetError(error, QStringLiteral("cannot load key file %1: %2").arg(keyFile, RnpText(r)));
        return false;
    }
    if ((secret ? SecretKeyCount() : PublicKeyCount()) <= before) {
        SetError(error, QStringLiteral("no %1 key in %2")
                            .arg(secret ? QStringLiteral("secret") : QStringLiteral("public"), keyFile));
        return false;
    }
    return true;
}

bool TPGPKeyring::AddPublicKey(const QString& keyFile, QString* error)
{
    return Load(keyFile, false, error);
}

bool TPGPKeyring::AddSecretKey(const QString& keyFile, QString* error)
{
    return Load(keyFile, true, error);
}

// Gives zero when the library handle is missing.
int TPGPKeyring::PublicKeyCount() const
{
    size_t n = 0;
    if (FFfi) rnp_get_public_key_count(FFfi, &n);
    return int(n);
}

int TPGPKeyring::SecretKeyCount() const
{
    size_t n = 0;
    if (FFfi) rnp_get_secret_key_count(FFfi, &n);
    return int(n);
}

// Null is a normal answer: EncryptFile then leaves the choice of hash to the library.
const char* PGPHashName(int n)
{
    switch (n) {
        case 1:
            return "MD5";
        case 2:
            return "SHA1";
        case 3:
            return "RIPEMD160";
        case 8:
            return "SHA256";
        case 9:
            return "SHA384";
        case 10:
            return "SHA512";
        case 11:
            return "SHA224";
        default:
            return nullptr;
    }
}

// The writer's default number 3 selects CAST5 here; a null result makes EncryptFile skip setting a
// cipher.
const char* PGPCipherName(int n)
{
    switch (n) {
        case 1:
            return "IDEA";
        case 2:
            return "TRIPLEDES";
        case 3:
            return "CAST5";
        case 4:
            return "BLOWFISH";
        case 7:
            return "AES128";
        case 8:
            return "AES192";
        case 9:
            return "AES256";
        case 10:
            return "TWOFISH";
        default:
            return nullptr;
    }
}

TPGPWriter::~TPGPWriter()
{
    // Overwrites the characters before the strings are released.
    for (QString& p : Passphrases) p.fill(QChar(0));
}

// Settings and source are checked before the target is opened, so those failures leave no new
// file. Once it is open, errors are gathered in fail or r and all paths run through the shared
// cleanup. Unlike decryption, a failure here does not remove the target; that is left to the
// caller.
bool TPGPWriter::EncryptFile(const QString& source, const QString& target, QString* error)
{
    const bool usePublic = EncryptionType != TPGPEncryptionType::Passphrase;
    const bool usePass = EncryptionType != TPGPEncryptionType::PublicKey;
    if (!EncryptingKeys || !EncryptingKeys->Ffi()) {
        SetError(error, QStringLiteral("no keyring"));
        return false;
    }
    rnp_ffi_t ffi = EncryptingKeys->Ffi();
    if (usePass) {
        bool any = false;
        // One non-empty passphrase is enough; empty entries are skipped again when they are added
        // below.
        for (const QString& p : Passphrases) any = any || !p.isEmpty();
        if (!any) {
            SetError(error, QStringLiteral("an empty passphrase is refused for encryption"));
            return false;
        }
    }

    // The literal packet is ours when its format or the old packet headers
    // are asked for (files below 4 GiB; larger ones get the library's).
    TLiteralSource literal;
    struct TSourceFd {
        int Fd = -1;
        ~TSourceFd()
        {
            if (Fd >= 0) ::close(Fd);
        }
    } sourceFd;
    bool ownLiteral = false;
    if (InputIsText || UseOldPackets) {
        sourceFd.Fd = ::open(NameToBytes(source).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (sourceFd.Fd < 0 || ::fstat(sourceFd.Fd, &st) != 0) {
            SetError(error, QStringLiteral("cannot open %1: %2").arg(source, QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        // The margin of 1024 leaves room for the literal packet's own fields, at most 1 + 1 + 255
        // + 4 = 261 bytes, so the total still fits a 32-bit length.
        ownLiteral = uint64_t(st.st_size) < (uint64_t(1) << 32) - 1024;
        if (ownLiteral) {
            literal.Fd = sourceFd.Fd;
            literal.OldPackets = UseOldPackets;
            literal.Compress = Compress;
            if (!literal.Begin(Filename, Timestamp, InputIsText, uint64_t(st.st_size))) {
                SetError(error, QStringLiteral("the compression cannot start"));
                return false;
            }
        }
    }
    rnp_input_t input = nullptr;
    // RNP keeps the pointer to literal and reads through it during execute, so literal must
    // outlive input.
    rnp_result_t r = ownLiteral ? rnp_input_from_callback(&input, &TLiteralSource::Read, nullptr, &literal)
                                : rnp_input_from_path(&input, NameToBytes(source).constData());
    if (r != RNP_SUCCESS) {
        SetError(error, QStringLiteral("cannot open %1: %2").arg(source, RnpText(r)));
        return false;
    }
    TFdSink sink;
    sink.Fd = OpenTarget(target, error);
    if (sink.Fd < 0) {
        rnp_input_destroy(input);
        return false;
    }
    rnp_output_t output = nullptr;
    rnp_output_to_callback(&output, SinkWrite, SinkClose, &sink);
    rnp_op_encrypt_t op = nullptr;
    r = rnp_op_encrypt_create(&op, ffi, input, output);
    QString fail;
    int recipients = 0;
    if (r == RNP_SUCCESS && usePublic) {
        // Every primary key of the keyring is a recipient; RNP picks its encryption subkey.
        rnp_identifier_iterator_t it = nullptr;
        if (rnp_identifier_iterator_create(ffi, &it, "fingerprint") == RNP_SUCCESS) {
            const char* fp = nullptr;
            while (rnp_identifier_iterator_next(it, &fp) == RNP_SUCCESS && fp) {
                rnp_key_handle_t key = nullptr;
                if (rnp_locate_key(ffi, "fingerprint", fp, &key) != RNP_SUCCESS || !key) continue;
                bool primary = false;
                rnp_key_is_primary(key, &primary);
                if (primary) {
                    // A primary key that cannot encrypt sets fail and so stops the whole
                    // operation, even if other keys were accepted. No recipient is dropped
                    // silently.
                    const rnp_result_t ar = rnp_op_encrypt_add_recipient(op, key);
                    if (ar == RNP_SUCCESS)
                        ++recipients;
                    else
                        fail = QStringLiteral("key %1 cannot encrypt: %2")
                                   .arg(QString::fromLatin1(fp), RnpText(ar));
                }
                rnp_key_handle_destroy(key);
            }
            rnp_identifier_iterator_destroy(it);
        }
        if (recipients == 0 && fail.isEmpty()) fail = QStringLiteral("no public key to encrypt to");
    }
    const char* hash = PGPHashName(HashAlgorithm);
    if (r == RNP_SUCCESS && fail.isEmpty() && usePass) {
        for (const QString& p : Passphrases) {
            if (p.isEmpty()) continue;
            QByteArray utf8 = p.toUtf8();
            // The zero and the null leave the iteration count and the cipher for the passphrase to
            // the library.
            const rnp_result_t pr = rnp_op_encrypt_add_password(op, utf8.constData(), hash, 0, nullptr);
            SecureWipe(utf8.data(), size_t(utf8.size()));
            if (pr != RNP_SUCCESS) fail = QStringLiteral("passphrase refused: ") + RnpText(pr);
        }
    }
    if (r == RNP_SUCCESS && fail.isEmpty()) {
        if (hash) rnp_op_encrypt_set_hash(op, hash);
        // Unknown numbers fall back to the library's own choice of cipher.
        if (const char* cipher = PGPCipherName(SymmetricKeyAlgorithm)) {
            const rnp_result_t cr = rnp_op_encrypt_set_cipher(op, cipher);
            if (cr != RNP_SUCCESS)
                fail = QStringLiteral("cipher %1 refused: %2").arg(QLatin1String(cipher), RnpText(cr));
        }
        // The armour is ours (its header lines), around the binary message.
        rnp_op_encrypt_set_armor(op, false);
        // Has to be set before execute so that SinkWrite encodes the message. ArmorBegin writes
        // directly to the descriptor, which keeps the header text out of the checksum.
        sink.Armor = Armor;
        if (Armor && !ArmorBegin(sink, ArmorHeaders)) fail = QStringLiteral("write failed");
        if (ownLiteral) {
            // Tells RNP that the input already consists of packets; otherwise it would wrap them
            // in a literal packet of its own. Compression is off because TLiteralSource has done
            // it where wanted.
            rnp_op_encrypt_set_flags(op, RNP_ENCRYPT_NOWRAP);
            rnp_op_encrypt_set_compression(op, "Uncompressed", 0);
        } else {
            rnp_op_encrypt_set_compression(op, Compress ? "ZLIB" : "Uncompressed", Compress ? 6 : 0);
            rnp_op_encrypt_set_file_name(op, NameToBytes(Filename).constData());
            if (Timestamp.isValid()) rnp_op_encrypt_set_file_mtime(op, uint32_t(Timestamp.toSecsSinceEpoch()));
        }
    }
    if (r == RNP_SUCCESS && fail.isEmpty()) {
        r = rnp_op_encrypt_execute(op);
        // Finishing the output can still deliver bytes, so it must come before ArmorEnd writes the
        // checksum.
        if (r == RNP_SUCCESS) r = rnp_output_finish(output);
        if (r == RNP_SUCCESS && sink.Armor && !ArmorEnd(sink)) fail = QStringLiteral("write failed");
    }
    if (op) rnp_op_encrypt_destroy(op);
    rnp_output_destroy(output);
    rnp_input_destroy(input);
    // A delayed write error may show up only at close, so its result counts.
    const bool closed = ::close(sink.Fd) == 0;
    // Tested before r because a failed read also makes RNP fail, and this text names the actual
    // cause.
    if (fail.isEmpty() && literal.Failed) fail = QStringLiteral("cannot read %1").arg(source);
    if (fail.isEmpty() && r != RNP_SUCCESS) fail = RnpText(r);
    if (fail.isEmpty() && (sink.Failed || !closed)) fail = QStringLiteral("write failed");
    if (!fail.isEmpty()) {
        SetError(error, fail);
        return false;
    }
    return true;
}

TPGPReader::~TPGPReader()
{
    Passphrase.fill(QChar(0));
    KeyPassphrase.fill(QChar(0));
}

// Plain text reaches OutputFile while the message is still being processed, before its integrity
// is known. For that reason each failure after the file is opened ends in its removal.
bool TPGPReader::DecryptAndVerifyFile(const QString& source, QString* error)
{
    if (!DecryptingKeys || !DecryptingKeys->Ffi()) {
        SetError(error, QStringLiteral("no keyring"));
        return false;
    }
    rnp_ffi_t ffi = DecryptingKeys->Ffi();
    rnp_input_t input = nullptr;
    rnp_result_t r = rnp_input_from_path(&input, NameToBytes(source).constData());
    if (r != RNP_SUCCESS) {
        SetError(error, QStringLiteral("cannot open %1: %2").arg(source, RnpText(r)));
        return false;
    }
    TFdSink sink;
    sink.Fd = OpenTarget(OutputFile, error);
    if (sink.Fd < 0) {
        rnp_input_destroy(input);
        return false;
    }
    TReaderPasswords pw{this};
    // pw lives on the stack, so the provider must be reset before this method returns; do not add
    // an early return between here and that reset.
    rnp_ffi_set_pass_provider(ffi, ReaderPassProvider, &pw);
    rnp_output_t output = nullptr;
    rnp_output_to_callback(&output, SinkWrite, SinkClose, &sink);
    rnp_op_verify_t op = nullptr;
    QString fail;
    r = rnp_op_verify_create(&op, ffi, input, output);
    if (r == RNP_SUCCESS) {
        // Signatures by keys we do not hold do not fail the decryption.
        rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
        r = rnp_op_verify_execute(op);
        if (r == RNP_SUCCESS) {
            char* mode = nullptr;
            char* cipher = nullptr;
            bool valid = false;
            // A successful execute is not enough, since a message that was merely signed or packed
            // would pass as well. The protection mode shows whether there was any encryption at
            // all.
            rnp_op_verify_get_protection_info(op, &mode, &cipher, &valid);
            if (!mode || strcmp(mode, "none") == 0)
                fail = QStringLiteral("the file is not encrypted");
            else if (!valid)
                fail = QStringLiteral("the integrity check of the file failed");
            // RNP hands these strings over to the caller, who must free them.
            rnp_buffer_destroy(mode);
            rnp_buffer_destroy(cipher);
        }
        if (r == RNP_SUCCESS) r = rnp_output_finish(output);
        rnp_op_verify_destroy(op);
    }
    rnp_output_destroy(output);
    rnp_input_destroy(input);
    rnp_ffi_set_pass_provider(ffi, NoPassProvider, nullptr);
    const bool closed = ::close(sink.Fd) == 0;
    if (fail.isEmpty() && r != RNP_SUCCESS) fail = RnpText(r);
    if (fail.isEmpty() && (sink.Failed || !closed)) fail = QStringLiteral("write failed");
    if (!fail.isEmpty()) {
        // The owner's hook replaces the plain unlink entirely, and its result decides whether the
        // message mentions a leftover file.
        const bool removed = RemoveFailedOutput ? RemoveFailedOutput(OutputFile)
                                                : ::unlink(NameToBytes(OutputFile).constData()) == 0;
        if (!removed) fail += QStringLiteral("; the partial output could not be removed");
        SetError(error, fail);
        return false;
    }
    return true;
}

// The pointers refer to members of the same object. They stay valid because TPGPKeyring cannot be
// copied, which makes this class impossible to copy or move too.
TDmPGP::TDmPGP()
{
    ElPGPEncrypt.EncryptingKeys = &ElPGPKeyringEncrypt;
    ElPGPDecrypt.DecryptingKeys = &ElPGPKeyringDecrypt;
}
