// Loading the file-contents parameters: the text of each file as its
// byte-order mark says (UTF-8 without one), one bad file reported while the
// others are kept, and a file too large for a parameter refused.

#include "ScriptVars.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>

#include <unistd.h>

namespace {

QByteArray Utf16(const QString& text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

}  // namespace

TEST(ScriptVarsLoad, TheTextOfEachEncoding)
{
    const QString text = QStringLiteral("Grüße € 1");
    struct TCase {
        const char* Name;
        QByteArray Bytes;
    } const cases[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-16 LE with mark", Utf16(text, false)},
        {"UTF-16 BE with mark", Utf16(text, true)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        dir.Write(QStringLiteral("p.txt"), c.Bytes);
        TDmPSCVar vars;
        vars.FCA()->SetFilename(dir.File(QStringLiteral("p.txt")));
        QString info, errInfo;
        vars.LoadFileContents(*vars.FCA(), info, errInfo);
        EXPECT_EQ(vars.FCA()->FileContents(), text);
        EXPECT_TRUE(errInfo.isEmpty()) << errInfo.toStdString();
    }
}

TEST(ScriptVarsLoad, AFileTooLargeIsReportedAndTheOthersAreKept)
{
    TTempDir dir;
    dir.Write(QStringLiteral("a.txt"), "A");
    dir.Write(QStringLiteral("c.txt"), "C");
    {
        // Sparse: one byte more than a parameter takes, without the disk space.
        QFile big(dir.File(QStringLiteral("b.txt")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(64LL * 1024 * 1024 + 1));
    }
    TDmPSCVar vars;
    vars.FCB()->SetFilename(dir.File(QStringLiteral("*.txt")));
    vars.FCB()->SetUpdateMode(TFileContents::umOnRuleBegin);
    vars.FCD()->SetFilename(dir.File(QStringLiteral("c.txt")));
    vars.FCD()->SetUpdateMode(TFileContents::umOnRuleBegin);
    QString info, errInfo;
    vars.UpdateUserParams(TFileContents::umOnRuleBegin, info, errInfo);
    EXPECT_EQ(vars.FCB()->FileContents(), QStringLiteral("AC"));
    EXPECT_EQ(vars.FCD()->FileContents(), QStringLiteral("C"));
    EXPECT_TRUE(errInfo.startsWith(QStringLiteral("UpdateUserParam LoadFromFile ") + dir.File(QStringLiteral("b.txt")) +
                                   QStringLiteral(" Exception Error: ")))
        << errInfo.toStdString();
    EXPECT_TRUE(errInfo.endsWith(QLatin1Char(';')));
    EXPECT_TRUE(info.contains(QStringLiteral("UpdateUserParam Filename ") + dir.File(QStringLiteral("a.txt")) +
                              QStringLiteral(" successful;")));

    // The refused file is looked at again next time (the stamp stays empty).
    QFile::resize(dir.File(QStringLiteral("b.txt")), 1);
    vars.UpdateUserParams(TFileContents::umOnRuleBegin, info, errInfo);
    EXPECT_EQ(vars.FCB()->FileContents().size(), 3);
    EXPECT_TRUE(errInfo.isEmpty()) << errInfo.toStdString();
}
