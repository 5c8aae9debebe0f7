// The data folder holds the configuration with its stored passwords: a
// folder others may enter is closed when it is the user's own, and refused
// with a reason when it is not.

#include "ConfigPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool MakeFolder(const QString& path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

TEST(ConfigPaths, AnOwnFolderOpenToOthersIsClosed)
{
    TTempDir t;
    for (const mode_t mode :
         {mode_t(0777), mode_t(0755), mode_t(0750), mode_t(0711), mode_t(0701), mode_t(0700)}) {
        const QString folder = t.File(QStringLiteral("data-%1").arg(mode, 0, 8));
        ASSERT_TRUE(MakeFolder(folder, mode));
        QString refusal;
        EXPECT_TRUE(IsFolderUsable(folder, 0700, &refusal)) << std::oct << mode;
        EXPECT_EQ(ModeOf(folder), mode_t(0700)) << std::oct << mode;
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    }
    // The folder's own choice within the mode asked for stays.
    const QString narrow = t.File(QStringLiteral("narrow"));
    ASSERT_TRUE(MakeFolder(narrow, 0757));
    EXPECT_TRUE(IsFolderUsable(narrow, 0750));
    EXPECT_EQ(ModeOf(narrow), mode_t(0750));
}

TEST(ConfigPaths, AFolderOfAnotherUserOpenToOthersIsRefusedWithAReason)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TTempDir t;
    const QString foreign = t.File(QStringLiteral("foreign"));
    ASSERT_TRUE(MakeFolder(foreign, 0777));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString own = t.File(QStringLiteral("own"));
    QStringList refusals;
    EXPECT_EQ(ResolveDataFolder({foreign, own}, 0700, &refusals), own + QLatin1Char('/'));
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals[0].contains(foreign)) << refusals[0].toStdString();
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("open to other users"))) << refusals[0].toStdString();
    // Nothing of its mode or contents was touched.
    EXPECT_EQ(ModeOf(foreign), mode_t(0777));
    EXPECT_TRUE(QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

}  // namespace
