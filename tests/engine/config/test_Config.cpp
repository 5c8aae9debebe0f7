/*
 * Exercises the configuration module against real SQLite files in a temporary folder: opening,
 * backup rotation, copying, deleting, export and import of key trees, and concurrent writing. Each
 * fixture test starts with a prepared but closed module, opens it on one shared file name and then
 * works through its stores or its row operations. Modules prepared by the fixture report into the
 * same log and trace lists, which the tests read to see what an opening did. The last test stands
 * apart and checks how the data folders are chosen from the environment and the file system.
 */
#include "Config.h"
#include "ConfigPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <thread>

namespace {

// The nested half of the sample object. The host starts as "h" rather than empty, so a read that
// skips it leaves a visible difference.
class TCfgSub : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE SetHost)
    Q_PROPERTY(TStringList* Lines READ Lines)
public:
    explicit TCfgSub(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Host() const { return FHost; }
    void SetHost(const QString& v) { FHost = v; }
    TStringList* Lines() { return &FLines; }

private:
    QString FHost = QStringLiteral("h");
    TStringList FLines;
};

// Holds a number, a text and a nested object, the shapes a write of a whole object has to descend
// into. Sub has no WRITE accessor, so reading fills the existing nested object instead of
// replacing it.
class TCfgObj : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Counter READ Counter WRITE SetCounter)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(TCfgSub* Sub READ Sub)
public:
    // The nested object gets this one as its QObject parent and is deleted with it, which is why
    // the raw pointer needs no destructor.
    explicit TCfgObj(QObject* parent = nullptr) : TPersistent(parent), FSub(new TCfgSub(this)) {}
    int Counter() const { return FCounter; }
    void SetCounter(int v) { FCounter = v; }
    QString Text() const { return FText; }
    void SetText(const QString& v) { FText = v; }
    TCfgSub* Sub() const { return FSub; }

private:
    int FCounter = 0;
    QString FText;
    TCfgSub* FSub;
};

// Returns the permission bits without the file type, or 0 when the path cannot be examined, so a
// missing file fails a comparison with 0600.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Sets access and modification time alike, in whole seconds. The tests use times without a
// fraction, so they can compare the result for equality.
void SetMTime(const QString& path, const QDateTime& when)
{
    const struct timespec t[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
}

// The table name and the condition are pasted into the SQL as they stand, so a condition must
// begin with a blank. The -1 for a failed query cannot be mistaken for an empty table.
qint64 CountRows(TSqliteDb& db, const QString& table, const QString& where = QString())
{
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT count(*) FROM ") + table + where);
    return st.Next() ? st.Int64(0) : -1;
}

// Keeps one folder, one database file name and one module per test. The folder is declared first
// and so is removed last, after the module that uses files in it.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFile = FDir.File(QStringLiteral("CorventaX.sqlite"));
        Make(FConfig);
    }
    // Also called for further modules within a test, which then share the backup folder and the
    // log lists. It configures the module without opening it.
    void Make(TDmConfig& config)
    {
        config.SetGlobalVar(false);
        config.SetVersionText(QStringLiteral("1.2.3.4"));
        config.SetBackupFolder(FDir.File(QStringLiteral("Bak")));
        QDir().mkpath(FDir.File(QStringLiteral("Bak")));
        // One test runs modules from three threads, and the lists are shared between them, so both
        // sinks take the same lock before appending.
        config.SetLogSink([this](const QString& line) {
            std::lock_guard<std::mutex> g(FLogLock);
            FLog << line;
        });
        config.SetDebugSink([this](const QString& line) {
            std::lock_guard<std::mutex> g(FLogLock);
            FTrace << line;
        });
    }
    // The text "T" comes back as the prefix of the trace lines, as in "T Open Configuration
    // Database Result = True".
    bool Open(TDmConfig& config) { return config.OpenDBConfig(QStringLiteral("T"), true, FFile); }
    // Generation 1 is the newest. For n = 1 the name is CorventaX.sqlite.001.bak inside the Bak
    // folder, the pattern another test writes by hand.
    QString Backup(int n) const
    {
        return TDmConfig::BackupFileName(FDir.File(QStringLiteral("Bak")), FFile, n);
    }

    TTempDir FDir;
    QString FFile;
    TDmConfig FConfig;
    std::mutex FLogLock;
    QStringList FLog;
    QStringList FTrace;
};

}  // namespace

TEST_F(ConfigTest, OpenCreatesBothTablesWithOneVersionRowEach)
{
    ASSERT_TRUE(Open(FConfig)) << FConfig.LastError().toStdString();
    EXPECT_EQ(ModeOf(FFile), mode_t(0600));
    TSqliteDb& db = FConfig.dbConfig();
    EXPECT_EQ(db.JournalMode(), QStringLiteral("wal"));
    // SQLite names the encoding with its byte order, UTF-16le or UTF-16be, so only the common
    // beginning is compared.
    TSqliteStatement enc = db.Prepare(QStringLiteral("PRAGMA encoding"));
    ASSERT_TRUE(enc.Next());
    EXPECT_TRUE(enc.Text(0).startsWith(QStringLiteral("UTF-16")));
    for (const char* table : {"tblConfiguration", "tblRunTime"}) {
        // Together the two counts show that the version row is the sole row: one row in total, and
        // one that matches.
        EXPECT_EQ(CountRows(db, QLatin1String(table)), 1);
        EXPECT_EQ(CountRows(db, QLatin1String(table),
                            QStringLiteral(
                                " WHERE Section = 'Quillorex' AND Key = 'DBVersion' AND Value = '1.2.3.4'")),
                  1);
    }
    EXPECT_EQ(FConfig.AppDBStore().ReadString(QStringLiteral("Quillorex\\DBVersion")),
              QStringLiteral("1.2.3.4"));
    EXPECT_TRUE(FConfig.OpenDBConfig(QString(), false, FDir.File(QStringLiteral("other.sqlite"))));
    EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("other.sqlite"))));  // already open: nothing done

    ASSERT_TRUE(FConfig.CloseDBConfig(QString(), false));
    // Closing twice succeeds, just as opening twice does above.
    EXPECT_TRUE(FConfig.CloseDBConfig(QString(), false));
    // Cleared so that the lines checked below can come only from the second module.
    FTrace.clear();
    TDmConfig second;
    Make(second);
    second.SetVersionText(QStringLiteral("9.9.9.9"));
    ASSERT_TRUE(Open(second));
    EXPECT_TRUE(FTrace.contains(QStringLiteral("T Table Configuration Already Exists")));
    EXPECT_TRUE(FTrace.contains(QStringLiteral("T Table RunTimeLog Already Exists")));
    EXPECT_TRUE(FTrace.contains(QStringLiteral("T Open Configuration Database Result = True")));
    EXPECT_EQ(CountRows(second.dbConfig(), QStringLiteral("tblConfiguration")), 1);
    EXPECT_EQ(second.AppDBStore().ReadString(QStringLiteral("Quillorex\\DBVersion")),
              QStringLiteral("1.2.3.4"));
}

TEST_F(ConfigTest, StoresReadDefaultsAndWriteNothingBeforeOpen)
{
    // The default 5000 comes back although there is no database behind the store; writing, by
    // contrast, reports failure.
    EXPECT_EQ(FConfig.AppDBStore().ReadInteger(QStringLiteral("Quillorex\\Options\\CyclusTime"), 5000), 5000);
    EXPECT_FALSE(FConfig.RunTimeDBStore().WriteInteger(QStringLiteral("Quillorex\\X"), 1));
    TCfgObj obj;
    QString why;
    EXPECT_FALSE(FConfig.WriteObj2DBConfig(QStringLiteral("Quillorex\\Obj"), &obj, &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(ConfigTest, ADamagedOrForeignFileIsReportedAndLeftUntouched)
{
    // Repeated to 2,700 bytes, so the file is well beyond the size of an SQLite header and is
    // refused for its content, not for being too short.
    const QByteArray junk = QByteArray("PK\x03\x04 definitely not SQLite ").repeated(100);
    FDir.Write(QStringLiteral("CorventaX.sqlite"), junk);
    EXPECT_FALSE(Open(FConfig));
    EXPECT_FALSE(FConfig.Connected());
    EXPECT_TRUE(FConfig.LastError().contains(QStringLiteral("not an SQLite database")))
        << FConfig.LastError().toStdString();
    EXPECT_EQ(ReadAll(FFile), junk);
    EXPECT_FALSE(QFileInfo::exists(Backup(1)));  // nothing to back up, no generation shifted
    ASSERT_FALSE(FLog.isEmpty());
    EXPECT_TRUE(FLog.first().startsWith(QStringLiteral("dbConfig Exception: ")));
    EXPECT_TRUE(FTrace.contains(QStringLiteral("T Open Configuration Database Result = False")));
    // Every store then reads defaults and writes nothing.
    EXPECT_EQ(FConfig.AppDBStore().ReadString(QStringLiteral("Quillorex\\A"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_FALSE(FConfig.AppDBStore().WriteString(QStringLiteral("Quillorex\\A"), QStringLiteral("x")));
    // Compared once more after the refused write, since a late attempt to create tables would show
    // only now.
    EXPECT_EQ(ReadAll(FFile), junk);
}

TEST_F(ConfigTest, BackupGenerationsRotateOncePerDayOfChange)
{
    // Noon keeps the times well inside their calendar day, because the rotation counts by day.
    const QDateTime day0(QDate(2026, 1, 10), QTime(12, 0));
    // The file time has to be set before the opening, since the opening judges by it. The backup
    // is taken then, before the marker is written, so it holds the marker of the previous call.
    // Writing changes the file time again, which the next call overrides.
    auto openWith = [&](int day, const QString& marker) {
        TDmConfig c;
        Make(c);
        SetMTime(FFile, day0.addDays(day));
        EXPECT_TRUE(Open(c));
        EXPECT_TRUE(c.AppDBStore().WriteString(QStringLiteral("Quillorex\\Marker"), marker));
        EXPECT_TRUE(c.CloseDBConfig(QString(), false));
    };
    {
        TDmConfig c;
        Make(c);
        ASSERT_TRUE(Open(c));  // a new file: nothing to back up yet
        ASSERT_TRUE(c.AppDBStore().WriteString(QStringLiteral("Quillorex\\Marker"), QStringLiteral("d0")));
    }
    EXPECT_FALSE(QFileInfo::exists(Backup(1)));
    openWith(0, QStringLiteral("d0b"));  // no generation yet: one is made of the state "d0"
    ASSERT_TRUE(QFileInfo::exists(Backup(1)));
    EXPECT_EQ(ModeOf(Backup(1)), mode_t(0600));
    // The backup carries the time of the file it was copied from, not the time of copying; that is
    // how the next opening can tell whether the day has changed.
    EXPECT_EQ(QFileInfo(Backup(1)).lastModified(), day0);
    // The state "d0b" therefore never gets a backup of its own; the opening on day 1 saves "d0c".
    openWith(0, QStringLiteral("d0c"));  // same day as the newest backup: none
    EXPECT_FALSE(QFileInfo::exists(Backup(2)));
    // Eight more days bring the number of backups made to nine. Seven are kept, so the states "d0"
    // and "d0c" have dropped out at the end.
    for (int day = 1; day <= 8; ++day) openWith(day, QStringLiteral("d%1").arg(day));

    for (int n = 1; n <= 7; ++n) ASSERT_TRUE(QFileInfo::exists(Backup(n))) << n;
    EXPECT_FALSE(QFileInfo::exists(Backup(8)));
    // Generation n holds the state as it was before the opening on day 9 - n.
    for (int n = 1; n <= 7; ++n) {
        TSqliteDb db;
        TSqliteOpenOptions check;
        // Without this, a missing generation would be created as an empty database instead of
        // failing to open.
        check.Create = false;
        check.CheckIntegrity = true;
        ASSERT_TRUE(db.Open(Backup(n), check));
        TSqliteStatement st = db.Prepare(QStringLiteral(
            "SELECT Value FROM tblConfiguration WHERE Section = 'Quillorex' AND Key = 'Marker'"));
        ASSERT_TRUE(st.Next());
        // Generation 1 was made on day 8 and holds "d7"; generation 7 was made on day 2 and holds
        // "d1". The file time is one day ahead of the marker, because the marker was written the
        // day before.
        const int day = 8 - n;
        EXPECT_EQ(st.Text(0), day == 0 ? QStringLiteral("d0c") : QStringLiteral("d%1").arg(day)) << n;
        EXPECT_EQ(QFileInfo(Backup(n)).lastModified(), day0.addDays(8 - n + 1)) << n;
    }
}

TEST_F(ConfigTest, ABackupThatCannotBeMadeKeepsTheOldGenerations)
{
    for (int n = 1; n <= 7; ++n) {
        FDir.Write(QStringLiteral("Bak/CorventaX.sqlite.%1.bak").arg(n, 3, 10, QLatin1Char('0')),
                   QByteArray::number(n));
        SetMTime(Backup(n), QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
    }
    FDir.Write(QStringLiteral("CorventaX.sqlite"), QByteArray("garbage, no database").repeated(40));
    // Called directly, without opening the module first.
    EXPECT_FALSE(FConfig.BackupDBConfig(QString(), false, FFile));
    // Had the files been shifted before the copy was known to be good, generation 2 would now read
    // "1" and the content "7" would be lost.
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(ReadAll(Backup(n)), QByteArray::number(n)) << n;
    // The copy is built under a .part name, and a failed attempt must not leave that behind.
    EXPECT_FALSE(QFileInfo::exists(Backup(1) + QStringLiteral(".part")));
}

TEST_F(ConfigTest, DuplicateCopiesARuleAndIgnoresSectionsEqualButForCase)
{
    ASSERT_TRUE(Open(FConfig));
    TJvAppDBStorage& s = FConfig.AppDBStore();
    ASSERT_TRUE(
        s.WriteString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\ScanTime"), QStringLiteral("9000")));
    // Quotes in both key and value would break the statement if either were pasted into SQL text.
    ASSERT_TRUE(s.WriteString(QStringLiteral("Quillorex\\RuleID5\\DmFF\\Name'X"), QStringLiteral("it's")));
    ASSERT_TRUE(
        s.WriteString(QStringLiteral("Quillorex\\RuleID50\\DmRuleOptions\\ScanTime"), QStringLiteral("1")));
    int rows = -1;
    QString why;
    ASSERT_TRUE(FConfig.DuplicateAndWrite2DBConfig(QStringLiteral("Quillorex\\RuleID5\\"),
                                                   QStringLiteral("Quillorex\\RuleID9\\"), &rows, &why))
        << why.toStdString();
    // Two and not three: RuleID50 begins with the same characters but lacks the backslash after
    // the 5, so it is no part of the rule.
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID9\\DmRuleOptions\\ScanTime")),
              QStringLiteral("9000"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID9\\DmFF\\Name'X")), QStringLiteral("it's"));
    // The source is copied, not moved.
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\ScanTime")),
              QStringLiteral("9000"));

    const qint64 before = CountRows(FConfig.dbConfig(), QStringLiteral("tblConfiguration"));
    // Source and target differ only in letter case and so name the same section. The call succeeds
    // with 0 rows rather than copying the rule onto itself.
    ASSERT_TRUE(FConfig.DuplicateAndWrite2DBConfig(QStringLiteral("Quillorex\\RuleID5\\"),
                                                   QStringLiteral("QUILLOREX\\ruleid5\\"), &rows));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(CountRows(FConfig.dbConfig(), QStringLiteral("tblConfiguration")), before);
}

TEST_F(ConfigTest, DeleteRemovesOneRuleAndKeepsItsNeighboursAndTheVersion)
{
    ASSERT_TRUE(Open(FConfig));
    TJvAppDBStorage& s = FConfig.AppDBStore();
    // Two rows belong to the rule, one of them a level deeper; the other two have ids that merely
    // begin with RuleID5.
    for (const char* p : {"Quillorex\\RuleID5\\A\\X", "Quillorex\\RuleID5\\B\\C\\Y",
                          "Quillorex\\RuleID50\\A\\X", "Quillorex\\RuleID5'\\A\\X"})
        ASSERT_TRUE(s.WriteString(QLatin1String(p), QStringLiteral("v")));
    int rows = -1;
    // The path is given below "Quillorex", unlike the copy operations, which take it from the top.
    ASSERT_TRUE(FConfig.DeleteFromDBConfig(QStringLiteral("RuleID5\\"), &rows));
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(s.ValueStored(QStringLiteral("Quillorex\\RuleID5\\A\\X")));
    EXPECT_FALSE(s.ValueStored(QStringLiteral("Quillorex\\RuleID5\\B\\C\\Y")));
    EXPECT_TRUE(s.ValueStored(QStringLiteral("Quillorex\\RuleID50\\A\\X")));
    EXPECT_TRUE(s.ValueStored(QStringLiteral("Quillorex\\DBVersion")));
    // A quote in the section is data like any other character.
    ASSERT_TRUE(FConfig.DeleteFromDBConfig(QStringLiteral("RuleID5'\\"), &rows));
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(s.ValueStored(QStringLiteral("Quillorex\\RuleID50\\A\\X")));
}

TEST_F(ConfigTest, ExportThenImportRoundTripsEveryRow)
{
    ASSERT_TRUE(Open(FConfig));
    TJvAppDBStorage& s = FConfig.AppDBStore();
    // The explicit length of 3 keeps the zero character and the "b"; without it the text would end
    // after "a".
    const QString nul = QString::fromUtf16(u"a\0b", 3);
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\ScanTime"), QStringLiteral("9000")},
        {QStringLiteral("Quillorex\\RuleID5\\DmFTPGet\\Password"), QStringLiteral("~scr'amb%led_")},
        {QStringLiteral("Quillorex\\RuleID5\\DmFTPGet\\Empty"), QString()},
        {QStringLiteral("Quillorex\\RuleID5\\DmFF\\Nul"), nul},
        {QStringLiteral("Quillorex\\RuleID5\\Deep\\Er\\Still"), QStringLiteral("Grüße")},
    };
    for (const auto& v : values) ASSERT_TRUE(s.WriteString(v.first, v.second));
    // A second rule that lies outside the exported root, to show up in the row count if the
    // selection were too wide.
    ASSERT_TRUE(s.WriteString(QStringLiteral("Quillorex\\RuleID6\\Other"), QStringLiteral("not exported")));

    const QString exportFile = FDir.File(QStringLiteral("export.sqlite"));
    {
        // The inner block closes the export database before the file is examined and opened again
        // for import.
        TSqliteDb exportDb;
        ASSERT_TRUE(exportDb.Open(exportFile));
        ASSERT_TRUE(TDmConfig::CreateExportTable(exportDb));
        TJvAppDBStorage exportStore;
        exportStore.SetDatabase(&exportDb);
        // The storage has to be pointed at the export table; the table name is shared through the
        // global settings.
        exportStore.SetTableName(ConfigGlobals().TableExport);
        int rows = -1;
        QString why;
        ASSERT_TRUE(FConfig.ExportAndWrite2DBConfig(exportStore, QStringLiteral("Quillorex\\RuleID5\\"),
                                                    QStringLiteral("Quillorex\\RuleID5\\"), &rows, &why))
            << why.toStdString();
        EXPECT_EQ(rows, values.size());
        EXPECT_EQ(CountRows(exportDb, ConfigGlobals().TableExport), values.size());  // no version row
    }
    EXPECT_EQ(ModeOf(exportFile), mode_t(0600));

    // Into another installation, as rule 7.
    TTempDir other;
    // Set up by hand rather than through the fixture, so this installation has its own folder and
    // does not report into the shared lists.
    TDmConfig target;
    target.SetGlobalVar(false);
    ASSERT_TRUE(target.OpenDBConfig(QString(), false, other.File(QStringLiteral("CorventaX.sqlite"))));
    TSqliteDb importDb;
    ASSERT_TRUE(importDb.Open(exportFile));
    int rows = -1;
    // The source root is written in lower case although the rows were stored in mixed case, so the
    // match has to ignore case while the new root is taken as given.
    ASSERT_TRUE(target.ImportAndWrite2DBConfig(importDb, QStringLiteral("quillorex\\ruleid5\\"),
                                               QStringLiteral("Quillorex\\RuleID7\\"), &rows));
    EXPECT_EQ(rows, values.size());
    for (const auto& v : values) {
        QString moved = v.first;
        moved.replace(QStringLiteral("RuleID5"), QStringLiteral("RuleID7"));
        // Checked apart from the text because one value is empty, and the read alone should not be
        // the sole proof that its row arrived.
        EXPECT_TRUE(target.AppDBStore().ValueStored(moved)) << moved.toStdString();
        EXPECT_EQ(target.AppDBStore().ReadString(moved, QStringLiteral("missing")), v.second)
            << moved.toStdString();
    }
    EXPECT_FALSE(target.AppDBStore().ValueStored(QStringLiteral("Quillorex\\RuleID7\\Other")));
    // Five imported rows plus the version row the target made when it was opened, six in all.
    EXPECT_EQ(CountRows(target.dbConfig(), QStringLiteral("tblConfiguration")), values.size() + 1);
}

TEST_F(ConfigTest, ObjectsWrittenThroughTheModuleReadBack)
{
    ASSERT_TRUE(Open(FConfig));
    TCfgObj a;
    a.SetCounter(42);
    a.SetText(QStringLiteral("x'y"));
    a.Sub()->SetHost(QStringLiteral("srv"));
    a.Sub()->Lines()->AddStrings(QStringList{"1", "2"});
    QString why;
    ASSERT_TRUE(FConfig.WriteObj2DBConfig(QStringLiteral("Quillorex\\RuleID1\\DmObj"), &a, &why))
        << why.toStdString();
    // Starts with 0, an empty text, host "h" and no lines, each different from what was written,
    // so a property left out of the round trip breaks the comparison.
    TCfgObj b;
    ASSERT_TRUE(FConfig.AppDBStore().ReadPersistent(QStringLiteral("Quillorex\\RuleID1\\DmObj"), &b));
    EXPECT_TRUE(Published::Equal(&a, &b));
}

TEST_F(ConfigTest, TwoHostsAndRequestThreadsWriteAtOnceWithoutLockFailures)
{
    ASSERT_TRUE(Open(FConfig));
    // Opened on the same file as the first module, so the two compete for the write lock of
    // SQLite.
    TDmConfig otherHost;  // a second connection, as the service would hold
    Make(otherHost);
    ASSERT_TRUE(Open(otherHost));
    constexpr int kRounds = 40;
    // Atomic because three threads raise it; the test judges the sum after they have finished.
    std::atomic<int> failures{0};
    // Each id writes below its own keys, so what is read back must be this thread's latest number
    // even while the others are writing. A round mixes a whole object, a single value and a read,
    // and each of them can add a failure.
    auto work = [&](TDmConfig* config, int id) {
        TCfgObj obj;
        for (int i = 0; i < kRounds; ++i) {
            obj.SetCounter(i);
            // Without clearing, the list would grow by two lines per round instead of being
            // replaced.
            obj.Sub()->Lines()->Clear();
            obj.Sub()->Lines()->AddStrings(QStringList{QString::number(id), QString::number(i)});
            if (!config->WriteObj2DBConfig(QStringLiteral("Quillorex\\RuleID%1\\DmObj").arg(id), &obj))
                ++failures;
            if (!config->AppDBStore().WriteInteger(QStringLiteral("Quillorex\\W%1\\N%2").arg(id).arg(i), i))
                ++failures;
            // A new object each round, so a failed read cannot pass with the number left from the
            // round before.
            TCfgObj back;
            if (!config->AppDBStore().ReadPersistent(QStringLiteral("Quillorex\\RuleID%1\\DmObj").arg(id),
                                                     &back) ||
                back.Counter() != i)
                ++failures;
        }
    };
    // Two threads on the same module (main thread and a request thread), one on the other host.
    std::thread t1(work, &FConfig, 1), t2(work, &FConfig, 2), t3(work, &otherHost, 3);
    // The threads use the counter and the modules of this scope, so all must have ended before
    // either is looked at or destroyed.
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(failures.load(), 0) << FLog.join('\n').toStdString();
    // The last value of each thread is 39. Reading id 3 through the first module also shows that
    // it sees what the other connection committed.
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(
            FConfig.AppDBStore().ReadInteger(QStringLiteral("Quillorex\\W%1\\N%2").arg(id).arg(kRounds - 1)),
            kRounds - 1);
}

TEST(ConfigPaths, StateDirectoryComesFirstAndOnlyUsableFoldersCount)
{
    TTempDir dir;
    // The variable belongs to the whole process, so its value is kept and put back at the end for
    // later tests.
    const QByteArray saved = qgetenv("STATE_DIRECTORY");
    // The variable may hold a colon-separated list. The first entry is taken and "/ignored" is
    // not: the next candidate is already the fixed folder below /var/lib.
    qputenv("STATE_DIRECTORY", (dir.Path() + QStringLiteral("/state:/ignored")).toLocal8Bit());
    const QStringList candidates = DataFolderCandidates(QStringLiteral("CorventaX"));
    // Fatal, because the lines below index into the list.
    ASSERT_GE(candidates.size(), 4);
    EXPECT_EQ(candidates[0], dir.Path() + QStringLiteral("/state"));
    EXPECT_EQ(candidates[1], QStringLiteral("/var/lib/CorventaX"));

    // Resolving also creates the folders, and each returned path ends with a slash so that file
    // names can be appended directly.
    const TDataFolders f = ResolveDataFolders(QStringLiteral("CorventaX"));
    EXPECT_EQ(f.Data, dir.Path() + QStringLiteral("/state/"));
    EXPECT_EQ(f.Log, f.Data + QStringLiteral("Log/"));
    EXPECT_EQ(f.Bak, f.Data + QStringLiteral("Bak/"));
    EXPECT_EQ(f.Www, f.Data + QStringLiteral("www/"));
    EXPECT_EQ(f.Template, f.Data + QStringLiteral("Template/"));
    EXPECT_TRUE(QFileInfo(f.Bak).isDir());
    EXPECT_EQ(ModeOf(f.Data), mode_t(0700));

    // A folder below a plain file can never be made: the next candidate wins.
    const QString file = dir.Write(QStringLiteral("plain"), "x");
    const QString second = dir.Path() + QStringLiteral("/second");
    EXPECT_FALSE(IsFolderUsable(file + QStringLiteral("/sub")));
    // The first candidate cannot be created and the relative one is passed over, so the third wins
    // and is returned with its closing slash.
    EXPECT_EQ(ResolveDataFolder({file + QStringLiteral("/sub"), QStringLiteral("relative/path"), second}),
              second + QLatin1Char('/'));
    // A sub-folder that cannot be made falls back to the data folder itself.
    dir.Write(QStringLiteral("third/Log"), "a file where the folder belongs");
    const TDataFolders g = DataSubFolders(dir.Path() + QStringLiteral("/third"));
    EXPECT_EQ(g.Log, g.Data);
    // The fallback applies to the blocked folder alone; Bak is still a folder of its own.
    EXPECT_EQ(g.Bak, g.Data + QStringLiteral("Bak/"));
    EXPECT_FALSE(IsNetworkFileSystem(dir.Path()));

    // A null value means the variable was not set, which differs from set but empty, so it is
    // removed again rather than set to nothing.
    if (saved.isNull())
        qunsetenv("STATE_DIRECTORY");
    else
        qputenv("STATE_DIRECTORY", saved);
}

#include "test_Config.moc"
