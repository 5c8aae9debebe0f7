/*
 * Builds hidden temporary names that carry their writer's identity, and deletes files whose writer
 * no longer runs. HiddenTempName joins the target, the cached writer of this process and a shared
 * serial. The cleanup goes the other way: it lists a folder, parses each dot name back into a
 * writer and asks the kernel about that process. Parser and builder must agree exactly on the
 * form, since a name that does not parse is left alone. Doubt about the writer mostly means
 * keeping the file.
 */
#include "DestFoldersTemp.h"
#include "UniqueFd.h"

#include <QCryptographicHash>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

namespace {

const QByteArray kMark = ".cx-";
constexpr int kHostDigits = 16;
// 36^12 is about 4.7e18 and 2^64 about 1.8e19, so twelve digits are too few and thirteen are
// enough.
constexpr int kMaxField = 13;  // base 36 digits of a 64-bit value
// Room for the mark and four fields within NAME_MAX.
constexpr int kMaxNamePart = NAME_MAX - 1 - 4 - kHostDigits - 3 * (1 + kMaxField);

std::atomic<quint64> GSerial{0};

// Reads to the end instead of asking for a size, because files under /proc report zero. A file
// that cannot be opened gives an empty result, and reading stops once more than 65536 bytes are
// held.
QByteArray ReadSmallFile(const char* path)
{
    TUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return QByteArray();
    char buffer[4096];
    QByteArray out;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, n);
        if (out.size() > 65536) break;
    }
    return out;
}

// What makes a process id comparable with ours: the same machine, the same
// boot and the same pid namespace.
QByteArray HostDigest()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char host[256] = {};
    // One byte less than the zeroed buffer is offered, so strlen finds an end even for a cut host
    // name.
    if (::gethostname(host, sizeof host - 1) == 0)
        hash.addData(QByteArrayView(host, qsizetype(strlen(host))));
    // The zero bytes keep neighbouring parts apart: "ab" with "c" must not hash like "a" with
    // "bc".
    hash.addData(QByteArrayView("\0", 1));
    QByteArray machine = ReadSmallFile("/etc/machine-id");
    if (machine.isEmpty()) machine = ReadSmallFile("/var/lib/dbus/machine-id");
    hash.addData(machine.trimmed());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(ReadSmallFile("/proc/sys/kernel/random/boot_id").trimmed());
    hash.addData(QByteArrayView("\0", 1));
    // Device and inode number together identify the pid namespace.
    struct stat ns {};
    if (::stat("/proc/self/ns/pid", &ns) == 0)
        hash.addData(QByteArray::number(qulonglong(ns.st_dev)) + ':' +
                     QByteArray::number(qulonglong(ns.st_ino)));
    // Eight bytes of the hash give the 16 hex digits the parser demands.
    return hash.result().left(kHostDigits / 2).toHex();
}

// Stricter than toULongLong, which would also take upper-case digits or a sign. Names the builder
// cannot produce are turned away here.
bool IsField(const QByteArray& s, bool hexOnly)
{
    if (s.isEmpty()) return false;
    for (char c : s) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = hexOnly ? (c >= 'a' && c <= 'f') : (c >= 'a' && c <= 'z');
        if (!digit && !letter) return false;
    }
    return true;
}

QByteArray Base36(quint64 value)
{
    return QByteArray::number(value, 36);
}

}  // namespace

bool ProcessStartTicks(pid_t pid, quint64& ticks)
{
    const QByteArray stat =
        ReadSmallFile(("/proc/" + QByteArray::number(qlonglong(pid)) + "/stat").constData());
    // The command name may hold blanks and parentheses: fields follow its last ")".
    const qsizetype close = stat.lastIndexOf(')');
    // A process that does not exist gives empty text, has no ")" and ends here.
    if (close < 0) return false;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20) return false;
    bool ok = false;
    // The list starts at field 3, so field 22 has index 19 and at least 20 entries are needed.
    ticks = fields[19].toULongLong(&ok);
    return ok;
}

TTempWriter LocalTempWriter()
{
    static std::mutex lock;
    static TTempWriter cached;
    const pid_t pid = ::getpid();
    std::lock_guard guard(lock);
    // A forked child inherits the cache but has another pid, so it builds its own identity.
    if (cached.Pid != pid) {
        TTempWriter w;
        w.Host = HostDigest();
        w.Pid = pid;
        if (!ProcessStartTicks(pid, w.Start)) w.Start = 0;
        cached = w;
    }
    return cached;
}

QByteArray HiddenTempNameOf(const QByteArray& target, const TTempWriter& writer, quint64 serial)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    // With a NAME_MAX of 255 the name keeps 192 bytes: 1 + 192 + 4 + 16 + 42 = 255. Names cut to
    // the same bytes still differ by serial.
    const QByteArray name = target.mid(slash + 1).left(kMaxNamePart);
    // For "/out/a.txt", pid 1000, start 5000 and serial 1 the result is "/out/.a.txt.cx-", the
    // host digits, then "-rs-3uw-1".
    return folder + '.' + name + kMark + writer.Host + '-' + Base36(quint64(writer.Pid)) + '-' +
           Base36(writer.Start) + '-' + Base36(serial);
}

QByteArray HiddenTempName(const QByteArray& target)
{
    return HiddenTempNameOf(target, LocalTempWriter(), GSerial.fetch_add(1) + 1);
}

bool ParseHiddenTempName(const QByteArray& name, TTempWriter& writer)
{
    if (!name.startsWith('.')) return false;
    // The last mark counts, so a final name that contains ".cx-" itself still parses.
    const qsizetype mark = name.lastIndexOf(kMark);
    if (mark < 2) return false;  // "." and at least one byte of the final name come first
    const QList<QByteArray> parts = name.mid(mark + kMark.size()).split('-');
    if (parts.size() != 4 || parts[0].size() != kHostDigits || !IsField(parts[0], true)) return false;
    for (int i = 1; i < 4; ++i)
        if (parts[i].size() > kMaxField || !IsField(parts[i], false)) return false;
    bool okPid = false, okStart = false;
    const qulonglong pid = parts[1].toULongLong(&okPid, 36);
    const qulonglong start = parts[2].toULongLong(&okStart, 36);
    // Thirteen digits can exceed 64 bits, which clears the ok flag. Pid 0 would make kill address
    // our own process group, and the upper bound keeps the cast to pid_t from turning negative.
    if (!okPid || !okStart || pid == 0 || pid > qulonglong(INT_MAX)) return false;
    writer.Host = parts[0];
    writer.Pid = qint64(pid);
    writer.Start = start;
    return true;
}

bool TempWriterGone(const TTempWriter& writer)
{
    // Process ids of another machine, boot or namespace say nothing here.
    if (writer.Host != LocalTempWriter().Host) return false;
    const pid_t pid = pid_t(writer.Pid);
    // Signal 0 delivers nothing and only tests whether the process exists.
    if (::kill(pid, 0) != 0) {
        if (errno == ESRCH) return true;
        if (errno != EPERM) return false;  // EPERM: it runs under another user
    }
    quint64 ticks = 0;
    // The process may have ended between the two calls, so it is asked again. If it still exists
    // but its start time is unreadable, the file stays.
    if (!ProcessStartTicks(pid, ticks)) return ::kill(pid, 0) != 0 && errno == ESRCH;
    // The same id with another start time is a later process: the writer is gone.
    return ticks != writer.Start;
}

int RemoveStaleTempFiles(const QByteArray& folder, QList<QByteArray>* removed)
{
    const QByteArray dirPath = folder.isEmpty() ? QByteArray(".") : folder;
    TUniqueFd dirFd(::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) return 0;
    // closedir closes the descriptor it was given, so it gets a duplicate and dirFd remains usable
    // for unlinkat.
    DIR* dir = ::fdopendir(::dup(dirFd.Get()));
    if (!dir) return 0;
    // Names are collected first and deleted after the listing, so the directory does not change
    // under readdir.
    QList<QByteArray> stale;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') continue;
        const QByteArray name(e->d_name);
        TTempWriter w;
        if (!ParseHiddenTempName(name, w)) continue;
        struct stat st {};
        // Links are not followed, so a symbolic link or folder with a matching name is passed
        // over.
        if (::fstatat(dirFd.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (TempWriterGone(w)) stale.append(name);
    }
    ::closedir(dir);
    int count = 0;
    const QByteArray prefix = folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
    for (const QByteArray& name : std::as_const(stale)) {
        // Deleting relative to dirFd stays in the folder that was listed, even if its path is
        // renamed meanwhile. Failures are not counted.
        if (::unlinkat(dirFd.Get(), name.constData(), 0) != 0) continue;
        ++count;
        if (removed) removed->append(prefix + name);
    }
    return count;
}

int RemoveStaleTempFilesOnce(const QByteArray& folder, QList<QByteArray>* removed)
{
    using TClock = std::chrono::steady_clock;
    static std::mutex lock;
    static QHash<QByteArray, TClock::time_point> done;
    // "/out/" and "/out" share one entry, while "/" keeps its slash.
    const QByteArray key = folder.endsWith('/') && folder.size() > 1 ? folder.chopped(1) : folder;
    const TClock::time_point now = TClock::now();
    {
        std::lock_guard guard(lock);
        const auto it = done.constFind(key);
        if (it != done.constEnd() && now - it.value() < std::chrono::hours(1)) return 0;
        if (done.size() >= 4096) done.clear();  // bounded; a folder listed twice costs little
        // Entered before the scan, so other threads skip this folder at once and the lock is not
        // held during disk work. A listing that fails also uses up the hour.
        done.insert(key, now);
    }
    return RemoveStaleTempFiles(folder, removed);
}
