// The sound player layer: which player it runs and how, the bound of a play
// by the wave's header, the stop, and that nothing raises without a player,
// a device or a file. Stand-in players are small shell scripts named like
// the real ones; the real aplay is run where it is installed (no device here).

#include "ProcessStop.h"
#include "SoundPlayer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Wave(qint64 claimedMs, int dataBytes = 0)
{
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    const quint32 claimed = quint32(std::min<qint64>(claimedMs * 8, 0xFFFFFFF0u));
    QByteArray w = "RIFF" + le32(36 + claimed) + "WAVE";
    w += "LIST" + le32(4) + "INFO";  // a chunk before the format is passed over
    w += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
    w += "data" + le32(claimed) + QByteArray(dataBytes, char(0x80));
    return w;
}

class SoundPlayer : public ::testing::Test {
protected:
    void TearDown() override { SetSoundPlayerSearchPath({}); }
    // A player named name in the stand-in folder: records its arguments and
    // a start mark, then runs then.
    void Player(const QString& name, const QString& then = QString())
    {
        const QString script =
            QStringLiteral(
                "#!/bin/sh\necho %1 >> '%2'\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '%2'\n"
                "echo >> '%2'\n: > '%3'\n%4\n")
                .arg(name, Dir.File(QStringLiteral("calls")), Dir.File(QStringLiteral("started")), then);
        const QString file = Dir.Write(QStringLiteral("bin/") + name, script.toUtf8());
        ::chmod(QFile::encodeName(file).constData(), 0755);
        SetSoundPlayerSearchPath({Dir.File(QStringLiteral("bin"))});
    }
    QStringList Calls() const
    {
        return QString::fromUtf8(ReadAll(Dir.File(QStringLiteral("calls")))).split('\n', Qt::SkipEmptyParts);
    }
    TTempDir Dir;
};

TEST_F(SoundPlayer, HeaderLengthAndBound)
{
    using namespace std::chrono;
    struct TRow {
        QByteArray Data;
        qint64 Ms;
    } rows[] = {
        {Wave(1500), 1500},
        {Wave(0), 0},
        {QByteArray("RIFF\x04\0\0\0WAVE", 12), -1},  // no chunks
        {QByteArray("not a wave at all"), -1},
        {QByteArray(), -1},
    };
    for (const TRow& row : rows) {
        const QString file = Dir.Write(QStringLiteral("w.wav"), row.Data);
        EXPECT_EQ(WaveHeaderLength(file).count(), row.Ms) << row.Data.left(16).toHex().toStdString();
    }
    EXPECT_EQ(WaveHeaderLength(Dir.File(QStringLiteral("missing.wav"))).count(), -1);
    EXPECT_EQ(SoundPlayBound(milliseconds(1500)), milliseconds(3500));
    EXPECT_EQ(SoundPlayBound(milliseconds(-1)), seconds(2));
    EXPECT_EQ(SoundPlayBound(hours(3)), minutes(5));
}

// The first of pw-play, paplay, aplay; the file as one absolute argument.
TEST_F(SoundPlayer, RunsTheFirstPlayerFoundWithTheFileAsOneArgument)
{
    const QString wave = Dir.Write(QStringLiteral("-a b;c.wav"), Wave(10, 80));
    Player(QStringLiteral("aplay"));
    Player(QStringLiteral("paplay"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(Dir.Path());
    EXPECT_EQ(PlayWaveFile(QStringLiteral("-a b;c.wav")), TSoundResult::Played);
    QDir::setCurrent(before);
    Player(QStringLiteral("pw-play"));
    EXPECT_EQ(PlayWaveFile(wave), TSoundResult::Played);
    const QStringList calls = Calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0], QStringLiteral("paplay"));
    EXPECT_EQ(calls[1], QStringLiteral("[") + wave + QStringLiteral("]"));
    EXPECT_EQ(calls[2], QStringLiteral("pw-play"));
    EXPECT_EQ(calls[3], QStringLiteral("[") + wave + QStringLiteral("]"));
}

TEST_F(SoundPlayer, NothingToPlayWithRaisesNothing)
{
    const QString wave = Dir.Write(QStringLiteral("s.wav"), Wave(10, 80));
    SetSoundPlayerSearchPath({Dir.File(QStringLiteral("empty"))});
    QString error;
    EXPECT_EQ(PlayWaveFile(wave, nullptr, &error), TSoundResult::NoPlayer);
    EXPECT_FALSE(error.isEmpty());
    Player(QStringLiteral("aplay"), QStringLiteral("echo 'no soundcards found' >&2; exit 1"));
    EXPECT_EQ(PlayWaveFile(Dir.File(QStringLiteral("missing.wav"))), TSoundResult::NoFile);
    EXPECT_EQ(PlayWaveFile(QString()), TSoundResult::NoFile);
    EXPECT_EQ(PlayWaveFile(Dir.Path()), TSoundResult::NoFile);
    EXPECT_TRUE(Calls().isEmpty());  // no player ran for a missing file
    EXPECT_EQ(PlayWaveFile(wave, nullptr, &error), TSoundResult::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("aplay"))) << error.toStdString();
}

// The real aplay on a machine without a sound device.
TEST_F(SoundPlayer, RealAplayWithoutADevice)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/aplay"))) GTEST_SKIP() << "aplay is not installed";
    QDir().mkpath(Dir.File(QStringLiteral("bin")));
    ASSERT_EQ(
        ::symlink("/usr/bin/aplay", QFile::encodeName(Dir.File(QStringLiteral("bin/aplay"))).constData()), 0);
    SetSoundPlayerSearchPath({Dir.File(QStringLiteral("bin"))});
    const QString wave = Dir.Write(QStringLiteral("s.wav"), Wave(100, 800));
    const TSoundResult r = PlayWaveFile(wave);
    EXPECT_TRUE(r == TSoundResult::Failed || r == TSoundResult::Played);
}

// A wave that claims less than the player takes is ended at its bound.
TEST_F(SoundPlayer, APlayEndsAtTheHeadersBound)
{
    Player(QStringLiteral("aplay"), QStringLiteral("exec sleep 600"));
    const QString wave = Dir.Write(QStringLiteral("lying.wav"), Wave(0, 8000 * 60));
    auto play = std::async(std::launch::async, [&] { return PlayWaveFile(wave); });
    ASSERT_EQ(play.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(play.get(), TSoundResult::TimedOut);
}

// A stop request ends a long play at once.
TEST_F(SoundPlayer, AStopEndsThePlay)
{
    Player(QStringLiteral("aplay"), QStringLiteral("exec sleep 600"));
    const QString wave = Dir.Write(QStringLiteral("long.wav"), Wave(3600 * 1000));
    TProcessStop stop;
    auto play = std::async(std::launch::async, [&] { return PlayWaveFile(wave, &stop); });
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Dir.File(QStringLiteral("started"))); }));
    stop.Stop();
    ASSERT_EQ(play.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(play.get(), TSoundResult::Stopped);
}

}  // namespace
