/*
 * Runs an SFTP version 3 session on libssh over a TCP connection it opens itself. Connect works in
 * a fixed order: socket, algorithms, key exchange, host key check, authentication, SFTP start. The
 * file operations then call NeedSftp and work on the two handles held in TImpl. A failure leaves
 * as ESftpError, built by Fail, or by SftpFail when libssh may hold a status from the server. The
 * pipelined upload and the replacing rename write their own packets to libssh's channel and read
 * the answers there, so one client object can carry just one operation at a time.
 */
#include "SftpClient.h"

#include "NetError.h"
#include "Printable.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

namespace {

// The most one read or write request carries, 65536 bytes. Download and Upload size their buffer
// by it, so a request must not ask for more.
constexpr uint32_t kChunk = 64 * 1024;

// Modern algorithms only; the legacy tail (CBC, SHA-1) comes only with
// RestrictAlgo, and at the end, so a modern server still gets a modern set.
// Single DES, "none", ssh-dss and DH group 1 are never offered.
const char* const kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
// The same order as in kCiphers, without the ciphers that authenticate by themselves, so one of
// the MACs below comes into use.
const char* const kCtrCiphers = "aes256-ctr,aes192-ctr,aes128-ctr";
// The leading comma matters: the legacy tails are appended as they stand to the lists above. In
// SSH the first name of the client's list that the server also knows wins, so position decides.
const char* const kLegacyCiphers = ",aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc";
const char* const kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256";
const char* const kLegacyKex = ",diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1";
const char* const kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
const char* const kLegacyMacs = ",hmac-sha1-etm@openssh.com,hmac-sha1";
// A whole list and not a tail: it is assigned, not appended, hence no leading comma. ssh-rsa,
// which signs with SHA-1, stands last.
const char* const kLegacyHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

[[noreturn]] void Fail(ESftpError::TKind kind, const std::string& text)
{
    throw ESftpError(kind, text);
}

// An unlisted code keeps its number, so 12 gives "error 12" and the message stays useful for
// looking it up.
std::string SftpErrorText(int code)
{
    switch (code) {
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "failure";
    case SSH_FX_BAD_MESSAGE: return "bad message";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "operation unsupported";
    case SSH_FX_FILE_ALREADY_EXISTS: return "file already exists";
    default: return "error " + std::to_string(code);
    }
}

// SFTP integers are big-endian: 258 is appended as the bytes 00 00 01 02.
void PutU32(std::string& b, uint32_t v)
{
    const uint32_t n = htonl(v);
    b.append(reinterpret_cast<const char*>(&n), 4);
}

// The high half goes first, as the byte order demands: 4294967298 becomes PutU32(1) followed by
// PutU32(2).
void PutU64(std::string& b, uint64_t v)
{
    PutU32(b, uint32_t(v >> 32));
    PutU32(b, uint32_t(v & 0xffffffffu));
}

// Copies instead of casting because p may be unaligned, as with an id that starts at byte 5 of an
// answer. The caller must have checked that four bytes are there.
uint32_t GetU32(const unsigned char* p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

// Keeps a transfer below a rate: waits when ahead of it.
class TThrottle {
public:
    // A rate of zero or less means no limit.
    explicit TThrottle(qint64 bytesPerSecond) : FRate(bytesPerSecond) {}
    void Moved(qint64 bytes)
    {
        if (FRate <= 0) return;
        FDone += bytes;
        // The time by which all bytes so far may have passed, counted from construction. At 100000
        // bytes per second, 50000 bytes are due after 500000 microseconds; if 200 ms have gone by,
        // the caller sleeps 300 ms. As the total counts, a slow spell is made up for later.
        const auto due = FStart + std::chrono::microseconds(FDone * 1000000 / FRate);
        const auto now = std::chrono::steady_clock::now();
        if (due > now) std::this_thread::sleep_for(due - now);
    }

private:
    qint64 FRate;
    qint64 FDone = 0;
    // The clock starts with the object, so a throttle is built just before its transfer and not
    // kept between transfers.
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

}  // namespace

// HostKeys stays empty unless restrictAlgo is set, and Connect then leaves libssh's own host key
// list in force.
TSftpAlgorithms SftpAlgorithmsFor(bool restrictAlgo, int cipherMode)
{
    TSftpAlgorithms a;
    // restrictAlgo beats the mode: (false, 1) gives the CTR list alone, while (true, 1) gives the
    // full list with the CBC tail.
    a.Ciphers = cipherMode == 1 && !restrictAlgo ? kCtrCiphers : kCiphers;
    a.KeyExchange = kKex;
    a.Macs = kMacs;
    if (restrictAlgo) {
        a.Ciphers += kLegacyCiphers;
        a.KeyExchange += kLegacyKex;
        a.Macs += kLegacyMacs;
        a.HostKeys = kLegacyHostKeys;
    }
    return a;
}

// Owns both libssh handles. Sftp lives on a channel of Session, so it must not outlast it.
struct TSftpClient::TImpl {
    ssh_session Session = nullptr;
    sftp_session Sftp = nullptr;
    std::string Host;
    int Port = 22;

    ~TImpl() { Close(); }
    // May be called at any stage and more than once: each handle is set to null after it is freed.
    // The SFTP part goes first because freeing it still uses the session.
    void Close()
    {
        if (Sftp) sftp_free(Sftp);
        Sftp = nullptr;
        if (Session) {
            if (ssh_is_connected(Session)) ssh_disconnect(Session);
            ssh_free(Session);
        }
        Session = nullptr;
    }
    // Returns a copy, as libssh's text belongs to the session. Connect therefore takes the text
    // before it calls Close and puts it in the message afterwards.
    std::string SessionError() const { return Session ? ssh_get_error(Session) : "no session"; }
    // Picks the most telling text. A specific status is named, a bare "failure" gets the session's
    // text in brackets, and a code of 0 or below means no status came, so the session's text
    // stands alone. NotFound is kept apart so that callers can treat a missing file differently.
    [[noreturn]] void SftpFail(const std::string& what, const QString& path) const
    {
        const int code = Sftp ? sftp_get_error(Sftp) : -1;
        std::string text = what + " " + Utf8(path) + ": ";
        if (code > 0 && code != SSH_FX_FAILURE)
            text += SftpErrorText(code);
        else if (code == SSH_FX_FAILURE)
            text += "failure (" + SessionError() + ")";
        else
            text += SessionError();
        Fail(code == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General, text);
    }
    // Guards the libssh calls against a null handle. It doesn't test the line: a dropped
    // connection shows up in the request itself.
    void NeedSftp() const
    {
        if (!Sftp) Fail(ESftpError::Connect, "not connected");
    }
};

TSftpClient::TSftpClient() : F(std::make_unique<TImpl>()) {}

TSftpClient::~TSftpClient() = default;

// Looks at local state only and sends nothing, so a peer that vanished silently can still count as
// connected; Alive asks the server.
bool TSftpClient::Connected() const
{
    return F->Sftp && F->Session && ssh_is_connected(F->Session);
}

void TSftpClient::Disconnect()
{
    F->Close();
}

// Makes a round trip with a harmless request. Whatever makes the stat fail gives false, a refusal
// by the server included, and nothing is thrown.
bool TSftpClient::Alive()
{
    if (!Connected()) return false;
    sftp_attributes a = sftp_stat(F->Sftp, ".");
    if (!a) return false;
    sftp_attributes_free(a);
    return true;
}

// Drops an earlier session first, then keeps a copy of the options, which the transfers read later
// for time-outs, pipeline depth and rates. Once it returns, the session is authenticated and SFTP
// is running; if it throws, Sftp is not usable and the file operations report "not connected" or
// fail.
void TSftpClient::Connect(const TSftpOptions& o)
{
    Disconnect();
    FOptions = o;
    FKeySha256.clear();
    FKeyMd5.clear();
    F->Host = o.Host;
    F->Port = o.Port;
    auto info = [this](const QString& line) {
        if (OnInfo) OnInfo(line);
    };
    const std::string endpoint = o.Host + ":" + std::to_string(o.Port);

    if (o.Host.empty()) Fail(ESftpError::Connect, "no server address set");
    // Bit n of the mask allows version n. A mask of 24 (versions 3 and 4) passes, one of 16
    // (version 4 alone) is refused before any traffic.
    if (!(o.SftpVersions & (1 << 3)))
        Fail(ESftpError::Connect, "the allowed SFTP versions exclude version 3, the only one this client speaks");

    // The TCP connection is ours: knocks, proxies and IPv6 as the settings say.
    const net::TDeadline deadline = net::TDeadline::After(o.SocketTimeoutMs > 0 ? o.SocketTimeoutMs : 60000);
    // Stays -1 until the connection stands. Knocks and connection share one deadline, so time
    // spent knocking is taken from the time left for connecting.
    int fd = -1;
    try {
        if (!o.Knocks.empty()) net::SendKnocks(o.Knocks, o.Host, o.UseIPv6, o.KnockProxy, 1000, deadline);
        net::TSocket socket = net::ConnectThrough(o.Proxy, o.Host, o.Port, o.UseIPv6, deadline);
        // A duplicate descriptor remains valid when the socket object ends with this block.
        fd = ::dup(socket.Fd());
    } catch (const net::ENetError& e) {
        Fail(ESftpError::Connect, "cannot connect to " + endpoint + ": " + e.what());
    }
    // Reached when the connection was made but dup failed.
    if (fd < 0) Fail(ESftpError::Connect, "cannot connect to " + endpoint);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    ssh_session s = ssh_new();
    if (!s) {
        ::close(fd);
        Fail(ESftpError::General, "out of memory");
    }
    // From here TImpl owns the session, so an exception below leaves it for the next Disconnect or
    // the destructor to free.
    F->Session = s;
    const bool no = false;
    // Keeps ssh_connect from reading the user's and the system's ssh configuration, which could
    // override the settings made here.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, o.Host.c_str());
    const unsigned int port = unsigned(o.Port);
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    // libssh talks over this descriptor and opens no connection of its own. Host and port are
    // still set, because the known-hosts lookup goes by them.
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    if (!o.User.empty()) ssh_options_set(s, SSH_OPTIONS_USER, o.User.c_str());
    // libssh wants seconds: 2500 ms gives 2, and anything under 2000 ms gives 1, so the division
    // can't yield zero.
    const long timeoutSec = std::max(1, o.SocketTimeoutMs / 1000);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSec);
    // Only our own store counts; a missing file is an empty store.
    const std::string known = o.KnownHostsFile.empty() ? std::string("/nonexistent/known_hosts") : o.KnownHostsFile;
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    // Turns libssh away from the system-wide list, which could otherwise vouch for a key the
    // settings never admitted.
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/nonexistent/ssh_known_hosts");
    const TSftpAlgorithms algo = SftpAlgorithmsFor(o.RestrictAlgo, o.CipherMode);
    // The chain stops at the first refusal, so the session's error text belongs to the list that
    // was refused. Each direction is set separately, as SSH negotiates them separately.
    bool optionsOk = ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, algo.Ciphers.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, algo.Ciphers.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, algo.KeyExchange.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, algo.Macs.c_str()) == SSH_OK &&
                     ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, algo.Macs.c_str()) == SSH_OK;
    if (optionsOk && !algo.HostKeys.empty())
        optionsOk = ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algo.HostKeys.c_str()) == SSH_OK;
    if (!optionsOk) Fail(ESftpError::Algorithms, "algorithm settings refused: " + F->SessionError());

    if (ssh_connect(s) != SSH_OK) {
        // Taken before Close, which frees the session and its text.
        const std::string e = F->SessionError();
        // libssh has no separate code for a failed negotiation, so its wording decides the kind.
        // If that wording changes, such a failure is reported as a plain connection error.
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
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen);
        if (fp) FKeySha256 = QString::fromLatin1(fp);
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
    }
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_MD5, &hash, &hashLen) == 0) {
        // Plain lower-case hex without colons: 16 bytes give 32 characters. The SHA-256 form above
        // is libssh's usual text with its "SHA256:" prefix.
        FKeyMd5 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(hashLen)).toHex());
        ssh_clean_pubkey_hash(&hash);
    }
    const QString keyType = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    ssh_key_free(key);
    info(QStringLiteral("Server Key [") + keyType + QLatin1Char(' ') + FKeySha256 + QStringLiteral("] received"));
    info(QStringLiteral("Server Key [") + FKeyMd5 + QStringLiteral("] received"));
    const enum ssh_known_hosts_e state = ssh_session_is_known_server(s);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    // Either the stored key differs or the host is known with a key of another type. Both are
    // refused whatever AcceptUnknownHostKey says; that option covers first contact only.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        F->Close();
        Fail(ESftpError::HostKeyChanged, "HOST KEY OF " + endpoint + " HAS CHANGED (now " + keyType.toStdString() +
                                             " " + FKeySha256.toStdString() +
                                             "): connection refused; someone may be intercepting it");
    // The host has no entry, or the file doesn't exist. Accepting goes on without storing the key:
    // it is written when AdmitHostKey is called.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (!o.AcceptUnknownHostKey) {
            F->Close();
            Fail(ESftpError::HostKeyUnknown, "unknown host key " + keyType.toStdString() + " " +
                                                 FKeySha256.toStdString() + " of " + endpoint +
                                                 " refused: admit it in the setup first");
        }
        break;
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
    if (rc != SSH_AUTH_SUCCESS) {
        // The list comes from the server's answer to the "none" request, so that request has to go
        // out first.
        const int methods = ssh_userauth_list(s, nullptr);
        // A sum of the kind numbers that attempt reports: public key and password give 6, all
        // three give 22.
        int offered = 0;
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) offered += 2;
        if (methods & SSH_AUTH_METHOD_PASSWORD) offered += 4;
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) offered += 16;
        info(QStringLiteral("Supported Auths = ") + QString::number(offered));
        std::string tried;
        // Does nothing once rc is a success, so the calls below form a list of fallbacks in order.
        // A partial success counts as not done and moves on to the next kind. The names gathered
        // in tried go into the final error.
        auto attempt = [&](int kind, const char* name, const std::function<int()>& run) {
            if (rc == SSH_AUTH_SUCCESS) return;
            info(QStringLiteral("Authentication Attemp, Type = ") + QString::number(kind));
            tried += std::string(tried.empty() ? "" : ", ") + name;
            rc = run();
            // When the connection is gone, the failure is not logged as a rejected login.
            if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s)) return;
            if (rc != SSH_AUTH_SUCCESS)
                info(QStringLiteral("Authentication Failed, Type = ") + QString::number(kind));
        };
        // A key file that is absent or unreadable is passed over silently; one that can be read
        // but not decoded is logged, and the other kinds are still tried.
        if ((methods & SSH_AUTH_METHOD_PUBLICKEY) && !o.PrivateKeyFile.empty() &&
            ::access(o.PrivateKeyFile.c_str(), R_OK) == 0) {
            ssh_key priv = nullptr;
            if (ssh_pki_import_privkey_file(o.PrivateKeyFile.c_str(),
                                            o.PrivateKeyPassword.empty() ? nullptr : o.PrivateKeyPassword.c_str(),
                                            nullptr, nullptr, &priv) == SSH_OK) {
                attempt(2, "public key", [&] { return ssh_userauth_publickey(s, nullptr, priv); });
                ssh_key_free(priv);
            } else {
                info(QStringLiteral("Private key ") + QString::fromStdString(o.PrivateKeyFile) +
                     QStringLiteral(" cannot be loaded"));
            }
        }
        if ((methods & SSH_AUTH_METHOD_PASSWORD) && (o.AuthTypes & 1))
            attempt(4, "password", [&] { return ssh_userauth_password(s, nullptr, o.Password.c_str()); });
        if ((methods & SSH_AUTH_METHOD_INTERACTIVE) && (o.AuthTypes & 2))
            attempt(16, "keyboard-interactive", [&] {
                // The first call starts the exchange; SSH_AUTH_INFO means that prompts are
                // waiting, and the next call sends the answers. A round may hold no prompts and
                // must still be answered. Eight rounds bound a server that keeps asking.
                int r = ssh_userauth_kbdint(s, nullptr, nullptr);
                for (int rounds = 0; r == SSH_AUTH_INFO && rounds < 8; ++rounds) {
                    const int n = ssh_userauth_kbdint_getnprompts(s);
                    // Every prompt gets the password, whatever it asks for.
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
    // sftp_init exchanges versions and receives the server's extension list, so the two queries
    // below make sense only after it.
    if (!F->Sftp || sftp_init(F->Sftp) != SSH_OK) {
        const std::string e = F->SessionError();
        F->Close();
        Fail(ESftpError::Connect, "SFTP subsystem of " + endpoint + " not available: " + e);
    }
    // Decides whether Rename may replace an existing file.
    FPosixRename = sftp_extension_supported(F->Sftp, "posix-rename@openssh.com", "1") == 1;
    // Without it the flush is skipped and not treated as an error.
    FFsync = sftp_extension_supported(F->Sftp, "fsync@openssh.com", "1") == 1;
}

// Stores the key of the live session in the known-hosts file. A Connect that refused the key has
// closed its session, so the key must first be let in with AcceptUnknownHostKey.
void TSftpClient::AdmitHostKey()
{
    if (!F->Session) Fail(ESftpError::General, "no session to take the host key from");
    if (ssh_session_update_known_hosts(F->Session) != SSH_OK)
        Fail(ESftpError::General, "cannot write " + FOptions.KnownHostsFile + ": " + F->SessionError());
}

// An empty path resolves to the folder the session starts in. The result was allocated by libssh
// and is freed after the copy.
QString TSftpClient::RealPath(const QString& path)
{
    F->NeedSftp();
    char* p = sftp_canonicalize_path(F->Sftp, Utf8(path.isEmpty() ? QStringLiteral(".") : path).c_str());
    if (!p) F->SftpFail("cannot resolve", path);
    const QString out = QString::fromUtf8(p);
    ssh_string_free_char(p);
    return out;
}

namespace {
// Copies everything needed, so the caller can free the attributes at once. Link can be expected
// from List alone, since Stat follows links and sees their target.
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

// Entries are passed on as the server sends them, "." and ".." too if it does. A listing that
// breaks off throws and doesn't return the part received.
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
    // sftp_readdir returns null both at the end and on an error; only the end flag tells them
    // apart. It is read before sftp_closedir frees the handle.
    const bool complete = sftp_dir_eof(dir) == 1;
    sftp_closedir(dir);
    if (!complete) F->SftpFail("listing broken off in", folder);
    return out;
}

// A missing path is an answer, false with entry untouched; any other failure throws.
bool TSftpClient::Stat(const QString& path, TSftpEntry& entry)
{
    F->NeedSftp();
    sftp_attributes a = sftp_stat(F->Sftp, Utf8(path).c_str());
    if (!a) {
        if (sftp_get_error(F->Sftp) == SSH_FX_NO_SUCH_FILE) return false;
        F->SftpFail("cannot look at", path);
    }
    entry = EntryOf(a);
    // The server's answer carries no name, so it is cut from the path: "/in/a.txt" gives "a.txt",
    // and with no slash the index is -1 + 1 = 0, the whole path.
    entry.Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    sftp_attributes_free(a);
    return true;
}

// Creates one level and no missing parents. The server may narrow the mode by its own mask.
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

void TSftpClient::RemoveDir(const QString& path)
{
    F->NeedSftp();
    if (sftp_rmdir(F->Sftp, Utf8(path).c_str()) != 0) F->SftpFail("cannot remove folder", path);
}

// The plain rename leaves it to the server what happens when the target exists; the extension
// replaces the target. If the server lacks it, the call fails before anything is sent, and no
// delete-then-rename is tried, which would leave a gap without the file.
void TSftpClient::Rename(const QString& from, const QString& to, bool overwrite)
{
    F->NeedSftp();
    if (overwrite && !FPosixRename)
        Fail(ESftpError::General, "the server cannot replace a file by a rename");
    if (!overwrite) {
        if (sftp_rename(F->Sftp, Utf8(from).c_str(), Utf8(to).c_str()) != 0)
            F->SftpFail("cannot rename " + Utf8(from) + " to", to);
        return;
    }
    // libssh 0.10 has no call for the extension: the request goes out as
    // its own packet, with nothing else in flight on the session.
    ssh_channel channel = F->Sftp->channel;
    const std::string a = Utf8(from), b = Utf8(to), ext = "posix-rename@openssh.com";
    // Drawn from libssh's own counter, so that its later requests don't repeat the id.
    const uint32_t id = ++F->Sftp->id_counter;
    std::string packet;
    // Counts type, id and the three strings with their length fields, but not itself. The
    // extension name has 24 characters, so renaming "a" to "b" gives 1+4+4+24+4+1+4+1 = 43, and 47
    // bytes are sent.
    PutU32(packet, uint32_t(1 + 4 + 4 + ext.size() + 4 + a.size() + 4 + b.size()));
    packet.push_back(char(SSH_FXP_EXTENDED));
    PutU32(packet, id);
    for (const std::string* part : {&ext, &a, &b}) {
        PutU32(packet, uint32_t(part->size()));
        packet += *part;
    }
    if (ssh_channel_write(channel, packet.data(), uint32_t(packet.size())) != int(packet.size()))
        Fail(ESftpError::General, "connection lost while renaming " + a + ": " + F->SessionError());
    const int timeout = FOptions.CommandTimeoutMs > 0 ? FOptions.CommandTimeoutMs : -1;
    // The fixed start of a status answer: length 4, type 1, id 4, status 4. A channel read may
    // deliver less than asked, hence the loop.
    unsigned char head[13];
    uint32_t got = 0;
    while (got < sizeof head) {
        const int r = ssh_channel_read_timeout(channel, head + got, uint32_t(sizeof head) - got, 0, timeout);
        if (r <= 0) Fail(ESftpError::General, "connection lost while renaming " + a);
        got += uint32_t(r);
    }
    const uint32_t len = GetU32(head);
    if (len < 9 || len > 64 * 1024 || head[4] != SSH_FXP_STATUS || GetU32(head + 5) != id)
        Fail(ESftpError::General, "unexpected answer of the server while renaming " + a);
    // The length counts 9 bytes already read; what follows, the message text, is read and dropped
    // so that the next answer starts at a packet boundary.
    std::vector<unsigned char> rest(len - 9);
    got = 0;
    while (got < rest.size()) {
        const int r = ssh_channel_read_timeout(channel, rest.data() + got, uint32_t(rest.size()) - got, 0, timeout);
        if (r <= 0) Fail(ESftpError::General, "connection lost while renaming " + a);
        got += uint32_t(r);
    }
    const uint32_t status = GetU32(head + 9);
    if (status != SSH_FX_OK)
        Fail(status == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General,
             "cannot rename " + a + " to " + b + ": " + SftpErrorText(int(status)));
}

// Fetches from offset to the size the file had when opened, and returns the bytes fetched by this
// call without offset. If the file shrinks meanwhile, nothing is thrown and the count is smaller.
qint64 TSftpClient::Download(const QString& remote, int localFd, qint64 offset, bool* stop)
{
    F->NeedSftp();
    sftp_file file = sftp_open(F->Sftp, Utf8(remote).c_str(), O_RDONLY, 0);
    if (!file) F->SftpFail("cannot open", remote);
    struct TCloser {
        sftp_file File;
        ~TCloser() { sftp_close(File); }
    } closer{file};
    sftp_attributes a = sftp_fstat(file);
    if (!a) F->SftpFail("cannot look at", remote);
    const qint64 size = qint64(a->size);
    sftp_attributes_free(a);

    struct TReq {
        int Id;
        qint64 Offset;
        uint32_t Len;
    };
    std::deque<TReq> inFlight;
    qint64 next = offset;
    qint64 done = 0;
    const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
    std::vector<char> buf(kChunk);
    TThrottle throttle(FOptions.InBytesPerSecond);
    bool atEnd = false;
    auto request = [&](qint64 at, uint32_t len) {
        // libssh reads at the handle's position, and a repeated request for a missing tail jumps
        // back, so the position is set each time.
        if (sftp_seek64(file, uint64_t(at)) != 0) F->SftpFail("cannot seek in", remote);
        const int id = sftp_async_read_begin(file, len);
        if (id < 0) F->SftpFail("cannot read", remote);
        inFlight.push_back({id, at, len});
    };
    while (true) {
        // Keeps up to depth requests on the way, so that throughput doesn't hang on the round-trip
        // time. A stop only ends new chunks; answers still due are collected below.
        while (!atEnd && inFlight.size() < depth && next < size && !(stop && *stop)) {
            const uint32_t len = uint32_t(std::min<qint64>(kChunk, size - next));
            request(next, len);
            next += len;
        }
        if (inFlight.empty()) break;
        const TReq r = inFlight.front();
        inFlight.pop_front();
        const int n = sftp_async_read(file, buf.data(), r.Len, uint32_t(r.Id));
        if (n < 0) F->SftpFail("cannot read", remote);
        if (n == 0) {
            // The file got shorter than it was: what is in flight past here is void.
            atEnd = true;
            continue;
        }
        if (::pwrite(localFd, buf.data(), size_t(n), off_t(r.Offset)) != n)
            Fail(ESftpError::General, "cannot write the local copy of " + Utf8(remote) + ": " + std::strerror(errno));
        done += n;
        // A server may send less than asked. If 32768 of 65536 bytes come for offset 0, the rest
        // is requested at 32768 and joins the end of the queue. Chunks may thus arrive out of
        // order, which pwrite with its explicit offset allows.
        if (uint32_t(n) < r.Len && !atEnd) request(r.Offset + n, r.Len - uint32_t(n));
        throttle.Moved(n);
        if (OnProgress) OnProgress(offset + done, size);
    }
    if (stop && *stop) Fail(ESftpError::General, "download of " + Utf8(remote) + " stopped");
    return done;
}

// Sends the local file from its start, in append mode behind what the remote file holds, and
// returns the bytes sent. A stop or an error leaves the partial remote file in place.
qint64 TSftpClient::Upload(int localFd, const QString& remote, bool append, bool* stop)
{
    F->NeedSftp();
    struct stat st {};
    if (::fstat(localFd, &st) != 0) Fail(ESftpError::General, std::string("cannot read the file: ") + std::strerror(errno));
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    sftp_file file = sftp_open(F->Sftp, Utf8(remote).c_str(), flags, 0644);
    if (!file) F->SftpFail("cannot create", remote);
    bool closed = false;
    struct TCloser {
        sftp_file File;
        bool& Closed;
        ~TCloser()
        {
            if (!Closed) sftp_close(File);
        }
    } closer{file, closed};
    // Remote offset of the first byte. The write requests carry absolute offsets, so with 1000
    // bytes there and pos 65536, the chunk goes to 66536.
    qint64 base = 0;
    if (append) {
        sftp_attributes a = sftp_fstat(file);
        if (!a) F->SftpFail("cannot look at", remote);
        base = qint64(a->size);
        sftp_attributes_free(a);
    }

    // Our own pipeline of write requests on the session's channel: libssh
    // 0.10 waits for each write's answer before the next. No other request
    // is in flight meanwhile, so every answer read here is one of ours.
    ssh_channel channel = F->Sftp->channel;
    // The server's opaque name for the open file; it may hold zero bytes, so it is copied by
    // length.
    const std::string handle(ssh_string_get_char(file->handle), ssh_string_len(file->handle));
    const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
    std::deque<uint32_t> inFlight;
    std::vector<char> buf(kChunk);
    TThrottle throttle(FOptions.OutBytesPerSecond);
    auto readExact = [&](unsigned char* to, uint32_t n) {
        uint32_t got = 0;
        while (got < n) {
            const int r = ssh_channel_read_timeout(channel, to + got, n - got, 0,
                                                   FOptions.CommandTimeoutMs > 0 ? FOptions.CommandTimeoutMs : -1);
            if (r <= 0) Fail(ESftpError::General, "connection lost while writing " + Utf8(remote) +
                                                       (r == 0 ? std::string(": time-out") : ": " + F->SessionError()));
            got += uint32_t(r);
        }
    };
    // A refused write is remembered and not thrown at once, since the answers to the other writes
    // must be read before the channel can serve another request.
    std::string firstError;
    auto collect = [&] {
        // Length, type and id. The length counts type and id, so len - 5 bytes remain, and the
        // status is the first four of them.
        unsigned char head[9];
        readExact(head, 9);
        const uint32_t len = GetU32(head);
        if (len < 5 || len > 256 * 1024) Fail(ESftpError::General, "bad answer of the server while writing " + Utf8(remote));
        std::vector<unsigned char> rest(len - 5);
        if (!rest.empty()) readExact(rest.data(), uint32_t(rest.size()));
        const uint32_t id = GetU32(head + 5);
        if (inFlight.empty() || head[4] != SSH_FXP_STATUS || rest.size() < 4)
            Fail(ESftpError::General, "unexpected answer of the server while writing " + Utf8(remote));
        // Answers may come in any order.
        for (auto it = inFlight.begin(); it != inFlight.end(); ++it)
            if (*it == id) {
                inFlight.erase(it);
                break;
            }
        const uint32_t status = GetU32(rest.data());
        if (status != SSH_FX_OK && firstError.empty()) firstError = SftpErrorText(int(status));
    };

    qint64 pos = 0;
    while (true) {
        if (stop && *stop) break;
        // Reads by position, so the descriptor's own file position neither matters nor moves.
        const ssize_t n = ::pread(localFd, buf.data(), buf.size(), off_t(pos));
        if (n < 0) Fail(ESftpError::General, std::string("cannot read the file: ") + std::strerror(errno));
        if (n == 0) break;
        while (inFlight.size() >= depth) collect();
        const uint32_t id = ++F->Sftp->id_counter;
        std::string packet;
        packet.reserve(32 + handle.size());
        // For a 4-byte handle and a full chunk: 1+4+4+4+8+4+65536 = 65561. The data is counted
        // here although it goes out in a second write, which spares copying it into the packet.
        PutU32(packet, uint32_t(1 + 4 + 4 + handle.size() + 8 + 4 + size_t(n)));
        packet.push_back(char(SSH_FXP_WRITE));
        PutU32(packet, id);
        PutU32(packet, uint32_t(handle.size()));
        packet += handle;
        PutU64(packet, uint64_t(base + pos));
        PutU32(packet, uint32_t(n));
        if (ssh_channel_write(channel, packet.data(), uint32_t(packet.size())) != int(packet.size()) ||
            ssh_channel_write(channel, buf.data(), uint32_t(n)) != int(n))
            Fail(ESftpError::General, "connection lost while writing " + Utf8(remote) + ": " + F->SessionError());
        inFlight.push_back(id);
        pos += n;
        throttle.Moved(n);
        if (OnProgress) OnProgress(pos, qint64(st.st_size));
        if (!firstError.empty()) break;
    }
    while (!inFlight.empty()) collect();
    // Checked once nothing is in flight. A write error outranks a stop, and the flush is asked for
    // only when all writes were accepted.
    if (!firstError.empty()) Fail(ESftpError::General, "cannot write " + Utf8(remote) + ": " + firstError);
    if (stop && *stop) Fail(ESftpError::General, "upload of " + Utf8(remote) + " stopped");
    if (FFsync && sftp_fsync(file) != 0) F->SftpFail("cannot flush", remote);
    // Set before the call, because sftp_close frees the handle even when it fails and the closer
    // must not free it again.
    closed = true;
    if (sftp_close(file) != 0) F->SftpFail("cannot close", remote);
    return pos;
}
