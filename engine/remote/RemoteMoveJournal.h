#pragma once

// What every remote source keeps of its moves between fetch and removal: the
// server file fetched, waiting until its local copy is delivered, and the
// journal of those beside the download folder, so that after a restart the
// copies left there are delivered again and their server files then go,
// instead of being fetched a second time.

#include <QDateTime>
#include <QString>

#include <vector>

// Remote names the server file in the kind's own terms (a path, a URL, an
// S3 "bucket/key", a Drive file id); ETag and Size are as listed when it was
// fetched (MTimeUTC invalid where the server tells no time); Shown is the
// name a kind logs where its remote name is an id. Delivered: the copy is
// delivered and only the removal is left.
struct TRemotePendingRemoval {
    QString Local, Remote, ETag, Shown;
    qint64 Size = 0;
    QDateTime MTimeUTC;
    bool Delivered = false;
};

class TRemoteMoveJournal {
public:
    explicit TRemoteMoveJournal(const QString& path = QString()) : FPath(path) {}
    const QString& Path() const { return FPath; }
    // A line for an entry; flushed with flush.
    void Append(const TRemotePendingRemoval& p, bool flush) const;
    // The whole journal anew through a new file and a rename (flushed first
    // with flush); removed when nothing waits.
    void Rewrite(const std::vector<TRemotePendingRemoval>& pending, bool flush) const;
    // Adds the journal's entries not in pending yet whose copy is still
    // there or was delivered. Where the copy is gone nothing tells whether
    // it was delivered: the server file stays and is fetched again.
    void Restore(std::vector<TRemotePendingRemoval>& pending) const;

private:
    QString FPath;
};
