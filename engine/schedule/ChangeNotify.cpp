/*
 * Watches folders through inotify and reports changes on the owner's thread. SetActive copies the
 * items into a shared state, adds the watches and starts a watcher thread, which collects the
 * indexes of changed items. HandOver queues a call to the owner's thread, where Drain passes each
 * index to Deliver. The owner, the thread and any queued call each hold a reference to the shared
 * state, so it lives until the last of them lets go. Its Lock guards what passes between the two
 * threads.
 */
#include "ChangeNotify.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr uint32_t kNameMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Several actions share inotify events: size and last write give the same bits, and so do file and
// folder names. Wanted later separates files from folders by IN_ISDIR.
uint32_t MaskOf(TJvChangeActions actions)
{
    uint32_t mask = 0;
    if (actions & (ChangeActionBit(caChangeFileName) | ChangeActionBit(caChangeDirName))) mask |= kNameMask;
    if (actions & (ChangeActionBit(caChangeAttributes) | ChangeActionBit(caChangeSecurity)))
        mask |= IN_ATTRIB;
    if (actions & (ChangeActionBit(caChangeSize) | ChangeActionBit(caChangeLastWrite)))
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    return mask;
}

// Whether one inotify event is a change the item asked for.
bool Wanted(TJvChangeActions actions, uint32_t mask)
{
    const bool isDir = mask & IN_ISDIR;
    // A watch can deliver more than the item asked for. With sub-trees, a size-only item also
    // receives IN_CREATE, which must not count as a change.
    if (mask & kNameMask) {
        if (isDir ? (actions & ChangeActionBit(caChangeDirName))
                  : (actions & ChangeActionBit(caChangeFileName)))
            return true;
    }
    if ((mask & IN_ATTRIB) &&
        (actions & (ChangeActionBit(caChangeAttributes) | ChangeActionBit(caChangeSecurity))))
        return true;
    if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) && !isDir &&
        (actions & (ChangeActionBit(caChangeSize) | ChangeActionBit(caChangeLastWrite))))
        return true;
    return false;
}

QString WatchLimitText(const QString& dir)
{
    return QStringLiteral("inotify watch limit reached (fs.inotify.max_user_watches), not watched: ") + dir;
}

}  // namespace

struct TChangeShared : std::enable_shared_from_this<TChangeShared> {
    struct TWatch {
        int Item;
        QString Path;
        bool Root;
    };
    // A snapshot, so the watcher thread never reads the component's own items, which belong to the
    // owner's thread.
    struct TItemCopy {
        QString Directory;
        TJvChangeActions Actions;
        bool IncludeSubTrees;
    };

    std::mutex Lock;
    // A set, so repeated changes to one item before delivery become one report.
    std::set<int> Pending;
    QStringList WatchLimit;
    // True while a Drain is queued; further changes then only join Pending.
    bool Posted = false;
    TJvChangeNotify* Owner = nullptr;  // null once unbound
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{false};
    int Fd = -1;
    int WakeFd = -1;
    int CheckInterval = 100;
    std::vector<TItemCopy> Items;
    std::map<int, TWatch> Watches;  // the watcher thread's own once started

    // The watcher thread holds a reference while it runs, so the descriptors cannot be closed
    // under it.
    ~TChangeShared()
    {
        if (Fd >= 0) close(Fd);
        if (WakeFd >= 0) close(WakeFd);
    }

    // Adds a watch on dir and, for sub-tree items, on every folder below it.
    // False when dir itself cannot be watched; error says why.
    bool AddTree(int item, const QString& dir, bool root, QString& error, QStringList& limit)
    {
        const TItemCopy& copy = Items[size_t(item)];
        uint32_t mask = MaskOf(copy.Actions) | IN_ONLYDIR;
        // New folders must be noticed even when the item does not want name changes, or their
        // contents would stay unwatched.
        if (copy.IncludeSubTrees) mask |= IN_CREATE | IN_MOVED_TO;
        if (root) mask |= IN_DELETE_SELF | IN_MOVE_SELF;
        const int wd = inotify_add_watch(Fd, QFile::encodeName(dir).constData(), mask);
        if (wd < 0) {
            const int err = errno;
            // inotify_add_watch reports its watch limit as ENOSPC, which has nothing to do with
            // disk space here.
            if (err == ENOSPC) {
                limit << dir;
                error = WatchLimitText(dir);
            } else {
                error = QString::fromLocal8Bit(strerror(err)) + QStringLiteral(":\n") + dir;
            }
            return false;
        }
        Watches[wd] = TWatch{item, dir, root};
        if (copy.IncludeSubTrees) {
            // Listed after the watch is in place, so a folder created meanwhile is either in the
            // list or reported as an event. Leaving out symbolic links keeps a link to a parent
            // folder from causing endless recursion.
            const QStringList subs =
                QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
            for (const QString& sub : subs) {
                QString ignored;
                // A folder below the root may fail without failing the tree, for example when it
                // vanished after the listing. Only a reached watch limit is passed on, through
                // limit.
                AddTree(item, dir + QLatin1Char('/') + sub, false, ignored, limit);
            }
        }
        return true;
    }

    // Reads what is queued; adds changed item indexes. False when a watched root went away.
    bool ReadEvents(std::set<int>& changed, QStringList& limit)
    {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(Fd, buffer, sizeof buffer);
            // The descriptor is non-blocking, so EAGAIN just means that the queue is empty. Other
            // errors except EINTR end the watcher.
            if (n <= 0) return !(n < 0 && errno != EAGAIN && errno != EINTR);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
                // Events vary in length: the header is followed by len bytes of padded name, and
                // len is 0 for events on the watched folder itself.
                off += ssize_t(sizeof(struct inotify_event) + ev->len);
                // Has to come before the lookup, because an overflow event carries no valid watch
                // descriptor.
                if (ev->mask & IN_Q_OVERFLOW) {
                    // Events were lost: every item scans now.
                    for (int i = 0; i < int(Items.size()); ++i) changed.insert(i);
                    continue;
                }
                auto it = Watches.find(ev->wd);
                if (it == Watches.end()) continue;
                // A copy, because the entry may be erased below while Root is still needed.
                const TWatch watch = it->second;
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // IN_IGNORED is the last event for a descriptor, sent once the kernel has
                    // removed the watch.
                    if (ev->mask & IN_IGNORED) Watches.erase(ev->wd);
                    if (watch.Root) return false;
                    continue;
                }
                const TItemCopy& item = Items[size_t(watch.Item)];
                if (item.IncludeSubTrees && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    ev->len > 0) {
                    QString ignored;
                    const QString path = watch.Path + QLatin1Char('/') + QFile::decodeName(ev->name);
                    AddTree(watch.Item, path, false, ignored, limit);
                    // Whatever landed in it before its watch existed is a change too.
                    if (!QDir(path).isEmpty()) changed.insert(watch.Item);
                }
                if (Wanted(item.Actions, ev->mask)) changed.insert(watch.Item);
            }
        }
    }

    void HandOver(const std::set<int>& changed, const QStringList& limit)
    {
        // Held across the post as well: StopThread needs this lock to clear Owner, so the owner
        // cannot be destroyed while the call is being queued.
        std::lock_guard lock(Lock);
        if (!Owner) return;
        Pending.insert(changed.begin(), changed.end());
        WatchLimit << limit;
        // At most one Drain is queued. If items 0 and 2 change, then 0 again before the owner's
        // event loop runs, one call delivers 0 and 2.
        if (Posted) return;
        Posted = true;
        std::shared_ptr<TChangeShared> self = shared_from_this();
        TJvChangeNotify* owner = Owner;
        QMetaObject::invokeMethod(
            owner, [self, owner] { self->Drain(owner); }, Qt::QueuedConnection);
    }

    // Owner's thread.
    void Drain(TJvChangeNotify* owner);

    void Run()
    {
        using Clock = std::chrono::steady_clock;
        while (!Stop.load()) {
            struct pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
            const int n = poll(fds, 2, CheckInterval);
            // StopThread sets Stop before it writes to WakeFd, so a wake-up always finds the flag
            // set here.
            if (Stop.load()) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                // With no descriptors poll is a plain pause, which keeps a lasting error from
                // spinning the loop.
                poll(nullptr, 0, CheckInterval);
                continue;
            }
            if (n == 0 || !(fds[0].revents & POLLIN)) continue;
            std::set<int> changed;
            QStringList limit;
            bool alive = ReadEvents(changed, limit);
            // Changes close together become one report: read on until the
            // folder has been quiet for a moment (bounded).
            const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
            // Ends after 50 ms of quiet or about 1000 ms in all. A file written every 20 ms for a
            // long time is thus reported about once a second, not only at the end.
            while (alive && !changed.empty() && !Stop.load() && Clock::now() < deadline) {
                struct pollfd more[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
                if (poll(more, 2, 50) <= 0 || !(more[0].revents & POLLIN)) break;
                alive = ReadEvents(changed, limit);
            }
            // Comes before the alive test so that changes read just before the folder went away
            // are still reported.
            if (!changed.empty() || !limit.isEmpty()) HandOver(changed, limit);
            if (!alive) break;  // the folder is gone: the watchdog restarts the watcher
        }
        Running.store(false);
    }
};

void TChangeShared::Drain(TJvChangeNotify* owner)
{
    std::set<int> pending;
    QStringList limit;
    {
        std::lock_guard lock(Lock);
        // Cleared under the same lock that empties Pending, so a change arriving from now on
        // queues a new Drain and is not lost.
        Posted = false;
        if (Owner != owner) return;
        pending.swap(Pending);
        limit.swap(WatchLimit);
    }
    if (!limit.isEmpty() && owner->OnWatchLimit)
        owner->OnWatchLimit(WatchLimitText(limit.join(QStringLiteral(", "))));
    for (int index : pending) {
        {
            // Checked again before each item, because the handler just called may have switched
            // the component off.
            std::lock_guard lock(Lock);
            if (Owner != owner) return;
        }
        owner->Deliver(index);
    }
}

// ---------------------------------------------------------------- items and component

void TJvChangeItem::SetDirectory(const QString& value)
{
    // The folder must exist when it is set; SetActive checks again, since it may be gone by then.
    if (value.isEmpty() || !QFileInfo(value).isDir())
        throw EJVCLChangeNotifyException(QStringLiteral("Invalid or empty path (%1)").arg(value));
    FDirectory = value;
}

TJvChangeNotify::TJvChangeNotify(QObject* parent) : QObject(parent) {}

TJvChangeNotify::~TJvChangeNotify()
{
    StopThread();
}

TJvChangeItem& TJvChangeNotify::Add()
{
    if (Count() >= MaxItems)
        throw EJVCLChangeNotifyException(QStringLiteral("Maximum of %1 items exceeded").arg(MaxItems));
    FItems.emplace_back();
    return FItems.back();
}

void TJvChangeNotify::SetCheckInterval(int value)
{
    // The watcher works with a copy taken at activation, so a change now would not reach it.
    if (FActive)
        throw EJVCLChangeNotifyException(QStringLiteral("Cannot change %1 when active").arg("Interval"));
    if (value > 0) FCheckInterval = value;
}

bool TJvChangeNotify::ChangeThreadIsRunning() const
{
    // Can be false while the component is still active: the watcher ends by itself when a root
    // folder goes away.
    return FShared && FShared->Running.load() && !FShared->Stop.load();
}

void TJvChangeNotify::StopThread()
{
    if (!FShared) return;
    {
        // Unbind first: a hand-over already posted does nothing.
        std::lock_guard lock(FShared->Lock);
        FShared->Owner = nullptr;
    }
    // Stop first, then the wake-up, then the join. Without the write the join could wait for a
    // whole check interval.
    FShared->Stop.store(true);
    const uint64_t one = 1;
    if (FShared->WakeFd >= 0) [[maybe_unused]]
        ssize_t n = write(FShared->WakeFd, &one, sizeof one);
    if (FThread.joinable()) FThread.join();
    FShared.reset();
}

void TJvChangeNotify::SetActive(bool value)
{
    // Setting true again does not restart a watcher that has ended; the component must be set
    // inactive first.
    if (value == FActive) return;
    if (!value) {
        FActive = false;
        StopThread();
        return;
    }
    if (Count() > MaxItems)
        throw EJVCLChangeNotifyException(QStringLiteral("Maximum of %1 items exceeded").arg(MaxItems));
    // Kept local until everything has succeeded: a throw below leaves the component inactive, and
    // the destructor closes the descriptors.
    auto shared = std::make_shared<TChangeShared>();
    shared->CheckInterval = FCheckInterval;
    for (const TJvChangeItem& item : FItems)
        shared->Items.push_back({item.Directory(), item.Actions, item.IncludeSubTrees});
    shared->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    shared->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->Fd < 0 || shared->WakeFd < 0)
        throw EJVCLChangeNotifyException(QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(":\n") +
                                         QStringLiteral("inotify"));
    QStringList limit;
    for (int i = 0; i < Count(); ++i) {
        const QString dir = FItems[size_t(i)].Directory();
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            throw EJVCLChangeNotifyException(
                QStringLiteral("Invalid or empty path (\"%1\") at index %2").arg(dir).arg(i));
        QString error;
        // An item's own folder must be watchable, so this failure stops the activation. Folders
        // below it only add to limit, which is reported once the watcher runs.
        if (!shared->AddTree(i, dir, true, error, limit)) {
            if (!limit.isEmpty() && OnWatchLimit) OnWatchLimit(error);
            throw EJVCLChangeNotifyException(error);
        }
    }
    StopThread();
    shared->Owner = this;
    // Set before the thread starts, so ChangeThreadIsRunning does not briefly answer false after
    // activation.
    shared->Running.store(true);
    FShared = shared;
    FActive = true;
    FThread = std::thread([shared] { shared->Run(); });
    if (!limit.isEmpty() && OnWatchLimit) OnWatchLimit(WatchLimitText(limit.join(QStringLiteral(", "))));
}

void TJvChangeNotify::Deliver(int index)
{
    // The index comes from the snapshot taken at activation, and the list may have changed since.
    if (index < 0 || index >= Count()) return;
    TJvChangeItem& item = FItems[size_t(index)];
    if (item.OnChange) item.OnChange(item);
    if (OnChangeNotify) OnChangeNotify(this, item.Directory(), item.Actions);
}
