// Listing lines as proftpd, pyftpdlib and DOS-style servers write them.
#include "FtpsListing.h"
#include "FtpsTypes.h"

#include <gtest/gtest.h>

namespace {

using T = TSBFileEntryType;

// "Now" for year-less dates: 10 January 2027, 12:00.
const QDateTime kNow(QDate(2027, 1, 10), QTime(12, 0), Qt::LocalTime);

// One LIST line and what must come out of it. When Parses is false the line has to throw, and the
// fields after it are not looked at.
struct TLine {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits only, as GoogleTest demands.
    const char* Name;
    const char* Line;
    bool Parses;
    T Type;
    const char* EntryName;
    qint64 Size;
    QDateTime Date;  // invalid: no date
    const char* Target = "";
};

// Builds an expected date in the machine's local zone. Hour and minute default to midnight, which
// is what a line giving a year instead of a time must yield.
QDateTime D(int y, int m, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi), Qt::LocalTime);
}

class ListLines : public testing::TestWithParam<TLine> {};

// Runs one row of the table. A refused line ends the test at the exception, since the entry's
// fields have no expected values then.
TEST_P(ListLines, Parse)
{
    const TLine& c = GetParam();
    TElFTPFileInfo e;
    if (!c.Parses) {
        EXPECT_THROW(ParseFileListEntry(QString::fromUtf8(c.Line), e, kNow), EElFTPSError);
        return;
    }
    // The fixed kNow goes in so that dates without a year give the same result on whatever day the
    // test runs.
    ParseFileListEntry(QString::fromUtf8(c.Line), e, kNow);
    EXPECT_EQ(e.FileType, c.Type);
    EXPECT_EQ(e.Name, QString::fromUtf8(c.EntryName));
    EXPECT_EQ(e.Size, c.Size);
    // Rows without a date expect a default QDateTime, so an invalid date must come back as such
    // and not as some fallback like the current time.
    EXPECT_EQ(e.FileDate, c.Date) << e.FileDate.toString().toStdString();
    EXPECT_EQ(e.LinkTarget, QString::fromUtf8(c.Target));
    // A LIST line carries no time zone, so its date is marked as the server's local time. Lines
    // whose format stays unknown are exempt from this check.
    if (e.EntryFormat != TSBFileEntryFormat::fefUnknown) EXPECT_TRUE(e.DateIsServerLocal);
}

// With now at 10 January 2027, "Dec 16 09:02" belongs to 2026, while "Jan 10 11:59", one minute
// before now, stays in 2027. An unknown month name only costs the date, but 31 April refuses the
// whole line. In the DOS lines dashes mean month first and dots day first: "04-27-17" and
// "27.04.17" are both 27 April 2017. Two-digit years 03 and 17 fall in the 2000s, 99 in 1999.
// Blanks inside a name are kept, those before it dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ListLines,
    testing::Values(
        // proftpd
        TLine{"ProftpdFile", "-rw-r--r--   1 cx       cx         307207 Dec 16 09:02 data.bin", true, T::fetFile,
              "data.bin", 307207, D(2026, 12, 16, 9, 2)},
        TLine{"ProftpdDir", "drwxr-xr-x   2 cx       cx           4096 Jan  3  2025 sub dir", true, T::fetDirectory,
              "sub dir", 4096, D(2025, 1, 3)},
        TLine{"ProftpdLink", "lrwxrwxrwx   1 cx       cx              5 Jan  9 08:00 ln -> a.txt", true, T::fetSymlink,
              "ln", 5, D(2027, 1, 9, 8, 0), "a.txt"},
        TLine{"BeyondFourGiB", "-rw-r--r--   1 cx       cx    10737418240 Mar  1  2026 big.iso", true, T::fetFile,
              "big.iso", 10737418240LL, D(2026, 3, 1)},
        // pyftpdlib
        TLine{"PyftpdFile", "-rw-r--r--   1 root     root            3 Jan 10 11:59 a.txt", true, T::fetFile, "a.txt",
              3, D(2027, 1, 10, 11, 59)},
        TLine{"PyftpdSpaces", "-rw-r--r--   1 root     root            3 Feb 28  2024   two  blanks.txt", true,
              T::fetFile, "two  blanks.txt", 3, D(2024, 2, 28)},
        // Year-less around the new year: December seen in January is last year's.
        TLine{"NewYear", "-rw-r--r--   1 u g 1 Dec 31 23:59 old.txt", true, T::fetFile, "old.txt", 1,
              D(2026, 12, 31, 23, 59)},
        TLine{"LowerCaseMonth", "-rw-r--r--   1 u g 1 jul  4  2020 x", true, T::fetFile, "x", 1, D(2020, 7, 4)},
        TLine{"UnknownMonth", "-rw-r--r--   1 u g 1 Juil 4  2020 x", true, T::fetFile, "x", 1, QDateTime()},
        TLine{"EightColumns", "-rw-r--r--   1 owner 77 Jun 1 2021 nogroup.txt", true, T::fetFile, "nogroup.txt", 77,
              D(2021, 6, 1)},
        TLine{"SevenColumns", "-rw-r--r-- owner 12 Jun 2 2021 two.txt", true, T::fetFile, "two.txt", 12, D(2021, 6, 2)},
        TLine{"Special", "crw-rw-rw-   1 root root 0 Jan 1 2020 null", true, T::fetSpecial, "null", 0, D(2020, 1, 1)},
        TLine{"Total", "total 12", true, T::fetUnknown, "", 0, QDateTime()},
        TLine{"Garbage", "hello world", false, T::fetUnknown, "", 0, QDateTime()},
        TLine{"ImpossibleDate", "-rw-r--r--   1 u g 1 Apr 31  2020 x", false, T::fetUnknown, "", 0, QDateTime()},
        // DOS style
        TLine{"DosPm", "04-27-17  10:15PM                 1,024 report.txt", true, T::fetFile, "report.txt", 1024,
              D(2017, 4, 27, 22, 15)},
        TLine{"DosDayFirst", "27.04.17  09:05AM       12 a b.txt", true, T::fetFile, "a b.txt", 12, D(2017, 4, 27, 9, 5)},
        TLine{"DosDir", "01-02-03  12:00AM       <DIR>          Folder", true, T::fetDirectory, "Folder", 0,
              D(2003, 1, 2, 0, 0)},
        TLine{"DosFourDigitYear", "04-27-2017  13:15       5 four.txt", true, T::fetFile, "four.txt", 5,
              D(2017, 4, 27, 13, 15)},
        TLine{"DosNinetiesYear", "12-31-99  11:59PM  3 y2k.txt", true, T::fetFile, "y2k.txt", 3, D(1999, 12, 31, 23, 59)}),
    [](const testing::TestParamInfo<TLine>& i) { return std::string(i.param.Name); });

// One MLSD line and its expected entry. There is no flag for refused lines, because each row here
// must parse, even the one with an impossible time.
struct TMlsd {
    const char* Name;
    const char* Line;
    T Type;
    const char* EntryName;
    qint64 Size;
    QDateTime Date;
};

class MlsdLines : public testing::TestWithParam<TMlsd> {};

// No "now" is passed, unlike for LIST lines: the modify fact has a full year and is in UTC, hence
// the check that the date is not marked as server local.
TEST_P(MlsdLines, Parse)
{
    const TMlsd& c = GetParam();
    TElFTPFileInfo e;
    ParseMLSDEntry(QString::fromUtf8(c.Line), e);
    EXPECT_EQ(e.FileType, c.Type);
    EXPECT_EQ(e.Name, QString::fromUtf8(c.EntryName));
    EXPECT_EQ(e.Size, c.Size);
    EXPECT_EQ(e.FileDate, c.Date);
    EXPECT_FALSE(e.DateIsServerLocal);
}

// Expected MLSD times are UTC; built in local time they would be off by the zone of the machine
// running the test.
QDateTime U(int y, int m, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Fact names and values are read in either case, and ".678" after the seconds gives 678
// milliseconds. A missing size gives 0. "20201340250000" has month 13, day 40 and hour 25: the
// date stays invalid, but name, type and size are still taken. A pdir entry named ".." is reported
// as a plain directory, one with a real path as the parent directory.
INSTANTIATE_TEST_SUITE_P(
    Table, MlsdLines,
    testing::Values(
        TMlsd{"Proftpd",
              "modify=20261216090234;perm=adfrw;size=307207;type=file;unique=FD01U1C0005;UNIX.group=65534;UNIX.mode=0644; data.bin",
              T::fetFile, "data.bin", 307207, U(2026, 12, 16, 9, 2, 34)},
        TMlsd{"Pyftpd", "type=file;size=42;perm=radfw;modify=20170427101500; name with blank.txt", T::fetFile,
              "name with blank.txt", 42, U(2017, 4, 27, 10, 15, 0)},
        TMlsd{"Millis", "Type=FILE;Size=1;Modify=20200102030405.678; m", T::fetFile, "m", 1, U(2020, 1, 2, 3, 4, 5, 678)},
        TMlsd{"Cdir", "type=cdir;modify=20200101000000; .", T::fetCurrentDirectory, ".", 0, U(2020, 1, 1, 0, 0, 0)},
        TMlsd{"PdirDots", "type=pdir; ..", T::fetDirectory, "..", 0, QDateTime()},
        TMlsd{"PdirNamed", "type=pdir; /home", T::fetParentDirectory, "/home", 0, QDateTime()},
        TMlsd{"Slink", "type=OS.unix=slink:/etc;size=4; etc", T::fetUnknown, "etc", 4, QDateTime()},
        TMlsd{"BadTime", "type=file;size=1;modify=20201340250000; bad", T::fetFile, "bad", 1, QDateTime()},
        TMlsd{"HugeSize", "type=file;size=5000000000; big", T::fetFile, "big", 5000000000LL, QDateTime()}),
    [](const testing::TestParamInfo<TMlsd>& i) { return std::string(i.param.Name); });

// The last argument turns case sensitivity on. "*.*" also takes names without a dot, as on DOS,
// "?" stands for exactly one character, and "*" may stand for none, so it matches even the empty
// name. In the last line the stars can take "X" and "YbZ", passing over the second "b".
TEST(FtpMask, Wildcards)
{
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("*.txt"), QStringLiteral("a.txt"), true));
    EXPECT_FALSE(FtpMaskMatches(QStringLiteral("*.txt"), QStringLiteral("a.TXT"), true));
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("*.txt"), QStringLiteral("a.TXT"), false));
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("*.*"), QStringLiteral("README"), true));
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("a?c"), QStringLiteral("abc"), true));
    EXPECT_FALSE(FtpMaskMatches(QStringLiteral("a?c"), QStringLiteral("ac"), true));
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("*"), QString(), true));
    EXPECT_TRUE(FtpMaskMatches(QStringLiteral("a*b*c"), QStringLiteral("aXbYbZc"), true));
}

// A listed name must be a single path component: both kinds of slash, "..", a null character and
// the empty name are reported. The two names at the end show that leading dots or a blank alone
// are not enough.
TEST(FtpListedNames, UnsafeNames)
{
    // The null character is appended as a QChar because a literal with it inside could be cut
    // short at that point; this way the string really has two characters.
    for (const QString& n : {QStringLiteral("../x"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                             QStringLiteral("a") + QChar(0), QString()})
        EXPECT_TRUE(IsUnsafeListedName(n)) << n.toStdString();
    EXPECT_FALSE(IsUnsafeListedName(QStringLiteral("..a")));
    EXPECT_FALSE(IsUnsafeListedName(QStringLiteral("a b.txt")));
}

}  // namespace
