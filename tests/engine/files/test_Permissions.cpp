/*
 * Checks that access rights are copied, reset or given to files and folders as POSIX access lists,
 * using real files in a temporary folder. The lists are set with setfacl and read back with
 * getfacl, so the code under test is judged by the system's own tools and not by its own reading.
 * Most tests first give the target an entry that must disappear, then compare its list and mode
 * with those of a source or of a file newly created in the same folder. Changes of owner are
 * tested only when run as root.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Permissions.h"
#include "TestSupport.h"
#include "support_Destinations.h"

namespace {

// The -c option leaves out the header with file name and owner, so the lists of two files can be
// compared as text. With defaults set, only the inheritable entries of a folder are shown.
QString Acl(const QString& path, bool defaults = false)
{
    return Shell(QStringLiteral("getfacl -cp ") + (defaults ? QStringLiteral("-d ") : QString()) +
                 QLatin1Char('\'') + path + QLatin1Char('\''));
}

// Shell gives back what was printed, not an exit code, so "ok" is printed only after setfacl
// succeeds and an empty answer means failure.
bool SetAcl(const QString& args, const QString& path)
{
    return !Shell(QStringLiteral("setfacl ") + args + QStringLiteral(" '") + path +
                  QStringLiteral("' && echo ok"))
                .isEmpty();
}

// Permission and special bits without the file type. A file that cannot be read gives 0, which a
// real file with no rights would give as well.
mode_t Mode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Permissions, MissingNamesAreReportedInOrder)
{
    QString error;
    // The second name has blanks around it, and the message shows it without them.
    EXPECT_FALSE(CopyFileNTFSSecurity(QStringLiteral("/no/a"), QStringLiteral(" /no/b "), error));
    EXPECT_EQ(error, QStringLiteral("Error File Does Not Exist [/no/a][/no/b]"));
    // The target exists, so only the source is named, and without its final slash.
    EXPECT_FALSE(CopyDirNTFSSecurity(QStringLiteral("/no/a/"), QStringLiteral("/tmp/"), error));
    EXPECT_EQ(error, QStringLiteral("Error Directory Does Not Exist [/no/a]"));
    EXPECT_FALSE(ResetFileNTFSSecurity(QStringLiteral("/no/c"), error));
    EXPECT_EQ(error, QStringLiteral("Error File Does Not Exist [/no/c]"));
}

TEST(Permissions, FileCopyTakesModeOwnerAndAccessList)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "a"), b = tmp.Write(QStringLiteral("b"), "b");
    ASSERT_TRUE(SetAcl(QStringLiteral("-m u:nobody:rwx,g::r,o::-"), a));
    ::chmod(QFile::encodeName(b).constData(), 0600);
    // An entry the source does not have; after the copy it shows whether the old list was
    // replaced.
    ASSERT_TRUE(SetAcl(QStringLiteral("-m u:daemon:r"), b));
    // Only root may give a file away, so the owner is changed and checked only in that case.
    if (::geteuid() == 0) ::chown(QFile::encodeName(a).constData(), 65534, 65534);
    QString error;
    ASSERT_TRUE(CopyFileNTFSSecurity(a, b, error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(Acl(b), Acl(a));
    EXPECT_FALSE(Acl(b).contains(QStringLiteral("daemon")));  // replaced whole, not merged
    // With an access list, the group bits of the mode show the mask, here rwx, and not the group's
    // own entry, which is r. The mode is therefore compared as well as the list.
    EXPECT_EQ(Mode(b), Mode(a));
    if (::geteuid() == 0) {
        struct stat st;
        ::stat(QFile::encodeName(b).constData(), &st);
        EXPECT_EQ(st.st_uid, 65534u);
    }
}

TEST(Permissions, FolderCopyTakesTheDefaultListOrDropsIt)
{
    TTempDir tmp;
    // Two paths end in a slash and one does not, so the copy has to accept both.
    const QString a = tmp.Path() + QStringLiteral("/a/"), b = tmp.Path() + QStringLiteral("/b/"),
                  c = tmp.Path() + QStringLiteral("/c");
    QDir().mkpath(a);
    QDir().mkpath(b);
    QDir().mkpath(c);
    // Sets an inheritable entry and a direct one with different rights, so that mixing up the two
    // lists would show.
    ASSERT_TRUE(SetAcl(QStringLiteral("-m d:u:nobody:rw,u:nobody:rx"), a));
    QString error;
    ASSERT_TRUE(CopyDirNTFSSecurity(a, b, error)) << error.toStdString();
    EXPECT_TRUE(Acl(b, true).contains(QStringLiteral("user:nobody:rw-")));
    // For a folder, getfacl without -d prints both lists, so this compares the inheritable entries
    // as well.
    EXPECT_EQ(Acl(b), Acl(a));
    // A source without inheritable entries leaves none behind.
    ASSERT_TRUE(CopyDirNTFSSecurity(c, b, error)) << error.toStdString();
    EXPECT_TRUE(Acl(b, true).isEmpty()) << Acl(b, true).toStdString();
}

TEST(Permissions, ResetTakesTheNewFoldersDefaultList)
{
    TTempDir tmp;
    const QString inheriting = tmp.Path() + QStringLiteral("/inh"),
                  plain = tmp.Path() + QStringLiteral("/plain");
    QDir().mkpath(inheriting);
    QDir().mkpath(plain);
    ASSERT_TRUE(SetAcl(QStringLiteral("-m d:u:nobody:rw,d:g::r,d:o::-"), inheriting));
    // Made outside the inheriting folder, because a file created inside would take the default
    // list at once and leave the reset nothing to do.
    const QString f = tmp.Write(QStringLiteral("f"), "f");
    ::chmod(QFile::encodeName(f).constData(), 0644);
    ASSERT_TRUE(SetAcl(QStringLiteral("-m u:daemon:rwx"), f));
    // Renamed in: the old list would stay without a reset.
    const QString moved = inheriting + QStringLiteral("/f");
    // A rename keeps the file and its list as they are; the system applies a default list only
    // when something is created.
    ASSERT_EQ(::rename(QFile::encodeName(f).constData(), QFile::encodeName(moved).constData()), 0);
    QString error;
    ASSERT_TRUE(ResetFileNTFSSecurity(moved, error)) << error.toStdString();
    const QString acl = Acl(moved);
    EXPECT_TRUE(acl.contains(QStringLiteral("user:nobody:rw-"))) << acl.toStdString();
    EXPECT_FALSE(acl.contains(QStringLiteral("daemon"))) << acl.toStdString();
    // The file came with mode 0644, so others could read it until the default list's empty entry
    // replaced that.
    EXPECT_TRUE(acl.contains(QStringLiteral("other::---"))) << acl.toStdString();

    // Without a default list only the mode remains.
    const QString g = plain + QStringLiteral("/g");
    // The file now carries the entry for nobody from the first reset, which this folder gives no
    // reason to keep.
    ASSERT_EQ(::rename(QFile::encodeName(moved).constData(), QFile::encodeName(g).constData()), 0);
    ASSERT_TRUE(ResetFileNTFSSecurity(g, error)) << error.toStdString();
    EXPECT_FALSE(Acl(g).contains(QStringLiteral("nobody"))) << Acl(g).toStdString();
}

// A private file of ours (a download, 0600) takes exactly what a file
// created in the folder now gets: the default list, else the creation mask.
TEST(Permissions, NewFileRightsAreThoseOfAFileCreatedThere)
{
    TTempDir tmp;
    const QString inheriting = tmp.Path() + QStringLiteral("/inh"),
                  plain = tmp.Path() + QStringLiteral("/plain");
    QDir().mkpath(inheriting);
    QDir().mkpath(plain);
    ASSERT_TRUE(SetAcl(QStringLiteral("-m d:u::rw,d:u:nobody:rw,d:g::r,d:o::-"), inheriting));
    // The mask belongs to the whole process, so the old one is put back after the loop for the
    // tests that follow.
    const mode_t old = ::umask(027);
    // The plain folder shows the effect of the mask; in the other one the default list takes its
    // place.
    for (const QString& folder : {plain, inheriting}) {
        SCOPED_TRACE(folder.toStdString());
        const QString made = folder + QStringLiteral("/made"), ours = folder + QStringLiteral("/ours");
        // The model to compare with: the system itself decides its rights when it is created.
        QFile f(made);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // 0666 under the mask, as any program makes it
        f.close();
        // O_EXCL makes sure the file is new, and it starts closed to everyone but its owner, so
        // matching rights can only come from the call below.
        const int fd = ::open(QFile::encodeName(ours).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, 0600);
        QString error;
        EXPECT_TRUE(GiveNewFileRights(fd, ours, error)) << error.toStdString();
        ::close(fd);
        EXPECT_EQ(Mode(ours), Mode(made));
        EXPECT_EQ(Acl(ours), Acl(made));
    }
    ::umask(old);
    // A fixed number beside the comparison: 0666 without the bits of 027 is 0640. It shows that
    // the mask was really in force when both files got their rights.
    EXPECT_EQ(Mode(plain + QStringLiteral("/ours")), mode_t(0640));
}

}  // namespace
