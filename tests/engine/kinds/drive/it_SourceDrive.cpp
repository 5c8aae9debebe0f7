// The Drive source cycle of a rule against the fake Drive service: the
// limit of files at once counts over the whole cycle, not per folder, a
// move's Drive file that changed between its fetch and its delivery stays
// (its new content comes in its turn) while an unchanged one goes, a copy
// whose bytes differ from the listing's checksum is never handed on nor
// its Drive file removed, and the unflushed copies a power cut spoilt are
// fetched again.

#include "DmDrive.h"
#include "DrivePeer.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "SourceDrive.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

TDmDrive& MakeDriveRule(TSourceRig& rig, TDrivePeer& peer, int function)
{
    rig.Procedures.Register(QStringLiteral("[DRIVE]"),
                            TSourceProcedures::Global().Find(QStringLiteral("[DRIVE]")));
    TRuleOptions& o = *rig.Rule->DmRuleOptions;
    o.SetSource(QStringLiteral("[DRIVE]@") + peer.RootUrl());
    o.SetDestRuleFunction(function);
    o.SetUseErrorCheck(true);
    rig.Rule->CreateSourceModule(QStringLiteral("DmDriveGet"), true);
    auto* m = qobject_cast<TDmDrive*>(rig.Rule->Slot(QStringLiteral("DmDriveGet")));
    m->RootURL = peer.RootUrl();
    m->UseSSL = false;
    m->BackoffBaseMs = 10;
    EXPECT_TRUE(m->SetEncClientID(QString::fromLatin1(TDrivePeer::kClientId)));
    EXPECT_TRUE(m->SetEncClientSecret(QString::fromLatin1(TDrivePeer::kClientSecret)));
    EXPECT_TRUE(m->SetEncRefreshToken(QString::fromLatin1(TDrivePeer::kRefreshToken)));
    m->DirectionId = 1;
    rig.Rule->UpdateInclExclMasks();
    rig.Rule->UpdateDirMasks(0);
    rig.Rule->UpdateDirMasks(1);
    return *m;
}

class SourceDrive : public ::testing::Test {
protected:
    static QString DownloadFolder(const TSourceRig& rig)
    {
        return QDir(RuleEnv().TempFolder).filePath(RuleEnv().BaseName + rig.Rule->RuleExt);
    }

    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        RegisterDriveSource();
    }
    TDrivePeer Peer;
};

}  // namespace

// One file in the start folder, three in a sub-folder listed after it, two
// at once: the sub-folder's listing starts the count again, so the start
// folder's file and two of the sub-folder's come before the walk stops.
TEST_F(SourceDrive, FilesAtOnceCountFromTheLatestListing)
{
    Peer.Put(QStringLiteral("a.txt"), "a");
    for (int i = 0; i < 3; ++i) Peer.Put(QStringLiteral("sub/b%1.txt").arg(i), "b");
    TSourceRig rig;
    MakeDriveRule(rig, Peer, 1);
    rig.DF().SetIncSub(true);
    rig.Rule->DmRuleOptions->SetMaxFilesAtOnce(2);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered().size(), 3) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Destination->Delivered().contains(QStringLiteral("a.txt"))) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Maximum Files at Once Reached")));
}

TEST_F(SourceDrive, AFileChangedBeforeItsDeliveryStays)
{
    const QString changed = Peer.Put(QStringLiteral("changed.txt"), "as fetched");
    Peer.Put(QStringLiteral("same.txt"), "stays the same");
    TSourceRig rig;
    TDmDrive& m = MakeDriveRule(rig, Peer, 0);
    m.UseTrashNotDelete = false;
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        if (r.FileName == QLatin1String("changed.txt"))
            Peer.Control(
                "POST", QStringLiteral("/_ctl/overwrite"),
                {{QStringLiteral("id"), changed}, {QStringLiteral("data"), QStringLiteral("written later")}});
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(),
              (QStringList{QStringLiteral("changed.txt"), QStringLiteral("same.txt")}));
    const auto files = Peer.Files();
    ASSERT_EQ(files.size(), 1u) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(files.begin()->first, QStringLiteral("changed.txt"));
    EXPECT_EQ(files.begin()->second, QByteArray("written later"));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("changed since it was fetched")));
}

// The answer keeps the listed size but one byte changed, past the first
// of the digest's blocks: the copy goes, its Drive file stays, while the
// file fetched next (before the first one's check) moves; the next cycle
// moves the first whole.
TEST_F(SourceDrive, ACopyUnlikeItsChecksumIsNotFetchedAndItsFileStays)
{
    QByteArray data(300000, '\0');
    for (int k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 13 + k / 511) & 0xff);
    Peer.Put(QStringLiteral("m.dat"), data);
    Peer.Put(QStringLiteral("n.dat"), data.left(1000));
    TSourceRig rig;
    TDmDrive& m = MakeDriveRule(rig, Peer, 0);
    m.UseTrashNotDelete = false;
    Peer.Fault({{QStringLiteral("kind"), QStringLiteral("flip")},
                {QStringLiteral("op"), QStringLiteral("media")},
                {QStringLiteral("at"), 200000}});
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("n.dat")})
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("checksum of the copy differs")));
    auto files = Peer.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, data);
    EXPECT_FALSE(QFileInfo::exists(DownloadFolder(rig) + QStringLiteral("/m.dat")));

    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), (QStringList{QStringLiteral("m.dat"), QStringLiteral("n.dat")}))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(Peer.Files().empty());
}

// A move's copies stay unflushed until their delivery. A power cut that
// keeps their names but not their data leaves them spoilt: in the next
// boot they are removed before anything delivers them, and their Drive
// files, still there, are fetched again whole.
TEST_F(SourceDrive, CopiesLeftByAPowerCutAreFetchedAgain)
{
    QByteArray data(300000, '\0');
    for (int k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + k / 977) & 0xff);
    Peer.Put(QStringLiteral("p.dat"), data);
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    QString why, marker;
    {
        TSourceRig first;
        RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
        ASSERT_TRUE(MakeFolderDurably(RuleEnv().TempFolder));
        TDmDrive& m = MakeDriveRule(first, Peer, 0);
        RestoreDriveMoves(*first.Rule, m);
        // Left in the download folder, as at a cut before its delivery.
        first.Destination->FailNames.insert(QStringLiteral("p.dat"));
        ASSERT_TRUE(first.RunCycle());
        ASSERT_TRUE(QFileInfo::exists(DownloadFolder(first) + QStringLiteral("/p.dat")))
            << first.Log.Lines().join('\n').toStdString();
        marker = QDir::cleanPath(DownloadFolder(first)) + QStringLiteral(".driveboot");
        ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, why)) << why.toStdString();
        first.Rule->StopThreads();
    }
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    // The next boot finds the marker of the one before.
    ASSERT_TRUE(QFileInfo::exists(marker));
    ASSERT_TRUE(WriteDurably(marker, "an-earlier-boot\n"));
    TSourceRig second;
    RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
    ASSERT_NE(ReadAll(DownloadFolder(second) + QStringLiteral("/p.dat")), data)
        << "the cut left the copy whole";
    TDmDrive& m = MakeDriveRule(second, Peer, 0);
    RestoreDriveMoves(*second.Rule, m);
    ASSERT_TRUE(second.RunCycle());
    EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("p.dat")})
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/p.dat")), data);
    EXPECT_TRUE(Peer.Files().empty());
}
