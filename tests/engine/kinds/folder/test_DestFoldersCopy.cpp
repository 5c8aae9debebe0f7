/*
 * Checks CopyFileData, which copies an announced number of bytes between two open descriptors,
 * through the kernel's copy or a read/write loop. Appending outputs and pipe inputs force the
 * loop, so the same expectations are run over both paths. The control object passes in the chunk
 * size and the progress and stop callbacks; the result carries an errno value and a stopped flag.
 * The tests cover content, progress steps, stopping midway and a source shorter than announced.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "DestFoldersCopy.h"
#include "FileNameBytes.h"
#include "TestSupport.h"

namespace {

// i / 251 shifts the pattern every 251 bytes, so it does not repeat with the 256-byte cycle of i *
// 7: byte 0 is 0, byte 256 is 1. A misplaced block therefore changes the content. Each byte is
// assigned, so the uninitialized buffer is never exposed.
QByteArray Pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

struct TCopyCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* Name;
    qint64 Size;
    // 0 means the copy is not divided into chunks.
    qint64 ChunkSize;
    bool AppendOutput;  // O_APPEND: copy_file_range refuses it, the loop copies
    bool PipeInput;     // a pipe: copy_file_range refuses it too
};

class CopyFileDataTest : public ::testing::TestWithParam<TCopyCase> {};

TEST_P(CopyFileDataTest, CopiesEveryByteOnEachPath)
{
    const TCopyCase& c = GetParam();
    TTempDir tmp;
    const QByteArray data = Pattern(c.Size);
    const QString in = tmp.Write(QStringLiteral("in"), data);
    // An appending output starts with "head", which must still stand before the copied bytes.
    const QString outName =
        tmp.Write(QStringLiteral("out"), c.AppendOutput ? QByteArray("head") : QByteArray());
    int inFd = -1, pipeFd[2] = {-1, -1};
    if (c.PipeInput) {
        ASSERT_EQ(::pipe(pipeFd), 0);
        // The whole content is written before anything reads the pipe, so it must fit the pipe's
        // buffer, 64 KiB by default on Linux; the pipe cases use 40000 bytes. A larger size would
        // block here.
        ASSERT_EQ(::write(pipeFd[1], data.constData(), size_t(data.size())), data.size());
        ::close(pipeFd[1]);
        inFd = pipeFd[0];
    } else {
        inFd = ::open(NameToBytes(in).constData(), O_RDONLY | O_CLOEXEC);
    }
    const int outFd = ::open(NameToBytes(outName).constData(),
                             O_WRONLY | O_CLOEXEC | (c.AppendOutput ? O_APPEND : O_TRUNC));
    ASSERT_GE(inFd, 0);
    ASSERT_GE(outFd, 0);
    TCopyControl ctl;
    ctl.ChunkSize = c.ChunkSize;
    std::vector<qint64> progress;
    // An empty file has size 0, so the division is guarded.
    ctl.Progress = [&](qint64 done, qint64 size) { progress.push_back(size > 0 ? done * 100 / size : 0); };
    const TCopyDataResult r = CopyFileData(inFd, outFd, c.Size, ctl, !c.AppendOutput);
    ::close(inFd);
    // close can report a delayed write error, so its result is checked before the content is read.
    ASSERT_EQ(::close(outFd), 0);
    EXPECT_EQ(r.Error, 0);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(ReadAll(outName), (c.AppendOutput ? QByteArray("head") : QByteArray()) + data);
    // Only cases of more than two chunks must report progress, for example 300000 bytes in chunks
    // of 65536. Equal percentages in a row are accepted, a falling one is not.
    if (c.ChunkSize > 0 && c.Size > 2 * c.ChunkSize) {
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyFileDataTest,
                         ::testing::Values(TCopyCase{"whole", 3 << 20, 0, false, false},
                                           TCopyCase{"empty", 0, 0, false, false},
                                           TCopyCase{"chunked", 300000, 65536, false, false},
                                           TCopyCase{"append", 200000, 0, true, false},
                                           TCopyCase{"appendChunked", 200000, 4096, true, false},
                                           TCopyCase{"pipe", 40000, 0, false, true},
                                           TCopyCase{"pipeChunked", 40000, 1000, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The default copy has no chunks, yet a long copy reports its bytes between
// pieces of at most ProgressStep: a large sparse file, through the kernel's
// copy and through the read/write loop (an appending output).
TEST(CopyFileData, AFastCopyReportsGrowingBytesInBoundedSteps)
{
    TTempDir tmp;
    // The extra 12345 bytes make the last piece shorter than a full step.
    const qint64 size = 10 * ProgressStep + 12345;
    const QString in = tmp.Write(QStringLiteral("in"), QByteArray());
    {
        const int fd = ::open(NameToBytes(in).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The file is extended as a hole and only its last byte is written, so it has the full
        // size but takes little disk space.
        ASSERT_EQ(::ftruncate(fd, size - 1), 0);
        ASSERT_EQ(::pwrite(fd, "z", 1, size - 1), 1);
        ::close(fd);
    }
    for (const bool append : {false, true}) {
        const QString out = tmp.Write(QStringLiteral("out"), QByteArray());
        const int inFd = ::open(NameToBytes(in).constData(), O_RDONLY | O_CLOEXEC);
        const int outFd =
            ::open(NameToBytes(out).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0));
        ASSERT_GE(inFd, 0);
        ASSERT_GE(outFd, 0);
        TCopyControl ctl;
        std::vector<qint64> seen;
        ctl.Progress = [&](qint64 done, qint64 total) {
            EXPECT_EQ(total, size);
            seen.push_back(done);
        };
        const TCopyDataResult r = CopyFileData(inFd, outFd, size, ctl, !append);
        ::close(inFd);
        ::close(outFd);
        EXPECT_EQ(r.Error, 0);
        // The division drops the remainder, so at least 10 reports are required.
        ASSERT_GE(seen.size(), size_t(size / ProgressStep)) << "append " << append;
        EXPECT_EQ(seen.back(), size);
        // Each report must grow by at least one byte and at most ProgressStep. As the last one
        // equals the size, no stretch of the copy goes unreported.
        qint64 before = 0;
        for (const qint64 done : seen) {
            EXPECT_GT(done, before);
            EXPECT_LE(done - before, ProgressStep) << "append " << append;
            before = done;
        }
        EXPECT_EQ(QFileInfo(out).size(), size);
    }
}

TEST(CopyFileData, StopAfterAChunkAndShortSourceAreReported)
{
    TTempDir tmp;
    const QString in = tmp.Write(QStringLiteral("in"), Pattern(100000));
    const QString out = tmp.Write(QStringLiteral("out"), QByteArray());
    for (const bool append : {false, true}) {
        const int inFd = ::open(NameToBytes(in).constData(), O_RDONLY | O_CLOEXEC);
        const int outFd =
            ::open(NameToBytes(out).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0));
        TCopyControl ctl;
        ctl.ChunkSize = 10000;
        int asked = 0;
        // Says stop at the third question. The question comes after each chunk, so three chunks of
        // 10000 bytes, 30000 in all, are already in the output.
        ctl.Terminated = [&] { return ++asked == 3; };
        const TCopyDataResult r = CopyFileData(inFd, outFd, 100000, ctl, false);
        EXPECT_TRUE(r.Stopped);
        // A stop sets both the flag and EINTR, so a caller that looks only at Error does not take
        // the partial copy for a whole one.
        EXPECT_EQ(r.Error, EINTR);
        // Once told to stop, the copy must not ask again.
        EXPECT_EQ(asked, 3);
        ::close(outFd);
        EXPECT_EQ(ReadAll(out).size(), 30000) << "append " << append;

        // The source is shorter than announced: never reported as a whole copy.
        ::lseek(inFd, 0, SEEK_SET);
        // The output is opened anew and emptied, and the input was rewound because the stopped
        // copy had moved its offset.
        const int again =
            ::open(NameToBytes(out).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0));
        // One byte more is announced than the 100000 present; reaching the end early gives ENODATA
        // on both paths.
        EXPECT_EQ(CopyFileData(inFd, again, 100001, TCopyControl(), false).Error, ENODATA);
        ::close(again);
        ::close(inFd);
    }
}

}  // namespace
