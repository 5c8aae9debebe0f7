// Transfers to a target that exists, in the two modes that ask for another
// name: save under the new name, or move the existing file there first.
// Both directions against proftpd; nothing existing is lost on the way.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

struct TNameCase {
    const char* Name;
    TSBFileTransferMode Mode;
    bool TargetExists;
    bool Handler;
    QStringList Answers;  // names the handler gives, in turn ("!" prefix: with force)
    bool Transferred;
    // What the target side holds afterwards: name -> "new" (the source),
    // "old" (the target's earlier content), "other" (an unrelated file's).
    std::vector<std::pair<QString, QString>> After;
    int Asked;  // handler calls
};

const TSBFileTransferMode kNew = TSBFileTransferMode::ftmSaveWithNewName;
const TSBFileTransferMode kRen = TSBFileTransferMode::ftmRenameExistingTarget;

std::vector<TNameCase> Cases()
{
    return {
        {"SaveNoHandler", kNew, true, false, {}, false, {{"t.bin", "old"}}, 0},
        {"SaveEmptyName", kNew, true, true, {""}, false, {{"t.bin", "old"}}, 1},
        {"SaveNewName", kNew, true, true, {"t2.bin"}, true, {{"t.bin", "old"}, {"t2.bin", "new"}}, 1},
        {"SaveTakenThenFree", kNew, true, true, {"o.bin", "t3.bin"}, true,
         {{"t.bin", "old"}, {"o.bin", "other"}, {"t3.bin", "new"}}, 2},
        {"SaveForcedOnTaken", kNew, true, true, {"!o.bin"}, true, {{"t.bin", "old"}, {"o.bin", "new"}}, 1},
        {"SaveNoTarget", kNew, false, true, {"x.bin"}, true, {{"t.bin", "new"}}, 0},
        {"RenameNoHandler", kRen, true, false, {}, false, {{"t.bin", "old"}}, 0},
        {"RenameExisting", kRen, true, true, {"t.old"}, true, {{"t.bin", "new"}, {"t.old", "old"}}, 1},
        {"RenameTakenThenFree", kRen, true, true, {"o.bin", "t.old"}, true,
         {{"t.bin", "new"}, {"o.bin", "other"}, {"t.old", "old"}}, 2},
        {"RenameForcedOnTaken", kRen, true, true, {"!o.bin"}, true, {{"t.bin", "new"}, {"o.bin", "old"}}, 1},
        {"RenameSameName", kRen, true, true, {"!t.bin"}, true, {{"t.bin", "new"}}, 1},
    };
}

struct TNameParam {
    TNameCase Case;
    bool Upload;
};

class FtpsNewName : public testing::TestWithParam<TNameParam> {};

TEST_P(FtpsNewName, TargetSideAsExpected)
{
    const TNameCase& k = GetParam().Case;
    const bool upload = GetParam().Upload;
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir local;
    const QByteArray fresh = TestBytes(70000, 1), old = TestBytes(1234, 2), other = TestBytes(99, 3);
    const QString targetDir = upload ? peer.Home() : local.Path();
    auto put = [&](const QString& name, const QByteArray& data) {
        if (upload)
            peer.PutFile(name, data);
        else
            local.Write(name, data);
    };
    // The source, under another folder so it never counts as a target.
    if (upload)
        local.Write(QStringLiteral("src/t.bin"), fresh);
    else
        peer.PutFile(QStringLiteral("t.bin"), fresh);
    if (k.TargetExists) put(QStringLiteral("t.bin"), old);
    put(QStringLiteral("o.bin"), other);

    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    int asked = 0;
    if (k.Handler) {
        c.OnFileNameChangeNeeded = [&](QString& name, bool& force) {
            const QString a = asked < k.Answers.size() ? k.Answers[asked] : QString();
            ++asked;
            force = a.startsWith(QLatin1Char('!'));
            const QString bare = force ? a.mid(1) : a;
            // Names come as the call gave them: a local path, or a remote name.
            name = bare.isEmpty() ? QString() : upload ? bare : QFileInfo(name).absolutePath() + QLatin1Char('/') + bare;
        };
    }
    c.Open();
    c.Login();
    const bool done = upload ? c.UploadFile(local.File(QStringLiteral("src/t.bin")), QStringLiteral("t.bin"), k.Mode)
                             : c.DownloadFile(QStringLiteral("t.bin"), local.File(QStringLiteral("t.bin")), k.Mode);
    EXPECT_EQ(done, k.Transferred);
    EXPECT_EQ(asked, k.Asked);
    QStringList expected;
    for (const auto& [name, what] : k.After) {
        expected << name;
        const QByteArray want = what == QLatin1String("new") ? fresh : what == QLatin1String("old") ? old : other;
        EXPECT_EQ(ReadAll(targetDir + QLatin1Char('/') + name), want) << name.toStdString();
    }
    if (!expected.contains(QStringLiteral("o.bin"))) expected << QStringLiteral("o.bin");
    QStringList present = QDir(targetDir).entryList(QDir::Files);
    present.removeAll(QStringLiteral("src"));
    expected.sort();
    present.sort();
    // o.bin is gone only when a forced name replaced it with another content (checked above).
    EXPECT_EQ(present, expected);
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

std::vector<TNameParam> Params()
{
    std::vector<TNameParam> out;
    for (bool up : {false, true})
        for (const TNameCase& k : Cases()) out.push_back({k, up});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpsNewName, testing::ValuesIn(Params()),
                         [](const testing::TestParamInfo<TNameParam>& i) {
                             return std::string(i.param.Upload ? "Upload_" : "Download_") + i.param.Case.Name;
                         });

}  // namespace
