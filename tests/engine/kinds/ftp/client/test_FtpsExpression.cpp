// The expressions of "expr:" masks: what each form gives for one entry,
// and that every fault is found when the expression is read.
#include "FtpsExpression.h"

#include <gtest/gtest.h>

namespace {

// The one entry that every expression in these tests is evaluated on.
TFtpsExpressionValues Entry()
{
    TFtpsExpressionValues v;
    v.FileName = QStringLiteral("report.csv");
    // A size cut to 32 bits would become 705032704, so "FileSize > 4294967296" and "FileSize =
    // 5000000000" would both turn false.
    v.FileSize = 5000000000LL;  // beyond 32 bits
    v.FileMTime = v.FileCTime = 45000.25;
    // The gap to the file's time is 2.25, so the table's "CurrentTime - 2" (45000.5) lies above
    // 45000.25 and "CurrentTime - 2.5" (45000.0) below it. All these fractions are exact in
    // binary, so the comparisons need no tolerance.
    v.CurrentTime = 45002.5;
    return v;
}

}  // namespace

TEST(FtpsExpression, EachFormGivesItsValue)
{
    // Field names and word operators are read in either case, text values are compared with their
    // case. A bare number counts as true unless it is zero, as the two lines without a comparison
    // show.
    const struct {
        const char* Text;
        bool Expected;
    } cases[] = {
        {"FileSize > 4294967296", true},
        {"FileSize = 5000000000", true},
        {"filesize <= 5000000000 - 1", false},
        {"FileName = 'report.csv'", true},
        {"FileName == \"REPORT.CSV\"", false},
        {"FileName <> 'x' && FileName != 'y'", true},
        {"FileName + '.bak' = 'report.csv.bak'", true},
        {"'it''s' = \"it's\"", true},
        {"FileName < 's' and FileName > 'r'", true},
        {"FileMTime < CurrentTime - 2", true},
        {"FileMTime < CurrentTime - 2.5", false},
        {"FileCTime = FileMTime", true},
        {"FileSize > 10 and FileSize < 20 or FileName = 'report.csv'", true},
        {"FileSize > 10 and (FileSize < 20 or FileName = 'x')", false},
        {"not FileSize > 10", false},
        {"!(FileSize < 10)", true},
        {"NOT FileName = 'a' AND FileSize % 7 = 5000000000 % 7", true},
        {"7 / 2 = 3.5", true},
        {"-FileSize < 0", true},
        {"2 * 3 + 4 = 10 and 2 + 3 * 4 = 14", true},
        {"1.5e3 = 1500", true},
        {"FileSize", true},
        {"FileSize - 5000000000", false},
        {"true", true},
        {"false or true = true", true},
        {"FileSize / 0 > 1", false},            // a division by zero: false, never a crash
        {"9223372036854775807 + 1 > 0", true},  // beyond 64 bits goes on as a real
    };
    for (const auto& c : cases) {
        const TFtpsExpression e(QString::fromLatin1(c.Text));
        // Checked first because an expression that was not read matches nothing, which would look
        // like a correct false.
        ASSERT_TRUE(e.Valid()) << c.Text << ": " << e.Error().toStdString();
        EXPECT_EQ(e.Matches(Entry()), c.Expected) << c.Text;
    }
}

TEST(FtpsExpression, FaultsAreFoundWhenRead)
{
    // Besides broken syntax the list has well-formed text with wrong types: a number against a
    // text, a text used as a condition, an order between booleans. "1e999" is beyond the range of
    // a double.
    for (const char* text :
         {"", "FileSize >", "FileSize > 'big'", "FileName", "FileName - 1", "(FileSize > 1", "FileSize > 1)",
          "Size > 1", "'open", "FileSize >> 1", "true < false", "not FileName", "FileSize > 1 FileName",
          "1e999 > 1", "FileName and true"}) {
        const TFtpsExpression e{QString::fromLatin1(text)};
        EXPECT_FALSE(e.Valid()) << text;
        EXPECT_FALSE(e.Error().isEmpty()) << text;
        // A faulty expression selects no entry and does not throw.
        EXPECT_FALSE(e.Matches(Entry())) << text;
    }
}

TEST(FtpsExpression, DepthAndLengthAreBounded)
{
    // 100 levels must be refused and 20 accepted; the exact limit in between is left open here.
    const QString deep =
        QString(100, QLatin1Char('(')) + QStringLiteral("true") + QString(100, QLatin1Char(')'));
    EXPECT_FALSE(TFtpsExpression(deep).Valid());
    QString negations;
    for (int i = 0; i < 100; ++i) negations += QStringLiteral("not ");
    EXPECT_FALSE(TFtpsExpression(negations + QStringLiteral("true")).Valid());
    // This one has no nesting in its text: 2000 terms make 8012 characters in a flat sum.
    QString longSum = QStringLiteral("FileSize");
    for (int i = 0; i < 2000; ++i) longSum += QStringLiteral(" + 1");
    EXPECT_FALSE(TFtpsExpression(longSum + QStringLiteral(" > 0")).Valid());
    const QString shallow =
        QString(20, QLatin1Char('(')) + QStringLiteral("true") + QString(20, QLatin1Char(')'));
    EXPECT_TRUE(TFtpsExpression(shallow).Valid());
}
