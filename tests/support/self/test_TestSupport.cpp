#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

}  // namespace

// Tests make names that are not UTF-8 and folders without write rights; a
// temporary folder left behind by each run fills the disk of a busy machine.
TEST(TempDir, GoesWithNamesThatAreNotUtf8AndReadOnlyFolders)
{
    TTempDir other;
    const QByteArray outside = QFile::encodeName(other.Write("keep.txt", "keep"));
    QByteArray root;
    {
        TTempDir dir;
        root = QFile::encodeName(dir.Path());
        ASSERT_EQ(::mkdir((root + "/d\xe9j\xe0").constData(), 0700), 0);
        const int fd = ::open((root + "/d\xe9j\xe0/caf\xe9.txt").constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::mkdir((root + "/locked").constData(), 0700), 0);
        ASSERT_EQ(::mkdir((root + "/locked/inner").constData(), 0700), 0);
        ASSERT_EQ(::chmod((root + "/locked").constData(), 0500), 0);
        // A link out of the folder: what it points to stays.
        ASSERT_EQ(::symlink(QFile::encodeName(other.Path()).constData(), (root + "/link").constData()), 0);
    }
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(outside));
}
