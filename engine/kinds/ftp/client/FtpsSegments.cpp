#include "FtpsClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

enum class TSegState { Running, Succeeded, Failed };

struct TElFTPSTransferChunk {
    qint64 Start = 0, End = 0;  // [Start, End)
    std::atomic<qint64> Done{0};
    std::atomic<TSegState> State{TSegState::Running};
    std::unique_ptr<TElSimpleFTPSClient> Client;  // null: the owner's own session
    std::thread Thread;
    std::exception_ptr Fatal;  // anything but a client error, rethrown on the owner's thread
    QString Error;
};

// The settings and handlers an extra session needs to reach the same server
// the same way.
void CopySettings(const TElSimpleFTPSClient& f, TElSimpleFTPSClient& t)
{
    t.SetAddress(f.Address());
    t.Port = f.Port;
    t.Username = f.Username;
    t.Password = f.Password;
    t.AccountInfo = f.AccountInfo;
    t.VirtualHostName = f.VirtualHostName;
    t.PassiveMode = f.PassiveMode;
    t.TransferType = TSBFTPTransferType::ttBinary;
    t.UseIPv6 = f.UseIPv6;
    t.UseSSL = f.UseSSL;
    t.SSLMode = f.SSLMode;
    t.AuthCmd = f.AuthCmd;
    t.EncryptDataChannel = f.EncryptDataChannel;
    t.Versions = f.Versions;
    t.UseSSLSessionResumption = f.UseSSLSessionResumption;
    t.CAFile = f.CAFile;
    t.ClientCertFile = f.ClientCertFile;
    t.ClientKeyFile = f.ClientKeyFile;
    t.ClientCertPassword = f.ClientCertPassword;
    t.AllowSelfSignedCertificate = f.AllowSelfSignedCertificate;
    t.SetFTPBufferSize(f.FTPBufferSize());
    t.SetSocketTimeout(f.SocketTimeout());
    t.TransferTimeout = f.TransferTimeout;
    t.ListenTimeout = f.ListenTimeout;
    t.TransferKeepAliveInterval = f.TransferKeepAliveInterval;
    t.IncomingSpeedLimit = f.IncomingSpeedLimit;
    t.OutgoingSpeedLimit = f.OutgoingSpeedLimit;
    t.UseSIZECmd = f.UseSIZECmd;
    t.UseFEATCmd = f.UseFEATCmd;
    t.AdjustPasvAddress = f.AdjustPasvAddress;
    t.Options = f.Options;
    t.QuoteParameters = f.QuoteParameters;
    t.QuoteParamChar = f.QuoteParamChar;
    t.SetRemoteCharset(f.RemoteCharset());
    t.ProxySettings = f.ProxySettings;
    t.NetProxy = f.NetProxy;
    t.OnPortKnock = f.OnPortKnock;
    t.DataPortFrom = f.DataPortFrom;
    t.DataPortTo = f.DataPortTo;
    t.ModeZ = f.ModeZ;
    t.ModeZLevel = f.ModeZLevel;
    t.OnControlSendAsString = f.OnControlSendAsString;
    t.OnControlReceiveAsString = f.OnControlReceiveAsString;
    t.OnCertificateValidate = f.OnCertificateValidate;
    t.OnSSLError = f.OnSSLError;
    t.OnLog = f.OnLog;
}

// Writes what arrives for one range at its place in the file.
std::function<void(const char*, size_t)> WriterAt(int fd, qint64 start)
{
    auto pos = std::make_shared<qint64>(start);
    return [fd, pos](const char* d, size_t n) {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd, d, n, off_t(*pos));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                throw EElFTPSError(QStringLiteral("Cannot write the download: ") + QString::fromLocal8Bit(::strerror(errno)));
            d += w;
            n -= size_t(w);
            *pos += w;
        }
    };
}

}  // namespace

// The download of one file's range [StartPos, EndPos) over several sessions
// at once, written at its places into one file: the owner's session fetches
// the first range, every other range runs on a session and a thread of its
// own. On failure the file is cut back to what arrived in order.
class TElFTPSTransferManager {
public:
    TElFTPSTransferManager(TElSimpleFTPSClient& owner, const QString& fileName, const QString& dir, int fd,
                           qint64 startPos, qint64 endPos)
        : FOwner(owner), FFilename(fileName), FDir(dir), FFd(fd), FStartPos(startPos), FEndPos(endPos)
    {
    }
    void Execute();

private:
    TElSimpleFTPSClient& FOwner;
    const QString FFilename, FDir;  // the remote file, and the folder current when the download began
    const int FFd;
    const qint64 FStartPos, FEndPos;
};

void TElFTPSTransferManager::Execute()
{
    const int count = std::max(FOwner.ConcurrentConnections, 1);
    const qint64 length = FEndPos - FStartPos;
    const qint64 part = length / count;
    std::vector<std::unique_ptr<TElFTPSTransferChunk>> segs;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<TElFTPSTransferChunk>();
        s->Start = FStartPos + part * i;
        s->End = i == count - 1 ? FEndPos : s->Start + part;
        segs.push_back(std::move(s));
    }
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> stop{false};
    auto wake = [&] {
        std::lock_guard<std::mutex> lock(m);
        cv.notify_all();
    };
    // Every range but the first on a session and a thread of its own; the
    // stop flag cancels a range at its next block, and each session's own
    // time-outs bound every wait inside it.
    for (int i = 1; i < count; ++i) {
        TElFTPSTransferChunk& s = *segs[size_t(i)];
        s.Client = std::make_unique<TElSimpleFTPSClient>();
        CopySettings(FOwner, *s.Client);
        s.Client->OnProgress = [&s, &stop, &wake](qint64, qint64 current, bool& cancel) {
            s.Done = current;
            cancel = stop.load();
            wake();
        };
        s.Thread = std::thread([this, &s, &wake] {
            TElSimpleFTPSClient& c = *s.Client;
            bool ok = false;
            try {
                c.Open();
                c.Login();
                if (!FDir.isEmpty()) c.Cwd(FDir);
                c.ReceiveRange(FFilename, WriterAt(FFd, s.Start), s.Start, s.End - s.Start);
                ok = true;
            } catch (const EElFTPSError& e) {
                s.Error = e.Message();
            } catch (...) {
                s.Fatal = std::current_exception();
            }
            try {
                c.Close(!ok);
            } catch (...) {
            }
            s.State = ok ? TSegState::Succeeded : TSegState::Failed;
            wake();
        });
    }
    const auto userProgress = FOwner.OnProgress;
    auto sum = [&] {
        qint64 t = 0;
        for (const auto& s : segs) t += s->Done;
        return t;
    };
    auto report = [&](bool& cancel) {
        if (userProgress) userProgress(length, sum(), cancel);
    };
    // Whatever way this ends, the extra sessions are stopped and joined
    // before their segments go, and the owner's progress handler is back.
    struct TCleanup {
        std::vector<std::unique_ptr<TElFTPSTransferChunk>>& Segs;
        std::atomic<bool>& Stop;
        TElSimpleFTPSClient& Owner;
        std::function<void(qint64, qint64, bool&)> Saved;
        ~TCleanup()
        {
            Stop = true;
            for (auto& s : Segs)
                if (s->Thread.joinable()) s->Thread.join();
            Owner.OnProgress = Saved;
        }
    } cleanup{segs, stop, FOwner, userProgress};

    auto ownRange = [&](TElFTPSTransferChunk& s) {
        s.Done = 0;
        FOwner.OnProgress = [&](qint64, qint64 current, bool& cancel) {
            s.Done = current;
            report(cancel);
        };
        FOwner.ReceiveRange(FFilename, WriterAt(FFd, s.Start), s.Start, s.End - s.Start);
        s.Done = s.End - s.Start;
        s.State = TSegState::Succeeded;
    };
    try {
        ownRange(*segs[0]);
        // Wait for the others, reporting progress meanwhile; a range whose
        // session failed is fetched again on this one.
        for (size_t i = 1; i < segs.size(); ++i) {
            TElFTPSTransferChunk& s = *segs[i];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return s.State != TSegState::Running; });
                }
                bool cancel = false;
                report(cancel);
                if (cancel) {
                    stop = true;
                    throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"), kFtpsCancelled);
                }
                if (s.State != TSegState::Running) break;
            }
            s.Thread.join();
            if (s.Fatal) std::rethrow_exception(s.Fatal);
            if (s.State == TSegState::Failed) {
                FOwner.Log(1,
                           QStringLiteral("Range %1-%2 of %3 failed on its own session (%4); fetched on the main one")
                               .arg(s.Start)
                               .arg(s.End)
                               .arg(FFilename, s.Error));
                ownRange(s);
            }
        }
    } catch (...) {
        stop = true;
        for (auto& s : segs)
            if (s->Thread.joinable()) s->Thread.join();
        // Only what arrived in order stays: a later resume never takes a
        // hole for data.
        qint64 keep = FStartPos;
        for (const auto& s : segs) {
            if (s->State != TSegState::Succeeded) {
                keep = s->Start;
                break;
            }
            keep = s->End;
        }
        if (::ftruncate(FFd, off_t(keep)) != 0)
            FOwner.Log(1, QStringLiteral("Cannot cut back the partial download: ") +
                              QString::fromLocal8Bit(::strerror(errno)));
        throw;
    }
}

void TElSimpleFTPSClient::ReceiveSegments(const QString& fileName, int fd, qint64 start, qint64 end)
{
    TElFTPSTransferManager(*this, fileName, GetCurrentDir(), fd, start, end).Execute();
}
