// The file manager's order of names: numbers by value, letters without case.

#include "StrCmpLogical.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

TEST(StrCmpLogical, NumbersByValueLettersWithoutCase)
{
    struct TCase {
        QString A, B;
        int Sign;
    };
    const TCase cases[] = {
        {"v2", "v10", -1},
        {"report_v9.txt", "report_v10.txt", -1},
        {"File2", "file10", -1},
        {"abc", "ABD", -1},
        {"ab", "abc", -1},
        {"a1b2", "a1b10", -1},
        {"a99999999999999999999", "a100000000000000000000", -1},
        {"x7", "x007", -1},    // same value: the shorter spelling first
        {"x007y", "x7z", -1},  // ... but only when all else is equal
        {"1", "a", -1},
        {"same", "same", 0},
        {"", "", 0},
        {"", "a", -1},
    };
    for (const TCase& c : cases) {
        const int ab = StrCmpLogicalW(c.A, c.B), ba = StrCmpLogicalW(c.B, c.A);
        EXPECT_EQ((ab > 0) - (ab < 0), c.Sign) << c.A.toStdString() << " / " << c.B.toStdString();
        EXPECT_EQ((ba > 0) - (ba < 0), -c.Sign) << c.B.toStdString() << " / " << c.A.toStdString();
    }
    // Names that differ only in case are still told apart (a total order).
    EXPECT_NE(StrCmpLogicalW("Readme", "readme"), 0);
}

TEST(StrCmpLogical, SortsAListAsAFileManagerDoes)
{
    QStringList names{"v10", "V1", "v2", "v1a", "v01", "v100", "v9"};
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return StrCmpLogicalW(a, b) < 0; });
    EXPECT_EQ(names, (QStringList{"V1", "v01", "v1a", "v2", "v9", "v10", "v100"}));
}
