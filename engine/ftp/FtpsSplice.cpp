// Downloads into a file. A large download spends nearly all its time in the
// kernel's two copies, socket to process and process to page cache; a plain
// data connection spliced through a pipe to the file saves the first. TLS,
// MODE Z and a speed limit need the bytes here and keep the read path.
#include "FtpsClient.h"

#include "NetError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kWritebackStep = 8 * 1024 * 1024;
constexpr int kPipeSize = 1024 * 1024;

// Errors that say splice() cannot serve this socket or file (another file
// system, an append-only file), not that the transfer failed.
bool SpliceRefused(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EXDEV;
}

[[noreturn]] void WriteFailed(const QString& name, int err)
{
    throw EElFTPSError(QStringLiteral("Cannot write ") + name + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(err)));
}

void WriteAll(int fd, const char* data, size_t size, const QString& name)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) WriteFailed(name, n < 0 ? errno : ENOSPC);
        data += n;
        size -= size_t(n);
    }
}

class TPipe {
public:
    TPipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        FRead = fds[0];
        FWrite = fds[1];
        // A larger pipe means fewer rounds; the default serves as well.
        ::fcntl(FWrite, F_SETPIPE_SZ, kPipeSize);
        const int size = ::fcntl(FWrite, F_GETPIPE_SZ);
        if (size > 0) FSize = size_t(size);
    }
    ~TPipe()
    {
        if (FRead >= 0) ::close(FRead);
        if (FWrite >= 0) ::close(FWrite);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;

    bool Valid() const { return FRead >= 0; }
    int Read() const { return FRead; }
    int Write() const { return FWrite; }
    size_t Size() const { return FSize; }

private:
    int FRead = -1, FWrite = -1;
    size_t FSize = 65536;
};

}  // namespace

void TElSimpleFTPSClient::ReceiveToFile(const QString& fileName, int fd, const QString& localName,
                                        qint64 startPos, qint64 expectedSize)
{
    // Large files start their writeback while they arrive, so the flush at
    // the end does not have it all still to do.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    qint64 written = at < 0 ? 0 : qint64(at), kicked = written;
    TReceiveTarget target;
    target.Fd = fd;
    target.LocalName = localName;
    target.Wrote = [&](qint64 n) {
        written += n;
        if (written - kicked >= kWritebackStep) {
            ::sync_file_range(fd, kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
            kicked = written;
        }
    };
    target.Sink = [&](const char* d, size_t n) {
        WriteAll(fd, d, n, localName);
        target.Wrote(qint64(n));
    };
    ReceiveData(fileName, target, startPos, expectedSize);
}

bool TElSimpleFTPSClient::SpliceData(const TReceiveTarget& target, qint64 total, qint64 expectedSize,
                                     qint64& received, uint32_t& last)
{
    if (FData->Encrypted() || FZ || IncomingSpeedLimit > 0) return false;
    const TPipe pipe;
    if (!pipe.Valid()) return false;
    const net::TSocket& socket = FData->Socket();
    auto failed = [this](const char* what, int err) {
        const int code = net::ErrorCodeFromErrno(err);
        Log(1, QStringLiteral("Data connection: %1: %2")
                   .arg(QLatin1String(what), QString::fromStdString(net::ErrorText(code))));
        throw EElFTPSError(QStringLiteral("Data channel transfer error"), code);
    };
    for (;;) {
        // One byte past the announced size is enough to see a longer file.
        size_t want = pipe.Size();
        if (expectedSize >= 0) want = size_t(std::min<qint64>(qint64(want), total - received + 1));
        const net::TDeadline deadline = DataDeadline();
        ssize_t n;
        for (;;) {
            n = ::splice(socket.Fd(), nullptr, pipe.Write(), nullptr, want,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n >= 0) break;
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EAGAIN) {
                if (deadline.Expired()) failed("Receive timed out", ETIMEDOUT);
                socket.WaitReadable(deadline.PollMs());
                continue;
            }
            // The pipe is empty here: the read path takes over cleanly.
            if (SpliceRefused(err)) return false;
            failed("Receive failed", err);
        }
        if (n == 0) return true;
        received += qint64(n);
        TotalDataBytesReceived += static_cast<long long>(n);
        if (expectedSize >= 0 && received > total) MoreThanTheSize(expectedSize);
        size_t left = size_t(n);
        while (left > 0) {
            const ssize_t m = ::splice(pipe.Read(), nullptr, target.Fd, nullptr, left, SPLICE_F_MOVE);
            if (m > 0) {
                left -= size_t(m);
                target.Wrote(qint64(m));
                FLastDataSpliced = true;
                continue;
            }
            const int err = m < 0 ? errno : ENOSPC;
            if (err == EINTR) continue;
            if (!SpliceRefused(err)) WriteFailed(target.LocalName, err);
            // The file will not take a splice: what waits in the pipe goes
            // the ordinary way, and so does the rest of the transfer.
            std::string buf(left, '\0');
            size_t got = 0;
            while (got < left) {
                const ssize_t r = ::read(pipe.Read(), buf.data() + got, left - got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) failed("Receive failed", r < 0 ? errno : EIO);
                got += size_t(r);
            }
            target.Sink(buf.data(), left);
            if (!DataArrived(total, received, last))
                throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"),
                                   kFtpsCancelled);
            return false;
        }
        if (!DataArrived(total, received, last))
            throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"), kFtpsCancelled);
    }
}
