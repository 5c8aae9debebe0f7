// The archive mark of a file (a user extended attribute) and the reset the
// destination stage asks for after a delivery.

#include "FileArchiveMark.h"
#include "FileNameBytes.h"
#include "GlobalSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Skips the test on a file system without user attributes.
#define SKIP_WITHOUT_USER_ATTRIBUTES(path)                                     \
    do {                                                                       \
        QString why_;                                                          \
        if (!ClearFileArchiveBit(NameToBytes(path), &why_))                    \
            GTEST_SKIP() << "no user attributes here: " << why_.toStdString(); \
        SetFileArchiveBit(NameToBytes(path));                                  \
    } while (false)

}  // namespace

TEST(FileArchiveMark, NewAndRewrittenFilesCarryTheBitUntilCleared)
{
    TTempDir dir;
    const QString f = dir.Write("a.txt", "one");
    SKIP_WITHOUT_USER_ATTRIBUTES(f);
    EXPECT_TRUE(FileArchiveBitSet(NameToBytes(f)));
    ASSERT_TRUE(ClearFileArchiveBit(NameToBytes(f)));
    EXPECT_FALSE(FileArchiveBitSet(NameToBytes(f)));
    dir.Write("a.txt", "one, longer");
    EXPECT_TRUE(FileArchiveBitSet(NameToBytes(f)));
    ASSERT_TRUE(ClearFileArchiveBit(NameToBytes(f)));
    EXPECT_TRUE(SetFileArchiveBit(NameToBytes(f)));
    EXPECT_TRUE(FileArchiveBitSet(NameToBytes(f)));
    // A folder has no mark to clear.
    QString why;
    EXPECT_FALSE(ClearFileArchiveBit(NameToBytes(dir.Path()), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(FileArchiveMark, ResetArchiveBitClearsTheMarkAndReportsTheAttributes)
{
    TTempDir dir;
    const QString plain = dir.Write("plain.txt", "x");
    const QString hidden = dir.Write(".hidden", "y");
    SKIP_WITHOUT_USER_ATTRIBUTES(plain);
    const QString sub = dir.File("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString link = dir.File("link");
    ASSERT_TRUE(QFile::link(plain, link));

    struct TCase {
        QString File;
        QString First, Second;  // texts of a first and a second reset
    };
    const TCase cases[] = {
        {plain, "Reset Archive Bit of " + plain + ";0", "Check Archive Bit of " + plain + ";128"},
        {hidden, "Reset Archive Bit of " + hidden + ";2", "Check Archive Bit of " + hidden + ";2"},
        {sub, "Check Archive Bit of " + sub + ";16", "Check Archive Bit of " + sub + ";16"},
        {link, "Check Archive Bit of " + link + ";128", "Check Archive Bit of " + link + ";128"},
        {dir.File("missing"), "Check Archive Bit of " + dir.File("missing") + ";-1",
         "Check Archive Bit of " + dir.File("missing") + ";-1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        EXPECT_EQ(ResetArchiveBit(c.File), c.First);
        EXPECT_EQ(ResetArchiveBit(c.File), c.Second);
    }
    EXPECT_FALSE(FileArchiveBitSet(NameToBytes(plain)));

    // A write sets the bit again; the next reset clears it again.
    dir.Write("plain.txt", "changed");
    EXPECT_EQ(ResetArchiveBit(plain), "Reset Archive Bit of " + plain + ";0");
    EXPECT_FALSE(FileArchiveBitSet(NameToBytes(plain)));
}
