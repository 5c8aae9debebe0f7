// A large object fetched in ranges at once: one connection per range, each
// range written at its own offsets of the one file and checked on its own;
// the file counts only when every range arrived whole from one version of
// the object.

#include "DmAWSS3.h"

#include "S3Protection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

struct TRange {
    qint64 From = 0, Length = 0;
    qint64 Done = 0;  // bytes written from From
    int64_t Progress = 0;
    bool Ok = false;
    bool WholeObject = false;  // answered 200: the service ignored the range
    QString Error;
    std::string ETag, Info;
};

// "bytes FIRST-LAST/TOTAL" naming exactly this range of an object of size.
bool RangeMatches(const std::string& header, const TRange& r, qint64 size)
{
    long long first = -1, last = -1, total = -1;
    if (std::sscanf(header.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) != 3) return false;
    return first == r.From && last == r.From + r.Length - 1 && total == size;
}

}  // namespace

bool TDmAWSS3::RangedRead(qint64 size) const
{
    const THttpOptions& o = Http.Options();
    // A speed limit holds per connection: ranges at once would pass it.
    return RangedStreams > 1 && size >= RangedThreshold && o.MaxRecvBytesPerSec <= 0 && o.MaxSendBytesPerSec <= 0;
}

int TDmAWSS3::ReadObjectRangesAWSS3(const QString& bucket, const QString& key, qint64 size, const QString& etag,
                                    int fd, const std::function<void(qint64)>& published, QString& error,
                                    QByteArray* protection)
{
    if (protection) protection->clear();
    const int streams = std::max(1, RangedStreams);
    // Whole MiB per range, the last one takes the rest.
    qint64 part = (size + streams - 1) / streams;
    part = std::max<qint64>(qint64(1) << 20, (part + (qint64(1) << 20) - 1) & ~((qint64(1) << 20) - 1));
    std::vector<TRange> ranges;
    for (qint64 at = 0; at < size; at += part) {
        TRange r;
        r.From = at;
        r.Length = std::min(part, size - at);
        ranges.push_back(r);
    }
    std::mutex lock;
    qint64 whole = 0;
    // Under lock: the file is whole up to the first range not yet complete.
    auto advance = [&] {
        qint64 upto = 0;
        for (const TRange& r : ranges) {
            upto = r.From + r.Done;
            if (r.Done < r.Length) break;
        }
        if (upto > whole) {
            whole = upto;
            if (published) published(upto);
        }
    };
    const auto progress = Http.OnProgress;
    auto report = [&](TRange& r, int64_t done) {
        std::lock_guard hold(lock);
        r.Progress = done;
        if (!progress) return;
        int64_t all = 0;
        for (const TRange& x : ranges) all += x.Progress;
        progress(all, size);
    };
    auto run = [&](TRange& r, THttpSession& session) {
        TS3Call c;
        c.Bucket = bucket;
        c.Key = key;
        c.Session = &session;
        c.Headers = {{"Range", "bytes=" + std::to_string(r.From) + "-" + std::to_string(r.From + r.Length - 1)}};
        c.OnBody = [&](const char* data, size_t n) {
            // More than asked for: a whole object, or another one.
            if (r.Done + qint64(n) > r.Length) {
                r.WholeObject = true;
                return false;
            }
            size_t put = 0;
            while (put < n) {
                const ssize_t w = ::pwrite(fd, data + put, n - put, off_t(r.From + r.Done + qint64(put)));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    r.Error = QStringLiteral("cannot write the copy: ") + QString::fromLocal8Bit(strerror(errno));
                    return false;
                }
                put += size_t(w);
            }
            std::lock_guard hold(lock);
            r.Done += qint64(n);
            advance();
            return true;
        };
        session.OnProgress = [&](int64_t done, int64_t) { report(r, done); };
        try {
            const THttpResponse a = Call(c);
            session.OnProgress = nullptr;
            if (a.Code == 200) {
                r.WholeObject = true;
                return;
            }
            if (a.Code != 206) {
                if (r.Error.isEmpty()) r.Error = AnswerError(a);
                return;
            }
            if (!RangeMatches(a.Header("content-range"), r, size)) {
                r.Error = QStringLiteral("the answer holds another range: ") +
                          ServerText(QString::fromStdString(a.Header("content-range")));
                return;
            }
            if (r.Done != r.Length) {
                r.Error = QStringLiteral("the range ended after %1 of %2 bytes").arg(r.Done).arg(r.Length);
                return;
            }
            r.ETag = a.Header("etag");
            r.Info = a.Header(std::string("x-amz-meta-") + TS3Protection::kMetadataId);
            r.Ok = true;
        } catch (const std::exception& e) {
            session.OnProgress = nullptr;
            if (r.Error.isEmpty() && !r.WholeObject) r.Error = ServerText(QByteArray(e.what()).trimmed());
        }
    };
    // The first range on the module's own connection, the others each on
    // one of their own (a range no thread could be had for runs here after).
    std::vector<std::unique_ptr<THttpSession>> sessions;
    std::vector<std::thread> threads;
    std::vector<size_t> here;
    for (size_t i = 1; i < ranges.size(); ++i) {
        auto s = std::make_unique<THttpSession>();
        s->SetOptions(Http.Options());
        s->OnTlsAlert = Http.OnTlsAlert;
        // The module's cancel reaches every range.
        s->ShouldCancel = [parent = &Http, inner = Http.ShouldCancel] {
            return parent->Cancel.load() || (inner && inner());
        };
        THttpSession* session = s.get();
        sessions.push_back(std::move(s));
        try {
            threads.emplace_back([&run, &ranges, i, session] { run(ranges[i], *session); });
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    run(ranges[0], Http);
    Http.OnProgress = progress;
    for (size_t i : here) run(ranges[i], *sessions[i - 1]);
    for (std::thread& t : threads) t.join();
    if (std::any_of(ranges.begin(), ranges.end(), [](const TRange& r) { return r.WholeObject; })) return -1;
    for (size_t i = 0; i < ranges.size(); ++i)
        if (!ranges[i].Ok) {
            error = QStringLiteral("range %1 of %2: ").arg(i + 1).arg(ranges.size()) + ranges[i].Error;
            return 0;
        }
    // One version of the object in every range.
    const std::string& first = ranges[0].ETag;
    for (const TRange& r : ranges)
        if (r.ETag.empty() || r.ETag != first || r.Info != ranges[0].Info) {
            error = QStringLiteral("the object changed while its ranges were read");
            return 0;
        }
    auto plain = [](QString t) { return t.remove(QLatin1Char('"')).trimmed().toLower(); };
    if (!etag.isEmpty() && plain(QString::fromStdString(first)) != plain(etag)) {
        error = QStringLiteral("the object changed since it was listed");
        return 0;
    }
    const std::string& info = ranges[0].Info;
    if (info.empty()) return 1;
    if (!protection) {
        error = QStringLiteral("the object is protected");
        return 0;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(info), QByteArray::AbortOnBase64DecodingErrors);
    *protection = decoded ? *decoded : QByteArray::fromStdString(info);
    return 1;
}
