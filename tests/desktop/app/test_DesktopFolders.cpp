// The desktop program's data folder: a folder of another user (the
// service's, when run as root) is passed over with a note naming it; the
// instance lock's name follows the program's file name in lower case.

#include "DesktopFolders.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the life of the object.
class TEnv {
public:
    TEnv(const char* name, const QString& value) : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~TEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    QByteArray FOld;
    bool FHad;
};

}  // namespace

TEST(DesktopFolders, FolderOfAnotherUserIsPassedOverWithANote)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TTempDir t;
    const QString foreign = t.File("service-state");
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    TEnv state("STATE_DIRECTORY", foreign);
    TEnv xdg("XDG_DATA_HOME", t.File("xdg"));
    const TDesktopFolders f = ResolveDesktopFolders("CorventaXTest");
    ASSERT_FALSE(f.Folders.Data.isEmpty());
    EXPECT_FALSE(f.Folders.Data.startsWith(foreign)) << f.Folders.Data.toStdString();
    ASSERT_FALSE(f.Notes.isEmpty());
    EXPECT_TRUE(f.Notes[0].contains(foreign)) << f.Notes[0].toStdString();
    // Nothing was written into the other user's folder.
    EXPECT_TRUE(QDir(foreign).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(DesktopFolders, OwnFolderIsTakenWithItsSubFolders)
{
    TTempDir t;
    const QString own = t.File("state");
    TEnv state("STATE_DIRECTORY", own);
    const TDesktopFolders f = ResolveDesktopFolders("CorventaX");
    EXPECT_EQ(f.Folders.Data, own + "/");
    EXPECT_EQ(f.Folders.Log, own + "/Log/");
    EXPECT_TRUE(f.Notes.isEmpty());
}

TEST(DesktopFolders, InstanceLockFileIsTheProgramFileNameInLowerCase)
{
    EXPECT_EQ(InstanceLockFile("/d", "CorventaX"), "/d/corventax.lock");
    EXPECT_EQ(InstanceLockFile("/d/", "CORVENTAX"), "/d/corventax.lock");
    EXPECT_NE(InstanceLockFile("/d", "CorventaX2"), InstanceLockFile("/d", "CorventaX"));
}
