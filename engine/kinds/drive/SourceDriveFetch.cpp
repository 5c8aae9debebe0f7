/*
 * Fetches one cloud file into a partial copy and, once its content is proven, moves it to its
 * final name. TDriveFetch carries the open descriptor and the digest sink from BeginDriveFetch to
 * CompleteDriveFetch, so both calls need the same object. Fd of -1 means the destructor has
 * nothing left to close or remove.
 */
#include "SourceDriveFetch.h"

#include "FileNameBytes.h"
#include "RuleObject.h"
#include "SourceCloud.h"
#include "SourceRemote.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString ErrnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

}  // namespace

TDriveFetch::~TDriveFetch()
{
    // The digest thread may still read the copy: the sink goes first.
    Sink.reset();
    if (Fd >= 0) {
        ::close(Fd);
        ::unlink(NameToBytes(Partial()).constData());
    }
}

bool BeginDriveFetch(TDmDrive& m, TDmRule& rule, const TDriveItem& item, const QString& local, bool flush,
                     TDriveFetch& f, QString& why)
{
    f.Item = item;
    f.Local = local;
    f.Flush = flush;
    // A leftover partial of an earlier run must go first, because O_EXCL refuses to open a name
    // that exists.
    const QByteArray partial = NameToBytes(f.Partial());
    ::unlink(partial.constData());
    f.Fd = ::open(partial.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.Fd < 0) {
        why = QStringLiteral("Get Exception Error: cannot create ") + f.Partial() + QStringLiteral(": ") +
              ErrnoText();
        return false;
    }
    m.Http.OnProgress = [&rule, &item](int64_t done, int64_t total) {
        // Without a total from the transfer, the listed size stands in: total 0 and a listed 5000
        // report done out of 5000.
        const int64_t all = total > 0 ? total : item.Size;
        rule.SourceRuleProgress.Bytes(done, all);
    };
    m.Http.ShouldCancel = [&rule] { return rule.SourceThread.Terminated(); };
    QString error;
    const bool ok = m.BeginDownloadDrive(item.Id, f.Fd, f.Sink, error);
    // Both callbacks hold references to this call's arguments, so they must not outlive it.
    m.Http.OnProgress = nullptr;
    m.Http.ShouldCancel = nullptr;
    rule.SourceRuleProgress.store(0);
    if (!ok) {
        why = QStringLiteral("Get Exception Error: ") + error;
        ::close(f.Fd);
        f.Fd = -1;
        ::unlink(partial.constData());
    }
    return ok;
}

bool CompleteDriveFetch(TDmDrive& m, TDriveFetch& f, QString& why)
{
    const QByteArray partial = NameToBytes(f.Partial());
    QString error, md5;
    qint64 got = 0;
    bool ok = false;
    if (!f.Sink) {
        error = QStringLiteral("no copy");
    } else if (m.FinishDownloadDrive(*f.Sink, got, md5, error)) {
        // The cheap size test comes first; an item listed without an MD5 is judged by size alone.
        // The flush runs before the copy gets its final name.
        if (got != f.Item.Size)
            error = QStringLiteral("size of the copy %1 differs from the listed size %2")
                        .arg(got)
                        .arg(f.Item.Size);
        else if (!f.Item.Md5.isEmpty() && f.Item.Md5.compare(md5, Qt::CaseInsensitive) != 0)
            error = QStringLiteral("checksum of the copy differs from the listed one");
        else if (f.Flush && ::fdatasync(f.Fd) != 0)
            error = QStringLiteral("cannot flush the copy: ") + ErrnoText();
        else
            ok = true;
    }
    f.Sink.reset();
    ::close(f.Fd);
    // From here the destructor leaves the partial name alone, as this function removes the copy or
    // hands it to PlaceFetchedCopy.
    f.Fd = -1;
    if (!ok) {
        why = QStringLiteral("Get Exception Error: ") + error;
        ::unlink(partial.constData());
        return false;
    }
    if (!PlaceFetchedCopy(f.Partial(), f.Local, f.Flush, error)) {
        why = QStringLiteral("Rename Exception Error: ") + error;
        return false;
    }
    return true;
}
