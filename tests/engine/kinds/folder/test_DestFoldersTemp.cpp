/*
 * Checks the hidden temporary files that a folder delivery writes beside its target: how their
 * names carry the writer, and which leftovers a clean-up may delete. A name is built from the
 * final path, a writer (host, pid and start time) and a serial, and parsing it must give the same
 * writer back. The clean-up tests plant files under made-up writers, run the removal and compare
 * what is left on disk. Paths are handled as raw bytes through POSIX calls, because several names
 * used here are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include "DestFoldersMove.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "TestSupport.h"

namespace {

// Succeeds only when every byte was written and the close worked too; a short write counts as a
// failure.
bool MakeFile(const QByteArray& path, const QByteArray& data = "partial")
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    // The close stands first in the condition so that the descriptor is released even when the
    // write failed.
    return ::close(fd) == 0 && ok;
}

// A file that cannot be opened gives an empty array, just like an empty file, so a comparison
// proves something only against non-empty data.
QByteArray ReadBytes(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fd);
    return out;
}

// Entries of a folder by their bytes (QDir drops names it cannot encode).
int CountEntries(const QByteArray& folder)
{
    DIR* dir = ::opendir(folder.constData());
    // -1 keeps a folder that cannot be opened apart from an empty one, which gives 0.
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0) ++n;
    ::closedir(dir);
    return n;
}

// lstat looks at the entry itself, so a symbolic link counts as present even when its target does
// not exist.
bool Exists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

class DestFoldersTempTest : public ::testing::Test {
protected:
    void SetUp() override { Folder = NameToBytes(Dir.Path()) + '/'; }
    // Plants a file as writer w would have left it for finalName, which may include an existing
    // sub-folder. EXPECT is used because the ASSERT macros cannot stand in a function that returns
    // a value.
    QByteArray Leftover(const QByteArray& finalName, const TTempWriter& w, quint64 serial = 1)
    {
        const QByteArray path = HiddenTempNameOf(Folder + finalName, w, serial);
        EXPECT_TRUE(MakeFile(path));
        return path;
    }

    TTempDir Dir;
    QByteArray Folder;
};

TEST_F(DestFoldersTempTest, NameIsHiddenCarriesItsWriterAndFitsNameMax)
{
    const TTempWriter me = LocalTempWriter();
    EXPECT_EQ(me.Pid, qint64(::getpid()));
    EXPECT_EQ(me.Host.size(), 16);
    quint64 start = 0;
    ASSERT_TRUE(ProcessStartTicks(::getpid(), start));
    EXPECT_EQ(me.Start, start);

    // The three names are a plain one, one with a byte that is not valid UTF-8, and one that
    // already fills NAME_MAX. The last fits together with the dot and the writer fields only if
    // its own part is shortened.
    for (const QByteArray& name : {QByteArray("a.txt"), QByteArray("caf\xE9.txt"), QByteArray(255, 'n')}) {
        const QByteArray temp = HiddenTempName(Folder + name);
        ASSERT_TRUE(temp.startsWith(Folder + '.'));
        const QByteArray bare = temp.mid(Folder.size());
        EXPECT_LE(bare.size(), NAME_MAX);
        TTempWriter w;
        ASSERT_TRUE(ParseHiddenTempName(bare, w)) << bare.constData();
        EXPECT_EQ(w.Host, me.Host);
        EXPECT_EQ(w.Pid, me.Pid);
        EXPECT_EQ(w.Start, me.Start);
        EXPECT_TRUE(MakeFile(temp)) << "the name must be creatable";
    }
    // The writer is the same in both calls, so another part of the name has to change; otherwise
    // two deliveries to one target would share a temporary file.
    EXPECT_NE(HiddenTempName(Folder + "x"), HiddenTempName(Folder + "x"));
}

TEST_F(DestFoldersTempTest, ChildProcessWritesUnderItsOwnPid)
{
    (void)LocalTempWriter();  // cached in the parent first
    // The child starts with a copy of the parent's memory, cached writer included. Its names must
    // still carry its own pid, or its files would be judged by whether the parent lives.
    const pid_t child = ::fork();
    if (child == 0) {
        const qint64 pid = LocalTempWriter().Pid;
        // The result travels in the exit code, since a failed expectation inside the child would
        // not reach the parent's test run.
        const bool ok = pid == qint64(::getpid());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DestFoldersTempTest, OnlyLeftoversOfGoneWritersAreRemoved)
{
    const TTempWriter me = LocalTempWriter();
    TTempWriter dead = me;
    dead.Pid = DeadPid();
    TTempWriter reused = me;  // our pid, but another process's start time
    reused.Start = me.Start + 1;
    TTempWriter otherHost = dead;
    // The pid is dead here too, so only the foreign host can save the file: a pid says nothing
    // about processes on another machine. The second choice covers a local host value that happens
    // to be sixteen times 'a'.
    otherHost.Host = QByteArray(16, 'a') == me.Host ? QByteArray(16, 'b') : QByteArray(16, 'a');
    TTempWriter parent = me;  // a live process of another age
    parent.Pid = ::getppid();
    // Replaces the start time copied from this process with the parent's real one; with the copied
    // value the parent would look like a reused pid.
    ASSERT_TRUE(ProcessStartTicks(::getppid(), parent.Start));

    const QByteArray goneDead = Leftover("a.txt", dead);
    const QByteArray goneReused = Leftover("caf\xE9.txt", reused);
    const QByteArray live = Leftover("b.txt", me);
    const QByteArray liveParent = Leftover("c.txt", parent);
    const QByteArray foreign = Leftover("d.txt", otherHost);

    // Look-alikes: not exactly our form, or not a regular file.
    const QByteArray deadName = HiddenTempNameOf("e.txt", dead, 1);  // bare name
    QList<QByteArray> kept = {live, liveParent, foreign};
    for (const QByteArray& name :
         {deadName.mid(1),                                           // no leading dot
          deadName + "-1",                                           // a fifth field
          deadName + ".bak",                                         // something after it
          QByteArray(".") + deadName.mid(deadName.indexOf(".cx-")),  // no final name before the mark
          deadName.toUpper(),                                        // upper-case digits
          QByteArray(".report.cx-1234"),                             // a user's own hidden file
          QByteArray(".e.txt.cxpart-AbC123")}) {                     // another program's form
        // The first five names are cut from a dead writer's valid name, so a looser match on the
        // form would delete them.
        ASSERT_TRUE(MakeFile(Folder + name)) << name.constData();
        kept << Folder + name;
    }
    const QByteArray asFolder = HiddenTempNameOf(Folder + "f.txt", dead, 2);
    ASSERT_EQ(::mkdir(asFolder.constData(), 0755), 0);
    const QByteArray asLink = HiddenTempNameOf(Folder + "g.txt", dead, 3);
    // Only the hidden temporary file for b.txt was made, so this link points at nothing. Its name
    // is valid and its writer dead; being a link is all that keeps it.
    ASSERT_EQ(::symlink((Folder + "b.txt").constData(), asLink.constData()), 0);
    kept << asFolder << asLink;

    QList<QByteArray> removed;
    EXPECT_EQ(RemoveStaleTempFiles(Folder, &removed), 2);
    // A folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    QList<QByteArray> expected = {goneDead, goneReused};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(Exists(goneDead));
    EXPECT_FALSE(Exists(goneReused));
    for (const QByteArray& k : kept) EXPECT_TRUE(Exists(k)) << k.constData();

    // The once-an-hour form lists a folder once.
    const QByteArray again = Leftover("h.txt", dead, 9);
    // The full sweep above does not use up this call: h.txt is still found. After it the folder
    // counts as listed, so the equally stale i.txt gives 0.
    EXPECT_EQ(RemoveStaleTempFilesOnce(Folder), 1);
    Leftover("i.txt", dead, 10);
    EXPECT_EQ(RemoveStaleTempFilesOnce(Folder), 0);
    EXPECT_FALSE(Exists(again));
}

TEST_F(DestFoldersTempTest, CopyIntoPlaceKeepsBytesAndClearsLeftovers)
{
    TTempWriter dead = LocalTempWriter();
    dead.Pid = DeadPid();
    ASSERT_EQ(::mkdir((Folder + "out").constData(), 0755), 0);
    const QByteArray stale = Leftover("out/x\xE9.bin", dead);
    const QByteArray source = Folder + "in\xFF\xFE.bin", target = Folder + "out/x\xE9.bin";
    // 3 << 20 is 3,145,728 bytes, far more than the 65,536 that ReadBytes takes in one read.
    const QByteArray data(3 << 20, 'q');
    ASSERT_TRUE(MakeFile(source, data));
    QString error;
    ASSERT_EQ(CopyFileIntoPlace(NameFromBytes(source), NameFromBytes(target), false, error), 0)
        << error.toStdString();
    EXPECT_EQ(ReadBytes(target), data);
    EXPECT_FALSE(Exists(stale));
    // One entry means that both the planted leftover and the copy's own temporary file are gone.
    EXPECT_EQ(CountEntries(Folder + "out"), 1);

    // Never over an existing file unless allowed, and no temporary file stays.
    EXPECT_EQ(CopyFileIntoPlace(NameFromBytes(source), NameFromBytes(target), false, error), EEXIST);
    EXPECT_EQ(CountEntries(Folder + "out"), 1);
}

}  // namespace
