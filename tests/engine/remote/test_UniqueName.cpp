// Unique destination names: a probe error fails, the search is bounded.
#include "UniqueName.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// The probe keeps its own copy of the names, so a temporary set may be passed. The counter is only
// pointed to and must outlive the probe.
std::function<TExistProbe(const QString&)> Folder(const QSet<QString>& names, int* probes = nullptr)
{
    return [names, probes](const QString& n) {
        if (probes) ++*probes;
        return names.contains(n) ? TExistProbe::Taken : TExistProbe::Free;
    };
}

// The option decides where the counter goes. With report.txt and report1.txt taken, option 5 moves
// on to report2.txt, while option 12 gets report.1.txt at once because that form is free. Options
// 0 and 10 hand back the name unchanged although it exists.
TEST(UniqueName, CounterOptions)
{
    const QSet<QString> folder{"report.txt", "report1.txt", "report.txt.1", "1.report.txt", "report_1.txt"};
    struct { int Option; const char* Want; } cases[] = {
        {5, "report2.txt"}, {0, "report.txt"}, {4, "report.txt.2"}, {6, "2.report.txt"}, {10, "report.txt"},
        {11, "report_2.txt"}, {12, "report.1.txt"},
    };
    for (const auto& c : cases) {
        QString result, error;
        ASSERT_TRUE(FilenameIfExist(c.Option, QStringLiteral("report.txt"), Folder(folder), result, error)) << c.Option;
        EXPECT_EQ(result, QString::fromLatin1(c.Want)) << c.Option;
    }
    QString result, error;
    ASSERT_TRUE(FilenameIfExist(6, QStringLiteral("report.txt"), Folder({"report.txt"}), result, error));
    EXPECT_EQ(result, QStringLiteral("1.report.txt"));
}

// The plain name counts as free here, yet option 5 still goes to report1.txt and meets the failed
// probe there. The error has to name that candidate.
TEST(UniqueName, FailedProbeFailsInsteadOfCountingAsFree)
{
    QString result, error;
    const auto probe = [](const QString& n) {
        return n == QStringLiteral("report1.txt") ? TExistProbe::Failed : TExistProbe::Free;
    };
    EXPECT_FALSE(FilenameIfExist(5, QStringLiteral("report.txt"), probe, result, error));
    EXPECT_TRUE(error.contains(QStringLiteral("report1.txt"))) << error.toStdString();
}

TEST(UniqueName, SearchIsBounded)
{
    // The count must equal the limit exactly, so the search neither stops early nor spends an
    // extra probe.
    int probes = 0;
    QString result, error;
    const auto allTaken = [&](const QString&) {
        ++probes;
        return TExistProbe::Taken;
    };
    EXPECT_FALSE(FilenameIfExist(4, QStringLiteral("a.txt"), allTaken, result, error));
    EXPECT_EQ(probes, kMaxUniqueCandidates);
    EXPECT_FALSE(error.isEmpty());
}

TEST(UniqueName, StampOptionsTakeAFreshStampAndAreBounded)
{
    QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    TUniqueNameClock clock;
    int waits = 0;
    // The test's own clock moves on only when the search waits, so nothing sleeps. The stamp
    // ending in 07 is taken; one wait makes it 08, and a search that reused its first stamp would
    // never find a free name.
    clock.Now = [&] { return now; };
    clock.WaitNextSecond = [&] {
        ++waits;
        now = now.addSecs(1);
    };
    QString result, error;
    ASSERT_TRUE(FilenameIfExist(8, QStringLiteral("r.txt"), Folder({"r20260304050607.txt"}), result, error, clock));
    EXPECT_EQ(result, QStringLiteral("r20260304050608.txt"));
    EXPECT_EQ(waits, 1);
    int probes = 0;
    const auto allTaken = [&](const QString&) {
        ++probes;
        return TExistProbe::Taken;
    };
    // Stamps have a limit of their own, since each further try costs a wait of one second on a
    // real clock.
    EXPECT_FALSE(FilenameIfExist(9, QStringLiteral("r.txt"), allTaken, result, error, clock));
    EXPECT_EQ(probes, kMaxUniqueStamps);
}

}  // namespace
