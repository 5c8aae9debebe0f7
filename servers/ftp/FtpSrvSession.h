#pragma once

#include "Address.h"
#include "Tls.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TDmFTPSrv;
class TFtpsModeZ;
struct TFtpSrvSettings;

// One control connection of the built-in FTP server, served on its own
// thread by Run. Stop may be called from any thread: it ends every wait of
// the connection by shutting its sockets down (nothing is freed under it).
class TFtpSrvSession {
public:
    TFtpSrvSession(TDmFTPSrv& owner, std::shared_ptr<const TFtpSrvSettings> settings, std::shared_ptr<SSL_CTX> tls,
                   net::TSocket socket, const net::TAddress& peer);
    ~TFtpSrvSession();

    void Run();
    void Stop();
    // Ends a session that has not logged in, to make room for a newer
    // connection: it is told so with 421 before it closes.
    void Evict();
    bool Evicted() const { return FEvicted.load(); }
    // Once the login succeeded the session no longer counts as waiting.
    bool LoggedIn() const { return FLoginDone.load(); }

private:
    struct TEntry;
    enum class TRight { Read, Write, ReadOrWrite };

    bool ReadLine(std::string& line, bool& tooLong);
    void NoTicketsOnData();
    void Reply(int code, const std::string& text);
    void ReplyLines(int code, const std::vector<std::string>& lines);
    void Log(const std::string& text) const;
    bool Handle(const std::string& verb, const std::string& arg);
    bool HasRight(TRight right, const char* debugName);
    bool Resolve(const std::string& arg, std::string& virt);

    void CmdUser(const std::string& arg);
    bool CmdPass(const std::string& arg);
    bool CmdAuth(const std::string& arg);
    void CmdProt(const std::string& arg);
    void CmdCwd(const std::string& arg);
    void CmdPasv(bool extended, const std::string& arg);
    void CmdPort(bool extended, const std::string& arg);
    void CmdList(const std::string& verb, const std::string& arg);
    void CmdMlst(const std::string& arg);
    void CmdRetr(const std::string& arg);
    void CmdStor(const std::string& arg, bool append);
    void CmdDele(const std::string& arg);
    void CmdMkd(const std::string& arg);
    void CmdRmd(const std::string& arg);
    void CmdRnfr(const std::string& arg);
    void CmdRnto(const std::string& arg);
    void CmdComb(const std::string& arg);
    void CmdSize(const std::string& arg);
    void CmdMdtm(const std::string& arg);
    void CmdMfmt(const std::string& arg);
    void CmdXcrc(const std::string& arg);
    void CmdSite(const std::string& arg);
    void CmdStat(const std::string& arg);

    // The data connection: opened after the 150 reply, TLS when PROT P.
    std::unique_ptr<net::TStream> OpenData();
    void CloseData(net::TStream& data, bool graceful);
    void SendData(net::TStream& data, const std::string& bytes, TFtpsModeZ* z);
    // Checks the control connection during a transfer: true when ABOR came.
    bool AbortRequested();
    bool ListEntries(const std::string& virt, std::vector<TEntry>& out, std::string& error);
    // Writes what the data connection brings into fd; false (reason in
    // error) when it did not end cleanly.
    bool ReceiveInto(net::TStream& data, int fd, std::string& error, bool& aborted);
    void SetDataFd(int fd);
    net::TDeadline IdleDeadline() const;
    // The idle deadline, and before the first login the fixed login deadline.
    net::TDeadline ReadDeadline() const;

    TDmFTPSrv& FOwner;
    std::shared_ptr<const TFtpSrvSettings> FS;
    // This connection's own TLS context, made from the server's: its
    // session cache and ticket keys are the connection's alone, so a data
    // connection can resume only a session of this control connection.
    std::shared_ptr<SSL_CTX> FTls;
    net::TStream FCtl;
    net::TAddress FPeer;
    std::string FPeerIp;
    std::string FIn;  // control bytes read, not yet taken

    std::atomic<bool> FStopped{false};
    std::atomic<bool> FEvicted{false};
    std::atomic<bool> FLoginDone{false};
    net::TDeadline FLoginDeadline;  // fixed at connect, never renewed
    std::mutex FFdLock;
    int FCtlFd = -1;
    int FDataFd = -1;

    bool FLoggedIn = false;
    bool FAnonymous = false;
    std::string FUser;
    std::string FUserGiven;
    std::string FAnonPassword;
    int FFailures = 0;
    bool FProtP = false;
    bool FPbsz = false;
    bool FBinary = false;
    bool FModeZ = false;
    long long FRest = 0;
    std::string FCwd = "/";
    std::string FRenameFrom;
    net::TSocket FPasv;
    net::TAddress FActive;
    bool FHaveActive = false;
};
