// A trash folder at the top of a volume can be made beforehand by anyone who
// may write there: only folders that are ours alone take our files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Trash.h"

namespace {

// Tries moving files into trash folders built in a temporary directory, checking both the result
// and what is left on disk. The refusal test starts from a sound folder tree and spoils one
// property per case, then makes sure that the file stayed where it was. The other tests cover a
// trash folder that has to be created, its reuse, and a move that starts from an open folder
// descriptor.
constexpr uid_t kOther = 65534;

// lchown changes a link itself, not its target. The number serves as user and group. Giving a file
// to another user takes root, hence NeedsRoot in the cases.
bool Chown(const QString& path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

bool Chmod(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Prepare returns false if a step of the setup fails. That stops the test, so a half-made folder
// is not mistaken for a refused one.
struct TCase {
    const char* Name;
    bool NeedsRoot;
    // Prepares the trash folder (which does not exist yet) below the test folder.
    std::function<bool(const QString& trash, const QString& base)> Prepare;
};

TEST(TrashFolders, ForeignOrOpenTrashFoldersAreRefused)
{
    // The modes are set explicitly because those from mkpath depend on the umask. The result is a
    // tree with nothing wrong in it, so each case below is refused for the one thing it changes.
    auto makeAll = [](const QString& trash) {
        return QDir().mkpath(trash + QStringLiteral("/files")) && QDir().mkpath(trash + QStringLiteral("/info")) &&
               Chmod(trash, 0700) && Chmod(trash + QStringLiteral("/files"), 0700) &&
               Chmod(trash + QStringLiteral("/info"), 0700);
    };
    const TCase cases[] = {
        {"trash folder of another user", true,
         [&](const QString& t, const QString&) { return makeAll(t) && Chown(t, kOther); }},
        {"files folder of another user", true,
         [&](const QString& t, const QString&) { return makeAll(t) && Chown(t + "/files", kOther); }},
        {"info folder of another user", true,
         [&](const QString& t, const QString&) { return makeAll(t) && Chown(t + "/info", kOther); }},
        {"trash folder open to all", false,
         [&](const QString& t, const QString&) { return makeAll(t) && Chmod(t, 0777); }},
        {"files folder readable by others", false,
         [&](const QString& t, const QString&) { return makeAll(t) && Chmod(t + "/files", 0755); }},
        {"info folder writable by the group", false,
         [&](const QString& t, const QString&) { return makeAll(t) && Chmod(t + "/info", 0770); }},
        {"trash folder is a link", false,
         [&](const QString& t, const QString& base) {
             // The link leads to a complete, private tree of our own, so only the link itself can
             // be the reason to refuse.
             return makeAll(base + "/elsewhere") &&
                    QFile::link(base + QStringLiteral("/elsewhere"), t);
         }},
        {"files folder is a link", false,
         [&](const QString& t, const QString& base) {
             // files is left out of the tree at first, because the link takes its place. Its
             // target is private and ours as well.
             return QDir().mkpath(t + "/info") && Chmod(t, 0700) && Chmod(t + "/info", 0700) &&
                    QDir().mkpath(base + "/out") && Chmod(base + "/out", 0700) &&
                    QFile::link(base + QStringLiteral("/out"), t + QStringLiteral("/files"));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without root these cases cannot be set up and are passed over; the others still run.
        if (c.NeedsRoot && ::geteuid() != 0) continue;
        TTempDir dir;
        const QString trash = dir.File(QStringLiteral(".Trash-%1").arg(::getuid()));
        ASSERT_TRUE(c.Prepare(trash, dir.Path()));
        const QString f = dir.Write(QStringLiteral("private.txt"), "secret");
        ASSERT_TRUE(Chmod(f, 0600));
        QString error;
        EXPECT_FALSE(MoveIntoTrashFolder(trash, f, QStringLiteral("private.txt"), &error));
        EXPECT_FALSE(error.isEmpty());
        // A refusal must leave the source in place with its content, not half moved.
        EXPECT_EQ(ReadAll(f), "secret");
        for (const QString& sub : {QStringLiteral("/files/"), QStringLiteral("/info/")}) {
            EXPECT_FALSE(QFileInfo::exists(trash + sub + QStringLiteral("private.txt")));
            EXPECT_FALSE(QFileInfo::exists(trash + sub + QStringLiteral("private.txt.trashinfo")));
        }
        // In the link cases a followed link would put the file here, outside the trash folder.
        EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("elsewhere/files/private.txt"))));
        EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("out/private.txt"))));
    }
}

TEST(TrashFolders, MissingTrashIsMadePrivateAndAnOwnOneIsUsed)
{
    TTempDir dir;
    const QString trash = dir.File(QStringLiteral(".Trash-%1").arg(::getuid()));
    // The first round has to create the folders; the second finds them and also meets a taken
    // name, so its file becomes a.txt.2.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString f = dir.Write(QStringLiteral("a.txt"), "a");
        QString error;
        ASSERT_TRUE(MoveIntoTrashFolder(trash, f, QStringLiteral("a.txt"), &error)) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(f));
        for (const QString& sub : {QString(), QStringLiteral("/files"), QStringLiteral("/info")}) {
            // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(trash + sub).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The mask 07777 includes the setuid, setgid and sticky bits, so the mode must be
            // exactly 0700.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << sub.toStdString();
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
    }
    EXPECT_EQ(ReadAll(trash + QStringLiteral("/files/a.txt")), "a");
    EXPECT_EQ(ReadAll(trash + QStringLiteral("/files/a.txt.2")), "a");
    EXPECT_TRUE(ReadAll(trash + QStringLiteral("/info/a.txt.trashinfo")).contains("Path=a.txt\n"));
}

// The entry of an open folder goes to the trash: a folder put in the place
// of the first since it was opened (its path text) loses nothing.
TEST(TrashFolders, TheEntryOfTheOpenFolderIsTrashedNotItsPathText)
{
    TTempDir dir;
    // The trash of the home folder lies below XDG_DATA_HOME, so this keeps the test out of the
    // user's real trash.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("xdg"))));
    const QString folder = dir.File(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(folder));
    dir.Write(QStringLiteral("src/a.txt"), "opened");
    // The descriptor stays with this folder when it is renamed to src.old, while the path soon
    // names a new folder with a file of the same name.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(QDir().rename(folder, dir.File(QStringLiteral("src.old"))));
    ASSERT_TRUE(QDir().mkpath(folder));
    dir.Write(QStringLiteral("src/a.txt"), "put there later");
    QString error;
    // The path handed over now leads to the later file. Only the descriptor together with the
    // entry name finds the one that was opened.
    EXPECT_TRUE(MoveToTrashAt(fd, "a.txt", folder + QStringLiteral("/a.txt"), &error)) << error.toStdString();
    ::close(fd);
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("src.old/a.txt"))));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("src/a.txt"))), QByteArray("put there later"));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("xdg/Trash/files/a.txt"))), QByteArray("opened"));
    // The environment belongs to the whole process, and the folder the variable names is a
    // temporary one of this test.
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace
