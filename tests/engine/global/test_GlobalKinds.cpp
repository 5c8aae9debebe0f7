/*
 * Checks the text rules for source and destination strings: which tag a string leads with, which
 * ID stands before it, which ID is free next, and which characters a file name may hold. The tests
 * are plain input and output pairs without shared state.
 */
#include "GlobalKinds.h"
#include "StringList.h"

#include <gtest/gtest.h>

TEST(GlobalKinds, TagIsReadAtTheStartOnly)
{
    // Each row carries its own predicate as a function pointer, so one loop covers all the kinds.
    struct Case {
        QString text;
        bool (*test)(const QString&);
        bool expected;
    };
    // A tag counts after optional blanks and an optional "ID" with digits: "ID9[PS]" passes,
    // "IDx[PS]" does not. Case matters, so "[win]" is no tag.
    const Case cases[] = {
        {"[SFTP]host", IsFTP, false},
        {"[SFTP]host", IsSFTP, true},
        {"[FTP]host", IsFTP, true},
        {"ID3[WIN]/out", IsWIN, true},
        {"  ID12 [ZIP]/a.zip", IsZIP, true},
        {"ID1[FTP]/share/[WIN]/x", IsWIN, false},  // a tag inside the text does not count
        {"[WIN]/in", IsWIN, true},
        {"/data/[WIN]", IsWIN, false},
        {"[win]/in", IsWIN, false},
        {"[WebDAV]https://h", IsWebDAV, true},
        {"ID2[AWSS3]b", IsAWSS3, true},
        {"[DRIVE]x", IsDrive, true},
        {"[SMTP]", IsSMTP, true},
        {"[POP3]", IsPOP3, true},
        {"[IMAP4]", IsIMAP4, true},
        {"[SQL]", IsSQL, true},
        {"[HTTP]", IsHTTP, true},
        {"[AUTO]", IsAUTO, true},
        {"ID9[PS]", IsPS, true},
        {"IDx[PS]", IsPS, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text.toStdString();
}

TEST(GlobalKinds, DestinationIds)
{
    // The ID is the trimmed text before the bracket. Without a bracket the answer is "ID0"; with
    // nothing before the bracket it is empty.
    EXPECT_EQ(GetDestinationId("  ID4[WIN]/x  "), "ID4");
    EXPECT_EQ(GetDestinationId("no bracket"), "ID0");
    EXPECT_EQ(GetDestinationId("[WIN]/x"), "");
    TStringList l;
    EXPECT_EQ(NextDestinationId(l), "ID1");
    l.SetText("  \n");
    EXPECT_EQ(NextDestinationId(l), "ID1");
    // The lowest free number wins, not the highest plus one: 1, 2 and 4 are taken, so 3 comes
    // next.
    l.SetText("ID1[WIN]a\nID2[FTP]b\nID4[ZIP]c");
    EXPECT_EQ(NextDestinationId(l), "ID3");
    // A lower-case "id1" does not occupy "ID1".
    l.SetText("id1[WIN]a");
    EXPECT_EQ(NextDestinationId(l), "ID1");
}

TEST(GlobalKinds, FileNameCharacters)
{
    EXPECT_FALSE(IsValidFileName(""));
    EXPECT_FALSE(IsValidFileName("what?.txt"));
    // The explicit length 3 keeps the NUL inside the string; without it the text would end after
    // "a" and be a valid name.
    EXPECT_FALSE(IsValidFileName(QString::fromLatin1("a\0b", 3)));
    EXPECT_TRUE(IsValidFileName(QString::fromUtf8("na\u00EFve \u4E2D.txt")));
    EXPECT_EQ(GetValidFilename(" a\"*/:<>?\\|b.txt "), "ab.txt");
    EXPECT_EQ(GetValidFilenameNoDots("Re: sub.ject?"), "Re subject");
    // Option 1 lowers, 2 raises, also beyond ASCII, and 0 leaves the text alone.
    EXPECT_EQ(ApplyCaseOption(1, "AbC"), "abc");
    EXPECT_EQ(ApplyCaseOption(2, QString::fromUtf8("\u00E9t\u00E9")), QString::fromUtf8("\u00C9T\u00C9"));
    EXPECT_EQ(ApplyCaseOption(0, "AbC"), "AbC");
}
