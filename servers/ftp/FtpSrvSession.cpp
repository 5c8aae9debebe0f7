/*
 * Serves one FTP client, from greeting to close, on the thread that calls Run. Run takes lines
 * from ReadLine and passes verb and argument to Handle, which picks the command method. A transfer
 * checks rights and path first, gets its connection from OpenData and ends it through CloseData;
 * HasRight, Resolve and OpenData have already replied when they refuse. FIn holds control bytes
 * not yet used, and AbortRequested adds to it during a transfer. Stop and Evict may come from
 * other threads: they set a flag and shut sockets down under FFdLock, while Run does the closing.
 */
#include "FtpSrvSession.h"

#include "DmFTPSrv.h"
#include "FtpSrvCommand.h"
#include "FtpSrvPaths.h"
#include "FtpSrvSettings.h"
#include "FtpSrvTls.h"
#include "FtpsModeZ.h"
#include "GlobalProgram.h"
#include "NetError.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kMaxLine = KFtpSrvMaxLine;
// Limits the TLS handshake of the control connection as well as the whole setup of a data
// connection.
constexpr int kDataConnectMs = 30000;
constexpr size_t kChunk = 256 * 1024;

// A descriptor closed when it goes out of scope.
struct TFd {
    // -1 means that nothing is owned. Some callers start with an empty TFd and assign Fd directly;
    // that is right only while it is still -1, since assigning does not close a descriptor already
    // held.
    int Fd = -1;
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Release()
    {
        const int f = Fd;
        Fd = -1;
        return f;
    }
};

std::string Upper(const std::string& s)
{
    return FtpSrvUpper(s);
}

bool SameTextAscii(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && Upper(a) == Upper(b);
}

bool SameSecret(const std::string& a, const std::string& b)
{
    // The lengths must agree first, because CRYPTO_memcmp reads a.size() bytes from both. It takes
    // the same time wherever the first difference lies, so the time does not show how much of a
    // guess was right.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Quote(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        // A quote inside the path is doubled, as the 257 reply requires: a"b is sent as "a""b",
        // and the client can find the real end of the name.
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string Timestamp(time_t t)
{
    struct tm tm {};
    // UTC, in the form FtpSrvParseTimestamp reads, so a time obtained with MDTM can be given back
    // to MFMT unchanged.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

// Links an unnamed file in under name. When nothing has the name, one link
// does it (and fails when a name appeared meanwhile, unless replace); a
// file to replace is overwritten by rename from a temporary name, so the old
// content stays whole until the new one is complete.
bool LinkIn(int tmpFd, int dirFd, const std::string& name, bool replace, int& err)
{
    // A file made with O_TMPFILE has no name to link from. Its /proc entry is a link to it, and
    // AT_SYMLINK_FOLLOW makes linkat take the file behind that entry; this way needs no special
    // privilege.
    const std::string proc = "/proc/self/fd/" + std::to_string(tmpFd);
    if (::linkat(AT_FDCWD, proc.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    err = errno;
    if (err != EEXIST || !replace) return false;
    // linkat cannot replace an existing name, hence the detour through a temporary one. A
    // temporary name already in use leads to another random number. The leading dot keeps the name
    // out of listings, since ListEntries skips dot-files.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = ".~cx" + std::to_string(::getpid()) + "." + std::to_string(std::rand()) + ".part";
        if (::linkat(AT_FDCWD, proc.c_str(), dirFd, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            err = errno;
            if (err == EEXIST) continue;
            return false;
        }
        if (::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) == 0) return true;
        // Saved before unlinkat, which may change errno.
        err = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return false;
    }
    return false;
}

void SyncDir(int dirFd)
{
    // Syncing a file does not make its new directory entry durable; the folder needs its own
    // fsync. The descriptors passed in come from FtpSrvOpenParent and are O_PATH, which fsync does
    // not accept, so the folder is opened again for reading.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// One row of a listing. Where ListEntries followed a link, Name is the link's own name and St
// describes the file or folder it leads to.
struct TFtpSrvSession::TEntry {
    std::string Name;
    struct stat St {};
};

TFtpSrvSession::TFtpSrvSession(TDmFTPSrv& owner, std::shared_ptr<const TFtpSrvSettings> settings,
                               std::shared_ptr<SSL_CTX> tls, net::TSocket socket, const net::TAddress& peer)
    : FOwner(owner), FS(std::move(settings)), FTls(std::move(tls)), FCtl(std::move(socket)), FPeer(peer),
      FPeerIp(peer.Ip())
{
    // A copy of the descriptor number for Stop and Evict, so that they need not touch FCtl while
    // the connection's thread uses it. Run sets it back to -1 before closing.
    FCtlFd = FCtl.Socket().Fd();
    // The login time starts here, not with the first command, so a slow TLS handshake uses it up
    // too.
    FLoginDeadline = net::TDeadline::After(FS->LoginTimeoutMs);
}

TFtpSrvSession::~TFtpSrvSession() = default;

void TFtpSrvSession::Stop()
{
    // The flag is set before the lock is taken. A data descriptor registered earlier is shut down
    // below; one registered later meets the flag in SetDataFd. In either order a transfer cannot
    // slip past the stop.
    FStopped.store(true);
    std::lock_guard<std::mutex> lock(FFdLock);
    if (FCtlFd >= 0) ::shutdown(FCtlFd, SHUT_RDWR);
    if (FDataFd >= 0) ::shutdown(FDataFd, SHUT_RDWR);
}

// Call this only after the control handshake, or the client has no ticket to resume with. It
// changes the context itself, which is why Run first gives each connection a context of its own.
void TFtpSrvSession::NoTicketsOnData()
{
    // The control connection has its TLS 1.3 tickets; the data connections
    // resume them and get none: an upload client never reads a ticket, and
    // closing with it unread makes its kernel reset the connection before
    // the last bytes and close_notify are read here.
    SSL_CTX_set_num_tickets(FTls.get(), 0);
}

void TFtpSrvSession::Evict()
{
    // Set before the shutdown wakes the reader: ReadLine then returns false, and Run finds the
    // flag and knows which 421 to send.
    FEvicted.store(true);
    std::lock_guard<std::mutex> lock(FFdLock);
    // Reading ends; the 421 can still be written.
    if (FCtlFd >= 0) ::shutdown(FCtlFd, SHUT_RD);
    if (FDataFd >= 0) ::shutdown(FDataFd, SHUT_RDWR);
}

void TFtpSrvSession::SetDataFd(int fd)
{
    // Registers the descriptor that Stop and Evict may shut down; -1 withdraws it. CloseData
    // withdraws before it closes, because the system can give a closed number to another
    // connection at once, and a late shutdown would then hit that one.
    std::lock_guard<std::mutex> lock(FFdLock);
    FDataFd = fd;
    if (fd >= 0 && FStopped.load()) ::shutdown(fd, SHUT_RDWR);
}

net::TDeadline TFtpSrvSession::IdleDeadline() const
{
    // Each call starts a new period. Transfers ask for one per read or write, so the time-out
    // limits a stall and not the length of a transfer.
    return net::TDeadline::After(FS->IdleTimeoutMs);
}

net::TDeadline TFtpSrvSession::ReadDeadline() const
{
    // Until the first login the earlier of the two limits holds, so a client that keeps sending
    // NOOP still has to log in on time. FLoginDone stays set when a later USER drops the login;
    // from then on only the idle time counts.
    return FLoginDone.load() ? IdleDeadline() : IdleDeadline().Min(FLoginDeadline);
}

void TFtpSrvSession::Log(const std::string& text) const
{
    FOwner.ProtocolLog(QString::fromStdString(FPeerIp + " " + text));
}

void TFtpSrvSession::Reply(int code, const std::string& text)
{
    // The text is escaped before CR LF is added, so the only line end on the wire is the one added
    // here, even when a reply quotes a file name sent by the client.
    const std::string line = std::to_string(code) + " " + FtpSrvReplyText(text);
    Log("< " + line);
    const std::string wire = line + "\r\n";
    FCtl.WriteAll(wire.data(), wire.size(), net::TDeadline::After(FS->IdleTimeoutMs));
}

void TFtpSrvSession::ReplyLines(int code, const std::vector<std::string>& lines)
{
    std::string wire;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        std::string line;
        // The code stands on the first and last line only: "211-Features:", " UTF8", "211 End".
        // The blank before the middle lines keeps a client from taking one that begins with digits
        // for the end. A single line is also the last and gets the plain form.
        if (i == 0 || last)
            line = std::to_string(code) + (last ? " " : "-") + FtpSrvReplyText(lines[i]);
        else
            line = " " + FtpSrvReplyText(lines[i]);
        Log("< " + line);
        wire += line + "\r\n";
    }
    FCtl.WriteAll(wire.data(), wire.size(), net::TDeadline::After(FS->IdleTimeoutMs));
}

bool TFtpSrvSession::ReadLine(std::string& line, bool& tooLong)
{
    tooLong = false;
    // One deadline for the whole line, taken before the loop: sending a byte now and then does not
    // extend it.
    const net::TDeadline deadline = ReadDeadline();
    for (;;) {
        // The buffer is looked at before the socket, since one read may have brought several
        // commands, or AbortRequested may have stored some. Such complete lines are still handed
        // out after a stop or eviction; only further reading is refused.
        switch (FtpSrvTakeLine(FIn, line)) {
        case TFtpSrvTake::Line: return true;
        case TFtpSrvTake::TooLong: tooLong = true; return false;
        case TFtpSrvTake::NeedMore: break;
        }
        if (FStopped.load() || FEvicted.load()) return false;
        char buf[4096];
        const size_t n = FCtl.Read(buf, sizeof buf, deadline);  // raises on the deadline
        // The peer closed its side, or a shutdown by Stop or Evict ended the reading. Run tells
        // these apart by the flags.
        if (n == 0) return false;
        FIn.append(buf, n);
    }
}

void TFtpSrvSession::Run()
{
    if (FTls) {
        // Made here, on the connection's thread, not on the listener's.
        std::string error;
        SSL_CTX* own = FtpSrvConnectionTlsContext(FTls.get(), error);
        if (!own) FOwner.Debug(QStringLiteral("FTPSrv, Connection TLS context failed: ") + QString::fromStdString(error));
        // Without its own context the connection has no TLS: it fails closed.
        FTls = own ? std::shared_ptr<SSL_CTX>(own, FtpSrvFreeTlsContext) : nullptr;
    }
    try {
        if (FS->SecType == 1) {
            // With implicit TLS the handshake comes before the greeting. It must end within its
            // own limit and within the login time, whichever is earlier.
            if (!FTls || !FCtl.AcceptTls(FTls.get(), net::TDeadline::After(kDataConnectMs).Min(FLoginDeadline))) return;
            NoTicketsOnData();
            FProtP = true;  // implicit TLS protects the data connections too
        }
        Reply(220, "Corventa Ftp Server v" + ProgramVersion().toStdString());
        for (;;) {
            std::string line;
            bool tooLong = false;
            bool got = false;
            try {
                got = ReadLine(line, tooLong);
            } catch (const net::ENetError& e) {
                // Only a time-out gets an answer; after another network error the loop just ends.
                // The expired login deadline decides the wording, since ReadDeadline may have used
                // either limit.
                if (e.Code() == net::kErrTimedOut && !FStopped.load()) {
                    if (!FLoginDone.load() && FLoginDeadline.Expired())
                        Reply(421, "Login time-out: closing control connection.");
                    else
                        Reply(421, "Timeout: closing control connection.");
                }
                break;
            }
            if (!got) {
                // Evict shut down reading only, so this reply can still go out.
                if (FEvicted.load() && !FStopped.load()) {
                    Reply(421, "Too many connections waiting to log in: closing control connection.");
                    break;
                }
                // After an overlong line it is unknown where the next command begins, so the
                // connection ends instead of taking the rest of the line for commands.
                if (tooLong) Reply(500, "Command line too long.");
                if (FStopped.load() && !tooLong) {
                    // Stop has shut the socket down in both directions, so this reply may fail.
                    // The error is swallowed here so that the loop still ends in the ordinary way.
                    try {
                        Reply(421, "Server shutting down.");
                    } catch (...) {
                    }
                }
                break;
            }
            // Checked before the line is split: the system calls take C strings and would cut a
            // name at the NUL, so the file used would differ from the one named.
            if (line.find('\0') != std::string::npos) {
                Reply(501, "Invalid character in command.");
                continue;
            }
            std::string verb, arg;
            FtpSrvSplitCommand(line, verb, arg);
            // The arguments of PASS and ACCT are secrets and must not reach the protocol log.
            if (verb == "PASS" || verb == "ACCT")
                Log("> " + verb + " ***");
            else
                Log("> " + line);
            if (!Handle(verb, arg)) break;
        }
    } catch (const std::exception& e) {
        FOwner.Debug(QStringLiteral("FTPSrv, Connection ") + QString::fromStdString(FPeerIp) +
                     QStringLiteral(" ended: ") + QString::fromLocal8Bit(e.what()));
    }
    {
        // Withdrawn under the lock before the socket closes, so a late Stop or Evict cannot shut
        // down a descriptor that has since been given the same number.
        std::lock_guard<std::mutex> lock(FFdLock);
        FCtlFd = -1;
    }
    try {
        // One second is allowed for an orderly end; if that raises, the connection is dropped so
        // that the thread can finish.
        FCtl.CloseGraceful(net::TDeadline::After(1000));
    } catch (...) {
        FCtl.Abort();
    }
}

// Sends the 550 itself when the right is missing, so a caller just returns. debugName goes only to
// the debug trace, never to the client.
bool TFtpSrvSession::HasRight(TRight right, const char* debugName)
{
    const bool read = FS->AllowRead;
    // An anonymous session cannot write, even when AllowWrite is set for the configured user.
    const bool write = FS->AllowWrite && !FAnonymous;
    bool ok = false;
    const char* wording = "";
    switch (right) {
    case TRight::Read: ok = read; wording = ", No Read Rights"; break;
    case TRight::Write: ok = write; wording = ", No Write Rights"; break;
    case TRight::ReadOrWrite: ok = read || write; wording = ", No Read or Write Rights"; break;
    }
    if (!ok) {
        FOwner.Debug(QString::fromLatin1(debugName) + QString::fromLatin1(wording) + QStringLiteral(" .. Raise & Exit"));
        Reply(550, "Requested action not taken. No Access.");
    }
    return ok;
}

// Makes the virtual path from the current folder and the argument, and has sent the 553 when it
// returns false. The test is on the text alone; whether the path exists, or a link leads out,
// shows only when it is opened.
bool TFtpSrvSession::Resolve(const std::string& arg, std::string& virt)
{
    if (arg.find('\0') != std::string::npos || !FtpSrvJoin(FCwd, arg, virt)) {
        Reply(553, "Requested action not taken. File name not allowed.");
        return false;
    }
    return true;
}

// Returns false when the connection is to end, not when a command fails: a refused command has its
// error reply and returns true. The verbs up to HELP work before login, and each returns at once,
// so they do not reach the clean-up at the bottom.
bool TFtpSrvSession::Handle(const std::string& verb, const std::string& arg)
{
    // Commands that need no login.
    if (verb == "QUIT") {
        Reply(221, "Goodbye.");
        return false;
    }
    if (verb == "USER") {
        CmdUser(arg);
        return true;
    }
    if (verb == "PASS") return CmdPass(arg);
    if (verb == "AUTH") return CmdAuth(arg);
    if (verb == "PBSZ") {
        if (!FCtl.Encrypted()) {
            Reply(503, "PBSZ needs a protected control connection.");
        } else {
            FPbsz = true;
            Reply(200, "PBSZ=0");
        }
        return true;
    }
    if (verb == "PROT") {
        CmdProt(arg);
        return true;
    }
    if (verb == "FEAT") {
        std::vector<std::string> f = {"Features:", "UTF8", "PASV", "EPSV", "EPRT", "SIZE", "MDTM", "MFMT",
                                      "REST STREAM", "MLST type*;size*;modify*;perm*;", "TVFS", "XCRC"};
        // SecType 1 is implicit TLS, where Run makes the handshake at once and AUTH has no use. 2
        // offers AUTH and 3 insists on it. What is announced here must agree with the checks in
        // CmdAuth.
        if (FS->SecType == 2 || FS->SecType == 3) f.push_back("AUTH TLS");
        if (FS->SecType >= 1 && FS->SecType <= 3) {
            f.push_back("PBSZ");
            f.push_back("PROT");
        }
        if (FS->Compressor) f.push_back("MODE Z");
        f.push_back("End");
        ReplyLines(211, f);
        return true;
    }
    if (verb == "SYST") {
        Reply(215, "UNIX Type: L8");
        return true;
    }
    if (verb == "NOOP") {
        Reply(200, "NOOP command successful.");
        return true;
    }
    if (verb == "OPTS") {
        const std::string a = Upper(arg);
        if (a == "UTF8 ON" || a == "UTF8" || a == "UTF-8 ON" || a.rfind("MLST", 0) == 0)
            Reply(200, "OPTS command successful.");
        else
            Reply(501, "Option not understood.");
        return true;
    }
    if (verb == "HELP") {
        Reply(214, "Help is not available.");
        return true;
    }
    if (!FLoggedIn) {
        Reply(530, "Please login with USER and PASS.");
        return true;
    }
    // CmdUser already refuses to begin a login in the clear at this setting; this holds the same
    // rule for every command below.
    if (FS->SecType == 3 && !FCtl.Encrypted()) {
        Reply(530, "TLS required.");
        return true;
    }

    if (verb == "PWD" || verb == "XPWD") {
        Reply(257, Quote(FCwd) + " is the current directory.");
    } else if (verb == "CWD" || verb == "XCWD") {
        CmdCwd(arg);
    } else if (verb == "CDUP" || verb == "XCUP") {
        CmdCwd("..");
    } else if (verb == "TYPE") {
        // The type appears only in the 150 reply and in STAT. RETR and STOR move bytes unchanged
        // in either type, so line ends are not converted.
        const std::string t = Upper(arg);
        if (t == "I" || t == "L 8" || t == "L8") {
            FBinary = true;
            Reply(200, "Type set to I.");
        } else if (t == "A" || t == "A N") {
            FBinary = false;
            Reply(200, "Type set to A.");
        } else {
            Reply(504, "Type not supported.");
        }
    } else if (verb == "MODE") {
        const std::string m = Upper(arg);
        if (m == "S") {
            FModeZ = false;
            Reply(200, "Mode set to S.");
        } else if (m == "Z" && FS->Compressor) {
            // Stays in force for listings, downloads and uploads until MODE S. The mode is read
            // when a transfer starts, and each transfer gets its own compressor.
            FModeZ = true;
            Reply(200, "Mode set to Z.");
        } else {
            Reply(504, "Mode not supported.");
        }
    } else if (verb == "STRU") {
        if (Upper(arg) == "F")
            Reply(200, "Structure set to F.");
        else
            Reply(504, "Structure not supported.");
    } else if (verb == "PASV") {
        CmdPasv(false, arg);
    } else if (verb == "EPSV") {
        CmdPasv(true, arg);
    } else if (verb == "PORT") {
        CmdPort(false, arg);
    } else if (verb == "EPRT") {
        CmdPort(true, arg);
    } else if (verb == "REST") {
        char* end = nullptr;
        // strtoll reports a number that is too large only through errno, which it does not reset
        // on success, so it has to be zero beforehand. The test of *end refuses trailing text such
        // as "12x".
        errno = 0;
        const long long v = std::strtoll(arg.c_str(), &end, 10);
        if (arg.empty() || *end || v < 0 || errno) {
            Reply(501, "Invalid restart position.");
        } else {
            FRest = v;
            Reply(350, "Restarting at " + std::to_string(v) + ". Send STORE or RETRIEVE to initiate transfer.");
        }
    } else if (verb == "LIST" || verb == "NLST" || verb == "MLSD") {
        CmdList(verb, arg);
    } else if (verb == "MLST") {
        CmdMlst(arg);
    } else if (verb == "RETR") {
        CmdRetr(arg);
    } else if (verb == "STOR") {
        CmdStor(arg, false);
    } else if (verb == "APPE") {
        CmdStor(arg, true);
    } else if (verb == "DELE") {
        CmdDele(arg);
    } else if (verb == "MKD" || verb == "XMKD") {
        CmdMkd(arg);
    } else if (verb == "RMD" || verb == "XRMD") {
        CmdRmd(arg);
    } else if (verb == "RNFR") {
        CmdRnfr(arg);
    } else if (verb == "RNTO") {
        CmdRnto(arg);
    } else if (verb == "COMB") {
        CmdComb(arg);
    } else if (verb == "SIZE") {
        CmdSize(arg);
    } else if (verb == "MDTM") {
        CmdMdtm(arg);
    } else if (verb == "MFMT") {
        CmdMfmt(arg);
    } else if (verb == "MFCT") {
        // The right is checked first, so a session that may not write gets the same refusal as for
        // other changes.
        if (HasRight(TRight::Write, "FtpSrvSetCreationTime")) Reply(550, "Unable to set creation time.");
    } else if (verb == "XCRC") {
        CmdXcrc(arg);
    } else if (verb == "SITE") {
        CmdSite(arg);
    } else if (verb == "STAT") {
        CmdStat(arg);
    } else if (verb == "ABOR") {
        // Reached only when no transfer is running. During one, AbortRequested finds the ABOR in
        // the control bytes and the transfer answers it.
        Reply(226, "ABOR command successful.");
    } else if (verb == "ALLO") {
        Reply(202, "ALLO command ignored.");
    } else {
        Reply(500, "'" + verb + "': command not understood.");
    }
    // A restart position is meant for the transfer that follows directly. The transfer methods
    // take it and clear it themselves; another command that gets this far drops it, so that it
    // cannot shift a later, unrelated download.
    if (verb != "REST" && verb != "RETR" && verb != "STOR" && verb != "APPE") FRest = 0;
    // The same for a rename: RNTO has to come before any other command that reaches this point, or
    // the remembered source is forgotten.
    if (verb != "RNFR" && verb != "RNTO") FRenameFrom.clear();
    return true;
}

void TFtpSrvSession::CmdUser(const std::string& arg)
{
    // Refused before a name is accepted, so that the client does not go on to send its password in
    // the clear.
    if (FS->SecType == 3 && !FCtl.Encrypted()) {
        Reply(530, "TLS required: send AUTH TLS first.");
        return;
    }
    // A new USER ends the present login at once, whether or not a valid PASS follows. The reply is
    // the same for known and unknown names and does not show which user is configured.
    FLoggedIn = false;
    FAnonymous = false;
    FUserGiven = arg;
    Reply(331, "Password required for " + arg + ".");
}

bool TFtpSrvSession::CmdPass(const std::string& arg)
{
    // A failed attempt clears FUserGiven, so each further try needs its own USER.
    if (FUserGiven.empty() || FLoggedIn) {
        Reply(503, "Login with USER first.");
        return true;
    }
    bool ok = false;
    bool anonymous = false;
    // An empty configured password disables this login; it does not admit a client that sends an
    // empty one. The user name is compared without regard to case, the password exactly.
    if (!FS->Password.empty() && SameTextAscii(FUserGiven, FS->Username) && SameSecret(arg, FS->Password)) {
        ok = true;
    } else if (FS->AnonymousLogin) {
        const std::string u = Upper(FUserGiven);
        if (u == "ANONYMOUS" || u == "FTP" || u == "GUEST") {
            const size_t at = arg.find('@');
            // With the check on, the password must look like a mail address: at least one
            // character on each side of the first "@". "a@b" passes, "@b" and "a@" do not.
            ok = !FS->AnonymousCheck || (at != std::string::npos && at > 0 && at + 1 < arg.size());
            anonymous = ok;
        }
    }
    if (ok) {
        FLoggedIn = true;
        FAnonymous = anonymous;
        FUser = FUserGiven;
        FAnonPassword = anonymous ? arg : std::string();
        // A new login starts at the root, so it does not inherit the folder of an earlier user on
        // the same connection.
        FCwd = "/";
        FFailures = 0;
        FLoginDone.store(true);
        Reply(230, "User " + FUser + " logged in.");
        return true;
    }
    ++FFailures;
    FUserGiven.clear();
    // A growing delay before each answer slows password guessing down.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FS->LoginDelayMs * FFailures);
    // Slept in steps of 20 ms so that a stop or an eviction is not held up by the delay. The wait
    // grows with the count: with a step of 1000 ms the third failure waits 3 s.
    while (!FStopped.load() && !FEvicted.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The count runs across USER commands and only a successful login resets it, so changing the
    // name does not win more attempts.
    if (FFailures >= FS->MaxLoginFailures) {
        Reply(421, "Login incorrect. Too many failures, closing connection.");
        return false;
    }
    Reply(530, "Login incorrect.");
    return true;
}

bool TFtpSrvSession::CmdAuth(const std::string& arg)
{
    const std::string a = Upper(arg);
    if (FS->SecType != 2 && FS->SecType != 3) {
        Reply(502, "AUTH not available.");
        return true;
    }
    if (FCtl.Encrypted()) {
        Reply(503, "Already protected.");
        return true;
    }
    if (a != "TLS" && a != "SSL" && a != "TLS-C" && a != "TLS-P") {
        Reply(504, "AUTH type not supported.");
        return true;
    }
    // This has to go out in the clear before AcceptTls, because the client starts its handshake
    // when it reads the 234.
    Reply(234, "AUTH " + a + " successful.");
    // Nothing sent in the clear before the handshake may count as a command.
    FIn.clear();
    if (!FTls) return false;
    const net::TDeadline handshake = net::TDeadline::After(kDataConnectMs);
    // Before login the handshake is also bound by the login deadline; a client that is already
    // logged in gets the full time.
    if (!FCtl.AcceptTls(FTls.get(), FLoginDone.load() ? handshake : handshake.Min(FLoginDeadline))) return false;
    NoTicketsOnData();
    // "SSL" and "TLS-P" protect the data connections at once. After "TLS" or "TLS-C" they stay
    // clear until PROT P, and with SecType 3 OpenData refuses them until then.
    FProtP = a == "SSL" || a == "TLS-P";
    return true;
}

void TFtpSrvSession::CmdProt(const std::string& arg)
{
    const std::string a = Upper(arg);
    if (!FCtl.Encrypted()) {
        Reply(503, "PROT needs a protected control connection.");
    } else if (a == "P") {
        FProtP = true;
        Reply(200, "Protection set to Private.");
    } else if (a == "C") {
        // Where TLS is required the client may not step back to clear data connections. OpenData
        // relies on the same rule.
        if (FS->SecType == 3) {
            Reply(534, "Data connections must be protected.");
        } else {
            FProtP = false;
            Reply(200, "Protection set to Clear.");
        }
    } else {
        Reply(504, "PROT level not supported.");
    }
}

void TFtpSrvSession::CmdCwd(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvChangeDirectory, VDirectory ") + QString::fromStdString(arg));
    // Either right is enough, since an upload-only user has to move between folders as well.
    if (!HasRight(TRight::ReadOrWrite, "FtpSrvChangeDirectory")) return;
    std::string virt;
    if (!FtpSrvJoin(FCwd, arg, virt)) {
        Reply(550, FCwd + ": No such file or directory");
        return;
    }
    bool exists = false;
    std::string folder;
    // When the path is no folder, folder comes back as FCwd, so the reply names the folder that
    // remains current.
    if (!FtpSrvChangeDirAllowed(FS->HomeFd, FCwd, virt, exists, folder) || !exists) {
        Reply(550, folder + ": No such file or directory");
        return;
    }
    // FCwd changes only after the folder was found, and it is stored in the joined form, without
    // "." or "..", which later joins build on.
    FCwd = folder;
    Reply(250, "CWD command successful. \"" + FCwd + "\" is current directory.");
}

void TFtpSrvSession::CmdPasv(bool extended, const std::string& arg)
{
    if (extended && Upper(arg) == "ALL") {
        Reply(200, "EPSV ALL command successful.");
        return;
    }
    // The listener uses the address at which the client already reached the control connection, as
    // that one is known to be reachable for it.
    const net::TAddress local = FCtl.Socket().LocalAddress();
    // The 227 reply has room for four address numbers only, so an IPv6 connection has to use EPSV.
    if (!extended && local.IsV6()) {
        Reply(500, "PASV is for IPv4; use EPSV.");
        return;
    }
    // The latest of PASV and PORT counts. Here the active address is dropped; CmdPort in turn
    // closes the passive listener.
    FHaveActive = false;
    try {
        FPasv.Listen(local, FS->PasvPortFrom, FS->PasvPortTo);
    } catch (const net::ENetError& e) {
        Reply(425, "Cannot open a passive port.");
        return;
    }
    const int port = FPasv.LocalAddress().Port();
    if (extended) {
        // The address fields stay empty, which tells the client to use the host of its control
        // connection.
        Reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    } else {
        std::string ip = local.Ip();
        std::replace(ip.begin(), ip.end(), '.', ',');
        // The port goes out as two bytes: 5001 becomes "19,137", as 5001 >> 8 is 19 and 5001 & 255
        // is 137. FtpSrvParsePortArg does the reverse.
        Reply(227, "Entering Passive Mode (" + ip + "," + std::to_string(port >> 8) + "," + std::to_string(port & 255) +
                       ").");
    }
}

void TFtpSrvSession::CmdPort(bool extended, const std::string& arg)
{
    std::string ip;
    int port = -1;
    if (!FtpSrvParsePortArg(extended, arg, ip, port)) {
        Reply(501, extended ? "Invalid EPRT argument." : "Invalid PORT argument.");
        return;
    }
    net::TAddress to;
    // A port that is not a number leaves the parser as 0 and is stopped by this range check.
    if (port < 1 || port > 65535 || !net::TAddress::FromIp(ip, port, to)) {
        Reply(501, "Invalid address.");
        return;
    }
    // Data goes only to the client itself: no bouncing to a third host,
    // no privileged port.
    if (!to.SameHost(FPeer) || port < 1024) {
        Reply(500, "Illegal PORT command.");
        return;
    }
    FPasv.Close();
    FActive = to;
    FHaveActive = true;
    Reply(200, (extended ? std::string("EPRT") : std::string("PORT")) + " command successful.");
}

// Opens the connection announced by the last PASV or PORT, with TLS when FProtP is set. Null means
// that the error reply has been sent, so the caller only tidies up. Callers finish their own
// checks first, because the 150 goes out before the connection exists.
std::unique_ptr<net::TStream> TFtpSrvSession::OpenData()
{
    if (FS->SecType == 3 && !FProtP) {
        Reply(521, "Data connections must be protected: send PROT P.");
        return nullptr;
    }
    if (!FPasv.Valid() && !FHaveActive) {
        Reply(425, "Use PORT or PASV first.");
        return nullptr;
    }
    Reply(150, "Opening " + std::string(FBinary ? "BINARY" : "ASCII") + " mode data connection.");
    try {
        // One deadline for waiting, for refused strangers and for the TLS handshake. Connections
        // from other hosts therefore cannot stretch the wait.
        const net::TDeadline deadline = net::TDeadline::After(kDataConnectMs);
        net::TSocket sock;
        if (FPasv.Valid()) {
            for (;;) {
                net::TAddress peer;
                bool timedOut = false;
                SetDataFd(FPasv.Fd());  // a stop wakes the wait
                sock = FPasv.Accept(deadline, peer, timedOut, nullptr, 200);
                SetDataFd(-1);
                // After a stop, an accepted socket is closed here, which makes it invalid and
                // sends it down the failure path below.
                if (FStopped.load()) sock.Close();
                if (!sock.Valid()) break;
                if (peer.SameHost(FPeer)) break;
                // Another host connected to the port: refused, the client's own is awaited.
                FOwner.Debug(QStringLiteral("FTPSrv, Data connection from another host refused: ") +
                             QString::fromStdString(peer.Ip()));
                sock.Close();
            }
            // A listener serves one transfer; the next one needs a new PASV or EPSV.
            FPasv.Close();
        } else {
            net::TAddress local = FCtl.Socket().LocalAddress();
            // The connection leaves from the same local address as the control connection. Port 0
            // lets the system choose a free port.
            local.SetPort(0);
            sock.Connect({FActive}, &local, deadline);
            FHaveActive = false;
        }
        if (!sock.Valid()) {
            Reply(425, "Cannot open data connection.");
            return nullptr;
        }
        auto data = std::make_unique<net::TStream>(std::move(sock));
        // Registered before the handshake, so that a stop can also interrupt a client that stalls
        // in it.
        SetDataFd(data->Socket().Fd());
        if (FProtP && !data->AcceptTls(FTls.get(), deadline)) {
            SetDataFd(-1);
            Reply(425, "Cannot open data connection.");
            return nullptr;
        }
        // Whoever else reaches the port (another client of the same host)
        // cannot resume this connection's session: only the client that
        // holds it gets the data.
        if (FProtP && !data->SessionReused()) {
            FOwner.Debug(QStringLiteral("FTPSrv, Data connection refused: its TLS session does not resume the "
                                        "control connection's"));
            SetDataFd(-1);
            data->Abort();
            Reply(425, "Data connection must resume the TLS session of the control connection.");
            return nullptr;
        }
        return data;
    } catch (const std::exception& e) {
        FOwner.Debug(QStringLiteral("FTPSrv, Data connection failed: ") + QString::fromLocal8Bit(e.what()));
        SetDataFd(-1);
        Reply(425, "Cannot open data connection.");
        return nullptr;
    }
}

void TFtpSrvSession::CloseData(net::TStream& data, bool graceful)
{
    // First of all, so that Stop and Evict cannot act on the descriptor once it is closed.
    SetDataFd(-1);
    try {
        // In stream mode the end of the connection marks the end of the file. Only a complete
        // transfer may take the graceful way; a failed one is aborted so that it does not pass for
        // a finished one.
        if (graceful)
            data.CloseGraceful(net::TDeadline::After(5000));
        else
            data.Abort();
    } catch (...) {
        data.Abort();
    }
}

// Looks at the control connection between two chunks of a transfer. True means that the transfer
// must end: the server stops, the client is gone, too much has piled up, or ABOR has arrived.
// Callers that need to know which one search FIn for ABOR afterwards.
bool TFtpSrvSession::AbortRequested()
{
    if (FStopped.load()) return true;
    if (!FCtl.WaitReadable(0)) return false;
    char buf[1024];
    const long n = FCtl.TryRead(buf, sizeof buf);
    if (n == 0) return true;  // the client went away
    // Kept, because it may be the next command sent early; ReadLine takes it from FIn after the
    // transfer.
    if (n > 0) FIn.append(buf, size_t(n));
    if (FIn.size() > kMaxLine) return true;
    const std::string up = Upper(FIn);
    // ABOR is searched for anywhere in the bytes, since clients may put Telnet control bytes in
    // front of it.
    return up.find("ABOR") != std::string::npos;
}

void TFtpSrvSession::SendData(net::TStream& data, const std::string& bytes, TFtpsModeZ* z)
{
    if (z) {
        std::string out;
        z->Deflate(bytes.data(), bytes.size(), out);
        // Finish is needed even for an empty listing: without the end mark the client could not
        // tell an empty stream from a broken one.
        z->Finish(out);
        data.WriteAll(out.data(), out.size(), IdleDeadline());
    } else {
        data.WriteAll(bytes.data(), bytes.size(), IdleDeadline());
    }
}

bool TFtpSrvSession::ListEntries(const std::string& virt, std::vector<TEntry>& out, std::string& error)
{
    std::string dirVirt, base;
    std::string mask;
    std::string single;
    bool exists = false;
    // Splits the path into a folder and a file part. With an empty file part the whole folder is
    // listed; otherwise the part is a mask or the name of a single entry.
    FtpSrvDirAllowed(FS->HomeFd, FCwd, virt, exists, dirVirt, base);
    TFd dir(exists ? FtpSrvOpenBeneath(FS->HomeFd, dirVirt, O_RDONLY | O_DIRECTORY) : -1);
    if (dir.Fd < 0 || (dirVirt != virt && base.empty())) {
        error = FCwd + ": No such file or directory";
        return false;
    }
    if (FtpSrvIsMask(base))
        mask = base;
    else
        single = base;
    if (!single.empty()) {
        TEntry e;
        e.Name = single;
        // Opened by its whole path below the home folder, so a link is followed only as far as it
        // stays inside. O_PATH is enough for fstat and needs no read permission on the file.
        TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_PATH));
        if (f.Fd < 0 || ::fstat(f.Fd, &e.St) != 0) {
            error = FCwd + ": No such file or directory";
            return false;
        }
        out.push_back(e);
        return true;
    }
    // closedir closes the descriptor it was given. The duplicate leaves dir.Fd open for the
    // fstatat calls and for TFd to close.
    DIR* d = ::fdopendir(::dup(dir.Fd));
    if (!d) {
        error = FCwd + ": No such file or directory";
        return false;
    }
    while (dirent* de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name.empty() || name[0] == '.') continue;  // dot-files are the hidden entries
        if (!mask.empty() && ::fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
        TEntry e;
        e.Name = name;
        // Not following links here keeps the details of a target outside the home folder out of
        // the listing. An entry deleted since readdir returned it is simply skipped.
        if (::fstatat(dir.Fd, name.c_str(), &e.St, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(e.St.st_mode)) {
            // A link counts as what it leads to, when that is inside the home folder.
            const std::string child = (dirVirt == "/" ? std::string() : dirVirt) + "/" + name;
            TFd t(FtpSrvOpenBeneath(FS->HomeFd, child, O_PATH));
            // A link that is broken or leads out of the home folder is left out of the listing
            // without an error.
            if (t.Fd < 0 || ::fstat(t.Fd, &e.St) != 0) continue;
        }
        // Pipes, sockets and devices are not shown; RETR would refuse them too.
        if (!S_ISREG(e.St.st_mode) && !S_ISDIR(e.St.st_mode)) continue;
        out.push_back(e);
    }
    ::closedir(d);
    // readdir gives no useful order. Names are compared as bytes, so upper case sorts before lower
    // case.
    std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return true;
}

void TFtpSrvSession::CmdList(const std::string& verb, const std::string& argIn)
{
    FOwner.Debug(QStringLiteral("FtpSrvListDirectory, APath ") + QString::fromStdString(argIn));
    if (!HasRight(TRight::Read, "FtpSrvListDirectory")) return;
    // Leading switches ("-la") are the client's habit, not a path.
    std::string arg = argIn;
    // "-la /pub" leaves "/pub", while "-la" alone leaves an empty argument, which resolves to the
    // current folder.
    while (!arg.empty() && arg[0] == '-') {
        const size_t sp = arg.find(' ');
        arg = sp == std::string::npos ? std::string() : arg.substr(sp + 1);
    }
    std::string virt;
    if (!Resolve(arg, virt)) return;
    std::vector<TEntry> entries;
    std::string error;
    // The whole listing is gathered before the data connection is opened, so a bad path gets a
    // plain 550 and no 150 before it.
    if (!ListEntries(virt, entries, error)) {
        Reply(550, error);
        return;
    }
    std::string text;
    const time_t now = ::time(nullptr);
    for (const auto& e : entries) {
        const bool isDir = S_ISDIR(e.St.st_mode);
        // Judged by the owner's write bit of the file alone. It describes the entry and does not
        // take in the rights of the session.
        const bool readOnly = !(e.St.st_mode & S_IWUSR);
        if (verb == "NLST") {
            text += e.Name + "\r\n";
        } else if (verb == "MLSD") {
            text += std::string("type=") + (isDir ? "dir" : "file") + ";size=" + std::to_string(e.St.st_size) +
                    ";modify=" + Timestamp(e.St.st_mtime) + ";perm=" +
                    (isDir ? (readOnly ? "el" : "flcdmpe") : (readOnly ? "r" : "rwadf")) + "; " + e.Name + "\r\n";
        } else {
            const std::string triple = isDir ? (readOnly ? "r-x" : "rwx") : (readOnly ? "r--" : "rw-");
            struct tm tm {};
            gmtime_r(&e.St.st_mtime, &tm);
            char date[32];
            // The form known from ls: an entry older than 180 days, or more than an hour in the
            // future, shows its year, any other its time of day. The hour leaves room for clocks
            // that differ a little.
            if (now - e.St.st_mtime > 180L * 24 * 3600 || e.St.st_mtime > now + 3600)
                std::strftime(date, sizeof date, "%b %e  %Y", &tm);
            else
                std::strftime(date, sizeof date, "%b %e %H:%M", &tm);
            char line[128];
            std::snprintf(line, sizeof line, "%c%s%s%s 1 ftp ftp %13lld %s ", isDir ? 'd' : '-', triple.c_str(),
                          triple.c_str(), triple.c_str(), static_cast<long long>(e.St.st_size), date);
            // The name is appended outside the fixed buffer, because a file name may be longer
            // than its 128 bytes.
            text += line + e.Name + "\r\n";
        }
    }
    auto dataPtr = OpenData();
    if (!dataPtr) return;
    net::TStream& data = *dataPtr;
    try {
        std::unique_ptr<TFtpsModeZ> z;
        if (FModeZ) z = std::make_unique<TFtpsModeZ>(6);
        SendData(data, text, z.get());
        // Closed before the 226, so the client has the end of the data when the success reply
        // arrives.
        CloseData(data, true);
        Reply(226, "Transfer complete.");
    } catch (const std::exception& e) {
        CloseData(data, false);
        Reply(426, "Connection closed; transfer aborted.");
    }
}

void TFtpSrvSession::CmdMlst(const std::string& arg)
{
    if (!HasRight(TRight::Read, "FtpSrvListDirectory")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_PATH));
    struct stat st {};
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0) {
        Reply(550, arg + ": No such file or directory");
        return;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    // The reply carries the full virtual path, not just the last part as MLSD does, and it goes
    // over the control connection, so no PASV or PORT is needed.
    ReplyLines(250, {"Listing " + virt,
                     std::string("type=") + (isDir ? "dir" : "file") + ";size=" + std::to_string(st.st_size) +
                         ";modify=" + Timestamp(st.st_mtime) + "; " + virt,
                     "End"});
}

void TFtpSrvSession::CmdRetr(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvRetrieveFile, AFileName ") + QString::fromStdString(arg));
    // Taken and cleared before any check, so a refused RETR leaves no position behind for the next
    // one.
    const long long rest = FRest;
    FRest = 0;
    if (!HasRight(TRight::Read, "FtpSrvRetrieveFile")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_RDONLY));
    struct stat st {};
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Reply(550, "Unable to retrieve file");
        return;
    }
    // A position equal to the size is allowed: nothing is sent and the transfer ends normally,
    // which suits a client resuming a file it already has.
    if (rest > st.st_size) {
        Reply(554, "Restart position beyond the end of the file.");
        return;
    }
    auto dataPtr = OpenData();
    if (!dataPtr) return;
    net::TStream& data = *dataPtr;
    bool aborted = false;
    try {
        off_t offset = rest;
        std::unique_ptr<TFtpsModeZ> z;
        if (FModeZ) z = std::make_unique<TFtpsModeZ>(6);
        if (!data.Encrypted() && !z) {
            // Plain: the kernel copies from the page cache to the socket.
            while (offset < st.st_size) {
                // sendfile moves offset on by what it sent, so after a partial send the loop goes
                // on at the right place. One call is capped at 1 GiB.
                const ssize_t n = ::sendfile(data.Socket().Fd(), f.Fd, &offset, size_t(std::min<off_t>(st.st_size - offset, 1 << 30)));
                if (n > 0) continue;
                // The file became shorter after fstat, and there is nothing more to send.
                if (n == 0) break;
                if (errno != EAGAIN && errno != EINTR) throw net::ENetError("send failed", net::ErrorCodeFromErrno(errno));
                // A full socket buffer is the moment to look for ABOR, as nothing can be sent just
                // then anyway.
                if (AbortRequested()) {
                    aborted = true;
                    break;
                }
                if (!data.Socket().WaitWritable(1000) && IdleDeadline().Expired()) throw net::ENetError("send timed out", net::kErrTimedOut);
            }
        } else {
            // TLS records are 16 KiB: corked, the socket sends full segments
            // instead of one per record.
            const int on = 1;
            ::setsockopt(data.Socket().Fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            std::string buf(kChunk, '\0');
            std::string out;
            for (;;) {
                // Reads until the file ends, not up to st_size, so bytes added during the transfer
                // are sent here, unlike on the plain path.
                const ssize_t n = ::pread(f.Fd, buf.data(), buf.size(), offset);
                if (n < 0) throw net::ENetError("read failed", net::ErrorCodeFromErrno(errno));
                if (n == 0) break;
                offset += n;
                if (z) {
                    out.clear();
                    z->Deflate(buf.data(), size_t(n), out);
                    data.WriteAll(out.data(), out.size(), IdleDeadline());
                } else {
                    data.WriteAll(buf.data(), size_t(n), IdleDeadline());
                }
                if (AbortRequested()) {
                    aborted = true;
                    break;
                }
            }
            // An aborted stream gets no end mark, so the client can see that it is incomplete.
            if (z && !aborted) {
                out.clear();
                z->Finish(out);
                data.WriteAll(out.data(), out.size(), IdleDeadline());
            }
            // Taking the cork off sends the last, partly filled segment without further delay.
            const int off = 0;
            ::setsockopt(data.Socket().Fd(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        }
    } catch (const std::exception& e) {
        FOwner.Debug(QStringLiteral("FtpSrvRetrieveFile, ") + QString::fromLocal8Bit(e.what()));
        aborted = true;
    }
    if (aborted) {
        CloseData(data, false);
        Reply(426, "Connection closed; transfer aborted.");
        // ABOR gets two replies: the 426 ends the transfer and the 226 answers the command. FIn is
        // cleared so that the main loop does not handle the same ABOR a second time.
        if (Upper(FIn).find("ABOR") != std::string::npos) {
            FIn.clear();
            Reply(226, "ABOR command successful.");
        }
        return;
    }
    CloseData(data, true);
    Reply(226, "Transfer complete.");
}

// Writes an upload to fd and returns true only when its end was accepted as complete and the bytes
// were synced. On false, error holds the reason and aborted tells the caller whether to answer
// ABOR as well; what was already written is for the caller to undo.
bool TFtpSrvSession::ReceiveInto(net::TStream& data, int fd, std::string& error, bool& aborted)
{
    aborted = false;
    std::unique_ptr<TFtpsModeZ> z;
    if (FModeZ) z = std::make_unique<TFtpsModeZ>(6);
    std::string buf(kChunk, '\0');
    std::string out;
    for (;;) {
        const size_t n = data.Read(buf.data(), buf.size(), IdleDeadline());
        if (n == 0) break;
        const char* p = buf.data();
        size_t len = n;
        if (z) {
            out.clear();
            z->Inflate(buf.data(), n, out);
            p = out.data();
            // May be 0 when the decompressor needs more input; the write loop is then skipped and
            // reading goes on.
            len = out.size();
        }
        while (len > 0) {
            // write may take only part of the bytes, so pointer and length move on until
            // everything is stored.
            const ssize_t w = ::write(fd, p, len);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                return false;
            }
            p += w;
            len -= size_t(w);
        }
        if (AbortRequested()) {
            aborted = true;
            error = "aborted";
            return false;
        }
    }
    // A client that went away as a whole (its control connection ended too)
    // did not finish its upload.
    if (AbortRequested()) {
        // The control connection can break or carry an ABOR just as the data ends. Both fail the
        // upload, but only a real ABOR is to be answered as a command.
        aborted = Upper(FIn).find("ABOR") != std::string::npos;
        error = "the client went away";
        return false;
    }
    // Over TLS an end without close_notify may be a cut connection.
    if (data.Encrypted() && data.EndedUnclean()) {
        error = "the data connection ended without TLS close";
        return false;
    }
    // A compressed stream marks its own end, so a cut upload is noticed here even without TLS.
    if (z && !z->InflateEnded()) {
        error = "the compressed data ended early";
        return false;
    }
    // The success reply is sent only after the data has been synced, so a full disk or a write
    // error found late still turns into a failure.
    if (::fsync(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void TFtpSrvSession::CmdStor(const std::string& arg, bool append)
{
    FOwner.Debug(QStringLiteral("FtpSrvStoreFile, AFileName ") + QString::fromStdString(arg));
    const long long rest = FRest;
    FRest = 0;
    if (!HasRight(TRight::Write, "FtpSrvStoreFile")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    // STOR fills a new, empty file, so there is no earlier content to continue from; APPE is the
    // way to resume.
    if (rest > 0 && !append) {
        Reply(554, "Restarting an upload is not supported; use APPE.");
        return;
    }
    std::string name;
    TFd parent(FtpSrvOpenParent(FS->HomeFd, virt, name));
    if (parent.Fd < 0) {
        Reply(553, "Unable to store file");
        return;
    }
    struct stat old {};
    // Links are not followed: a link under this name is no regular file, so the upload is refused
    // instead of replacing the link or writing through it.
    const bool exists = ::fstatat(parent.Fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        Reply(553, "Unable to store file");
        return;
    }
    TFd file;
    off_t appendFrom = 0;
    if (append) {
        file.Fd = FtpSrvOpenBeneath(FS->HomeFd, virt, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
        if (file.Fd < 0) {
            Reply(553, "Unable to store file");
            return;
        }
        // Appends to one file never interleave: a second one waits its turn by refusal.
        if (::flock(file.Fd, LOCK_EX | LOCK_NB) != 0) {
            Reply(450, "File busy: another transfer is appending to it.");
            return;
        }
        // The size is read only once the lock is held. Read earlier, it could miss what another
        // append had just added, and a failed transfer would then cut that away.
        struct stat st {};
        ::fstat(file.Fd, &st);
        appendFrom = st.st_size;
        ::lseek(file.Fd, 0, SEEK_END);
    } else {
        const int dirFd = ::openat(parent.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        TFd dir(dirFd);
        // An O_TMPFILE file has no name until LinkIn gives it one. During the upload nobody sees
        // half a file, the old content stays in place, and a crash leaves nothing behind.
        file.Fd = dir.Fd < 0 ? -1 : ::openat(dir.Fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, exists ? (old.st_mode & 0777) : 0644);
        if (file.Fd < 0) {
            Reply(553, "Unable to store file");
            return;
        }
        // The umask may have removed bits from the mode given at creation, so the old file's
        // permissions are set once more exactly.
        if (exists) ::fchmod(file.Fd, old.st_mode & 0777);
    }
    // The file is ready before the data connection opens, so a client that may not store here
    // learns it before it sends anything.
    auto dataPtr = OpenData();
    if (!dataPtr) {
        if (append) ::ftruncate(file.Fd, appendFrom);
        return;
    }
    net::TStream& data = *dataPtr;
    std::string error;
    bool aborted = false;
    bool ok = false;
    try {
        ok = ReceiveInto(data, file.Fd, error, aborted);
    } catch (const std::exception& e) {
        error = e.what();
    }
    CloseData(data, ok);
    if (ok && !append) {
        int err = 0;
        // Only now does the upload become visible. ReceiveInto has synced the content already, so
        // the name cannot come to stand for data that is not on disk.
        if (!LinkIn(file.Fd, parent.Fd, name, true, err)) {
            ok = false;
            error = std::strerror(err);
        } else {
            SyncDir(parent.Fd);
        }
    }
    if (!ok) {
        // An append that did not finish takes back what it wrote; an unnamed
        // file vanishes with its descriptor.
        if (append) {
            ::ftruncate(file.Fd, appendFrom);
            ::fsync(file.Fd);
        }
        FOwner.Debug(QStringLiteral("FtpSrvStoreFile, ") + QString::fromStdString(error));
        Reply(426, "Connection closed; transfer aborted.");
        if (aborted) {
            FIn.clear();
            Reply(226, "ABOR command successful.");
        }
        return;
    }
    Reply(226, "Transfer complete.");
}

void TFtpSrvSession::CmdDele(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvDeleteFile, APathName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Write, "FtpSrvDeleteFile")) return;
    std::string virt, name;
    if (!Resolve(arg, virt)) return;
    TFd parent(FtpSrvOpenParent(FS->HomeFd, virt, name));
    struct stat st {};
    // The work is done in the opened parent folder on the last part of the name, so a link is
    // removed itself and its target stays. Folders are left to RMD.
    if (parent.Fd < 0 || ::fstatat(parent.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
        ::unlinkat(parent.Fd, name.c_str(), 0) != 0) {
        Reply(550, "Unable to delete file");
        return;
    }
    Reply(250, "DELE command successful.");
}

void TFtpSrvSession::CmdMkd(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvMakeDirectory, VDirectory ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Write, "FtpSrvMakeDirectory")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    bool exists = false;
    if (!FtpSrvMakeDirAllowed(FS->HomeFd, virt, exists)) {
        Reply(550, "Unable to create directory");
        return;
    }
    // Every missing level, one at a time, each below the one before.
    std::string sofar;
    // Starts after the leading slash: "/a/b" first makes "a" in the root and then "b" in "/a". For
    // the root itself the loop does not run.
    size_t i = 1;
    while (i <= virt.size() && virt != "/") {
        const size_t j = virt.find('/', i);
        const std::string part = virt.substr(i, j == std::string::npos ? std::string::npos : j - i);
        TFd at(FtpSrvOpenBeneath(FS->HomeFd, sofar.empty() ? "/" : sofar, O_PATH | O_DIRECTORY));
        // A level that exists already is no error. If it is a file instead of a folder, the next
        // open with O_DIRECTORY fails, or the check after the loop does.
        if (at.Fd < 0 || (::mkdirat(at.Fd, part.c_str(), 0755) != 0 && errno != EEXIST)) {
            Reply(550, "Unable to create directory");
            return;
        }
        sofar += "/" + part;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    // EEXIST was accepted above, so this makes sure that the last level really is a folder. An
    // existing folder therefore also gets the 257.
    TFd check(FtpSrvOpenBeneath(FS->HomeFd, virt, O_PATH | O_DIRECTORY));
    if (check.Fd < 0) {
        Reply(550, "Unable to create directory");
        return;
    }
    Reply(257, Quote(virt) + " directory created.");
}

void TFtpSrvSession::CmdRmd(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvRemoveDirectory, VDirectory ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Write, "FtpSrvRemoveDirectory")) return;
    std::string virt, name;
    if (!Resolve(arg, virt)) return;
    TFd parent(FtpSrvOpenParent(FS->HomeFd, virt, name));
    // AT_REMOVEDIR removes empty folders only, so content is never deleted along with one. The
    // home folder cannot be removed: FtpSrvOpenParent finds no name for the root.
    if (parent.Fd < 0 || ::unlinkat(parent.Fd, name.c_str(), AT_REMOVEDIR) != 0) {
        Reply(550, "Unable to remove directory");
        return;
    }
    Reply(250, "RMD command successful.");
}

void TFtpSrvSession::CmdRnfr(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvRenameFile, ARenameFromFile ") + QString::fromStdString(arg));
    // Cleared first, so that after a failed RNFR a following RNTO cannot move the file of an
    // earlier one.
    FRenameFrom.clear();
    if (!HasRight(TRight::Write, "FtpSrvRenameFile")) return;
    std::string virt, name;
    if (!Resolve(arg, virt)) return;
    TFd parent(FtpSrvOpenParent(FS->HomeFd, virt, name));
    struct stat st {};
    if (parent.Fd < 0 || ::fstatat(parent.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Reply(550, arg + ": No such file or directory");
        return;
    }
    // Only the path is remembered, no descriptor. RNTO looks it up again and fails if the file has
    // gone by then.
    FRenameFrom = virt;
    Reply(350, "File exists, ready for destination name.");
}

void TFtpSrvSession::CmdRnto(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvRenameFile, ARenameToFile ") + QString::fromStdString(arg));
    // Used up before anything is checked, so one RNFR allows one RNTO, even when that fails.
    const std::string from = FRenameFrom;
    FRenameFrom.clear();
    if (from.empty()) {
        Reply(503, "Bad sequence of commands: send RNFR first.");
        return;
    }
    if (!HasRight(TRight::Write, "FtpSrvRenameFile")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    std::string fromName, toName;
    TFd fromDir(FtpSrvOpenParent(FS->HomeFd, from, fromName));
    TFd toDir(FtpSrvOpenParent(FS->HomeFd, virt, toName));
    if (toDir.Fd < 0) {
        Reply(553, "Requested action not taken. File name not allowed.");
        return;
    }
    // RENAME_NOREPLACE makes the test for an existing target and the rename a single step in the
    // kernel. A separate test beforehand would leave a gap in which a new file could be
    // overwritten.
    if (fromDir.Fd < 0 ||
        ::renameat2(fromDir.Fd, fromName.c_str(), toDir.Fd, toName.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST || err == ENOTEMPTY)
            Reply(553, arg + ": File exists");
        else
            Reply(550, "Rename failed: " + std::string(std::strerror(err)));
        return;
    }
    Reply(250, "Rename successful.");
}

// Joins files on the server: "COMB all p1 p2" appends p1 and then p2 to "all", creating it if
// needed, and then deletes both parts. The order matters: every part is opened and checked before
// anything is written, and no part is deleted before the target is synced.
void TFtpSrvSession::CmdComb(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvCombineFiles, ATargetFileName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Write, "FtpSrvCombineFiles")) return;
    const std::vector<std::string> words = FtpSrvWords(arg);
    if (words.size() < 2) {
        Reply(501, "COMB needs a target and its parts.");
        return;
    }
    std::string targetVirt, targetName;
    if (!Resolve(words[0], targetVirt)) return;
    TFd targetDir(FtpSrvOpenParent(FS->HomeFd, targetVirt, targetName));
    if (targetDir.Fd < 0) {
        Reply(553, "Requested action not taken. File name not allowed.");
        return;
    }
    struct stat targetSt {};
    const bool targetExists = ::fstatat(targetDir.Fd, targetName.c_str(), &targetSt, 0) == 0;
    if (targetExists && !S_ISREG(targetSt.st_mode)) {
        Reply(553, "Requested action not taken. File name not allowed.");
        return;
    }
    // The descriptor sits in a shared_ptr because TFd cannot be copied while TPart is. Holding it
    // open keeps the checked file readable even if its name is changed meanwhile.
    struct TPart {
        std::string Virt;
        std::shared_ptr<TFd> Fd;
        struct stat St {};
    };
    std::vector<TPart> parts;
    for (size_t i = 1; i < words.size(); ++i) {
        TPart p;
        if (!Resolve(words[i], p.Virt)) return;
        p.Fd = std::make_shared<TFd>(FtpSrvOpenBeneath(FS->HomeFd, p.Virt, O_RDONLY));
        if (p.Fd->Fd < 0 || ::fstat(p.Fd->Fd, &p.St) != 0 || !S_ISREG(p.St.st_mode)) {
            Reply(550, words[i] + ": No such file");
            return;
        }
        // Compared by device and inode, not by path, so a hard link or another spelling of the
        // target is recognised too. Otherwise the target would be appended to itself and then
        // deleted as a part.
        if (targetExists && p.St.st_dev == targetSt.st_dev && p.St.st_ino == targetSt.st_ino) {
            Reply(553, words[i] + ": a part cannot be the target");
            return;
        }
        for (const auto& q : parts)
            if (q.St.st_dev == p.St.st_dev && q.St.st_ino == p.St.st_ino) {
                Reply(553, words[i] + ": listed twice");
                return;
            }
        parts.push_back(p);
    }
    TFd out;
    off_t from = 0;
    if (targetExists) {
        out.Fd = FtpSrvOpenBeneath(FS->HomeFd, targetVirt, O_WRONLY | O_NOFOLLOW);
        // The same lock that APPE takes, so the two cannot write to one file at the same time.
        if (out.Fd < 0 || ::flock(out.Fd, LOCK_EX | LOCK_NB) != 0) {
            Reply(450, "File busy.");
            return;
        }
        struct stat st {};
        ::fstat(out.Fd, &st);
        // The part check was made by name before the open: a swap meanwhile is caught here.
        for (const auto& q : parts)
            if (q.St.st_dev == st.st_dev && q.St.st_ino == st.st_ino) {
                Reply(553, "a part cannot be the target");
                return;
            }
        // The length to go back to when the copy fails.
        from = st.st_size;
        ::lseek(out.Fd, 0, SEEK_END);
    } else {
        TFd dir(::openat(targetDir.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        out.Fd = dir.Fd < 0 ? -1 : ::openat(dir.Fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (out.Fd < 0) {
            Reply(550, "Unable to combine files");
            return;
        }
    }
    bool ok = true;
    for (const auto& p : parts) {
        off_t off = 0;
        while (ok && off < p.St.st_size) {
            // Copies inside the kernel and moves off on by the amount done, so a partial copy goes
            // on with the rest. The output offset is the file's own position, so the parts follow
            // one another.
            const ssize_t n = ::copy_file_range(p.Fd->Fd, &off, out.Fd, nullptr, size_t(p.St.st_size - off), 0);
            if (n > 0) continue;
            if (n == 0) break;
            // Fall back to read and write where the file systems cannot copy.
            char buf[65536];
            const ssize_t r = ::pread(p.Fd->Fd, buf, sizeof buf, off);
            if (r <= 0 || ::write(out.Fd, buf, size_t(r)) != r) ok = false;
            else off += r;
        }
    }
    ok = ok && ::fsync(out.Fd) == 0;
    if (ok && !targetExists) {
        int err = 0;
        // Without replacement: if a file of this name has appeared since the check, the command
        // fails and that file is kept.
        ok = LinkIn(out.Fd, targetDir.Fd, targetName, false, err);
    }
    if (!ok) {
        if (targetExists) ::ftruncate(out.Fd, from);
        Reply(550, "Unable to combine files");
        return;
    }
    SyncDir(targetDir.Fd);
    // The parts go only once the whole target is on disk.
    for (const auto& p : parts) {
        // The parent is opened again by path for each part. A part that cannot be deleted just
        // stays; the target is complete and the reply remains a success.
        std::string name;
        TFd dir(FtpSrvOpenParent(FS->HomeFd, p.Virt, name));
        if (dir.Fd >= 0) ::unlinkat(dir.Fd, name.c_str(), 0);
    }
    Reply(250, "COMB successful.");
}

void TFtpSrvSession::CmdSize(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvGetFileSize, AFileName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Read, "FtpSrvGetFileSize")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_PATH));
    struct stat st {};
    // O_PATH with fstat needs no permission to read the content. Folders are refused, as a size in
    // bytes to transfer means nothing for them.
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Reply(550, arg + ": No such file");
        return;
    }
    Reply(213, std::to_string(st.st_size));
}

void TFtpSrvSession::CmdMdtm(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvGetFileDate, AFileName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Read, "FtpSrvGetFileDate")) return;
    std::string virt;
    if (!Resolve(arg, virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_PATH));
    struct stat st {};
    // Unlike SIZE this also accepts folders, since they have a modification time as well.
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0) {
        Reply(550, arg + ": No such file");
        return;
    }
    Reply(213, Timestamp(st.st_mtime));
}

void TFtpSrvSession::CmdMfmt(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvSetModifiedTime, AFileName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Write, "FtpSrvSetModifiedTime")) return;
    // Only the first blank separates the time from the path, so the path itself may contain
    // blanks.
    const size_t sp = arg.find(' ');
    time_t t = 0;
    if (sp == std::string::npos || !FtpSrvParseTimestamp(arg.substr(0, sp), t)) {
        Reply(501, "Invalid time.");
        return;
    }
    const std::string path = arg.substr(sp + 1);
    std::string virt;
    if (!Resolve(path, virt)) return;
    // futimens does not work on an O_PATH descriptor, so the file is opened for reading although
    // only its time changes.
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_RDONLY));
    // UTIME_OMIT leaves the access time alone. The nanoseconds are 0, so a fraction in the
    // argument is dropped.
    struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    if (f.Fd < 0) {
        Reply(550, "Unable to set modified time..");
        return;
    }
    if (::futimens(f.Fd, times) != 0) {
        Reply(550, "Unable to set modified time.");
        return;
    }
    // substr is in range here, because FtpSrvParseTimestamp accepted the text only with at least
    // 14 digits.
    Reply(213, "Modify=" + arg.substr(0, 14) + "; " + path);
}

void TFtpSrvSession::CmdXcrc(const std::string& arg)
{
    FOwner.Debug(QStringLiteral("FtpSrvCRCFile, AFileName ") + QString::fromStdString(arg));
    if (!HasRight(TRight::Read, "FtpSrvCRCFile")) return;
    std::vector<std::string> w = FtpSrvWords(arg);
    if (w.empty()) {
        Reply(501, "XCRC needs a file.");
        return;
    }
    std::string virt;
    if (!Resolve(w[0], virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_RDONLY));
    struct stat st {};
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Reply(550, "Unable to crc file");
        return;
    }
    // "file start end", both numbers optional, with end exclusive: 2 and 5 cover the bytes 2, 3
    // and 4. Without them the whole file is read. Blanks in the name need quotes, since the words
    // are split at them.
    long long start = w.size() > 1 ? std::atoll(w[1].c_str()) : 0;
    long long end = w.size() > 2 ? std::atoll(w[2].c_str()) : st.st_size;
    // An end past the file is cut to its size. If start is not below end, the loop does not run
    // and the result is 00000000.
    end = std::min<long long>(end, st.st_size);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::string buf(kChunk, '\0');
    while (start < end) {
        const ssize_t n = ::pread(f.Fd, buf.data(), size_t(std::min<long long>(end - start, (long long)buf.size())), start);
        // A return of 0 counts as an error too: the file became shorter, and a checksum of fewer
        // bytes than asked for would mislead the client.
        if (n <= 0) {
            Reply(550, "Unable to crc file");
            return;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(n));
        start += n;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(crc));
    Reply(250, hex);
}

void TFtpSrvSession::CmdSite(const std::string& arg)
{
    const size_t sp = arg.find(' ');
    const std::string sub = Upper(arg.substr(0, sp));
    const std::string rest = sp == std::string::npos ? std::string() : arg.substr(sp + 1);
    if (sub == "ATTRIB") {
        FOwner.Debug(QStringLiteral("FtpSrvSetATTRIB, AFileName ") + QString::fromStdString(rest));
        if (HasRight(TRight::Write, "FtpSrvSetATTRIB")) Reply(550, "Unable to set attrib");
        return;
    }
    if (sub != "UTIME") {
        Reply(500, "'SITE " + sub + "': command not understood.");
        return;
    }
    FOwner.Debug(QStringLiteral("FtpSrvSiteUTIME, AFileName ") + QString::fromStdString(rest));
    if (!HasRight(TRight::Write, "FtpSrvSiteUTIME")) return;
    // "SITE UTIME path atime mtime ctime UTC" or "SITE UTIME mtime path".
    std::vector<std::string> w = FtpSrvWords(rest);
    std::string path;
    time_t atime = 0, mtime = 0, ctime = 0;
    bool ok = false;
    // The long form is read from its end, because an unquoted path in front may consist of several
    // words. Five words are the least: path, three times and UTC.
    if (w.size() >= 5 && Upper(w.back()) == "UTC") {
        const size_t n = w.size();
        // "0" is accepted and leaves the value at 0, which below means that this time stays
        // unchanged.
        auto val = [](const std::string& s, time_t& t) { return s == "0" || FtpSrvParseTimestamp(s, t); };
        ok = val(w[n - 4], atime) && val(w[n - 3], mtime) && val(w[n - 2], ctime);
        // The path is the original text with its last four words cut off, not the words joined
        // again, so several blanks in a row inside a name survive. "my file 0 0 0 UTC" leaves "my
        // file".
        path = rest;
        for (int k = 0; k < 4; ++k) {
            while (!path.empty() && path.back() == ' ') path.pop_back();
            const size_t cut = path.rfind(' ');
            path = cut == std::string::npos ? std::string() : path.substr(0, cut);
        }
        while (!path.empty() && path.back() == ' ') path.pop_back();
        if (!path.empty() && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    } else if (w.size() >= 2 && FtpSrvParseTimestamp(w[0], mtime)) {
        ok = true;
        path = rest.substr(rest.find(' ') + 1);
    }
    std::string virt;
    if (!ok || path.empty()) {
        Reply(501, "Invalid SITE UTIME arguments.");
        return;
    }
    if (!Resolve(path, virt)) return;
    TFd f(FtpSrvOpenBeneath(FS->HomeFd, virt, O_RDONLY));
    if (f.Fd < 0) {
        Reply(550, "Unable to site utime");
        return;
    }
    // A file here has no settable creation time.
    if (ctime != 0) {
        Reply(550, "File Operation Aborted");
        return;
    }
    // A time of 0 becomes UTIME_OMIT, so each of the two times can be set without touching the
    // other.
    struct timespec times[2] = {{atime, atime ? 0 : UTIME_OMIT}, {mtime, mtime ? 0 : UTIME_OMIT}};
    if (::futimens(f.Fd, times) != 0) {
        Reply(550, "File Operation Aborted");
        return;
    }
    Reply(200, "SITE UTIME command successful.");
}

void TFtpSrvSession::CmdStat(const std::string& arg)
{
    if (!arg.empty()) {
        Reply(504, "STAT with an argument is not supported.");
        return;
    }
    char host[NI_MAXHOST] = {};
    // Looks up the client's host name, which may have to wait for a name server; when that fails,
    // the address is shown as text.
    if (::getnameinfo(FPeer.Raw(), FPeer.Length(), host, sizeof host, nullptr, 0, 0) != 0)
        std::snprintf(host, sizeof host, "%s", FPeerIp.c_str());
    ReplyLines(211, {"Status:", std::string("Connected to ") + host,
                     "Logged in as " + (FAnonymous ? FAnonPassword : FUser),
                     std::string("TYPE: ") + (FBinary ? "BINARY" : "ASCII") +
                         ", FORM: Nonprint; STRUcture: File; transfer MODE: " + (FModeZ ? "DEFLATE" : "STREAM"),
                     FPasv.Valid() || FHaveActive ? "Data Connection Active" : "No Data Connection", "End of status"});
}
