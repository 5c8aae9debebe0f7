// Settings export and import between two real configuration databases:
// whole files or none, new ids, inactive rules, references among the
// imported rules renumbered, and damaged files refused with their reason.

#include "AppStorageDB.h"
#include "Config.h"
#include "SettingsTransfer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace SettingsTransfer;

namespace {

struct TConfigRig {
    TTempDir Dir;
    TDmConfig Config;
    TConfigRig()
    {
        Config.SetGlobalVar(false);
        EXPECT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("CorventaX.sqlite"))));
    }
    TJvAppDBStorage& Store() { return Config.AppDBStore(); }
    void Put(const QString& path, const QString& value) { ASSERT_TRUE(Store().WriteString(path, value)); }
    int Rows(const QString& prefix)
    {
        TSqliteStatement st =
            Config.dbConfig().Prepare(QStringLiteral("SELECT \"Section\" FROM tblConfiguration"));
        int n = 0;
        while (st.Next()) n += st.Text(0).startsWith(prefix, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }
};

void StoreRule(TConfigRig& rig, int id, const QString& name)
{
    const QString root = RuleRoot(id);
    rig.Put(root + QStringLiteral("DmRuleOptions\\DisplayName"), name);
    rig.Put(root + QStringLiteral("DmRuleOptions\\GroupName"), QStringLiteral("Accounts"));
    rig.Put(root + QStringLiteral("DmRuleOptions\\Active"), QStringLiteral("TRUE"));
    rig.Put(root + QStringLiteral("DmFTPGet\\Password"), QStringLiteral("~scrambled~"));
}

int FileRows(TSqliteDb& db, const QString& prefix = QString())
{
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT \"Section\" FROM tblConfiguration_Export"));
    int n = 0;
    while (st.Next()) n += st.Text(0).startsWith(prefix, Qt::CaseInsensitive) ? 1 : 0;
    return n;
}

QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(SettingsTransfer, AFileExportedHereImportsThereWithNewIdsInactiveAndReferencesRenumbered)
{
    TConfigRig here;
    StoreRule(here, 1, QStringLiteral("Invoices; daily"));
    StoreRule(here, 10, QStringLiteral("Scans"));
    here.Put(QStringLiteral("Quillorex\\RuleID1\\DmEvtOnError\\RuleTriggerId"), QStringLiteral("10"));
    here.Put(QStringLiteral("Quillorex\\RuleID1\\DmPrecondition\\RuleIdNotRunning"), QStringLiteral("10;7"));
    here.Put(QStringLiteral("Quillorex\\RuleID1\\DmCMDBefore\\CommandLine"),
             QStringLiteral("/usr/bin/touch /tmp/x"));
    here.Put(QStringLiteral("Quillorex\\Options\\CyclusTime"), QStringLiteral("7000"));
    here.Put(QStringLiteral("Quillorex\\DmServers\\UseHTTPSrv"), QStringLiteral("TRUE"));
    here.Put(QStringLiteral("Quillorex\\DmHTTPSrv\\Port"), QStringLiteral("8123"));
    here.Put(QStringLiteral("Quillorex\\DmUserMode\\Mode"), QStringLiteral("1"));  // stays home

    TExportJob job;
    job.File = here.Dir.File(QStringLiteral("out/transfer.sqlite"));
    QDir().mkpath(QFileInfo(job.File).absolutePath());
    job.RuleIds = {1, 10};
    job.Common = true;
    QList<int> progress;
    job.Progress = [&](int, int id) { progress << id; };
    const TTransferResult out = Export(here.Config, job);
    ASSERT_TRUE(out.Ok) << out.Error.toStdString();
    EXPECT_EQ(progress, QList<int>({1, 10}));
    EXPECT_EQ(FilesIn(QFileInfo(job.File).absolutePath()), QStringList({"transfer.sqlite"}));  // no temp left
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(job.File).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode_t(0600));

    TImportFile file;
    QString error;
    ASSERT_TRUE(file.Open(job.File, error)) << error.toStdString();
    {
        TSqliteStatement enc = file.Db().Prepare(QStringLiteral("PRAGMA encoding"));
        ASSERT_TRUE(enc.Next());
        EXPECT_TRUE(enc.Text(0).startsWith(QStringLiteral("UTF-16")));
    }
    EXPECT_EQ(FileRows(file.Db(), QStringLiteral("Quillorex\\RuleID1\\")), 7);  // never rule 10's rows
    EXPECT_EQ(FileRows(file.Db(), QStringLiteral("Quillorex\\DmUserMode")), 0);
    EXPECT_EQ(FileRows(file.Db()), out.Rows);
    ASSERT_EQ(file.Rules().size(), 2);
    EXPECT_EQ(file.Rules()[0].Id, 1);
    EXPECT_EQ(file.Rules()[0].DisplayName, QStringLiteral("Invoices, daily"));
    EXPECT_EQ(file.Rules()[1].GroupName, QStringLiteral("Accounts"));

    const QStringList findings = file.Findings({1, 10}, true);
    const QString all = findings.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("Rule 1 runs the command /usr/bin/touch /tmp/x")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Rule 1 refers to rule 10 (RuleTriggerId), which comes along")));
    EXPECT_TRUE(
        all.contains(QStringLiteral("Rule 1 refers to rule 10;7 (RuleIdNotRunning), which is not imported")));
    EXPECT_TRUE(all.contains(QStringLiteral("The HTTP server is switched on, on port 8123")));

    // There: rules 1 to 5 exist; the imported ones take 6 and 7.
    TConfigRig there;
    QSet<int> taken;
    for (int id = 1; id <= 5; ++id) {
        StoreRule(there, id, QStringLiteral("Local %1").arg(id));
        taken.insert(id);
    }
    QMap<int, int> ids;
    QList<int> leftOut;
    ASSERT_TRUE(PlanIds(taken, {1, 10}, 1000, ids, leftOut));
    EXPECT_EQ(ids.value(1), 6);
    EXPECT_EQ(ids.value(10), 7);
    const TTransferResult in = Import(there.Config, file, {{1, 6}, {10, 7}}, true);
    ASSERT_TRUE(in.Ok) << in.Error.toStdString();
    TJvAppDBStorage& s = there.Store();
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID6\\DmRuleOptions\\DisplayName")),
              QStringLiteral("Invoices; daily"));
    EXPECT_FALSE(s.ReadBoolean(QStringLiteral("Quillorex\\RuleID6\\DmRuleOptions\\Active"), true));
    EXPECT_FALSE(s.ReadBoolean(QStringLiteral("Quillorex\\RuleID7\\DmRuleOptions\\Active"), true));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID6\\DmEvtOnError\\RuleTriggerId")),
              QStringLiteral("7"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID6\\DmPrecondition\\RuleIdNotRunning")),
              QStringLiteral("7;7"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID6\\DmFTPGet\\Password")),
              QStringLiteral("~scrambled~"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\Options\\CyclusTime")), QStringLiteral("7000"));
    EXPECT_EQ(there.Rows(QStringLiteral("Quillorex\\RuleID1\\")), 4);  // the local rule 1 is untouched
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName")),
              QStringLiteral("Local 1"));
    EXPECT_EQ(there.Rows(QStringLiteral("Quillorex\\DmUserMode")), 0);
}

TEST(SettingsTransfer, SecretsCanBeLeftOut)
{
    TConfigRig here;
    StoreRule(here, 2, QStringLiteral("Mail"));
    here.Put(QStringLiteral("Quillorex\\DmTCPClient\\Password"), QStringLiteral("~s~"));
    TExportJob job;
    job.File = here.Dir.File(QStringLiteral("plain.sqlite"));
    job.RuleIds = {2};
    job.Common = true;
    job.LeftOutKeys = {QStringLiteral("password")};
    const TTransferResult out = Export(here.Config, job);
    ASSERT_TRUE(out.Ok) << out.Error.toStdString();
    EXPECT_EQ(out.LeftOutRows, 2);
    TImportFile file;
    QString error;
    ASSERT_TRUE(file.Open(job.File, error));
    TSqliteStatement st = file.Db().Prepare(QStringLiteral(
        "SELECT COUNT(*) FROM tblConfiguration_Export WHERE \"Key\" = 'Password' COLLATE NOCASE"));
    ASSERT_TRUE(st.Next());
    EXPECT_EQ(st.Text(0), QStringLiteral("0"));
}

TEST(SettingsTransfer, AnExportNeverLandsOnTheConfigurationAndAFailedOneKeepsTheOldFile)
{
    TConfigRig here;
    StoreRule(here, 1, QStringLiteral("Invoices"));
    const int before = here.Rows(QStringLiteral("Quillorex\\"));
    const QString db = here.Config.dbConfig().FileName();
    // A link to the database reaches the same inode under another name.
    const QString link = here.Dir.File(QStringLiteral("alias.sqlite"));
    ASSERT_TRUE(QFile::link(db, link));
    for (const QString& target : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm"), link,
                                  QStringLiteral(":memory:"), QStringLiteral("file::memory:?cache=shared")}) {
        TExportJob job;
        job.File = target;
        job.RuleIds = {1};
        const TTransferResult out = Export(here.Config, job);
        EXPECT_FALSE(out.Ok) << target.toStdString();
        EXPECT_TRUE(out.Error.startsWith(QStringLiteral("The export file cannot be written")))
            << out.Error.toStdString();
    }
    EXPECT_EQ(here.Rows(QStringLiteral("Quillorex\\")), before);

    // A rule without rows fails the whole export; the file there stays as it was.
    const QString old = here.Dir.Write(QStringLiteral("keep/old.sqlite"), "the former export");
    TExportJob job;
    job.File = old;
    job.RuleIds = {1, 99};
    const TTransferResult out = Export(here.Config, job);
    EXPECT_FALSE(out.Ok);
    EXPECT_EQ(out.Error, QStringLiteral("Rule 99 has no stored settings"));
    EXPECT_EQ(ReadAll(old), QByteArray("the former export"));
    EXPECT_EQ(FilesIn(QFileInfo(old).absolutePath()), QStringList({"old.sqlite"}));
}

TEST(SettingsTransfer, DamagedFilesAreRefusedWithTheirReason)
{
    TTempDir dir;
    struct Case {
        const char* what;
        QString file;
        const char* says;
    } cases[] = {
        {"missing", dir.File(QStringLiteral("none.sqlite")), "does not exist"},
        {"no SQLite", dir.Write(QStringLiteral("text.sqlite"), QByteArray("just text, ").repeated(100)),
         "is no settings export file"},
    };
    for (const Case& c : cases) {
        TImportFile f;
        QString error;
        EXPECT_FALSE(f.Open(c.file, error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << c.what << ": " << error.toStdString();
    }
    // An SQLite file without the table.
    const QString bare = dir.File(QStringLiteral("bare.sqlite"));
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(bare));
        ASSERT_TRUE(db.Exec(QStringLiteral("CREATE TABLE t (a)")));
    }
    TImportFile f;
    QString error;
    EXPECT_FALSE(f.Open(bare, error));
    EXPECT_TRUE(error.contains(QStringLiteral("holds no table tblConfiguration_Export")))
        << error.toStdString();

    // Id lists with entries to pass over.
    auto withIds = [&](const QString& name, const QStringList& ids) {
        const QString file = dir.File(name);
        TSqliteDb db;
        EXPECT_TRUE(db.Open(file));
        EXPECT_TRUE(TDmConfig::CreateExportTable(db));
        TJvAppDBStorage st;
        st.SetDatabase(&db);
        st.SetTableName(ConfigGlobals().TableExport);
        TStringList list;
        list.AddStrings(ids);
        EXPECT_TRUE(st.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), list));
        return file;
    };
    ASSERT_TRUE(f.Open(withIds(QStringLiteral("odd.sqlite"), {"x", "0", "3", "3"}), error));
    ASSERT_EQ(f.Rules().size(), 1);
    EXPECT_EQ(f.Rules()[0].Id, 3);
    EXPECT_EQ(f.Notes(), QStringList({"The entry \"x\" is no rule id", "The entry \"0\" is no rule id",
                                      "Rule 3 is listed twice"}));
    QStringList many;
    for (int i = 1; i <= 2000; ++i) many << QString::number(i);
    ASSERT_TRUE(f.Open(withIds(QStringLiteral("many.sqlite"), many), error));
    EXPECT_EQ(f.Rules().size(), 1000);
    EXPECT_EQ(f.Notes(), QStringList({"The file lists 2000 rules; only the first 1000 are shown"}));
}

TEST(SettingsTransfer, AnImportIsWholeOrNotAtAll)
{
    TConfigRig here;
    StoreRule(here, 1, QStringLiteral("Invoices"));
    TExportJob job;
    job.File = here.Dir.File(QStringLiteral("t.sqlite"));
    job.RuleIds = {1};
    ASSERT_TRUE(Export(here.Config, job).Ok);

    TConfigRig there;
    const int before = there.Rows(QStringLiteral("Quillorex\\"));
    TImportFile file;
    QString error;
    ASSERT_TRUE(file.Open(job.File, error));
    // Rule 1 goes in first, then rule 2 has nothing in the file: rule 1's rows go again.
    const TTransferResult in = Import(there.Config, file, {{1, 1}, {2, 2}}, false);
    EXPECT_FALSE(in.Ok);
    EXPECT_EQ(in.Error, QStringLiteral("Rule 2 has no rows in the file"));
    EXPECT_EQ(there.Rows(QStringLiteral("Quillorex\\")), before);
}

TEST(SettingsTransfer, NewIdsAreTheLowestFreeAndWhatDoesNotFitIsNamed)
{
    struct Case {
        QList<int> taken, old;
        int max;
        QList<QPair<int, int>> ids;
        QList<int> leftOut;
    } cases[] = {
        {{1, 2, 3, 4, 5}, {3}, 1000, {{3, 6}}, {}},
        {{2, 4}, {9, 8, 7}, 1000, {{9, 1}, {8, 3}, {7, 5}}, {}},
        {{1, 2}, {5, 6, 7}, 4, {{5, 3}, {6, 4}}, {7}},
    };
    for (const Case& c : cases) {
        QMap<int, int> ids;
        QList<int> leftOut;
        EXPECT_EQ(PlanIds(QSet<int>(c.taken.begin(), c.taken.end()), c.old, c.max, ids, leftOut),
                  c.leftOut.isEmpty());
        for (const auto& [from, to] : c.ids) EXPECT_EQ(ids.value(from), to);
        EXPECT_EQ(leftOut, c.leftOut);
    }
}

TEST(SettingsTransfer, KeysStoredInTwoCasesTravelWholeAndImportAsOne)
{
    // The stored table tells keys apart by case, the reads do not: such a
    // rule still exports every row, and the import keeps one value of it.
    TConfigRig here;
    StoreRule(here, 1, QStringLiteral("Twice"));
    TSqliteStatement add = here.Config.dbConfig().Prepare(
        QStringLiteral("INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID1\\DmFolderGet', 'PATH', '/other'), "
                       "('Quillorex\\RuleID1\\DmFolderGet', 'Path', '/first')"));
    ASSERT_TRUE(add.Run());
    ASSERT_EQ(here.Rows(QStringLiteral("Quillorex\\RuleID1\\DmFolderGet")), 2);
    TExportJob job;
    job.File = here.Dir.File(QStringLiteral("twice.sqlite"));
    job.RuleIds = {1};
    const TTransferResult out = Export(here.Config, job);
    ASSERT_TRUE(out.Ok) << out.Error.toStdString();
    TImportFile file;
    QString error;
    ASSERT_TRUE(file.Open(job.File, error)) << error.toStdString();
    EXPECT_EQ(FileRows(file.Db(), QStringLiteral("Quillorex\\RuleID1\\DmFolderGet")), 2);

    TConfigRig there;
    const TTransferResult in = Import(there.Config, file, {{1, 1}}, false);
    ASSERT_TRUE(in.Ok) << in.Error.toStdString();
    EXPECT_EQ(there.Rows(QStringLiteral("Quillorex\\RuleID1\\DmFolderGet")), 1);
    EXPECT_FALSE(there.Store().ReadString(QStringLiteral("Quillorex\\RuleID1\\DmFolderGet\\Path")).isEmpty());
}
