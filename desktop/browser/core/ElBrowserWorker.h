#pragma once

#include <QObject>
#include <QThread>

#include <functional>

// The one thread a browser's connection, its client and every remote
// operation run on. Work is queued and done in order.
class TElBrowserWorker {
public:
    TElBrowserWorker();
    // Lets the queued work finish, then ends the thread.
    ~TElBrowserWorker();
    TElBrowserWorker(const TElBrowserWorker&) = delete;
    TElBrowserWorker& operator=(const TElBrowserWorker&) = delete;

    void Post(std::function<void()> work);
    bool OnWorkerThread() const { return QThread::currentThread() == &FThread; }

private:
    QThread FThread;
    QObject* FContext;
};
