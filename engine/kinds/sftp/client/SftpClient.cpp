/*
 * Runs one SFTP session over libssh on a TCP connection it opens itself. Connect does the work in
 * a fixed order: closing the previous session, opening the socket, key exchange, host key check,
 * login, SFTP start, then the query for server extensions. The file calls after it rely on that
 * session, check it through NeedSftp and turn a failed request into an exception. The socket
 * descriptor is shared under FdLock, so that Interrupt can cut a connection while another thread
 * is blocked in it. Port knocks frame the connection: one set before it opens and one after it
 * closes, also when Connect fails halfway.
 */
#include "SftpWire.h"

#include "NetError.h"
#include "Printable.h"

#include <QByteArray>

#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace sftpwire;

namespace {

// The modern algorithms come first, so a modern server still gets a modern
// set; the legacy tail (CBC, SHA-1) serves old servers. Single DES, "none",
// hmac-md5, ssh-dss and DH group 1 are never offered.
// AES-GCM first: with AES instructions on both sides it costs the server and
// us less than chacha20-poly1305 (bench/README.md, SFTP downloads).
const char* const kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
    "aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc";
// Every counter-mode cipher by its standard name; the SSH library offers the
// ones it carries and leaves out the others.
const char* const kCtrCiphers =
    "aes128-ctr,aes192-ctr,aes256-ctr,3des-ctr,blowfish-ctr,twofish128-ctr,twofish192-ctr,twofish256-ctr,"
    "serpent128-ctr,serpent192-ctr,serpent256-ctr,idea-ctr,cast128-ctr";
// Order is preference: in SSH the first name in the client's list that the server also has is
// chosen, so the SHA-1 exchanges at the end are used where nothing before them matches.
const char* const kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1";
// Matters for the CTR and CBC ciphers; the GCM and chacha20-poly1305 ones authenticate their
// packets themselves. The etm forms, which authenticate the encrypted data, come before their
// plain counterparts.
const char* const kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
                          "hmac-sha1-etm@openssh.com,hmac-sha1";
// The short old set for servers that know no other (and choke on long
// offers): 3DES, SHA-1 exchange and MAC, RSA keys; of that generation DES,
// DH group 1, hmac-md5 and ssh-dss are broken and stay out.
const char* const kRestrictedCiphers = "3des-cbc";
const char* const kRestrictedKex = "diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1";
const char* const kRestrictedMacs = "hmac-sha1";
const char* const kRestrictedHostKeys = "ssh-rsa";

// The key's size in bits as ssh-keygen gives it.
int KeyBits(ssh_key key)
{
    // These key types have a fixed size, so the blob need not be parsed.
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: return 256;
    case SSH_KEYTYPE_ECDSA_P256: return 256;
    case SSH_KEYTYPE_ECDSA_P384: return 384;
    case SSH_KEYTYPE_ECDSA_P521: return 521;
    default: break;
    }
    // RSA (and DSA): the length of the modulus in the public key blob
    // (string type, mpint e, mpint n for RSA; string type, mpint p for DSA).
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return 0;
    const QByteArray raw = QByteArray::fromBase64(QByteArray(b64));
    ssh_string_free_char(b64);
    const auto* b = reinterpret_cast<const unsigned char*>(raw.constData());
    const size_t len = size_t(raw.size());
    size_t at = 0;
    // Reads one length-prefixed field: four bytes of big-endian length, then the data. It returns
    // false where the length or the data would run past the blob, so a cut-off blob yields 0 bits
    // instead of a read beyond its end.
    auto next = [&](const unsigned char** data, size_t* n) {
        if (at + 4 > len) return false;
        const size_t l = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
        at += 4;
        if (at + l > len) return false;
        *data = b + at;
        *n = l;
        at += l;
        return true;
    };
    const unsigned char* d = nullptr;
    size_t n = 0;
    int bits = 0;
    const bool rsa = ssh_key_type(key) == SSH_KEYTYPE_RSA;
    // The calls run left to right and each overwrites d and n, so the last one leaves the wanted
    // number there. For RSA that is the third field (type, e, n), for DSA the second (type, p).
    if (next(&d, &n) && next(&d, &n) && (!rsa || next(&d, &n))) {
        // An mpint gets a leading zero byte when its top bit is set, and that byte is not part of
        // the size. A 2048-bit modulus arrives as 257 bytes; 256 remain after this loop.
        while (n > 0 && *d == 0) {
            ++d;
            --n;
        }
        if (n > 0) {
            // Whole bytes below the top one, then the used bits of the top byte. With 256 bytes
            // and a top byte of 0xC1 this is 255 * 8 = 2040, plus 8, so 2048.
            bits = int(n - 1) * 8;
            for (unsigned v = *d; v; v >>= 1) ++bits;
        }
    }
    return bits;
}

// The three ECDSA curves share one name here, since the size printed beside it tells them apart.
// Types without a case of their own fall back to libssh's name in upper case.
QString KeygenTypeName(ssh_key key)
{
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: return QStringLiteral("ED25519");
    case SSH_KEYTYPE_RSA: return QStringLiteral("RSA");
    case SSH_KEYTYPE_DSS: return QStringLiteral("DSA");
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521: return QStringLiteral("ECDSA");
    default: return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key))).toUpper();
    }
}

}  // namespace

// Overwrites all four lists, so nothing of an earlier selection in the same object survives.
void EnableAllSFTPAlgorithms(TSftpAlgorithms& a)
{
    a.Ciphers = kCiphers;
    a.KeyExchange = kKex;
    a.Macs = kMacs;
    a.HostKeys.clear();  // the SSH library's order, which follows the key store
}

// Sets the host key list too, unlike the full set: an empty list would leave the choice to the
// library and lengthen the offer again.
void RestrictSFTPAlgorithms(TSftpAlgorithms& a)
{
    a.Ciphers = kRestrictedCiphers;
    a.KeyExchange = kRestrictedKex;
    a.Macs = kRestrictedMacs;
    a.HostKeys = kRestrictedHostKeys;
}

// Replaces the ciphers and leaves the other lists alone, so it has to run after a function that
// fills the whole set; before it, its choice would be overwritten.
void SelectSFTPCtrCiphers(TSftpAlgorithms& a)
{
    a.Ciphers = kCtrCiphers;
}

// The restricted set wins over the cipher mode: with restrictAlgo on, cipherMode is not looked at.
// Otherwise mode 1 narrows the full set to counter-mode ciphers, and other values keep the full
// set.
TSftpAlgorithms SftpAlgorithmsFor(bool restrictAlgo, int cipherMode)
{
    TSftpAlgorithms a;
    if (restrictAlgo) {
        RestrictSFTPAlgorithms(a);
        return a;
    }
    EnableAllSFTPAlgorithms(a);
    if (cipherMode == 1) SelectSFTPCtrCiphers(a);
    return a;
}

// Constructor and destructor are defined here because the unique_ptr needs the complete TImpl to
// create and destroy it.
TSftpClient::TSftpClient() : F(std::make_unique<TImpl>()) {}

// Shuts the socket down but does not close it: a thread blocked in a read or write on it wakes
// with an error, while the descriptor number stays taken and cannot be reused under that thread.
// The flag covers the time before there is a descriptor; Connect looks at it before it publishes
// one.
void TSftpClient::Interrupt()
{
    const std::lock_guard<std::mutex> lock(F->FdLock);
    F->Interrupted = true;
    if (F->Fd >= 0) ::shutdown(F->Fd, SHUT_RDWR);
}

TSftpClient::~TSftpClient() = default;

// Looks at local state and sends nothing, so a peer that vanished silently can still count as
// connected. Alive asks the server.
bool TSftpClient::Connected() const
{
    return F->Sftp && F->Session && ssh_is_connected(F->Session);
}

// The session closes first and the closing knocks follow. A second call sends no further knocks,
// because KnockAfterClose clears its own flag.
void TSftpClient::Disconnect()
{
    F->Close();
    KnockAfterClose();
}

bool TSftpClient::Alive()
{
    if (!Connected()) return false;
    try {
        F->NeedSftp();
    } catch (const ESftpError&) {
        return false;
    }
    // A real round trip to the server; a missing reply and an error reply both count as not alive.
    sftp_attributes a = sftp_stat(F->Sftp, ".");
    if (!a) return false;
    sftp_attributes_free(a);
    return true;
}

void TSftpClient::Connect(const TSftpOptions& o)
{
    // Has to come before FOptions is replaced: the closing knocks of the previous session are sent
    // with the host and knock settings still stored there.
    Disconnect();
    FOptions = o;
    FKeySha256.clear();
    FKeyMd5.clear();
    FKeyText.clear();
    FKeyEntry.clear();
    F->Host = o.Host;
    F->Port = o.Port;
    auto info = [this](const QString& line) {
        if (OnInfo) OnInfo(line);
    };
    const std::string endpoint = o.Host + ":" + std::to_string(o.Port);

    if (o.Host.empty()) Fail(ESftpError::Connect, "no server address set");
    // SftpVersions is a bit mask with one bit per protocol version, so version 3 is the value 8. A
    // mask of 8 or 12 passes, one of 4 is refused.
    if (!(o.SftpVersions & (1 << 3)))
        Fail(ESftpError::Connect, "the allowed SFTP versions exclude version 3, the only one this client speaks");

    // The TCP connection is ours: knocks, proxies and IPv6 as the settings say.
    const net::TDeadline deadline = net::TDeadline::After(o.SocketTimeoutMs > 0 ? o.SocketTimeoutMs : 60000);
    // One deadline covers the knocks, the proxy and the connection together, so slow knocks leave
    // less time to connect.
    int fd = -1;
    try {
        if (o.Knock) o.Knock->KnockBefore(o.Host, deadline);
        net::TSocket socket = net::ConnectThrough(o.Proxy, o.Host, o.Port, o.UseIPv6, deadline);
        // The duplicate keeps the connection open independently of the local socket object, which
        // ends with this block.
        fd = ::dup(socket.Fd());
        // Set once the connection stands: when knocking or connecting raises, no closing knocks
        // are sent.
        FKnocked = bool(o.Knock);
    } catch (const net::ENetError& e) {
        Fail(ESftpError::Connect, "cannot connect to " + endpoint + ": " + e.what());
    }
    // A session that fails from here on was opened: it closes with the knocks.
    struct TKnockOnFailure {
        // Runs on each exit by exception from here on, until Connect disarms it at its end. Some
        // failure paths below close the session themselves before raising; this closes again and
        // adds the knocks.
        TSftpClient* Client;
        bool Armed = true;
        ~TKnockOnFailure()
        {
            if (!Armed) return;
            Client->F->Close();
            Client->KnockAfterClose();
        }
    } knockOnFailure{this};
    if (fd < 0) Fail(ESftpError::Connect, "cannot connect to " + endpoint);
    {
        const std::lock_guard<std::mutex> lock(F->FdLock);
        // An Interrupt during the connection attempt found no descriptor to shut down. The check
        // and the assignment share one lock, so an interrupt either is seen here or finds the
        // descriptor in F->Fd.
        if (F->Interrupted) {
            ::close(fd);
            Fail(ESftpError::Connect, "connection to " + endpoint + " cancelled");
        }
        F->Fd = fd;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (o.KeepAliveMs > 0) {
        const int on = 1;
        // The kernel takes whole seconds and refuses 0, hence the minimum: 45000 ms gives 45, 500
        // ms gives 1.
        const int seconds = std::max(1, o.KeepAliveMs / 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
    }

    ssh_session s = ssh_new();
    if (!s) {
        {
            // The descriptor is withdrawn under the lock before it is closed; otherwise Interrupt
            // could shut down an unrelated file that had received the same number.
            const std::lock_guard<std::mutex> lock(F->FdLock);
            F->Fd = -1;
        }
        ::close(fd);
        Fail(ESftpError::General, "out of memory");
    }
    F->Session = s;
    const bool no = false;
    // Keeps the ssh configuration files of the user and the system from changing host, keys or
    // algorithms behind the rule's settings.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, o.Host.c_str());
    const unsigned int port = unsigned(o.Port);
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    // libssh works on the connected descriptor instead of opening its own connection. Host and
    // port are still set above, because the known hosts lookup goes by them.
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    if (!o.User.empty()) ssh_options_set(s, SSH_OPTIONS_USER, o.User.c_str());
    const long timeoutSec = std::max(1, o.SocketTimeoutMs / 1000);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSec);
    // Only our own store counts; a missing file is an empty store.
    const std::string known = o.KnownHostsFile.empty() ? std::string("/nonexistent/known_hosts") : o.KnownHostsFile;
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/nonexistent/ssh_known_hosts");
    const TSftpAlgorithms algo = SftpAlgorithmsFor(o.RestrictAlgo, o.CipherMode);
    bool optionsOk = ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, algo.Ciphers.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, algo.Ciphers.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, algo.KeyExchange.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, algo.Macs.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, algo.Macs.c_str()) == SSH_OK;
    // An empty list is not passed on, which leaves libssh's own choice of host key types in force.
    if (optionsOk && !algo.HostKeys.empty())
        optionsOk = ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algo.HostKeys.c_str()) == SSH_OK;
    if (!optionsOk) Fail(ESftpError::Algorithms, "algorithm settings refused: " + F->SessionError());

    if (ssh_connect(s) != SSH_OK) {
        // The error text belongs to the session, so it is copied before Close. The same order
        // holds at the later failures that quote it.
        const std::string e = F->SessionError();
        // libssh reports a failed negotiation through its message text, and this phrase separates
        // it from other connection failures so that the caller gets the Algorithms kind.
        const bool algos = e.find("no match for method") != std::string::npos;
        F->Close();
        Fail(algos ? ESftpError::Algorithms : ESftpError::Connect,
             (algos ? "no common algorithm with " : "SSH connection to ") + endpoint + " failed: " + e);
    }
    if (const char* sb = ssh_get_serverbanner(s))
        info(QStringLiteral("Server Software Name = ") + QString::fromStdString(net::PrintableText(sb)));

    // The host key, before anything of ours goes to the server.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) {
        F->Close();
        Fail(ESftpError::Connect, "the server presented no host key");
    }
    unsigned char* hash = nullptr;
    size_t hashLen = 0;
    // The fingerprint is text in the form "SHA256:" plus base64. ExpectedKeySha256 and
    // TrustedKeySha256 are compared with it as strings, so they need the same form, prefix
    // included.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
        if (fp) FKeySha256 = QString::fromLatin1(fp);
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
    }
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_MD5, &hash, &hashLen) == 0) {
        // Plain hex without colons, 32 digits for the 16 bytes of MD5.
        FKeyMd5 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(hashLen)).toHex());
        ssh_clean_pubkey_hash(&hash);
    }
    const QString keyType = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    // Size, fingerprint and type as ssh-keygen lists them, for example "256 SHA256:... (ED25519)".
    FKeyText = QStringLiteral("%1 %2 (%3)").arg(KeyBits(key)).arg(FKeySha256, KeygenTypeName(key));
    ssh_key_free(key);
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(s, &entry) == SSH_OK && entry)
        FKeyEntry = QString::fromLatin1(entry).trimmed();
    ssh_string_free_char(entry);
    info(QStringLiteral("Server Key [") + keyType + QLatin1Char(' ') + FKeySha256 + QStringLiteral("] received"));
    info(QStringLiteral("Server Key [") + FKeyMd5 + QStringLiteral("] received"));
    // Checked ahead of the store: once an expected key is given, another key is refused even if
    // the known hosts file lists it.
    if (!o.ExpectedKeySha256.empty() && FKeySha256.toStdString() != o.ExpectedKeySha256) {
        F->Close();
        Fail(ESftpError::HostKeyChanged, "host key of " + endpoint + " (" + keyType.toStdString() + " " +
                                             FKeySha256.toStdString() +
                                             ") is not the one this session's first connection saw: refused");
    }
    // A match with TrustedKeySha256 skips the store, so the file's content, even a different key
    // for this host, does not matter then.
    const bool trusted = !o.TrustedKeySha256.empty() && FKeySha256.toStdString() == o.TrustedKeySha256;
    const enum ssh_known_hosts_e state = trusted ? SSH_KNOWN_HOSTS_OK : ssh_session_is_known_server(s);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    // OTHER means that the store knows this host with a key of another type. It is treated like a
    // changed key, since a server could otherwise avoid the comparison by presenting a new type.
    case SSH_KNOWN_HOSTS_OTHER:
        F->Close();
        Fail(ESftpError::HostKeyChanged, "HOST KEY OF " + endpoint + " HAS CHANGED (now " + keyType.toStdString() +
                                             " " + FKeySha256.toStdString() +
                                             "): connection refused; someone may be intercepting it");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // An accepted unknown key lets this connection go on but is not written to the store;
        // AdmitHostKey does that on a separate call.
        if (!o.AcceptUnknownHostKey) {
            F->Close();
            Fail(ESftpError::HostKeyUnknown, "unknown host key " + keyType.toStdString() + " " +
                                                 FKeySha256.toStdString() + " of " + endpoint +
                                                 " refused: admit it in the setup first");
        }
        break;
    // Reached when the lookup itself failed, for example on a store that cannot be parsed. Without
    // an answer the connection is refused.
    default:
        F->Close();
        Fail(ESftpError::General, "cannot check the host key of " + endpoint + " against " + known);
    }

    // Authentication: every kind the settings allow and the server offers.
    int rc = ssh_userauth_none(s, nullptr);
    if (const char* banner = ssh_get_issue_banner(s)) {
        info(QStringLiteral("Banner = ") + QString::fromStdString(net::PrintableText(banner)));
        ssh_string_free_char(const_cast<char*>(banner));
    }
    // The "none" request may already be enough for a server without authentication. Otherwise it
    // has to come first, because its refusal carries the list of methods that ssh_userauth_list
    // returns.
    if (rc != SSH_AUTH_SUCCESS) {
        const int methods = ssh_userauth_list(s, nullptr);
        // The sum uses the same numbers as the attempt kinds below: a server with public key and
        // password shows 6, one with all three 22.
        int offered = 0;
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) offered += 2;
        if (methods & SSH_AUTH_METHOD_PASSWORD) offered += 4;
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) offered += 16;
        info(QStringLiteral("Supported Auths = ") + QString::number(offered));
        std::string tried;
        // Runs one kind of login and leaves its result in the shared rc. After a success the later
        // kinds do nothing, so the order of the calls below is the order of preference: key,
        // password, keyboard-interactive.
        auto attempt = [&](int kind, const char* name, const std::function<int()>& run) {
            if (rc == SSH_AUTH_SUCCESS) return;
            info(QStringLiteral("Authentication Attemp, Type = ") + QString::number(kind));
            tried += std::string(tried.empty() ? "" : ", ") + name;
            rc = run();
            if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s)) return;
            if (rc != SSH_AUTH_SUCCESS)
                info(QStringLiteral("Authentication Failed, Type = ") + QString::number(kind));
        };
        // Depends on a readable key file and not on AuthTypes, whose bits 1 and 2 govern the
        // password kinds. A missing or unreadable file skips this kind without a log line.
        if ((methods & SSH_AUTH_METHOD_PUBLICKEY) && !o.PrivateKeyFile.empty() &&
            ::access(o.PrivateKeyFile.c_str(), R_OK) == 0) {
            ssh_key priv = nullptr;
            if (ssh_pki_import_privkey_file(o.PrivateKeyFile.c_str(),
                                            o.PrivateKeyPassword.empty() ? nullptr : o.PrivateKeyPassword.c_str(),
                                            nullptr, nullptr, &priv) == SSH_OK) {
                // The key is used during the call itself, so it can be freed right after it.
                attempt(2, "public key", [&] { return ssh_userauth_publickey(s, nullptr, priv); });
                ssh_key_free(priv);
            } else {
                info(QStringLiteral("Private key ") + QString::fromStdString(o.PrivateKeyFile) +
                     QStringLiteral(" cannot be loaded"));
            }
        }
        // AuthTypes is a bit mask: 1 allows the password method, 2 keyboard-interactive, 3 both.
        if ((methods & SSH_AUTH_METHOD_PASSWORD) && (o.AuthTypes & 1))
            attempt(4, "password", [&] { return ssh_userauth_password(s, nullptr, o.Password.c_str()); });
        if ((methods & SSH_AUTH_METHOD_INTERACTIVE) && (o.AuthTypes & 2))
            attempt(16, "keyboard-interactive", [&] {
                int r = ssh_userauth_kbdint(s, nullptr, nullptr);
                // SSH_AUTH_INFO means that the server sent a round of prompts. Each prompt is
                // answered with the password, and the next call sends the answers and fetches the
                // result or another round. The limit of 8 ends an exchange in which the server
                // keeps asking; the result is then still not a success.
                for (int rounds = 0; r == SSH_AUTH_INFO && rounds < 8; ++rounds) {
                    const int n = ssh_userauth_kbdint_getnprompts(s);
                    for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, unsigned(i), o.Password.c_str());
                    r = ssh_userauth_kbdint(s, nullptr, nullptr);
                }
                return r;
            });
        if (rc != SSH_AUTH_SUCCESS) {
            const std::string e = F->SessionError();
            F->Close();
            std::string offeredText;
            if (methods & SSH_AUTH_METHOD_PUBLICKEY) offeredText += " publickey";
            if (methods & SSH_AUTH_METHOD_PASSWORD) offeredText += " password";
            if (methods & SSH_AUTH_METHOD_INTERACTIVE) offeredText += " keyboard-interactive";
            Fail(ESftpError::Auth, "authentication of " + o.User + " at " + endpoint + " failed (tried: " +
                                       (tried.empty() ? std::string("none allowed") : tried) +
                                       "; the server offers:" + (offeredText.empty() ? " none" : offeredText) +
                                       ")");
        }
    }

    F->Sftp = sftp_new(s);
    // sftp_new opens the channel and its subsystem, sftp_init agrees on the protocol version. A
    // server that allows logins but no SFTP fails here, after a successful authentication.
    if (!F->Sftp || sftp_init(F->Sftp) != SSH_OK) {
        const std::string e = F->SessionError();
        F->Close();
        Fail(ESftpError::Connect, "SFTP subsystem of " + endpoint + " not available: " + e);
    }
    FPosixRename = sftp_extension_supported(F->Sftp, "posix-rename@openssh.com", "1") == 1;
    FFsync = sftp_extension_supported(F->Sftp, "fsync@openssh.com", "1") == 1;
    // Cleared because the object can be connected again, and the new server may not announce a
    // line ending.
    FNewline.clear();
    const unsigned extensions = sftp_extensions_get_count(F->Sftp);
    for (unsigned i = 0; i < extensions; ++i) {
        const char* name = sftp_extensions_get_name(F->Sftp, i);
        const char* data = sftp_extensions_get_data(F->Sftp, i);
        if (name && data && (std::strcmp(name, "newline@vandyke.com") == 0 || std::strcmp(name, "newline") == 0))
            FNewline = data;
    }
    F->AskLimits(o.CommandTimeoutMs);
    // Last step on purpose: an exception anywhere before it still closes the session and sends the
    // knocks.
    knockOnFailure.Armed = false;
}

// Clearing the flag first limits the knocks to one set per connection. A network error is logged
// and not passed on, because this also runs from a destructor while another exception is under
// way, where a second one would end the program.
void TSftpClient::KnockAfterClose()
{
    if (!FKnocked) return;
    FKnocked = false;
    if (!FOptions.Knock) return;
    try {
        FOptions.Knock->KnockAfter(FOptions.Host, net::TDeadline::After(FOptions.SocketTimeoutMs > 0
                                                                           ? FOptions.SocketTimeoutMs
                                                                           : 60000));
    } catch (const net::ENetError& e) {
        if (OnInfo) OnInfo(QStringLiteral("Port knock after disconnect failed: ") + QString::fromUtf8(e.what()));
    }
}

// Loads the key just to see whether that works and frees it again. The result is libssh's code,
// SSH_OK for a usable key; an empty password is passed as none.
int TSftpClient::PrivateKeyLoadResult(const std::string& file, const std::string& password)
{
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_file(file.c_str(), password.empty() ? nullptr : password.c_str(), nullptr,
                                               nullptr, &key);
    ssh_key_free(key);
    return rc;
}

bool TSftpClient::OverIPv6() const
{
    const std::lock_guard<std::mutex> lock(F->FdLock);
    if (F->Fd < 0) return false;
    sockaddr_storage a {};
    socklen_t n = sizeof(a);
    if (::getsockname(F->Fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.ss_family != AF_INET6) return false;
    return !IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
}

// The SFTP status is more specific and goes first; the session's code serves when SFTP reports 0
// or was not started. 0 means no error, or no session.
int TSftpClient::LastErrorCode() const
{
    if (F->Sftp)
        if (const int code = sftp_get_error(F->Sftp); code != 0) return code;
    return F->Session ? ssh_get_error_code(F->Session) : 0;
}

// An empty result means that the key is usable. The checks go from the plainest cause to the least
// certain, so the last message is reached with a file that exists and is readable.
QString TSftpClient::PrivateKeyFault(const std::string& file, const std::string& password)
{
    if (::access(file.c_str(), F_OK) != 0) return QStringLiteral("Private key file not found: ") + QString::fromStdString(file);
    if (::access(file.c_str(), R_OK) != 0) return QStringLiteral("Private key file cannot be read: ") + QString::fromStdString(file);
    if (PrivateKeyLoadResult(file, password) == SSH_OK) return QString();
    return QStringLiteral("Private key cannot be loaded (wrong password or not a private key): ") +
           QString::fromStdString(file);
}

// Needs a session that is still open. Connect closes it when it refuses an unknown key, so a
// caller who wants to admit one connects with AcceptUnknownHostKey set and then calls this.
void TSftpClient::AdmitHostKey()
{
    if (!F->Session) Fail(ESftpError::General, "no session to take the host key from");
    if (ssh_session_update_known_hosts(F->Session) != SSH_OK)
        Fail(ESftpError::General, "cannot write " + FOptions.KnownHostsFile + ": " + F->SessionError());
}

QString TSftpClient::RealPath(const QString& path)
{
    F->NeedSftp();
    // An empty path is resolved as ".", which gives the folder the server starts the login in.
    char* p = sftp_canonicalize_path(F->Sftp, Utf8(path.isEmpty() ? QStringLiteral(".") : path).c_str());
    if (!p) F->SftpFail("cannot resolve", path);
    const QString out = QString::fromUtf8(p);
    ssh_string_free_char(p);
    return out;
}

namespace {
// Copies what is needed, so the caller can free the attributes at once. The name is absent in a
// stat reply. The three type flags can all be false, for a device or when the server sent no type.
TSftpEntry EntryOf(sftp_attributes a)
{
    TSftpEntry e;
    e.Name = a->name ? QString::fromUtf8(a->name) : QString();
    e.Size = qint64(a->size);
    e.MTimeUTC = QDateTime::fromSecsSinceEpoch(qint64(a->mtime), Qt::UTC);
    e.Directory = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    e.Link = a->type == SSH_FILEXFER_TYPE_SYMLINK;
    e.Regular = a->type == SSH_FILEXFER_TYPE_REGULAR;
    return e;
}
}  // namespace

std::vector<TSftpEntry> TSftpClient::List(const QString& folder)
{
    F->NeedSftp();
    sftp_dir dir = sftp_opendir(F->Sftp, Utf8(folder).c_str());
    if (!dir) F->SftpFail("cannot list", folder);
    std::vector<TSftpEntry> out;
    while (sftp_attributes a = sftp_readdir(F->Sftp, dir)) {
        out.push_back(EntryOf(a));
        sftp_attributes_free(a);
    }
    // sftp_readdir returns null at the end and on an error alike. The end mark tells them apart
    // and must be read before sftp_closedir frees the handle; a partial list is not returned, as
    // absent names would look like deleted files.
    const bool complete = sftp_dir_eof(dir) == 1;
    sftp_closedir(dir);
    if (!complete) F->SftpFail("listing broken off in", folder);
    return out;
}

// False means that the server reported no such file, and entry is then unchanged. Other failures,
// such as a denied permission, raise, so they cannot be mistaken for absence. Links are followed,
// so the entry describes their target.
bool TSftpClient::Stat(const QString& path, TSftpEntry& entry)
{
    F->NeedSftp();
    sftp_attributes a = sftp_stat(F->Sftp, Utf8(path).c_str());
    if (!a) {
        if (sftp_get_error(F->Sftp) == SSH_FX_NO_SUCH_FILE) return false;
        F->SftpFail("cannot look at", path);
    }
    entry = EntryOf(a);
    // The name comes from the path: "/in/a.txt" gives "a.txt". Without a slash lastIndexOf is -1,
    // and the whole path is taken.
    entry.Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    sftp_attributes_free(a);
    return true;
}

// Creates a single level: the parent must exist, and a folder that is already there is an error
// too. The server may narrow the mode 0755 by its own mask.
void TSftpClient::MakeDir(const QString& path)
{
    F->NeedSftp();
    if (sftp_mkdir(F->Sftp, Utf8(path).c_str(), 0755) != 0) F->SftpFail("cannot create folder", path);
}

void TSftpClient::RemoveFile(const QString& path)
{
    F->NeedSftp();
    if (sftp_unlink(F->Sftp, Utf8(path).c_str()) != 0) F->SftpFail("cannot delete", path);
}

// Reads the setting back from the socket: -1 without a connection or when the query fails, 0 when
// keep-alive is off, otherwise the idle seconds before the first probe.
int TSftpClient::KeepAliveSeconds() const
{
    const std::lock_guard<std::mutex> lock(F->FdLock);
    if (F->Fd < 0) return -1;
    int on = 0, idle = 0;
    socklen_t len = sizeof on;
    if (::getsockopt(F->Fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len) != 0) return -1;
    if (!on) return 0;
    len = sizeof idle;
    if (::getsockopt(F->Fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len) != 0) return -1;
    return idle;
}

void TSftpClient::SetMTime(const QString& path, const QDateTime& mtime)
{
    F->NeedSftp();
    struct timeval times[2] {};
    // Version 3 sets access and modification time together, so both get the same value. It knows
    // whole seconds; the milliseconds of mtime are dropped.
    times[0].tv_sec = time_t(mtime.toSecsSinceEpoch());
    times[1].tv_sec = times[0].tv_sec;
    if (sftp_utimes(F->Sftp, Utf8(path).c_str(), times) != 0) F->SftpFail("cannot set the time of", path);
}

// The server removes empty folders; one that still has content is an error here, and nothing below
// it is deleted.
void TSftpClient::RemoveDir(const QString& path)
{
    F->NeedSftp();
    if (sftp_rmdir(F->Sftp, Utf8(path).c_str()) != 0) F->SftpFail("cannot remove folder", path);
}
