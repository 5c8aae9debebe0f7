#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempNames.h"
#include "TestSupport.h"

namespace {

QByteArray Bytes(const QString& path)
{
    return QFile::encodeName(path);
}

bool WriteFd(int fd, const QByteArray& data)
{
    return ::write(fd, data.constData(), size_t(data.size())) == data.size();
}

}  // namespace

// While a delivery writes its temporary name, nothing is placed onto that
// name: neither a rename or link of another file (PlaceUnlessBusy) nor
// another delivery's temporary file given it as its final name (a user's
// file "a.txt.tmp" delivered beside "a.txt"). Once named, the name is free.
TEST(TempNames, AListedNameIsNeverPlacedOnto)
{
    TTempDir dir;
    const QByteArray temp = Bytes(dir.File(QStringLiteral("a.txt.tmp")));
    int fd = -1;
    auto own = TOwnTempName::Create(temp, 0600, 0, fd);
    ASSERT_TRUE(own) << std::strerror(errno);
    ASSERT_TRUE(WriteFd(fd, "being written"));
    ::close(fd);
    EXPECT_TRUE(TempNameBusy(temp));

    bool placed = false;
    EXPECT_EQ(PlaceUnlessBusy(temp, [&] {
                  placed = true;
                  return 0;
              }),
              EBUSY);
    EXPECT_FALSE(placed);

    int otherFd = -1;
    auto other = TOwnTempName::Create(Bytes(dir.File(QStringLiteral("a.txt.tmp.tmp"))), 0600, 0, otherFd);
    ASSERT_TRUE(other);
    ASSERT_TRUE(WriteFd(otherFd, "the user's a.txt.tmp"));
    ::close(otherFd);
    EXPECT_EQ(other->RenameTo(temp, true), EBUSY);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("a.txt.tmp"))), QByteArray("being written"));

    ASSERT_EQ(own->RenameTo(Bytes(dir.File(QStringLiteral("a.txt"))), false), 0);
    EXPECT_FALSE(TempNameBusy(temp));
    EXPECT_EQ(other->RenameTo(temp, false), 0);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("a.txt"))), QByteArray("being written"));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("a.txt.tmp"))), QByteArray("the user's a.txt.tmp"));
}

// A file put under a listed name by anyone else is neither renamed into the
// final name nor removed.
TEST(TempNames, AFileSwappedInUnderTheNameIsLeftAlone)
{
    TTempDir dir;
    const QString temp = dir.File(QStringLiteral("b.txt.tmp"));
    int fd = -1;
    auto own = TOwnTempName::Create(Bytes(temp), 0600, 0, fd);
    ASSERT_TRUE(own);
    ::close(fd);
    const QString swapped = dir.Write(QStringLiteral("swapped"), "not ours");
    ASSERT_EQ(::rename(Bytes(swapped).constData(), Bytes(temp).constData()), 0);
    EXPECT_EQ(own->RenameTo(Bytes(dir.File(QStringLiteral("b.txt"))), false), ESTALE);
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("b.txt"))));
    own->Remove();
    EXPECT_EQ(ReadAll(temp), QByteArray("not ours"));
}

// Killed at any moment while it makes temporary names, a writer leaves no
// file under such a name that its record does not hold: once it is gone,
// every one goes as a leftover.
TEST(TempNames, AKillAtAnyMomentLeavesNoUnrecordedName)
{
    TTempDir dir;
    std::mt19937 rng(4711);
    for (int round = 0; round < 40; ++round) {
        const int ruleId = 970000 + round;
        QFile::remove(TempNameRecordFile(ruleId));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                int fd = -1;
                auto own = TOwnTempName::Create(Bytes(dir.File(QStringLiteral("r%1_%2.tmp").arg(round).arg(i))),
                                                0600, ruleId, fd);
                if (fd >= 0) ::close(fd);
                new std::shared_ptr<TOwnTempName>(own);  // never named nor removed, as a kill leaves it
            }
        }
        ::usleep(useconds_t(500 + rng() % 4000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        RemoveRecordedTempLeftovers(ruleId);
        QFile::remove(TempNameRecordFile(ruleId));
    }
    const QStringList left = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}
