// Downloads of many files on the power-loss file system: a file reported
// done is whole under its name after a power cut, and a flush that fails
// fails that file alone.
#include "FtpsClient.h"
#include "PowerFs.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>

namespace {

struct TResult {
    int Code;
    QString Text;
};

// Each test gets a peer holding twelve files and a client set up but not yet connected. The result
// callback fills Results while Download runs, and a test may hook OnResult to act between two
// files.
class FtpsDownloadDurable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            // Sizes run from 20000 to 30747 bytes and each file has its own seed, so a mixed-up or
            // shortened file cannot pass for another.
            Files[name] = TestBytes(20000 + i * 977, unsigned(i + 1));
            Peer.PutFile(name, Files[name]);
        }
        C.SetAddress(QStringLiteral("127.0.0.1"));
        C.Port = Peer.Port();
        C.Username = QStringLiteral("cx");
        C.Password = QStringLiteral("secret");
        C.UseSSL = false;
        C.SetSocketTimeout(30000);
        C.TransferTimeout = 30000;
        C.TransferType = TSBFTPTransferType::ttBinary;
        C.OnFileOperationResult = [this](TSBFtpFileOperation op, const QString& remote, const QString&, int code,
                                         const QString& text, bool&) {
            if (op != TSBFtpFileOperation::ffoDownloadFile) return;
            // Stored before OnResult is called, because the hook reads the entry. The key is the
            // bare file name, the same as in Files.
            Results[QFileInfo(remote).fileName()] = {code, text};
            if (OnResult) OnResult();
        };
    }

    // Returns an empty string on success and the error text otherwise, so a test can go on to look
    // at the single results. The connection is left open.
    QString Download(const QString& folder)
    {
        try {
            C.Open();
            C.Login();
            C.DownloadFiles(QStringLiteral("/"), QStringLiteral("*.bin"), folder, TSBFileTransferMode::ftmOverwrite,
                            TSBFileCopyMode::fcmCopy, true, TSBCaseConversion::sccNone, false);
        } catch (const EElFTPSError& e) {
            return e.Message();
        }
        return QString();
    }

    TFtpPeer Peer{TFtpPeer::TKind::Pyftpd, QStringLiteral("none")};
    std::map<QString, QByteArray> Files;
    TElSimpleFTPSClient C;
    std::map<QString, TResult> Results;
    std::function<void()> OnResult;
};

TEST_F(FtpsDownloadDurable, WhatIsReportedDoneSurvivesAPowerCut)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    const QString in = fs.File(QStringLiteral("in"));
    // The folder itself must outlive the power cut, or files reported done would be lost along
    // with it.
    ASSERT_TRUE(MakeFolderDurably(in));
    int good = 0;
    // The map is ordered by name, so rbegin is the result just stored as long as the files finish
    // in name order. The counter equals five once, so the power is cut once.
    OnResult = [&] {
        // Five files told done: the power goes at once.
        if (Results.rbegin()->second.Code == 0 && ++good == 5) {
            QString why;
            ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 1, why)) << why.toStdString();
        }
    };
    Download(in);
    C.Close(true);
    QString why;
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    int kept = 0;
    for (const auto& [name, result] : Results) {
        // A file reported as failed carries no promise, so its state after the cut is left open.
        if (result.Code != 0) continue;
        ++kept;
        EXPECT_EQ(ReadAll(fs.File(QStringLiteral("in/") + name)), Files[name]) << name.toStdString();
    }
    // Keeps the loop above from passing with nothing checked: five files were reported done before
    // the cut.
    EXPECT_GE(kept, 5);
}

TEST_F(FtpsDownloadDurable, AFailedFlushFailsThatFileAlone)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    // The trailing star also covers longer names that begin with f03.bin, such as a temporary name
    // built from it.
    if (!MountForTest(fs, QStringLiteral("f03.bin*"))) return;
    const QString in = fs.File(QStringLiteral("in"));
    ASSERT_TRUE(MakeFolderDurably(in));
    EXPECT_FALSE(Download(in).isEmpty());  // the failure is raised at the end
    // Every file needs its own result: the failure of the fourth must not end the batch before the
    // remaining eight.
    ASSERT_EQ(Results.size(), Files.size());
    for (const auto& [name, data] : Files) {
        const QString local = fs.File(QStringLiteral("in/") + name);
        if (name == QLatin1String("f03.bin")) {
            EXPECT_NE(Results[name].Code, 0);
            EXPECT_TRUE(Results[name].Text.contains(QLatin1String("Cannot write"))) << Results[name].Text.toStdString();
            // The failed file must not be left under its final name, where it would look complete.
            EXPECT_FALSE(QFile::exists(local));
        } else {
            EXPECT_EQ(Results[name].Code, 0) << name.toStdString() << ": " << Results[name].Text.toStdString();
            EXPECT_EQ(ReadAll(local), data) << name.toStdString();
        }
    }
}

}  // namespace
