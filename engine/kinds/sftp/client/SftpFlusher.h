#pragma once

// Flushes uploaded files on the server (fsync@openssh.com) on an SFTP
// session and a thread of its own while the uploading session goes on with
// the next files. OpenSSH's server answers a session's requests one after
// the other, so flushes sent on the uploading session hold its writes back;
// a second session is a second server process.
//
// The second session is taken only for the host key the first one saw.
// Whatever it cannot flush (no connection, a broken stream) is handed back
// undone, for the caller to flush on its own session. Nothing here raises
// or logs.

#include "SftpClient.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSftpFlusher {
public:
    // options and keySha256: the uploading session's (TSftpClient::Options,
    // HostKeySha256). The session is made on the thread, at once.
    TSftpFlusher(const TSftpOptions& options, const QString& keySha256);
    // Finishes the file being flushed, then stops; queued files stay undone.
    ~TSftpFlusher();
    TSftpFlusher(const TSftpFlusher&) = delete;
    TSftpFlusher& operator=(const TSftpFlusher&) = delete;

    // A file written and closed on the server, to be flushed.
    void Add(const QString& path);

    enum TResult { Flushed, Failed, Undone };
    // Waits until path, added earlier, is flushed or failed (error set);
    // Undone when this session could not do it (or path was never added).
    TResult Wait(const QString& path, std::string& error);
    // Stops the thread; every path added and not yet told by Wait is in
    // done (path -> error, empty when flushed) or undone.
    void Stop(std::map<QString, std::string>& done, std::vector<QString>& undone);
    // The session could not be made or broke: nothing more is flushed here.
    bool Down() const;
    // Why the session is down (empty while it works).
    std::string DownReason() const;

private:
    void Run(TSftpOptions options);

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<QString> FQueue;            // added, not yet taken
    std::vector<QString> FBusy;            // being flushed now
    std::map<QString, std::string> FDone;  // path -> error, empty when flushed
    std::vector<QString> FUndone;          // taken back: the session went down
    bool FStop = false, FDown = false;
    std::string FDownReason;
    std::thread FThread;
};
