// The steps after the scan work on the file the scan saw, through its
// folder's descriptor, never on whatever has its name by then: a new file
// renamed over the source during the delivery is not what the encryption
// step and the verification read, nor what the delete function removes.

#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>

#include "Crypto.h"
#include "DestStage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Destinations.h"
#include "support_FolderRule.h"

namespace {

const QByteArray kScanned = "the file the scan saw\n";
const QByteArray kSwapped = "another file, renamed over it later, longer than the first\n";

// Puts a new file in the place of the source (a rename, so a new inode).
bool RenameOver(const QString& path, const QByteArray& data)
{
    const QString side = path + QStringLiteral(".new");
    return WriteBytes(side.toUtf8(), data) && std::rename(side.toUtf8().constData(), path.toUtf8().constData()) == 0;
}

// The "On Destinations" hook: renames another file over the source just
// before the destination's block runs, after the stage opened the source.
class TSwapScript : public QObject, public IRuleScript {
public:
    QString Path;
    int Execute(const QString&, bool, const QString&, const QString&, const QString&, const QString&, qint64,
                const QDateTime&, quint32, const QString&) override
    {
        if (!Path.isEmpty()) RenameOver(Path, kSwapped);
        Path.clear();
        return 1;
    }
};

void SwapDuringDelivery(TFolderRule& f, const QString& path)
{
    f.Rule->CreateDmPSCOptions(true);
    f.Rule->DmPSCOptions()->SetUseOnDestinations(true);
    auto* script = new TSwapScript;
    script->Path = path;
    TRuleModuleRegistry::Global().Register("TSwapScript", [script](TDmRule&) { return script; });
    f.Rule->CreateModule(true, "DmPSCOnDestinations", "TSwapScript", "", "");
    TRuleModuleRegistry::Global().Unregister("TSwapScript");
}

TEST(DeliveryByHandle, VerificationReadsTheScannedFileAndNamesTheDeliveredOne)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(1);
    f.Destination().Verify()->SetActive(true);
    ASSERT_TRUE(WriteBytes((f.Src + "a.txt").toUtf8(), kScanned));
    const TDeliveryRequest req = RequestForFile(f.Src, "a.txt", 1);
    SwapDuringDelivery(f, f.Src + "a.txt");
    EXPECT_TRUE(f.Stage->DeliverToDestinations(*f.Rule, req)) << f.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(f.Dst + "a.txt"), kScanned);
    // The line names the file delivered, not the hidden temporary it was checked under.
    EXPECT_TRUE(f.Log.Contains("SHA1 Checksum Successful between " + f.Src + "a.txt and " + f.Dst + "a.txt"))
        << f.Log.Text().toStdString();
}

TEST(DeliveryByHandle, EncryptionReadsTheScannedFile)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(1);
    TDmCrypto& crypto = *f.Destination().Crypto();
    crypto.SetActive(true);
    crypto.SetEncDec(0);
    crypto.SetCipherAlg(0);  // Blowfish: 8 bytes of salt, 8 of vector, then the data
    ASSERT_TRUE(crypto.SetEncPassphrase(QStringLiteral("secret")));
    ASSERT_TRUE(WriteBytes((f.Src + "a.txt").toUtf8(), kScanned));
    const TDeliveryRequest req = RequestForFile(f.Src, "a.txt", 1);
    SwapDuringDelivery(f, f.Src + "a.txt");
    EXPECT_TRUE(f.Stage->DeliverToDestinations(*f.Rule, req)) << f.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(f.Dst + "a.txt" + crypto.Extention()).size(), 16 + kScanned.size());
}

// The delete function removes the scanned file only: another one renamed
// over its name after the scan stays, whatever the delete method.
class DeleteByHandleTest : public ::testing::TestWithParam<int> {};

TEST_P(DeleteByHandleTest, AFileRenamedOverTheScannedOneIsNotDeleted)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(2);
    f.Rule->DmRuleOptions->SetDeleteType(GetParam());
    qputenv("XDG_DATA_HOME", f.Temp.File(QStringLiteral("xdg")).toUtf8());
    ASSERT_TRUE(WriteBytes((f.Src + "a.txt").toUtf8(), kScanned));
    ASSERT_TRUE(WriteBytes((f.Src + "b.txt").toUtf8(), kScanned));
    TDeliveryRequest a = RequestForFile(f.Src, "a.txt", 2), b = RequestForFile(f.Src, "b.txt", 2);
    ASSERT_TRUE(MakeDeliveryHandle(f.Src, "a.txt", a.Handle));
    ASSERT_TRUE(MakeDeliveryHandle(f.Src, "b.txt", b.Handle));
    ASSERT_TRUE(RenameOver(f.Src + "a.txt", kSwapped));

    EXPECT_FALSE(f.Stage->DeliverToDestinations(*f.Rule, a));
    EXPECT_EQ(ReadAll(f.Src + "a.txt"), kSwapped);
    EXPECT_TRUE(f.Log.Contains("Delete Error " + f.Src + "a.txt")) << f.Log.Text().toStdString();
    // The file the scan saw goes as before.
    EXPECT_TRUE(f.Stage->DeliverToDestinations(*f.Rule, b)) << f.Log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(f.Src + "b.txt"));
    qunsetenv("XDG_DATA_HOME");
}

INSTANTIATE_TEST_SUITE_P(Methods, DeleteByHandleTest, ::testing::Values(0, 1, 4),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Delete" : info.param == 1 ? "Erase" : "Trash");
                         });

}  // namespace
