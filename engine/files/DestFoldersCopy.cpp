#include "DestFoldersCopy.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kLoopBuffer = qint64(1) << 20;
constexpr qint64 kRangeStep = qint64(1) << 30;
constexpr qint64 kWritebackMin = qint64(512) << 10;
constexpr qint64 kWritebackStep = qint64(32) << 20;

// copy_file_range cannot serve these descriptors (other file systems, old
// kernels, an O_APPEND output, special files): the read/write loop does.
bool RangeUnsupported(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM ||
           err == EBADF || err == ETXTBSY;
}

// Devices whose file system has no reflinks: asking costs a call per file.
class TNoReflinkDevices {
public:
    bool Contains(dev_t dev)
    {
        std::lock_guard lock(FLock);
        return std::find(FDevices.begin(), FDevices.end(), dev) != FDevices.end();
    }
    void Add(dev_t dev)
    {
        std::lock_guard lock(FLock);
        if (FDevices.size() >= 64) FDevices.clear();  // bounded; asking again is only slower
        FDevices.push_back(dev);
    }

private:
    std::mutex FLock;
    std::vector<dev_t> FDevices;
};

TNoReflinkDevices& NoReflinkDevices()
{
    static TNoReflinkDevices devices;
    return devices;
}

// One whole-file reflink, unless the source's file system is known to have none.
bool TryReflink(int in, int out, dev_t device)
{
    if (device != 0 && NoReflinkDevices().Contains(device)) return false;
    if (::ioctl(out, FICLONE, in) == 0) return true;
    // Only answers that speak of the file system itself are remembered.
    if (device != 0 && (errno == EOPNOTSUPP || errno == ENOTTY)) NoReflinkDevices().Add(device);
    return false;
}

}  // namespace

TCopyDataResult CopyFileData(int in, int out, qint64 size, const TCopyControl& ctl, bool wholeFile,
                             dev_t sourceDevice)
{
    TCopyDataResult r;
    const bool chunked = ctl.ChunkSize > 0;
    if (wholeFile && !chunked && size > 0 && TryReflink(in, out, sourceDevice)) return r;
    qint64 done = 0;
    int chunk = 0;
    // After each chunk of a chunked copy: progress, stop request, pause.
    auto afterChunk = [&]() {
        ++chunk;
        if (chunk > 1 && ctl.Progress) ctl.Progress(done, size);
        if (ctl.Terminated && ctl.Terminated()) {
            r.Stopped = true;
            r.Error = EINTR;
            return false;
        }
        if (ctl.ChunkSleep > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ctl.ChunkSleep));
        return true;
    };
    // Writeback is started for pieces this large only: small files are
    // written best together by the later flush.
    const bool kick = ctl.StartWriteback && size >= kWritebackMin;
    auto startWriteback = [&](qint64 from, qint64 length) {
        if (kick) ::sync_file_range(out, from, length, SYNC_FILE_RANGE_WRITE);
    };
    // The fast path reports too, between pieces of a bounded size.
    const bool reports = !chunked && ctl.Progress;
    qint64 step = chunked ? ctl.ChunkSize : (kick ? kWritebackStep : kRangeStep);
    if (reports) step = std::min(step, ProgressStep);
    qint64 reported = 0;
    auto report = [&]() {
        if (done - reported < ProgressStep && done < size) return;
        reported = done;
        ctl.Progress(done, size);
    };
    bool useRange = true;
    while (done < size) {
        const ssize_t n =
            ::copy_file_range(in, nullptr, out, nullptr, size_t(std::min(step, size - done)), 0);
        if (n > 0) {
            startWriteback(done, n);
            done += n;
            if (chunked && !afterChunk()) return r;
            if (reports) report();
            continue;
        }
        if (n == 0) break;  // the source is shorter than it was
        if (errno == EINTR) continue;
        if (RangeUnsupported(errno)) {
            // Both offsets stand after what was copied so far.
            useRange = false;
            break;
        }
        r.Error = errno;
        return r;
    }
    if (!useRange && done < size) {
        const qint64 bufSize = chunked ? ctl.ChunkSize : std::min(kLoopBuffer, std::max<qint64>(size, 4096));
        std::unique_ptr<char[]> buffer(new char[size_t(bufSize)]);
        while (done < size) {
            const ssize_t got = ::read(in, buffer.get(), size_t(std::min(bufSize, size - done)));
            if (got < 0) {
                if (errno == EINTR) continue;
                r.Error = errno;
                return r;
            }
            if (got == 0) break;
            if (!WriteAll(out, buffer.get(), got, r.Error)) return r;
            startWriteback(done, got);
            done += got;
            if (chunked && !afterChunk()) return r;
            if (reports) report();
        }
    }
    if (done < size) r.Error = ENODATA;
    return r;
}
