// The service running a folder-to-folder rule end to end, and a stop in the
// middle of a transfer that loses nothing.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A move rule from one folder to another, run by the common cycle every 200 ms.
void WriteFolderRule(const QString& state, int id, const QString& from, const QString& to,
                     bool slowCopy = false)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    ids.Add(QString::number(id));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName("Inbox to archive");
    o.SetSource("[WIN]" + from);
    o.Destinations()->Add("ID1[WIN]" + to);
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
    ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
    if (slowCopy) {
        // Copy the data (no rename) in 64 KiB chunks with a pause after each,
        // so a stop finds a transfer under way.
        ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseMoveFile", false));
        ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileBufSize", 64));
        ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\ChunkSleep", 2));
    }
}

QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7) & 0xff);
    return data;
}

// A data folder of its own, an inbox and an archive for each test.
class ServiceRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built";
        state = MakeStateFolder(t);
        QDir().mkpath(from);
        QDir().mkpath(to);
    }

    TTempDir t;
    QString state;
    const QString from = t.File("inbox"), to = t.File("archive");
};

}  // namespace

TEST_F(ServiceRules, FolderRuleMovesFilesAndTheServiceStopsCleanly)
{
    WriteFolderRule(state, 3, from, to);
    for (int i = 0; i < 5; ++i) t.Write(QStringLiteral("inbox/f%1.dat").arg(i), Content(i, 1000 + i));

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] {
        return QDir(from).entryList(QDir::Files).isEmpty() && QDir(to).entryList(QDir::Files).size() == 5;
    });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(moved) << srv.Output().toStdString();
    EXPECT_EQ(srv.ExitCode(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/f%2.dat").arg(to).arg(i)), Content(i, 1000 + i)) << i;

    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID3\\Options\\FilesCounter", -1), 5);
}

TEST_F(ServiceRules, SigtermInTheMiddleOfATransferLosesNothing)
{
    WriteFolderRule(state, 4, from, to, true);
    const int count = 12, size = 4 * 1024 * 1024;
    for (int i = 0; i < count; ++i) t.Write(QStringLiteral("inbox/big%1.bin").arg(i), Content(i, size));

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Stop as soon as the first file shows in the archive: its copy (about
    // 130 ms) is then under way.
    ASSERT_TRUE(WaitFor([&] { return !QDir(to).entryList(QDir::Files).isEmpty(); }));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(60)));
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(srv.Output().contains(" Stopped"));

    // Every file is whole in one place at least; no file under its final
    // name in the archive is cut short.
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        const QByteArray want = Content(i, size);
        const bool inArchive = QFileInfo::exists(to + "/" + name);
        const bool inInbox = QFileInfo::exists(from + "/" + name);
        EXPECT_TRUE(inArchive || inInbox) << name.toStdString();
        if (inArchive) {
            EXPECT_EQ(ReadAll(to + "/" + name), want) << name.toStdString();
        }
        if (inInbox) {
            EXPECT_EQ(ReadAll(from + "/" + name), want) << name.toStdString();
        }
    }
    // The counter saved at the stop counts what was delivered.
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID4\\Options\\FilesCounter", -1),
              QDir(to).entryList(QDir::Files).size());
}

// File names are bytes on Linux: a Latin-1 name and one that is no valid
// UTF-8 at all arrive under exactly the same bytes.
TEST_F(ServiceRules, NamesThatAreNotUtf8ArriveByteForByte)
{
    WriteFolderRule(state, 4, from, to);
    const std::vector<std::string> names = {"caf\xE9.txt", "bad\xFF\xFE-name", "plain.txt"};
    auto write = [](const std::string& path, const QByteArray& data) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(data.constData(), 1, size_t(data.size()), f);
        std::fclose(f);
    };
    const std::string inbox = QFile::encodeName(from).toStdString() + "/";
    const std::string archive = QFile::encodeName(to).toStdString() + "/";
    for (size_t i = 0; i < names.size(); ++i) write(inbox + names[i], Content(int(i), 700 + int(i)));

    auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] {
        for (const auto& n : names)
            if (exists(inbox + n) || !exists(archive + n)) return false;
        return true;
    });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString();
    for (size_t i = 0; i < names.size(); ++i) {
        FILE* f = std::fopen((archive + names[i]).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        QByteArray got(4096, '\0');
        got.resize(int(std::fread(got.data(), 1, size_t(got.size()), f)));
        std::fclose(f);
        EXPECT_EQ(got, Content(int(i), 700 + int(i))) << i;
    }
}
