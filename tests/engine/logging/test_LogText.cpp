#include "LogText.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <string_view>

namespace {

using namespace std::literals;

struct TTextCase {
    std::u16string_view Input;
    std::u16string_view Expected;
};

QString Q(std::u16string_view s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

class LogCleanTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(LogCleanTextTest, MakesOneSafeLine)
{
    const TTextCase& c = GetParam();
    EXPECT_EQ(LogCleanText(Q(c.Input)), Q(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogCleanTextTest,
    ::testing::Values(TTextCase{u"a\nb", u"a b"}, TTextCase{u"a\r\nb", u"a b"}, TTextCase{u"a\rb", u"a b"},
                      // a forged second line from a remote file name
                      TTextCase{u"file.txt\r\n2017-05-04 13:45:12.345 Invoices [SRCTHREAD] All done",
                                u"file.txt 2017-05-04 13:45:12.345 Invoices [SRCTHREAD] All done"},
                      TTextCase{u"tab\there", u"tab here"}, TTextCase{u"nul\u0000x"sv, u"nul x"},
                      TTextCase{u"esc\u001b[2Jx", u"esc [2Jx"}, TTextCase{u"del\u007fx", u"del x"},
                      TTextCase{u"nel\u0085x", u"nel x"}, TTextCase{u"ls\u2028ps\u2029x", u"ls ps x"},
                      TTextCase{u"rlo\u202etxt.exe", u"rlo txt.exe"},
                      TTextCase{u"iso\u2066x\u2069", u"iso x"}, TTextCase{u"  \r\n padded \n ", u"padded"},
                      TTextCase{u"\n\r\n", u""},
                      TTextCase{u"Umlaut \u00e4\u00f6\u00fc \u20ac", u"Umlaut \u00e4\u00f6\u00fc \u20ac"},
                      TTextCase{u"Download ftp://joe:s3cret@example.org/in/a.txt",
                                u"Download ftp://joe:*****@example.org/in/a.txt"}));

struct TMaskCase {
    const char16_t* Input;
    const char16_t* Expected;
};

class LogMaskUrlTest : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(LogMaskUrlTest, HidesThePassword)
{
    const TMaskCase& c = GetParam();
    EXPECT_EQ(LogMaskUrlPasswords(QString::fromUtf16(c.Input)), QString::fromUtf16(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogMaskUrlTest,
    ::testing::Values(
        TMaskCase{u"ftp://user:pw@host", u"ftp://user:*****@host"},
        TMaskCase{u"sftp://user:pw@host:22/dir/file", u"sftp://user:*****@host:22/dir/file"},
        TMaskCase{u"https://u:p@ss:w@rd@host/x", u"https://u:*****@host/x"},  // "@" inside the password
        TMaskCase{u"http://u:p#?x@host/", u"http://u:*****@host/"},           // "#" and "?" inside it
        TMaskCase{u"a ftp://a:1@h and webdav+s://b:2@k", u"a ftp://a:*****@h and webdav+s://b:*****@k"},
        TMaskCase{u"\"smtp://u:pw@mail\"", u"\"smtp://u:*****@mail\""},
        TMaskCase{u"ftp://user@host/a:b", u"ftp://user@host/a:b"},                         // no password
        TMaskCase{u"ftp://user:@host", u"ftp://user:@host"},                               // empty password
        TMaskCase{u"http://host:8080/path@2x.png", u"http://host:8080/path@2x.png"},       // "@" in the path
        TMaskCase{u"no url: a://", u"no url: a://"}, TMaskCase{u"://u:p@h", u"://u:p@h"},  // no scheme
        TMaskCase{u"", u""}));

TEST(LogMaskSecrets, ReplacesEveryGivenSecretLongestFirst)
{
    EXPECT_EQ(LogMaskSecrets(QStringLiteral("curl -u joe:abc123 --pass abc"), {"abc", "abc123", ""}),
              QStringLiteral("curl -u joe:***** --pass *****"));
    EXPECT_EQ(LogMaskSecrets(QStringLiteral("mount //srv/x -o pass=top http://a:b@c"), {"top"}),
              QStringLiteral("mount //srv/x -o pass=***** http://a:*****@c"));
    EXPECT_EQ(LogMaskSecrets(QStringLiteral("nothing secret"), {}), QStringLiteral("nothing secret"));
}

class LogMaskProtocolTest : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(LogMaskProtocolTest, HidesCredentialsOfLoginCommands)
{
    const TMaskCase& c = GetParam();
    EXPECT_EQ(LogMaskProtocolLine(QString::fromUtf16(c.Input)), QString::fromUtf16(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogMaskProtocolTest,
    ::testing::Values(TMaskCase{u"PASS secret", u"PASS *****"}, TMaskCase{u"pass two words", u"pass *****"},
                      TMaskCase{u"ACCT acc", u"ACCT *****"},
                      TMaskCase{u"A001 LOGIN joe secret", u"A001 LOGIN joe *****"},
                      TMaskCase{u"LOGIN joe secret", u"LOGIN joe *****"},
                      TMaskCase{u"AUTH PLAIN AGpvZQBzZWNyZXQ=", u"AUTH PLAIN *****"},
                      TMaskCase{u"a1 AUTHENTICATE PLAIN AGpv", u"a1 AUTHENTICATE PLAIN *****"},
                      TMaskCase{u"AUTH TLS", u"AUTH TLS"}, TMaskCase{u"PASS", u"PASS"},
                      TMaskCase{u"USER joe", u"USER joe"},
                      TMaskCase{u"RETR passwords.txt", u"RETR passwords.txt"}));

TEST(LogFilter, NormalisedForm)
{
    EXPECT_EQ(LogNormaliseFilter(QStringLiteral("Error")), QStringLiteral("error;"));
    EXPECT_EQ(LogNormaliseFilter(QStringLiteral("  ;;Error;Warn;  ")), QStringLiteral("error;warn;"));
    EXPECT_EQ(LogNormaliseFilter(QStringLiteral(";")), QStringLiteral(";"));
    EXPECT_EQ(LogNormaliseFilter(QStringLiteral("   ")), QString());
    EXPECT_EQ(LogNormaliseFilter(QString()), QString());
}

struct TFilterCase {
    const char* Filter;  // as stored
    const char* Line;
    bool Passes;
};

class LogFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(LogFilterTest, Decides)
{
    const TFilterCase& c = GetParam();
    EXPECT_EQ(LogFilterPasses(LogNormaliseFilter(QString::fromUtf8(c.Filter)), QString::fromUtf8(c.Line)),
              c.Passes)
        << c.Filter << " / " << c.Line;
}

INSTANTIATE_TEST_SUITE_P(Table, LogFilterTest,
                         ::testing::Values(TFilterCase{"", "anything", true},
                                           TFilterCase{"Error", "Copy ERROR on a.txt", true},
                                           TFilterCase{"Error", "Copy done", false},
                                           TFilterCase{"error ; warn", "an error.", false},
                                           TFilterCase{"error ; warn", "an error occurred", true},
                                           TFilterCase{"error ; warn", "warning", false},
                                           TFilterCase{"error ; warn", "a warning", true},
                                           TFilterCase{";", "anything", true},
                                           TFilterCase{" ; ;", "anything", true},
                                           TFilterCase{"[dstmem]", "[DSTMEM] InitdmDestMem Successful", true},
                                           TFilterCase{"x;y", "no match", false}));

TEST(LogTagLines, SplitsAndDropsBlankPieces)
{
    EXPECT_EQ(LogTagLines(QStringLiteral(";;Start; ;  Two words ;Last")),
              (QStringList{"Start", "  Two words ", "Last"}));
    EXPECT_TRUE(LogTagLines(QStringLiteral(";;;")).isEmpty());
    EXPECT_TRUE(LogTagLines(QString()).isEmpty());
}

TEST(LogStamp, FormatsAndExpandsNow)
{
    const QDateTime when(QDate(2017, 5, 4), QTime(13, 45, 12, 345));
    EXPECT_EQ(LogStamp(when), QStringLiteral("2017-05-04 13:45:12.345"));
    EXPECT_EQ(LogExpandTags(QStringLiteral("{now} / {NOW}"), when),
              QStringLiteral("2017-05-04 13:45:12.345 / 2017-05-04 13:45:12.345"));
    EXPECT_EQ(LogExpandTags(QStringLiteral("{other}"), when), QStringLiteral("{other}"));
}

TEST(LogErrorSink, RoutesReports)
{
    QStringList seen;
    SetLogErrorSink([&](const QString& t) { seen.append(t); });
    LogReportError(QStringLiteral("one"));
    SetLogErrorSink({});
    EXPECT_EQ(seen, QStringList{"one"});
}

}  // namespace
