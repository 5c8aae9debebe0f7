// The macros of mail texts: values per file, ranges, the file's text with
// its limits, and a value that is never read for macros again.

#include "MailMacros.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

TMailMacroValues Values(const TTempDir& t)
{
    TMailMacroValues v;
    v.RuleName = QStringLiteral("Inbox rule");
    v.FileName = QStringLiteral("report.txt");
    v.ReadPath = QStringLiteral("/data/in/");
    v.ReadSubPath = QStringLiteral("/data/in/sub/");
    v.WritePath = QStringLiteral("ID1[SMTP]mail");
    v.FileSize = 2048;
    v.FileDateTime = QDateTime(QDate(2026, 3, 9), QTime(14, 5, 0));
    v.AttachmentFileName = t.File("report.txt");
    v.RunTimeLog = QStringLiteral("l1\r\nl2\r\nl3");
    v.CounterValue = 7;
    v.CtrlInfo = QStringLiteral("ctrl");
    return v;
}

}  // namespace

TEST(MailMacros, EachMacroTakesItsValue)
{
    TTempDir t;
    const TMailMacroValues v = Values(t);
    struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"%RRN", "Inbox rule"},
        {"%SFN", "report.txt"},
        {"%SFN:1-3:", "rep"},
        {"%SFN:1-3: and %SFN:1-3:", "rep and rep"},
        {"%SFW.%SFE", "report.txt"},
        {"%SFP|%SFD", "/data/in/sub/|/data/in/sub"},
        {"%SPN|%SDN", "/data/in/|/data/in"},
        {"%SFS", "sub"},
        {"%DFP", "ID1[SMTP]mail"},
        {"%SFZ bytes", "2048 bytes"},
        {"%SFM:yyyy-mm-dd:", "2026-03-09"},
        {"%CSC", "7"},
        {"%csc and %Csc", "%csc and %Csc"},  // names are upper case
        {"%LRT:2-2:", "l2\r\n"},             // the line-range helper keeps the line end
        {"%LCI", "ctrl"},
        {"100% done, %XYZ unknown", "100% done, %XYZ unknown"},
        {"", ""},
        {"%", "%"},
        {"%SF", "%SF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandMailMacros(QString::fromUtf8(c.In), v), QString::fromUtf8(c.Out)) << c.In;
}

// A value is put in as it stands: a file name holding a macro does not pull
// in the file's text or another value.
TEST(MailMacros, AValueIsNeverExpandedAgain)
{
    TTempDir t;
    TMailMacroValues v = Values(t);
    t.Write("report.txt", "SECRET TEXT");
    v.FileName = QStringLiteral("x%SFC%SFZ.txt");
    EXPECT_EQ(ExpandMailMacros(QStringLiteral("%SFN / %SFZ"), v), QStringLiteral("x%SFC%SFZ.txt / 2048"));
}

TEST(MailMacros, FileTextWithItsLimits)
{
    TTempDir t;
    TMailMacroValues v = Values(t);
    QByteArray text;
    for (int i = 0; text.size() < 2048; ++i) text += "line " + QByteArray::number(i) + "\n";
    t.Write("report.txt", text);
    v.FileSize = text.size();
    QString want = QString::fromUtf8(text);
    want.chop(1);
    want.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    EXPECT_EQ(ExpandMailMacros(QStringLiteral("%SFC"), v), want);

    v.MaxAttachment = 1;  // KiB
    EXPECT_EQ(ExpandMailMacros(QStringLiteral("%SFC"), v),
              v.AttachmentFileName + QStringLiteral(", FileSize too large"));

    v.MaxAttachment = 0;
    v.AttachmentFileName = t.File("missing.txt");
    EXPECT_EQ(ExpandMailMacros(QStringLiteral("%SFC"), v),
              v.AttachmentFileName + QStringLiteral(", File doesn't exist"));
}

// A large file is cut at the cap with a note, not loaded whole.
TEST(MailMacros, FileTextIsCappedWithANote)
{
    TTempDir t;
    TMailMacroValues v = Values(t);
    const QByteArray big(kMailFileContentCap + 5000, 'a');
    t.Write("report.txt", big);
    v.FileSize = big.size();
    const QString out = ExpandMailMacros(QStringLiteral("%SFC"), v);
    EXPECT_TRUE(out.startsWith(QString(kMailFileContentCap, QLatin1Char('a')) + QStringLiteral("\r\n")));
    EXPECT_TRUE(out.endsWith(QStringLiteral(", truncated after 1048576 bytes")))
        << out.right(80).toStdString();
    EXPECT_LT(out.size(), kMailFileContentCap + 200);

    // A cut inside a UTF-8 sequence leaves no broken character behind.
    QByteArray utf8(kMailFileContentCap - 1, 'b');
    utf8 += "\xC3\xA4\xC3\xA4";
    t.Write("report.txt", utf8);
    const QString cut = ExpandMailMacros(QStringLiteral("%SFC"), v);
    EXPECT_FALSE(cut.contains(QChar(0xFFFD)));
}
