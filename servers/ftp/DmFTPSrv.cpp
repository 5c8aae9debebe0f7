/*
 * Runs an FTP server with one listener thread and one thread per connection. InitServer checks the
 * properties and turns them into a settings snapshot and a TLS context; OpenServer binds the
 * socket and hands both to ListenLoop, which passes them on to each session. Admit decides whether
 * a new connection gets a place, Leave gives the place back, and ReapFinished joins threads that
 * have ended. CloseServer wakes the listener through a pipe, then stops and joins what is left.
 * FLock guards the connection list, the counts and the listening state, and is never held while a
 * thread is joined.
 */
#include "DmFTPSrv.h"

#include "Cipher.h"
#include "FtpSrvSession.h"
#include "FtpSrvSettings.h"
#include "FtpSrvTls.h"
#include "GlobalDebug.h"
#include "GlobalProgram.h"
#include "GlobalProgramLog.h"
#include "LogHotLogger.h"
#include "NetError.h"
#include "Socket.h"

#include <openssl/ssl.h>

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used when FMaxCon is zero or negative.
constexpr int kDefaultMaxCon = 32;
constexpr int kMaxPerAddress = 8;

std::string Std(const QString& s)
{
    return s.toStdString();
}

}  // namespace

QString TDmFTPSrv::DefaultHomePath()
{
    return DataFolder() + QStringLiteral("/FtpHome");
}

TDmFTPSrv::TDmFTPSrv(QObject* parent)
    : TDmServerModule(parent), FAddress(QStringLiteral("127.0.0.1")), FUsername(QStringLiteral("anonymous")),
      FHomePath(DefaultHomePath())
{
    FLogger = new THotLogger(this);
    FLogger->setObjectName(QStringLiteral("Logger"));
}

TDmFTPSrv::~TDmFTPSrv()
{
    // CloseServer still writes through FLogger, so the logger is stopped after it.
    CloseServer();
    if (FLogger) FLogger->StopLogger();
}

QString TDmFTPSrv::GetDecUserPassword() const
{
    return DecodePassword(FPassword, ScramblerKey());
}

bool TDmFTPSrv::SetEncUserPassword(const QString& plain, QString* error)
{
    bool ok = false;
    const QString enc = EncodePassword(plain, ScramblerKey(), &ok, error);
    // FPassword changes only when the encoding worked, so a failure keeps the earlier password
    // usable.
    if (ok) FPassword = enc;
    return ok;
}

QString TDmFTPSrv::GetDecPrivateKeyPassword() const
{
    return DecodePassword(FPrivateKeyPassword, ScramblerKey());
}

bool TDmFTPSrv::SetEncPrivateKeyPassword(const QString& plain, QString* error)
{
    bool ok = false;
    const QString enc = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) FPrivateKeyPassword = enc;
    return ok;
}

QString TDmFTPSrv::HomeDir() const
{
    // Taken from the snapshot, not from FHomePath: empty until InitServer has succeeded, and
    // unchanged by a later edit of the property.
    return FSettings ? QString::fromStdString(FSettings->HomeDir) : QString();
}

void TDmFTPSrv::SetTraceSink(std::function<void(const QString&)> sink)
{
    std::lock_guard<std::mutex> lock(FTraceLock);
    FTraceSink = std::move(sink);
}

void TDmFTPSrv::Debug(const QString& text) const
{
    DebugLog(FLogger->UseDebug(), text);
    // The sink runs with FTraceLock held, and some callers hold FLock as well. A sink must
    // therefore not call back into Debug, SetTraceSink or ConnectionCount, or it would block on
    // its own thread.
    std::lock_guard<std::mutex> lock(FTraceLock);
    if (FTraceSink) FTraceSink(text);
}

void TDmFTPSrv::ProtocolLog(const QString& text) const
{
    DebugLog(FLogger->UseDebug(), text);
    if (FLogger->Active()) FLogger->SendLogger(text);
    std::lock_guard<std::mutex> lock(FTraceLock);
    if (FTraceSink) FTraceSink(text);
}

int TDmFTPSrv::ConnectionCount() const
{
    auto* self = const_cast<TDmFTPSrv*>(this);
    std::lock_guard<std::mutex> lock(self->FLock);
    // Counts connections from Admit until Leave, so an evicted session is still included while its
    // thread winds down.
    return FTotal;
}

bool TDmFTPSrv::ApplyTLSSettings()
{
    // The old context goes first, so a failure further down cannot leave OpenServer working with a
    // certificate from earlier settings.
    FTls.reset();
    FTlsFailed = false;
    if (FSecType == 0) return true;
    if (FSecType < 0 || FSecType > 3) {
        Debug(QStringLiteral("FTPSrv, Server Add SSL Exception unknown SecType ") + QString::number(FSecType));
        SetLastError(QStringLiteral("unknown security type ") + QString::number(FSecType));
        FTlsFailed = true;
        return false;
    }
    TFtpSrvTlsSetup setup;
    setup.CertFile = Std(FCertKey.trimmed());
    setup.KeyFile = Std(FPrivateKey.trimmed());
    setup.KeyPassword = Std(GetDecPrivateKeyPassword());
    setup.CaFile = Std(FRootCertKey.trimmed());
    setup.VerifyMode = FVerifyMode;
    // SecMethod only sets the lowest version accepted: 3 gives TLS 1.0, 4 gives TLS 1.1, and every
    // other value, unknown ones included, gives TLS 1.2.
    switch (FSecMethod) {
    case 3:
        setup.MinVersion = TLS1_VERSION;
        ProgramLogLine(QStringLiteral("FTPSrv, TLS 1.0 and newer allowed by SecMethod 3: TLS 1.0 and 1.1 are unsafe"));
        break;
    case 4:
        setup.MinVersion = TLS1_1_VERSION;
        ProgramLogLine(QStringLiteral("FTPSrv, TLS 1.1 and newer allowed by SecMethod 4: TLS 1.1 is unsafe"));
        break;
    default: setup.MinVersion = TLS1_2_VERSION; break;
    }
    // The host's own key is used only when both names are empty. If just one is given, the pair
    // goes to FtpSrvMakeTlsContext as it stands.
    if (setup.CertFile.empty() && setup.KeyFile.empty()) {
        // No files given: the host's own key, made once.
        std::string fingerprint, error;
        bool made = false;
        const QString folder = FKeyFolder.isEmpty() ? DataFolder() : FKeyFolder;
        if (!FtpSrvEnsureHostKey(Std(folder), setup.CertFile, setup.KeyFile, fingerprint, made, error)) {
            Debug(QStringLiteral("FTPSrv, Server Add SSL Exception ") + QString::fromStdString(error));
            ProgramLogLine(QStringLiteral("FTPSrv, TLS key not made: ") + QString::fromStdString(error));
            SetLastError(QStringLiteral("TLS key not made: ") + QString::fromStdString(error));
            FTlsFailed = true;
            return false;
        }
        // The stored password is meant for a configured key file, so it is not passed along with
        // the host's own key.
        setup.KeyPassword.clear();
        ProgramLogLine(QStringLiteral("FTPSrv, ") + (made ? QStringLiteral("made its own TLS certificate ")
                                                            : QStringLiteral("uses its own TLS certificate ")) +
                       QString::fromStdString(setup.CertFile) + QStringLiteral(", SHA-256 ") +
                       QString::fromStdString(fingerprint));
    }
    std::string error;
    SSL_CTX* ctx = FtpSrvMakeTlsContext(setup, error);
    if (!ctx) {
        Debug(QStringLiteral("FTPSrv, Server Add SSL Exception ") + QString::fromStdString(error));
        ProgramLogLine(QStringLiteral("FTPSrv, TLS not ready, server not started: ") + QString::fromStdString(error));
        SetLastError(QStringLiteral("TLS not ready: ") + QString::fromStdString(error));
        FTlsFailed = true;
        return false;
    }
    // Shared ownership lets the listener and sessions keep the context for as long as they hold a
    // copy; the last one to let go frees it.
    FTls = std::shared_ptr<SSL_CTX>(ctx, FtpSrvFreeTlsContext);
    return true;
}

bool TDmFTPSrv::InitServer()
{
    if (!CloseServer()) return false;
    try {
        // Stopping the logger first lets a changed FLogging or file name take effect. An exception
        // here is only traced: the server can start without its log.
        FLogger->StopLogger();
        if (!FLogger->Active() && FLogging) {
            if (FLogger->FileName().isEmpty())
                FLogger->SetFileName(DataFolder() + QStringLiteral("/Log/FTPSrv.log"));
            FLogger->SetLogging(true);
            FLogger->InitLogger();
        }
    } catch (const std::exception& e) {
        Debug(QStringLiteral("FTPSrv, Init Server exception ") + QString::fromLocal8Bit(e.what()));
    }
    Debug(QStringLiteral("FTPSrv, Init Server"));
    // FSettings stays null until the last check has passed, so after any early return below
    // OpenServer refuses to start.
    FSettings.reset();
    auto s = std::make_shared<TFtpSrvSettings>();
    // The home folder: an absolute path to an existing folder; "/" (the whole
    // disk) is allowed with a warning.
    QString home = FHomePath.trimmed();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    // Trailing slashes are already gone: "/srv/ftp//" arrives here as "/srv/ftp", while a lone "/"
    // is kept.
    if (home.isEmpty() || !home.startsWith(QLatin1Char('/'))) {
        Debug(QStringLiteral("FTPSrv, Init Server exception HomePath must be an absolute folder: ") + home);
        ProgramLogLine(QStringLiteral("FTPSrv, not started: HomePath must be an absolute folder"));
        SetLastError(QStringLiteral("the home folder must be a full path: ") + home);
        return false;
    }
    // Only the default folder is created on demand. Any other path must exist already, so a
    // mistyped one fails at the open below instead of making a new folder.
    if (home == QDir::cleanPath(DefaultHomePath())) QDir().mkpath(home);
    // O_DIRECTORY makes the open fail for a plain file, and O_PATH gives a handle to the folder
    // itself, which stays on it even if the folder is renamed later.
    s->HomeFd = ::open(home.toLocal8Bit().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s->HomeFd < 0) {
        Debug(QStringLiteral("FTPSrv, Init Server exception HomePath is not a folder: ") + home);
        ProgramLogLine(QStringLiteral("FTPSrv, not started: HomePath is not a folder: ") + home);
        SetLastError(QStringLiteral("the home folder is not there: ") + home);
        return false;
    }
    if (home == QLatin1String("/"))
        ProgramLogLine(QStringLiteral("FTPSrv, warning: HomePath is \"/\": the whole disk is the home folder"));
    if (!ApplyTLSSettings()) return false;
    s->HomeDir = Std(home);
    s->Address = Std(FAddress.trimmed());
    s->Port = FPort;
    s->DataPort = FDataPort;
    s->MaxCon = FMaxCon > 0 ? FMaxCon : kDefaultMaxCon;
    s->MaxPerAddress = kMaxPerAddress;
    // At most half the places may be held by connections that have not logged in: MaxCon 32 gives
    // 16. The lower bound keeps MaxCon 1 from giving 0, which would make Admit treat every arrival
    // as one too many.
    s->MaxWaiting = std::max(1, s->MaxCon / 2);
    s->LoginTimeoutMs = FLoginTimeoutMs;
    s->AnonymousLogin = FAnonymousLogin;
    s->AnonymousCheck = FAnonymousCheck;
    s->Compressor = FCompressor;
    s->SecType = FSecType;
    s->Username = Std(FUsername);
    s->Password = Std(GetDecUserPassword());
    s->AllowRead = FAllowRead;
    s->AllowWrite = FAllowWrite;
    s->PasvPortFrom = FPasvPortFrom;
    // A range that ends before it starts shrinks to its first port: from 50000 to 40000 becomes
    // 50000 to 50000.
    s->PasvPortTo = FPasvPortTo >= FPasvPortFrom ? FPasvPortTo : FPasvPortFrom;
    s->IdleTimeoutMs = FIdleTimeoutMs;
    s->LoginDelayMs = FLoginDelayMs;
    net::TAddress probe;
    // The probe is thrown away; it is there so that OpenServer can convert the same address again
    // without testing the result.
    if (!net::TAddress::FromIp(s->Address, s->Port, probe)) {
        Debug(QStringLiteral("FTPSrv, Init Server exception Address is not an IP address: ") + FAddress);
        SetLastError(QStringLiteral("the address is not an IP address: ") + FAddress);
        return false;
    }
    FSettings = s;
    SetLastError(QString());
    return true;
}

bool TDmFTPSrv::OpenServer()
{
    Debug(QStringLiteral("FTPSrv, Open Server"));
    std::lock_guard<std::mutex> lock(FLock);
    if (FListenFd >= 0) return true;
    // Needs a successful InitServer. With TLS asked for but no context, opening is refused rather
    // than falling back to plain FTP.
    if (!FSettings || FTlsFailed || (FSettings->SecType != 0 && !FTls)) return false;
    try {
        net::TAddress local;
        net::TAddress::FromIp(FSettings->Address, FSettings->Port, local);
        net::TSocket sock;
        try {
            sock.Listen(local, FSettings->Port, FSettings->Port);
        } catch (const net::ENetError& e) {
            if (FSettings->Port > 0 && FSettings->Port < 1024 && errno == EACCES)
                throw std::runtime_error(std::string(e.what()) + ": port " + std::to_string(FSettings->Port) +
                                         " below 1024 needs CAP_NET_BIND_SERVICE");
            throw;
        }
        ::listen(sock.Fd(), 64);
        // Writing to this pipe is what ends the listener's poll. It must exist before the thread
        // starts, as ListenLoop polls its read end from the first round.
        if (::pipe2(FStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        // Read back from the bound socket, so it is the port really in use rather than the
        // configured one.
        FListeningPort.store(sock.LocalAddress().Port());
        FListenFd = sock.Fd();
        // The listener thread owns the socket from here on.
        auto* raw = new net::TSocket(std::move(sock));
        // The thread gets its own references to the settings and the context, so the loop does not
        // depend on the members FSettings and FTls.
        FListener = std::thread([this, raw, s = FSettings, tls = FTls] {
            std::unique_ptr<net::TSocket> owned(raw);
            ListenLoop(owned->Fd(), s, tls);
        });
    } catch (const std::exception& e) {
        Debug(QStringLiteral("FTPSrv, Open Server exception ") + QString::fromLocal8Bit(e.what()));
        ProgramLogLine(QStringLiteral("FTPSrv, Open Server exception ") + QString::fromLocal8Bit(e.what()));
        SetLastError(QString::fromLocal8Bit(e.what()));
        FListenFd = -1;
        return false;
    }
    return true;
}

void TDmFTPSrv::ListenLoop(int listenFd, std::shared_ptr<const TFtpSrvSettings> settings, std::shared_ptr<SSL_CTX> tls)
{
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        // The one-second limit makes ReapFinished run even when nobody connects, so ended threads
        // do not wait for the next client.
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
        // Tested before accepting, so no new connection is taken once CloseServer has written its
        // byte.
        if (p[1].revents) break;
        ReapFinished();
        if (!(p[0].revents & POLLIN)) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Replies are small writes: without this, Nagle and the client's
        // delayed ACK hold each one back (40 ms per file in a mirror).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        net::TSocket sock(fd);
        const net::TAddress peer(reinterpret_cast<sockaddr*>(&ss), len);
        std::string reason;
        if (!Admit(peer.Ip(), *settings, reason)) {
            Debug(QStringLiteral("FTPSrv, Connection refused: ") + QString::fromStdString(reason));
            // With SecType 1 the connection is dropped without a reply. Otherwise the refusal goes
            // out as plain text before any session exists; MSG_DONTWAIT keeps a slow client from
            // holding up the listener, and MSG_NOSIGNAL avoids a SIGPIPE.
            if (settings->SecType != 1) {
                const std::string line = "421 " + reason + "\r\n";
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            continue;
        }
        auto session = std::make_shared<TFtpSrvSession>(*this, settings, tls, std::move(sock), peer);
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Held until the thread is stored in its entry, so nobody who takes FLock finds a
        // connection whose thread is still to be assigned.
        std::lock_guard<std::mutex> lock(FLock);
        FConns.push_back(TConn{session, std::thread(), done, peer.Ip()});
        FConns.back().Thread = std::thread([this, session, done, ip = peer.Ip()] {
            session->Run();
            Leave(ip);
            // Set last, after Leave has given back the place: once ReapFinished sees the flag, the
            // join has next to nothing left to wait for.
            done->store(true);
        });
    }
}

bool TDmFTPSrv::Admit(const std::string& peerIp, const TFtpSrvSettings& s, std::string& reason)
{
    std::lock_guard<std::mutex> lock(FLock);
    auto here = FPerAddress.end();
    for (auto it = FPerAddress.begin(); it != FPerAddress.end(); ++it)
        if (it->first == peerIp) here = it;
    // Tested before any eviction, so an address that is already at its own limit cannot push out
    // other clients.
    if (here != FPerAddress.end() && here->second >= s.MaxPerAddress) {
        reason = "Too many connections from your address.";
        return false;
    }
    // Sessions on their way out no longer count.
    int live = 0, waiting = 0;
    std::list<std::pair<std::string, int>> waitingPerAddress;
    for (const auto& c : FConns) {
        if (c.Done->load() || c.Session->Evicted()) continue;
        ++live;
        if (c.Session->LoggedIn()) continue;
        ++waiting;
        bool found = false;
        for (auto& [ip, n] : waitingPerAddress)
            if (ip == c.Ip) {
                ++n;
                found = true;
            }
        if (!found) waitingPerAddress.emplace_back(c.Ip, 1);
    }
    // When full, the newcomer takes the place of a connection still waiting for login, chosen from
    // the address with most of them. With 16 waiting, 5 from one address and 11 from others
    // singly, the oldest of the 5 goes. On a tie the address met first in FConns loses.
    if (live >= s.MaxCon || waiting >= s.MaxWaiting) {
        std::string busiest;
        int most = 0;
        for (const auto& [ip, n] : waitingPerAddress)
            if (n > most) {
                most = n;
                busiest = ip;
            }
        TConn* victim = nullptr;
        for (auto& c : FConns)
            if (!c.Done->load() && !c.Session->Evicted() && !c.Session->LoggedIn() && c.Ip == busiest) {
                victim = &c;  // FConns is in the order of arrival: the oldest
                break;
            }
        // Logged-in sessions are never evicted, so when they hold all the places the newcomer is
        // refused.
        if (!victim) {
            reason = "Too many connections, try again later.";
            return false;
        }
        Debug(QStringLiteral("FTPSrv, Connection waiting for its login ended to make room: ") +
              QString::fromStdString(victim->Ip));
        // The evicted session keeps its share of FTotal and FPerAddress until its thread reaches
        // Leave, so FConns can briefly hold more than MaxCon entries.
        victim->Session->Evict();
    }
    if (here != FPerAddress.end())
        ++here->second;
    else
        FPerAddress.emplace_back(peerIp, 1);
    ++FTotal;
    return true;
}

void TDmFTPSrv::Leave(const std::string& peerIp)
{
    std::lock_guard<std::mutex> lock(FLock);
    --FTotal;
    for (auto it = FPerAddress.begin(); it != FPerAddress.end(); ++it)
        if (it->first == peerIp) {
            // An address is dropped with its last connection, so FPerAddress does not grow with
            // every client ever seen.
            if (--it->second <= 0) FPerAddress.erase(it);
            break;
        }
}

void TDmFTPSrv::ReapFinished()
{
    std::list<TConn> finished;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FConns.begin(); it != FConns.end();) {
            if (it->Done->load()) {
                // The next position is taken first because splice moves the node to the other
                // list, and it would then walk on through finished.
                auto next = std::next(it);
                finished.splice(finished.end(), FConns, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    // Joined after FLock is released, so sessions and ConnectionCount are not held up meanwhile.
    for (auto& c : finished)
        if (c.Thread.joinable()) c.Thread.join();
}

bool TDmFTPSrv::CloseServer()
{
    Debug(QStringLiteral("FTPSrv, Close Server"));
    std::thread listener;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Makes a repeated close harmless: InitServer and the destructor may both call it on a
        // server that was never opened.
        if (FListenFd < 0 && FConns.empty()) return true;
        if (FStopPipe[1] >= 0) {
            const char c = 1;
            if (::write(FStopPipe[1], &c, 1) < 0) {
            }
        }
        // The thread is moved out and joined without the lock, since the listener takes FLock in
        // ReapFinished and Admit and would otherwise never finish.
        listener = std::move(FListener);
    }
    if (listener.joinable()) listener.join();
    std::list<TConn> conns;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // With the listener gone nothing can be added, so this takes every remaining connection.
        conns.swap(FConns);
        FListenFd = -1;
        FListeningPort.store(0);
        // The pipe is closed only now because the listener polled its read end until it ended; -1
        // keeps a later close from touching a reused descriptor.
        for (int& fd : FStopPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    // Every connection ends and is joined before anything it uses goes.
    for (auto& c : conns) c.Session->Stop();
    // All sessions were told to stop before the first join, so their endings overlap. Each still
    // needs FLock for Leave, hence no lock here. A session thread must not call CloseServer, as it
    // would join itself.
    for (auto& c : conns)
        if (c.Thread.joinable()) c.Thread.join();
    return true;
}
