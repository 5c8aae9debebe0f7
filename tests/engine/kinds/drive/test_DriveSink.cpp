// A download is written as it arrives and hashed beside the transfer: the
// copy and its MD5 equal the content for every split of the arrivals, on
// both sides of the part hashed on the receiving thread and with a digest
// worker kept from one copy to the next, and a failed write ends the copy
// with its reason.

#include "DriveSink.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray Content(qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype k = 0; k < size; ++k) data[k] = static_cast<char>((k * 7 + k / 4099) & 0xff);
    return data;
}

}  // namespace

TEST(DriveSink, CopyAndDigestEqualTheContent)
{
    constexpr qsizetype block = qsizetype(TDriveSink::kReadBlock);
    constexpr qsizetype inlined = qsizetype(TDriveSink::kInlineBytes);
    // Past the inline part, several reads back.
    const qsizetype full = inlined + 5 * block;
    constexpr qsizetype wblock = qsizetype(TDigestWorker::kBlock);
    TTempDir t;
    // One worker for every copy, as a module keeps it.
    TDigestWorker worker;
    for (const bool withWorker : {false, true})
        for (const qsizetype size :
             {qsizetype(0), qsizetype(1), wblock, wblock + 1, block + 1, inlined, inlined + 1, full + 3}) {
            for (const qsizetype chunk : {qsizetype(1000), qsizetype(16384), block + 7}) {
                if (size > 4 * block && chunk == 1000) continue;
                SCOPED_TRACE(testing::Message()
                             << size << " in chunks of " << chunk << (withWorker ? " with a worker" : ""));
                const QByteArray data = Content(size);
                const QString name = t.File(QStringLiteral("copy"));
                const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                QString md5;
                {
                    TDriveSink sink(fd, true, withWorker ? &worker : nullptr);
                    for (qsizetype at = 0; at < size; at += chunk)
                        ASSERT_TRUE(sink.Add(data.constData() + at, size_t(std::min(chunk, size - at))));
                    ASSERT_TRUE(sink.Finish(md5)) << sink.Error().toStdString();
                    EXPECT_EQ(sink.Written(), size);
                }
                ::close(fd);
                EXPECT_EQ(ReadAll(name), data);
                EXPECT_EQ(md5, QString::fromLatin1(
                                   QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
            }
        }
}

TEST(DriveSink, AFailedWriteEndsTheCopy)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const QByteArray data = Content(qsizetype(TDriveSink::kReadBlock) * 2);
    TDriveSink sink(fd);
    EXPECT_FALSE(sink.Add(data.constData(), size_t(data.size())));
    QString md5;
    EXPECT_FALSE(sink.Finish(md5));
    EXPECT_TRUE(sink.Error().contains(QLatin1String("cannot write"))) << sink.Error().toStdString();
    ::close(fd);
}

TEST(DriveSink, AFailedWriteWithAWorkerEndsTheCopy)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    TDigestWorker worker;
    // Whole blocks fail in Add, a last part block in Finish.
    for (const size_t size : {TDigestWorker::kBlock * 3, size_t(100)}) {
        const QByteArray data = Content(qsizetype(size));
        TDriveSink sink(fd, true, &worker);
        const bool added = sink.Add(data.constData(), size);
        EXPECT_EQ(added, size < TDigestWorker::kBlock);
        QString md5;
        EXPECT_FALSE(sink.Finish(md5));
        EXPECT_TRUE(sink.Error().contains(QLatin1String("cannot write"))) << sink.Error().toStdString();
    }
    ::close(fd);
}

TEST(DriveSink, DroppedUnfinishedWithBlocksQueued)
{
    // A retry drops the sink of the attempt before: its hasher ends at
    // once, and a kept worker serves the next copy whole.
    TTempDir t;
    const QString name = t.File(QStringLiteral("c"));
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const QByteArray data = Content(qsizetype(TDriveSink::kInlineBytes) * 3);
    TDigestWorker worker;
    for (TDigestWorker* w : {static_cast<TDigestWorker*>(nullptr), &worker}) {
        TDriveSink sink(fd, true, w);
        ASSERT_TRUE(sink.Add(data.constData(), size_t(data.size())));
        ASSERT_TRUE(sink.Add(data.constData(), 10));
    }
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    QString md5;
    {
        TDriveSink sink(fd, true, &worker);
        ASSERT_TRUE(sink.Add(data.constData(), size_t(data.size())));
        ASSERT_TRUE(sink.Finish(md5));
    }
    ::close(fd);
    EXPECT_EQ(ReadAll(name), data);
    EXPECT_EQ(md5, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
}

TEST(DriveSink, TheNextCopyComesWhileTheDigestBeforeIsInHand)
{
    // As the source fetches: a copy ended, the next one written on the same
    // worker, then the first one's digest asked for; each has its own.
    TTempDir t;
    TDigestWorker worker;
    const QByteArray first = Content(qsizetype(TDigestWorker::kBlock) * 5 + 77);
    const QByteArray second = Content(qsizetype(TDigestWorker::kBlock) * 9 + 5).mid(3);
    const QString a = t.File(QStringLiteral("a")), b = t.File(QStringLiteral("b"));
    const int fa = ::open(QFile::encodeName(a).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int fb = ::open(QFile::encodeName(b).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    QString ma, mb;
    {
        TDriveSink sa(fa, true, &worker);
        ASSERT_TRUE(sa.Add(first.constData(), size_t(first.size())));
        ASSERT_TRUE(sa.Ended());
        TDriveSink sb(fb, true, &worker);
        for (qsizetype at = 0; at < second.size(); at += 16384)
            ASSERT_TRUE(
                sb.Add(second.constData() + at, size_t(std::min<qsizetype>(16384, second.size() - at))));
        ASSERT_TRUE(sb.Ended());
        ASSERT_TRUE(sa.Finish(ma));
        ASSERT_TRUE(sb.Finish(mb));
    }
    ::close(fa);
    ::close(fb);
    EXPECT_EQ(ReadAll(a), first);
    EXPECT_EQ(ReadAll(b), second);
    EXPECT_EQ(ma, QString::fromLatin1(QCryptographicHash::hash(first, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(mb, QString::fromLatin1(QCryptographicHash::hash(second, QCryptographicHash::Md5).toHex()));
}
