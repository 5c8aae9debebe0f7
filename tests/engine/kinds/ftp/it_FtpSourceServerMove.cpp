// A move rule whose only destination is a folder on the same FTP server:
// each file is renamed there on the server, never fetched, with the
// destination's sub-folder and existing-file settings (proftpd).

#include "support_FtpSourceRig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// The rule's destination: a folder of the rig's server, with the same
// login unless otherUser.
TdmFTP& AddFtpDestination(FtpSourceRig& rig, const QString& folder, bool otherUser = false)
{
    const QString path = rig.Home + QLatin1Char('/') + folder;
    QDir().mkpath(path);
    ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    auto* dest = new TdmFTP();
    const TdmFTP& source = rig.Module();
    dest->Address = source.Address;
    dest->Port = source.Port;
    dest->Username = otherUser ? QStringLiteral("someone") : source.Username;
    dest->Password = source.Password;
    dest->Directory = QLatin1Char('/') + folder;
    dest->UseMoveFile = true;
    dest->SubDir = false;
    rig.Rule->DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[FTP]127.0.0.1"), dest);
    return *dest;
}

QString Url(const FtpSourceRig& rig, const QString& path)
{
    return QStringLiteral("FTP://127.0.0.1:") + QString::number(rig.Server.Port()) + path;
}

}  // namespace

TEST(FtpSourceServerMove, FilesAreRenamedIntoTheDestinationFolder)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    TdmFTP& dest = AddFtpDestination(rig, QStringLiteral("out"));
    dest.SubDir = true;
    dest.DestDirSetup = QStringLiteral("day");
    dest.CaseId = 2;
    const QByteArray a = TestBytes(70000, 3);
    rig.Put(QStringLiteral("a.dat"), a);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_FALSE(rig.OnServer(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("/out/day/A.DAT")), a);
    EXPECT_TRUE(rig.Stage.Delivered.isEmpty()) << "the rename is the delivery";
    EXPECT_TRUE(QDir(rig.DownloadFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Renamed ") + Url(rig, QStringLiteral("/a.dat")) +
                            QStringLiteral(" to /out/day/A.DAT;70000")));
}

// The destination on another login is not the same place: the file is
// fetched and delivered as usual.
TEST(FtpSourceServerMove, AnotherLoginIsDeliveredAsUsual)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    AddFtpDestination(rig, QStringLiteral("out"), true);
    rig.Put(QStringLiteral("a.dat"), "abc");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Stage.Delivered, QStringList{QStringLiteral("a.dat")}) << rig.Log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(rig.Home + QStringLiteral("/out/a.dat")));
}

// A name already taken in the destination folder, by existing-file mode.
TEST(FtpSourceServerMove, ExistingTargetFollowsTheExistingFileMode)
{
    struct TCase {
        int Mode;
        bool SourceGone;
        const char* TargetContent;  // out/b.dat afterwards
        const char* Line;           // an outcome line that must be there, or null for none at all
    } const cases[] = {
        {0, true, "new", "Renamed "},
        {2, false, "old", nullptr},
        {3, false, "old", "Rename Error "},
        {4, true, "old", "Renamed "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("FailIfExistId " + std::to_string(c.Mode));
        FtpSourceRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        AddFtpDestination(rig, QStringLiteral("out")).FailIfExistId = c.Mode;
        rig.Put(QStringLiteral("out/b.dat"), "old");
        rig.Put(QStringLiteral("b.dat"), "new");
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.OnServer(QStringLiteral("b.dat")), !c.SourceGone) << rig.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("/out/b.dat")), c.TargetContent);
        const QString from = Url(rig, QStringLiteral("/b.dat"));
        if (c.Line)
            EXPECT_TRUE(rig.Log.Has(QString::fromLatin1(c.Line) + from));
        else
            EXPECT_FALSE(rig.Log.Has(from + QStringLiteral(" to "))) << "left alone without an outcome";
        if (c.Mode == 4) {
            const QStringList names = QDir(rig.Home + QStringLiteral("/out")).entryList(QDir::Files);
            EXPECT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
        }
        EXPECT_TRUE(rig.Stage.Delivered.isEmpty());
    }
}
