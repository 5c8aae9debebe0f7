#pragma once

// Change notification of a rule's source folder over inotify. The watcher
// thread never waits for the main thread: it queues what changed and posts
// one wake-up, so a main thread that waits for the watcher to end cannot
// deadlock with it.

#include "Persistent.h"
#include "RtlTypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QTimer;

enum TJvChangeAction {
    caChangeFileName = 0,
    caChangeDirName,
    caChangeAttributes,
    caChangeSize,
    caChangeLastWrite,
    caChangeSecurity
};
using TJvChangeActions = uint8_t;  // bit n for TJvChangeAction n
inline constexpr TJvChangeActions ChangeActionBit(TJvChangeAction a)
{
    return TJvChangeActions(1u << a);
}

class EJVCLChangeNotifyException : public Exception {
public:
    using Exception::Exception;
};

class TJvChangeItem {
public:
    QString Directory() const { return FDirectory; }
    // An empty text or one that is no existing folder fails and keeps the old value.
    void SetDirectory(const QString& value);
    TJvChangeActions Actions = ChangeActionBit(caChangeFileName) | ChangeActionBit(caChangeDirName);
    bool IncludeSubTrees = false;
    std::function<void(TJvChangeItem&)> OnChange;
    QString GetDisplayName() const
    {
        return FDirectory.isEmpty() ? QStringLiteral("TJvChangeItem") : FDirectory;
    }

private:
    QString FDirectory;
};

struct TChangeShared;

// The watcher component.
class TJvChangeNotify : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxItems = 64;
    using TNotifyEvent = std::function<void(QObject* sender, const QString& dir, TJvChangeActions actions)>;

    explicit TJvChangeNotify(QObject* parent = nullptr);
    ~TJvChangeNotify() override;

    bool Active() const { return FActive; }
    // Turning it on fails (EJVCLChangeNotifyException) when a folder cannot be watched; it then stays off.
    void SetActive(bool value);
    int Count() const { return int(FItems.size()); }
    TJvChangeItem& Item(int index) { return FItems[size_t(index)]; }
    TJvChangeItem& Add();
    void ClearItems() { FItems.clear(); }
    int CheckInterval() const { return FCheckInterval; }
    void SetCheckInterval(int value);
    bool ChangeThreadIsRunning() const;

    TNotifyEvent OnChangeNotify;
    // The inotify watch limit was hit: some folders are not watched.
    std::function<void(const QString& text)> OnWatchLimit;

private:
    void StopThread();
    friend struct TChangeShared;
    void Deliver(int index);

    bool FActive = false;
    std::vector<TJvChangeItem> FItems;
    int FCheckInterval = 100;
    std::shared_ptr<TChangeShared> FShared;
    std::thread FThread;
};
