// What the hosts show of a transfer under way: human sizes, a rate, and on
// the destination side the pass's total beside the file's bytes.

#include "RuleProgress.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

TEST(RuleProgress, SizesReadInBinaryUnits)
{
    const struct {
        qint64 Bytes;
        const char* Text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536000, "1.5 MB"},
                 {qint64(1610612736), "1.50 GB"},
                 {qint64(3) << 40, "3.00 TB"}};
    for (const auto& c : cases) EXPECT_EQ(TransferSizeText(c.Bytes), QString::fromLatin1(c.Text)) << c.Bytes;
}

TEST(RuleProgress, BytesGiveThePercentTheSizesAndARateUntilTheTransferEnds)
{
    TRuleProgress p;
    EXPECT_TRUE(p.Text().isEmpty());
    const qint64 size = qint64(1536) << 20;  // 1.5 GB
    p.Bytes(0, size);
    EXPECT_EQ(p.load(), 0);
    EXPECT_EQ(p.Text(), QStringLiteral("0 B of 1.50 GB"));
    // The rate needs the transfer to run a while: measured, not guessed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    p.Bytes(size / 4, size);
    EXPECT_EQ(p.load(), 25);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^384\\.0 MB of 1\\.50 GB, [0-9.]+ (KB|MB|GB)/s$"))
                    .match(p.Text())
                    .hasMatch())
        << p.Text().toStdString();
    // A percent-only report (a kind that knows no bytes) and the end.
    p.store(0);
    EXPECT_TRUE(p.Text().isEmpty());
    p.store(40);
    EXPECT_EQ(p.load(), 40);
    EXPECT_TRUE(p.Text().isEmpty());
}

// A pass of three files: while each is delivered the destination line shows
// the file's bytes and the pass's total so far.
TEST(RuleProgress, TheDestinationLineCountsTheFilesAndBytesOfThePass)
{
    TTestRule t(1, 1);  // sorted: the pass starts with the whole listing
    t.Source->Files = {{"a", QByteArray(1024, 'a'), {}}, {"b", QByteArray(2048, 'b'), {}},
                       {"c", QByteArray(4096, 'c'), {}}};
    std::mutex lock;
    QStringList lines;
    t.Destination->OnDeliver = [&](TDmRule& rule, const TDeliveryRequest& req) {
        rule.DestinationRuleProgress.Bytes(req.FileSize / 2, req.FileSize);
        std::lock_guard guard(lock);
        lines << rule.DestinationInfoLine();
    };
    ASSERT_TRUE(t.RunCycle());
    ASSERT_EQ(lines.size(), 3);
    // Each line: the file's bytes and the total, then the stage's info.
    const char* expected[] = {"512 B of 1.0 KB; total 512 B of 7.0 KB, file 1 of 3",
                              "1.0 KB of 2.0 KB; total 2.0 KB of 7.0 KB, file 2 of 3",
                              "2.0 KB of 4.0 KB; total 5.0 KB of 7.0 KB, file 3 of 3"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].startsWith(QString::fromLatin1(expected[i]) + QStringLiteral(" | [DST] ")))
            << lines[i].toStdString();
    EXPECT_FALSE(t.Rule->DestinationInfoLine().contains(QStringLiteral("total"))) << "cleared after the pass";
}

}  // namespace
