// A download written beside its transfer: every byte lands at its offset
// in order whatever the pieces it arrived in, and a failed write fails the
// copy, never a later block.

#include <gtest/gtest.h>

#include "DigestWorker.h"
#include "PipedWrite.h"
#include "ReadFd.h"
#include "TestSupport.h"

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(PipedWrite, BytesLandAtTheirOffsetWhateverThePieces)
{
    TDigestWorker worker;
    ASSERT_TRUE(worker.Start());
    const qint64 block = qint64(TDigestWorker::kBlock);
    struct TCase {
        qint64 Size;
        size_t Piece;
        qint64 Offset;  // a resumed copy: these bytes were there before
    };
    for (const TCase& k : {TCase{0, 4096, 0}, TCase{1, 4096, 0}, TCase{block - 1, 1000, 0}, TCase{block, 65536, 0},
                           TCase{block + 1, 65536, 0}, TCase{5 * block + 17, 262144, 0},
                           TCase{3 * block + 5, 7777, 12345}, TCase{2 * block, size_t(2 * block), block}}) {
        for (TDigestWorker* w : {&worker, static_cast<TDigestWorker*>(nullptr)}) {
            SCOPED_TRACE(testing::Message() << "size " << k.Size << ", pieces of " << k.Piece << ", from "
                                            << k.Offset << (w ? ", on the worker" : ", inline"));
            TTempDir dir;
            const QByteArray path = dir.File(QStringLiteral("copy")).toUtf8();
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const QByteArray before = TestBytes(k.Offset, 1);
            ASSERT_EQ(::pwrite(fd, before.constData(), size_t(before.size()), 0), before.size());
            const QByteArray data = TestBytes(k.Size, 2);
            {
                TPipedWrite out(w, fd, off_t(k.Offset));
                for (qint64 at = 0; at < k.Size; at += qint64(k.Piece))
                    ASSERT_TRUE(out.Add(data.constData() + at, size_t(std::min<qint64>(qint64(k.Piece), k.Size - at))));
                EXPECT_TRUE(out.Finish());
                EXPECT_EQ(out.Error(), 0);
            }
            EXPECT_EQ(ReadAllFd(fd), before + data);
            ::close(fd);
        }
    }
}

// A device that refuses every write: the copy fails with its error, seen by
// the receiving side no later than Finish, on the worker as inline.
TEST(PipedWrite, AFailedWriteFailsTheCopy)
{
    TDigestWorker worker;
    ASSERT_TRUE(worker.Start());
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const QByteArray data = TestBytes(qint64(TDigestWorker::kBlock) * 6, 3);
    for (TDigestWorker* w : {&worker, static_cast<TDigestWorker*>(nullptr)}) {
        SCOPED_TRACE(w ? "on the worker" : "inline");
        TPipedWrite out(w, fd, 0);
        bool refused = false;
        for (int at = 0; at < data.size() && !refused; at += 65536)
            refused = !out.Add(data.constData() + at, 65536);
        EXPECT_FALSE(out.Finish());
        EXPECT_EQ(out.Error(), ENOSPC);
        EXPECT_FALSE(out.Add(data.constData(), 1)) << "a failed copy takes nothing more";
        if (!w) {
            EXPECT_TRUE(refused) << "an inline write tells at once";
        }
    }
    ::close(fd);
}

}  // namespace
