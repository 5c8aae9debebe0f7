// The program log: modules that belong to no rule write through the sink the
// host set, so their failures reach the host's program log file.

#include "Config.h"
#include "GlobalProgramLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

TEST(ProgramLog, ConfigurationErrorsReachTheHostsSink)
{
    std::mutex lock;
    QStringList lines;
    SetProgramLogSink([&](const QString& line) {
        std::lock_guard g(lock);
        lines << line;
    });
    TTempDir dir;
    const QString broken = dir.Write(QStringLiteral("c.sqlite"), QByteArray(4096, 'x'));
    {
        TDmConfig config;  // no sink of its own: the program log takes its lines
        config.SetBackupFolder(dir.File(QStringLiteral("Bak")));
        EXPECT_FALSE(config.OpenDBConfig(QString(), false, broken));
    }
    SetProgramLogSink(nullptr);
    std::lock_guard g(lock);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("dbConfig Exception: "))) << lines.first().toStdString();
}
