// Every folder on the way to the data folder is checked, not only the last:
// a folder above it that others may write lets them swap the data folder
// (and with it the database that supplies the commands the service runs).

#include "MainUnitSrvPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString Folder(const TTempDir& t, const QString& name, mode_t mode)
{
    const QString f = t.File(name);
    EXPECT_TRUE(QDir().mkpath(f));
    EXPECT_EQ(::chmod(QFile::encodeName(f).constData(), mode), 0);
    return f;
}

void Link(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

}  // namespace

TEST(ServiceDataFolderWay, AFolderAboveThatOthersMayWriteIsRefusedUnlessSticky)
{
    TTempDir t;
    Folder(t, "open", 0777);
    Folder(t, "sticky", 01777);
    Folder(t, "group", 0775);
    Folder(t, "high/low", 0755);
    ::chmod(QFile::encodeName(t.File("high")).constData(), 0777);
    Folder(t, "safe", 0755);
    Link(t.File("open"), t.File("safe/to-open"));      // a link to an open folder
    Link(t.File("sticky"), t.File("safe/to-sticky"));  // a link to a sticky one
    Link("../sticky", t.File("safe/relative"));        // relative to the link's own folder
    Link(t.File("safe"), t.File("open/to-safe"));      // a safe target, but the link lies in an open folder

    struct TCase {
        const char* Below;
        bool Ok;
        const char* Reason;
    };
    const TCase cases[] = {
        {"sticky/state", true, ""},
        {"safe/state", true, ""},
        {"open/state", false, "open on the way to the data folder can be written by other users (mode 0777)"},
        {"open/missing/state", false, "can be written by other users"},  // never made below an open folder
        {"group/state", false, "can be written by other users (mode 0775)"},
        {"high/low/state", false, "high on the way to the data folder can be written by other users"},
        {"safe/to-open/state", false, "can be written by other users"},
        {"safe/to-sticky/state", true, ""},
        {"safe/relative/state", true, ""},
        {"open/to-safe/state", false, "can be written by other users"},
    };
    for (const TCase& c : cases) {
        const QString folder = t.File(QString::fromLatin1(c.Below));
        SCOPED_TRACE(c.Below);
        QString error;
        EXPECT_EQ(CheckServiceDataFolder(folder, error), c.Ok) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.Reason))) << error.toStdString();
    }
    EXPECT_FALSE(QDir(t.File("open/missing")).exists());
}

TEST(ServiceDataFolderWay, AFolderAboveOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TTempDir t;
    const QString theirs = Folder(t, "theirs", 0755);
    Folder(t, "theirs/state", 0700);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    QString error;
    EXPECT_FALSE(CheckServiceDataFolder(t.File("theirs/state"), error));
    EXPECT_TRUE(error.contains("theirs on the way to the data folder belongs to user id 65534"))
        << error.toStdString();
}

TEST(ServiceDataFolderWay, AServiceUserMayOwnTheFoldersAbove)
{
    // Run as uid 65534 below a folder of its own: root's and its own folders pass.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
    TTempDir t;
    ::chmod(QFile::encodeName(t.Path()).constData(), 0755);
    const QString home = Folder(t, "home", 0755);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        QString error;
        ::_exit(CheckServiceDataFolder(t.File("home/state"), error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
