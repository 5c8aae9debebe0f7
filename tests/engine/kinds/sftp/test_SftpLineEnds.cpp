// Text transfers' line-end conversion on files: a CR LF cut by the read
// chunk's end, a lone CR, and a round trip.
#include "SftpLineEnds.h"
#include "ReadFd.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

TEST(SftpLineEnds, ServerLineEndsBecomeLocalOnesInPlace)
{
    const int chunk = 256 * 1024;
    // The CR lands at offset 262143, the last byte of the first 256 KiB, and the LF at 262144, so
    // the pair is only seen whole if the CR is carried over to the next read.
    QByteArray cut(chunk - 1, 'x');
    cut += "\r\nend";  // the CR LF across the first read's end
    struct {
        const char* Name;
        QByteArray Server, Local;
    } cases[] = {
        {"lines", "one\r\ntwo\r\nthree", "one\ntwo\nthree"},
        {"lone CR and LF stay", "a\rb\nc\r", "a\rb\nc\r"},
        {"cut by the chunk", cut, QByteArray(chunk - 1, 'x') + "\nend"},
        {"empty", "", ""},
    };
    TTempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = t.Write(QStringLiteral("f.txt"), c.Server);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::string error;
        EXPECT_TRUE(SftpToLocalLineEnds(fd, "\r\n", error)) << error;
        // Comparing the whole file also proves that it was shortened: "lines" goes from 15 bytes
        // to 13, with no old tail left behind.
        EXPECT_EQ(ReadAllFd(fd), c.Local);
        ::close(fd);
    }
}

TEST(SftpLineEnds, LocalLineEndsGoAsTheServersInACopy)
{
    TTempDir t;
    QByteArray local;
    // This makes 428890 bytes, more than one 256 KiB chunk.
    for (int i = 0; i < 40000; ++i) local += "line " + QByteArray::number(i) + "\n";
    const QString path = t.Write(QStringLiteral("f.txt"), local);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string error;
    // The result is a new descriptor, which the test closes itself; the source is open for reading
    // only and must keep its content.
    const int copy = SftpToServerLineEnds(fd, "\r\n", QFile::encodeName(t.Path()).toStdString(), error);
    ASSERT_GE(copy, 0) << error;
    QByteArray server = local;
    server.replace("\n", "\r\n");
    EXPECT_EQ(ReadAllFd(copy), server);
    EXPECT_EQ(ReadAll(path), local);
    // And back again, in place.
    EXPECT_TRUE(SftpToLocalLineEnds(copy, "\r\n", error)) << error;
    EXPECT_EQ(ReadAllFd(copy), local);
    ::close(copy);
    ::close(fd);
    // An empty line end and a plain LF both mean there is nothing to convert.
    EXPECT_FALSE(SftpConvertsLineEnds(""));
    EXPECT_FALSE(SftpConvertsLineEnds("\n"));
    EXPECT_TRUE(SftpConvertsLineEnds("\r\n"));
}
