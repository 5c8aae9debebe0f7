#pragma once

// An SSH/SFTP client session on libssh: connection (directly, through a
// proxy, after port knocks), the server's host key checked against an
// OpenSSH known_hosts file before any authentication data is sent,
// authentication by public key, password and keyboard-interactive (each
// kind tried in turn; the session closes only when all failed), and the
// file operations of the sources and destinations. Transfers keep several
// requests in flight.
//
// Every failure raises ESftpError; nothing here logs. Secrets never go into
// an error text.

#include "PortKnock.h"
#include "Proxy.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class ESftpError : public std::runtime_error {
public:
    enum TKind { General, NotFound, HostKeyUnknown, HostKeyChanged, Auth, Connect, Algorithms };
    ESftpError(TKind kind, const std::string& text) : std::runtime_error(text), Kind(kind) {}
    TKind Kind;
};

struct TSftpOptions {
    std::string Host = "127.0.0.1";
    int Port = 22;
    std::string User;
    std::string Password;  // plain, memory only
    std::string PrivateKeyFile;
    std::string PrivateKeyPassword;
    int AuthTypes = 3;       // bit 1 password, bit 2 keyboard-interactive
    int SftpVersions = 124;  // bit n: SFTP version n allowed
    bool RestrictAlgo = false;
    int CipherMode = 0;  // 1: counter-mode ciphers only
    int SocketTimeoutMs = 60000;
    int CommandTimeoutMs = 60000;
    // Keep-alive probes on the connection after this long idle (and as often
    // while it stays idle), so an idle session survives routers that drop
    // silent ones; 0 off.
    int KeepAliveMs = 0;
    bool UseIPv6 = false;
    qint64 InBytesPerSecond = 0, OutBytesPerSecond = 0;  // 0 unlimited
    int PipelineLength = 32;
    net::TProxySettings Proxy;
    // Set: knocks before the connection, and after a session it opened has
    // been closed.
    std::shared_ptr<const TPortKnock> Knock;
    std::string KnownHostsFile;  // empty: every key counts as unknown
    // A key not in the store is refused; only an attended caller that has
    // shown the fingerprint may admit it (AdmitHostKey).
    bool AcceptUnknownHostKey = false;
    // Set ("SHA256:..."): only a key with this fingerprint is taken, checked
    // before any authentication (a second session to a server already met).
    std::string ExpectedKeySha256;
    // Set ("SHA256:..."): a key with this fingerprint is taken whatever the
    // store says of it (the person in front was shown it and trusted it for
    // this connection); the store is not changed.
    std::string TrustedKeySha256;
    // No software name: the identification string is libssh's own
    // ("SSH-2.0-libssh_..."). The library has no option for a client's, and
    // the string enters the key exchange, so it cannot be changed on the way.
};

struct TSftpEntry {
    QString Name;
    qint64 Size = 0;
    QDateTime MTimeUTC;
    bool Directory = false;
    bool Link = false;
    bool Regular = false;
};

// The algorithm lists a session offers (the standard SSH names).
struct TSftpAlgorithms {
    std::string Ciphers, KeyExchange, Macs, HostKeys;  // empty HostKeys: libssh's own order
};
// The presets: everything this client offers (modern first); only the short
// old set; only the counter-mode ciphers (the other kinds untouched).
void EnableAllSFTPAlgorithms(TSftpAlgorithms& a);
void RestrictSFTPAlgorithms(TSftpAlgorithms& a);
void SelectSFTPCtrCiphers(TSftpAlgorithms& a);
// A module's choice: RestrictAlgo, else all (cipher mode 1: CTR ciphers).
TSftpAlgorithms SftpAlgorithmsFor(bool restrictAlgo, int cipherMode);

class TSftpClient {
public:
    TSftpClient();
    ~TSftpClient();
    TSftpClient(const TSftpClient&) = delete;
    TSftpClient& operator=(const TSftpClient&) = delete;

    // Session events as lines ("Server Software Name = ...", ...); the
    // caller puts them into its CtrlInfo.
    std::function<void(const QString& line)> OnInfo;
    // Progress of a transfer: bytes done of total.
    std::function<void(qint64 done, qint64 total)> OnProgress;

    void Connect(const TSftpOptions& options);
    // The options of the last connect (secrets included: memory only).
    const TSftpOptions& Options() const { return FOptions; }
    bool Connected() const;
    // Quick probe of an open session (a stat of ".").
    bool Alive();
    void Disconnect();

    // The server's host key as presented in the last connect.
    QString HostKeySha256() const { return FKeySha256; }  // "SHA256:..."
    QString HostKeyMd5() const { return FKeyMd5; }        // 32 lower-case hex digits
    // The key as "ssh-keygen -l" names it: "256 SHA256:... (ED25519)".
    QString HostKeyText() const { return FKeyText; }
    // Its known_hosts line, to be stored later (SftpKnownHosts.h).
    QString HostKeyEntry() const { return FKeyEntry; }
    // From another thread: ends a connect or an operation that waits on the
    // server (the socket is shut down); the client is then only closed.
    void Interrupt();
    // Adds the key the last connect saw to the options' known_hosts file.
    void AdmitHostKey();
    // Whether a private key file loads with the password: empty when it
    // does, else why not ("Private key file not found", a wrong password).
    static QString PrivateKeyFault(const std::string& file, const std::string& password);
    // The SSH library's result of loading the key (0: loaded).
    static int PrivateKeyLoadResult(const std::string& file, const std::string& password);
    // Whether the open session runs over IPv6.
    bool OverIPv6() const;
    // The last error number of the session: the SFTP status when the file
    // layer failed, else the SSH library's code; 0 without a session.
    int LastErrorCode() const;

    QString RealPath(const QString& path);
    std::vector<TSftpEntry> List(const QString& folder);
    // False when nothing is there; other failures raise.
    bool Stat(const QString& path, TSftpEntry& entry);
    void MakeDir(const QString& path);
    void RemoveFile(const QString& path);
    void RemoveDir(const QString& path);
    // Gives the remote file the modification (and access) time, whole seconds.
    void SetMTime(const QString& path, const QDateTime& mtime);
    // Renames; with overwrite an existing target is replaced in one step
    // (posix-rename@openssh.com) where the server offers it, else raises.
    void Rename(const QString& from, const QString& to, bool overwrite);
    bool HasPosixRename() const { return FPosixRename; }
    bool HasFsync() const { return FFsync; }
    // The line ends the server says its text files have (the extension
    // "newline@vandyke.com"); empty when it says none.
    const std::string& ServerNewline() const { return FNewline; }
    // The connection's keep-alive idle time in seconds, 0 when off, -1 without a connection.
    int KeepAliveSeconds() const;

    // Reads remote from offset into localFd at the same offset, up to the
    // end of the file; returns the bytes read (the remote file's length
    // minus offset). size: the file's length as the caller knows it (from
    // a listing), which saves asking; -1 asks the server. A file found
    // longer is read on to its end; one that changed while read raises.
    qint64 Download(const QString& remote, int localFd, qint64 offset, bool* stop = nullptr, qint64 size = -1);
    // Writes localFd (from its start) to remote, truncating or appending;
    // flushes the remote file (fsync@openssh.com) when offered, unless end
    // says not to. Returns the bytes written. With end: the whole file is
    // then renamed over end->RenameTo in one step (posix-rename; raises
    // where not offered) when set, and end->FinalSize is the size under the
    // final name (-1 when the server told none), asked together with the
    // last requests.
    struct TUploadEnd {
        QString RenameTo;
        bool Flush = true;
        qint64 FinalSize = -1;
    };
    qint64 Upload(int localFd, const QString& remote, bool append, bool* stop = nullptr,
                  TUploadEnd* end = nullptr);
    // Flushes files written earlier on the server (fsync@openssh.com through
    // a handle opened again), many at once; one text per path, empty when
    // flushed (or when the server offers no flush).
    std::vector<std::string> FlushFiles(const std::vector<QString>& paths);

private:
    // The after-disconnect knocks of a session that was opened with knocks.
    void KnockAfterClose();

    struct TImpl;
    std::unique_ptr<TImpl> F;
    bool FKnocked = false;
    QString FKeySha256, FKeyMd5, FKeyText, FKeyEntry;
    bool FPosixRename = false, FFsync = false;
    std::string FNewline;
    TSftpOptions FOptions;
};
