#pragma once

#include <QString>
#include <chrono>
#include <functional>

#include <sys/types.h>

// A private temporary folder for one test, removed with everything below it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const QString& Path() const { return FPath; }
    // Absolute path of a name below the folder.
    QString File(const QString& name) const;
    // Writes a file (creating parent folders) and returns its path.
    QString Write(const QString& name, const QByteArray& data) const;

private:
    QString FPath;
};

QByteArray ReadAll(const QString& path);

// Waits until cond() holds or the deadline passes; runs the Qt event loop
// meanwhile so queued invocations and timers fire. Never sleeps blindly.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A pid that surely ran and is gone: a child that exited and was reaped.
pid_t DeadPid();
