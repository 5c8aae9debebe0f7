// The ZIP destination in a rule: what a move removes and when, the names it
// writes, and the settings it refuses.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Cipher.h"
#include "DestStage.h"
#include "GlobalPaths.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "ZipArchive.h"
#include "support_ZipRule.h"

namespace {

struct THookReset {
    ~THookReset() { TZipWriter::SetHooks({}); }
};

QStringList Files(const QString& folder)
{
    QStringList out;
    for (const auto& [rel, data] : TreeBytes(QFile::encodeName(folder))) out << QString::fromUtf8(rel);
    return out;
}

std::map<QByteArray, QByteArray> Fixture()
{
    return {{QByteArray("a.txt"), QByteArray("alpha\n").repeated(1000)},
            {QByteArray("sub/b.csv"), QByteArray("1;2;3\n").repeated(500)},
            {QByteArray("sub/deeper/README"), QByteArray("no dot in this name")},
            {QByteArray("empty.bin"), QByteArray()}};
}

void Populate(const QString& src, const std::map<QByteArray, QByteArray>& files)
{
    for (const auto& [rel, data] : files) ASSERT_TRUE(WriteBytes(QFile::encodeName(src) + rel, data));
}

TEST(ZIPPut, DefaultsAreSafe)
{
    TDmZIP zip;
    EXPECT_FALSE(zip.IgnoreArchiveErrors());
    EXPECT_EQ(zip.Extension(), QStringLiteral(".zip"));
    zip.SetExtension(QString());
    EXPECT_EQ(zip.Extension(), QStringLiteral(".zip"));
    zip.SetExtension(QStringLiteral(" arc "));
    EXPECT_EQ(zip.Extension(), QStringLiteral(".arc"));
    EXPECT_EQ(zip.Path(), GetTempFolder());
    ASSERT_TRUE(zip.SetEncEncryptionPassword(QStringLiteral("s3cret")));
    EXPECT_NE(zip.EncryptionPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(zip.GetDecEncryptionPassword(), QStringLiteral("s3cret"));
}

TEST(ZIPPut, SettingsThatCannotBeWrittenAreRefusedClearly)
{
    struct TCase {
        int Type, Algorithm, Compression;
        bool Password;
        const char* Why;
    };
    const TCase cases[] = {
        {2, 2, 1, false, "without a password"},
        {1, 0, 1, false, "without a password"},
        {3, 7, 1, true, "PKWARE strong encryption"},
        {0, 0, 2, false, "Deflate64"},
        {9, 0, 1, true, "Unknown encryption"},
    };
    for (const TCase& c : cases) {
        TDmZIP zip;
        zip.SetEncryptionType(c.Type);
        zip.SetEncryptionAlgorithm(c.Algorithm);
        zip.SetCompressionAlgorithm(c.Compression);
        if (c.Password) zip.SetEncEncryptionPassword(QStringLiteral("pw"));
        EXPECT_TRUE(zip.WriterSettingsError().contains(QLatin1String(c.Why))) << qPrintable(zip.WriterSettingsError());
    }
    // A refused setting fails the file and writes nothing; the moved source stays.
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(0);
    rule.Zip().SetEncryptionType(2);
    rule.Folder.Temp.Write(QStringLiteral("src/x.txt"), "x");
    EXPECT_EQ(rule.Folder.DeliverAll(), 1);
    EXPECT_TRUE(QFile::exists(rule.Folder.Src + "x.txt"));
    EXPECT_TRUE(Files(rule.Folder.Dst).isEmpty());
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("ZIP Init Exception: Encryption without a password")));
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("ZIP Error ")));
}

TEST(ZIPPut, PerFileMoveRemovesTheSourceOnlyWithItsArchiveWritten)
{
    THookReset reset;
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(0);
    rule.Zip().SetSubDir(false);
    const QString src = rule.Folder.Src;
    rule.Folder.Temp.Write(QStringLiteral("src/report.pdf"), "pdf");
    // A flush that fails: the archive is not there, the source stays.
    TZipWriter::SetHooks({[](int) {
                              errno = EIO;
                              return -1;
                          },
                          nullptr});
    EXPECT_EQ(rule.Folder.DeliverAll(), 1);
    EXPECT_TRUE(QFile::exists(src + "report.pdf"));
    EXPECT_TRUE(Files(rule.Folder.Dst).isEmpty());
    TZipWriter::SetHooks({});
    EXPECT_EQ(rule.Folder.DeliverAll(), 0);
    EXPECT_FALSE(QFile::exists(src + "report.pdf"));
    std::map<QByteArray, QByteArray> entries;
    QString why;
    ASSERT_TRUE(ReadArchive(rule.Folder.Dst + "report.pdf.zip", entries, why)) << qPrintable(why);
    EXPECT_EQ(entries[QByteArray("report.pdf")], QByteArray("pdf"));
    // With ChangeExtension the archive's extension replaces the name's.
    rule.Zip().SetChangeExtension(true);
    rule.Folder.Temp.Write(QStringLiteral("src/report.pdf"), "pdf2");
    EXPECT_EQ(rule.Folder.DeliverAll(), 0);
    EXPECT_TRUE(QFile::exists(rule.Folder.Dst + "report.zip"));
}

TEST(ZIPPut, SingleArchiveMoveHoldsEverySourceUntilTheArchiveIsWritten)
{
    THookReset reset;
    TZipRule rule;
    TRuleOptions& options = *rule.Folder.Rule->DmRuleOptions;
    options.SetDestRuleFunction(0);
    rule.Zip().SetZipToFileId(1);
    rule.Zip().SetSubDir(false);
    rule.Zip().SetZipToSingleFilename(QStringLiteral("all"));
    const auto files = Fixture();
    Populate(rule.Folder.Src, files);

    // The run's archive cannot be written: every file of the run is redone,
    // every source stays, no archive appears.
    TZipWriter::SetHooks({[](int) {
                              errno = EIO;
                              return -1;
                          },
                          nullptr});
    ASSERT_TRUE(rule.RunCycle());
    TRuleCycleCounts counts = rule.Counts();
    EXPECT_EQ(counts.Done, 0);
    EXPECT_EQ(counts.Redo, int(files.size()));
    for (const auto& [rel, data] : files)
        EXPECT_EQ(ReadAll(rule.Folder.Src + QString::fromUtf8(rel)), data) << rel.constData();
    EXPECT_TRUE(Files(rule.Folder.Dst).isEmpty()) << qPrintable(Files(rule.Folder.Dst).join(QLatin1Char(',')));
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("ZipWriter Close, Exception: ")));

    // Written: every file is in the one archive under its folder, and then gone.
    TZipWriter::SetHooks({});
    ASSERT_TRUE(rule.RunCycle());
    counts = rule.Counts();
    EXPECT_EQ(counts.Done, int(files.size()));
    EXPECT_EQ(counts.Redo, 0);
    std::map<QByteArray, QByteArray> entries;
    QString why;
    ASSERT_TRUE(ReadArchive(rule.Folder.Dst + "all.zip", entries, why)) << qPrintable(why);
    EXPECT_EQ(entries, files);
    EXPECT_TRUE(Files(rule.Folder.Src).isEmpty());
}

TEST(ZIPPut, SingleArchiveCopyIsDoneOnlyWithItsArchiveWritten)
{
    THookReset reset;
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
    rule.Zip().SetZipToFileId(1);
    rule.Zip().SetSubDir(false);
    rule.Zip().SetZipToSingleFilename(QStringLiteral("copy"));
    Populate(rule.Folder.Src, Fixture());
    TZipWriter::SetHooks({[](int) {
                              errno = EIO;
                              return -1;
                          },
                          nullptr});
    ASSERT_TRUE(rule.RunCycle());
    EXPECT_EQ(rule.Counts().Done, 0);
    EXPECT_EQ(rule.Counts().Redo, int(Fixture().size()));
}

TEST(ZIPPut, EntryFolderIsTheFolderBelowTheBaseOnly)
{
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(1);
    rule.Zip().SetZipToFileId(1);
    rule.Zip().SetSubDir(false);
    rule.Zip().SetZipToSingleFilename(QStringLiteral("tree"));
    // The base folder's name again further down stays in the entry's path.
    const QString base = QFileInfo(QDir::cleanPath(rule.Folder.Src)).fileName();
    const QByteArray rel = "x/" + QFile::encodeName(base) + "/y/file.txt";
    Populate(rule.Folder.Src, {{rel, QByteArray("f")}});
    ASSERT_TRUE(rule.RunCycle());
    std::map<QByteArray, QByteArray> entries;
    QString why;
    ASSERT_TRUE(ReadArchive(rule.Folder.Dst + "tree.zip", entries, why)) << qPrintable(why);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, rel);
}

TEST(ZIPPut, UnzipOfADamagedArchiveKeepsTheMovedArchive)
{
    TZipRule rule;
    rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(0);
    rule.Zip().SetFunctionId(1);
    rule.Zip().SetSubDir(false);
    const QString archive = rule.Folder.Src + "in.zip";
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += QByteArray::number(i) + ' ';
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("a")}, {QByteArray("b.txt"), text}}));
    QByteArray bytes = ReadAll(archive);
    const qsizetype at = bytes.indexOf("b.txt") + 5 + 200;
    bytes[at] = char(bytes[at] ^ 0x55);
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    EXPECT_EQ(rule.Folder.DeliverAll(), 1);
    EXPECT_TRUE(QFile::exists(archive));
    EXPECT_TRUE(Files(rule.Folder.Dst).isEmpty());
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("UNZIP Extract Exception: ")));
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("UNZIP Error ")));

    // A whole archive unpacks and then goes.
    ASSERT_TRUE(WriteRawArchive(archive, {{QByteArray("a.txt"), QByteArray("a")}, {QByteArray("b.txt"), text}}));
    EXPECT_EQ(rule.Folder.DeliverAll(), 0);
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_EQ(ReadAll(rule.Folder.Dst + "b.txt"), text);
}

TEST(ZIPPut, DestinationFolderIsRequired)
{
    TZipRule rule;
    rule.Zip().SetPath(QString());
    rule.Folder.Temp.Write(QStringLiteral("src/x.txt"), "x");
    EXPECT_EQ(rule.Folder.DeliverAll(), 1);
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("No Destination Folder set")));
}

}  // namespace
