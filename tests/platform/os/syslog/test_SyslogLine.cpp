// The system-log line: escaped, bounded, with event id and category in a
// fixed form, and never waited for when the daemon does not read.

#include "EventLog.h"
#include "FileNameBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// Stands in for the system-log daemon: a datagram socket is bound inside a temporary folder and
// the writer is pointed at it, so that a test calls WriteSyslog and then reads with Next what a
// daemon would have received.
class SyslogLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Old = SyslogSocketPath();
        const QString path = Dir.File(QStringLiteral("log.sock"));
        Fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        SetSyslogSocketPath(path);
    }
    void TearDown() override
    {
        // The path is process-wide, so it is put back for whatever test runs next in this program.
        SetSyslogSocketPath(Old);
        ::close(Fd);
    }
    // Takes one queued datagram without waiting. With none queued recv gives -1 and the result is
    // a null string, so a lost entry shows as a failed comparison and not as a hang.
    QString Next()
    {
        QByteArray buf(1 << 20, '\0');
        const ssize_t n = ::recv(Fd, buf.data(), size_t(buf.size()), MSG_DONTWAIT);
        return n < 0 ? QString() : QString::fromUtf8(buf.constData(), int(n));
    }
    TTempDir Dir;
    QString Old;
    int Fd = -1;
};

TEST(SyslogText, ControlCharactersAndForeignBytesAreEscaped)
{
    struct TRow {
        QString In;
        const char* Out;
    } rows[] = {
        {QStringLiteral("a\r\nb"), "a\\r\\nb"},
        {QStringLiteral("tab\there"), "tab\\there"},
        {QString::fromUtf8("esc\x1b[31mred"), "esc\\x1B[31mred"},
        {QString(QChar(0)) + QStringLiteral("nul") + QChar(0x7F) + QChar(0x85), "\\x00nul\\x7F\\x85"},
        {NameFromBytes(QByteArray("bad\xff\xfe.txt")), "bad\\xFF\\xFE.txt"},
        {QString::fromUtf8("März ✓ 😀"), "März ✓ 😀"},
        {QString(QChar(0xD800)) + QStringLiteral("x"), "\\uD800x"},
    };
    for (const TRow& row : rows) EXPECT_EQ(SyslogMessageText(row.In), QString::fromUtf8(row.Out));
    // U+20AC takes three bytes in UTF-8, so this text is 9 MiB encoded. The limit counts bytes,
    // not characters, and the 3 on top is the closing "...".
    const QString big = SyslogMessageText(QString(3 * 1024 * 1024, QChar(0x20AC)));
    EXPECT_LE(big.toUtf8().size(), kSyslogMessageBound + 3);
    EXPECT_TRUE(big.endsWith(QStringLiteral("...")));
}

TEST_F(SyslogLine, EventIdAndCategoryInAFixedForm)
{
    // The event id keeps its low 16 bits: 70000 - 65536 = 4464. Type 1 is sent as <11>, which is
    // facility user (1 * 8) plus severity error (3).
    ASSERT_TRUE(WriteSyslog(QStringLiteral("CorventaX"), 1, 70000, 12, QStringLiteral("line\none")));
    const QString line = Next();
    EXPECT_TRUE(line.startsWith(QStringLiteral("<11>"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(
        QStringLiteral(" CorventaX[%1]: [EventID=4464 Category=12] line\\none").arg(::getpid())))
        << line.toStdString();
    // Type 0 becomes <14>, 8 plus severity informational (6). The blank in the source name turns
    // into an underscore, and the 200 below leaves room for the header in front of the bounded
    // text.
    ASSERT_TRUE(
        WriteSyslog(QStringLiteral("Corventa X"), 0, 2, 1, QString(2 * 1024 * 1024, QLatin1Char('m'))));
    const QString big = Next();
    EXPECT_TRUE(big.startsWith(QStringLiteral("<14>"))) << big.left(60).toStdString();
    EXPECT_TRUE(big.contains(QStringLiteral(" Corventa_X[")));
    EXPECT_LT(big.size(), kSyslogMessageBound + 200);
}

// A daemon that stops reading: its queue fills and further entries are
// dropped (false) at once, never waited for.
TEST_F(SyslogLine, AFullQueueDropsInsteadOfBlocking)
{
    // Gives the index of the first refused entry, or -1 if all were taken. It runs on its own
    // thread so that a blocked write can be noticed from here.
    auto fill = std::async(std::launch::async, [] {
        for (int i = 0; i < 100000; ++i)
            if (!WriteSyslog(QStringLiteral("fill"), 4, QString(1000, QLatin1Char('y')))) return i;
        return -1;
    });
    const bool ended = fill.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Draining has to come before the assertion: a future from std::async waits for its thread
    // when destroyed, so returning with the writer still blocked would hang the test.
    while (fill.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        Next();  // free a blocked writer
    ASSERT_TRUE(ended) << "the writer waited for the daemon";
    EXPECT_GT(fill.get(), 0);
}

}  // namespace
