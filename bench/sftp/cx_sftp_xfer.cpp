// One SFTP session moving files the way the SFTP source and delivery do,
// for the benchmark script:
//   cx_sftp_xfer PORT USER KEY KNOWN_HOSTS get|fetch|put|put-one-session|put-each|copy LOCALDIR REMOTEDIR NAME...
// get: each REMOTEDIR/NAME into LOCALDIR/NAME through NAME.tmpdwnld (size
// checked, fdatasync, rename, folder fsync); fetch: the same unflushed (a
// download copy under the boot marker, DownloadBoot.h); put: each LOCALDIR/NAME to
// REMOTEDIR/NAME.tmp, flushed on the server where offered, renamed over
// NAME, size checked after the rename, each file flushed on a second
// session while the next ones go, waited for 100 files at a time (a move's
// delivery in the rule's batches); put-one-session: the same with the
// flushes of each 100 sent together on the uploading session; put-each:
// each file flushed on its own (a move outside a batch); copy: no flush (a
// copy's delivery). Exits 0 only when every file was moved.
#include "SftpClient.h"
#include "SftpFlusher.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SyncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void Get(TSftpClient& c, const QString& remote, const QByteArray& local, const QByteArray& folder, bool flush)
{
    TSftpEntry e;
    if (!c.Stat(remote, e)) throw ESftpError(ESftpError::NotFound, remote.toStdString() + " not found");
    const QByteArray partial = local + ".tmpdwnld";
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw ESftpError(ESftpError::General, "cannot create " + partial.toStdString());
    const qint64 got = c.Download(remote, fd, 0, nullptr, e.Size);
    const bool ok = got == e.Size && (!flush || ::fdatasync(fd) == 0);
    ::close(fd);
    if (!ok || ::rename(partial.constData(), local.constData()) != 0 || (flush && !SyncFolder(folder)))
        throw ESftpError(ESftpError::General, "incomplete copy of " + remote.toStdString());
}

void Put(TSftpClient& c, const QByteArray& local, const QString& remote, bool flush)
{
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ESftpError(ESftpError::General, "cannot open " + local.toStdString());
    struct stat st {};
    ::fstat(fd, &st);
    TSftpClient::TUploadEnd end;
    end.RenameTo = remote;
    end.Flush = flush;
    const qint64 sent = c.Upload(fd, remote + QStringLiteral(".tmp"), false, nullptr, &end);
    ::close(fd);
    if (sent != st.st_size || end.FinalSize != st.st_size)
        throw ESftpError(ESftpError::General, "incomplete upload of " + remote.toStdString());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 9) {
        std::fprintf(
            stderr,
            "usage: cx_sftp_xfer PORT USER KEY KNOWN_HOSTS get|fetch|put|put-one-session|put-each|copy LOCALDIR "
            "REMOTEDIR NAME...\n");
        return 2;
    }
    TSftpOptions o;
    o.Port = std::atoi(argv[1]);
    o.User = argv[2];
    o.PrivateKeyFile = argv[3];
    o.AuthTypes = 0;
    o.KnownHostsFile = argv[4];
    const std::string mode = argv[5];
    const bool get = mode == "get" || mode == "fetch";
    const bool batched = mode == "put" || mode == "put-one-session";
    std::unique_ptr<TSftpFlusher> flusher;
    std::vector<QString> waiting;
    auto flushWaiting = [&](TSftpClient& c) {
        if (flusher) {
            for (const QString& path : waiting) {
                std::string error;
                if (flusher->Wait(path, error) != TSftpFlusher::Flushed)
                    throw ESftpError(ESftpError::General, "not flushed: " + path.toStdString() + " " + error +
                                                              flusher->DownReason());
            }
        } else {
            for (const std::string& error : c.FlushFiles(waiting))
                if (!error.empty()) throw ESftpError(ESftpError::General, error);
        }
        waiting.clear();
    };
    const QByteArray localDir = argv[6];
    const QString remoteDir = QString::fromLocal8Bit(argv[7]);
    try {
        TSftpClient c;
        c.Connect(o);
        if (mode == "put") flusher = std::make_unique<TSftpFlusher>(c.Options(), c.HostKeySha256());
        for (int i = 8; i < argc; ++i) {
            const QByteArray name = argv[i];
            const QString remote = remoteDir + QLatin1Char('/') + QString::fromLocal8Bit(name);
            const QByteArray local = localDir + '/' + name;
            if (get) {
                Get(c, remote, local, local.left(local.lastIndexOf('/')), mode == "get");
            } else {
                Put(c, local, remote, mode == "put-each");
                if (batched) waiting.push_back(remote);
                if (flusher) flusher->Add(remote);
                if (waiting.size() >= 100) flushWaiting(c);
            }
        }
        flushWaiting(c);
        c.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cx_sftp_xfer: %s\n", e.what());
        return 1;
    }
    return 0;
}
