// The SQL source cycle over real SQLite files, read directly and through
// the SQLite ODBC driver (standing in for FreeTDS), with a destination
// stage that copies each registered file: the files read back to the rows,
// chunks and names never lose a file, a failed or stopped read hands on
// nothing and leaves nothing, and a lock or a stop ends the read.
#include "SourceSQL.h"

#include "DmSQL.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileMemoryRule.h"
#include "MssqlConnection.h"
#include "NotedModules.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "SqliteDb.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <mutex>
#include <thread>

namespace {

const QString kSqliteOdbc = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

class TLines : public IRuleLogger {
public:
    void RuleLog(int, int, const QString& tag, const QString& text) override
    {
        std::lock_guard lock(FLock);
        FLines << tag + QLatin1Char(' ') + text;
    }
    bool Has(const QString& part) const
    {
        std::lock_guard lock(FLock);
        for (const QString& l : FLines)
            if (l.contains(part)) return true;
        return false;
    }
    QString Text() const
    {
        std::lock_guard lock(FLock);
        return FLines.join(QLatin1Char('\n'));
    }

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

// Copies each file to Folder under its name and removes the source.
class TCopyStage : public IDestinationStage {
public:
    bool DeliverToDestinations(TDmRule&, const TDeliveryRequest& r) override
    {
        const QString source = r.ReadSubPath + r.FileName;
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) return false;
        QFile out(Folder + QLatin1Char('/') + r.FileName);
        if (out.exists() || !out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0) return false;
        out.close();
        QFile::remove(source);
        std::lock_guard lock(FLock);
        Delivered << r.FileName;
        return true;
    }
    QStringList Names()
    {
        std::lock_guard lock(FLock);
        QStringList n = Delivered;
        n.sort();
        return n;
    }
    QString Folder;
    std::mutex FLock;
    QStringList Delivered;
};

// Python's csv reader of a file: one line per row, fields joined by "|".
QStringList CsvRows(const QString& file, const QString& delimiter = QStringLiteral(","))
{
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv,sys\n"
                             "for r in csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),delimiter=sys.argv[2]):\n"
                             "  print('|'.join(x.replace('\\r','<CR>').replace('\\n','<LF>') for x in r))"),
              file, delimiter});
    if (!py.waitForFinished(60000)) return {QStringLiteral("python failed")};
    return QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

class SqlRig {
public:
    explicit SqlRig(int driver = 0)
    {
        RegisterSqlSource();
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        Stage.Folder = Temp.File(QStringLiteral("dst"));
        QDir().mkpath(Stage.Folder);
        Db = Temp.File(QStringLiteral("data.sqlite"));
        Rule = std::make_unique<TDmRule>(9);
        Rule->SetExtraLogger(&Log);
        Procedures.Register(QStringLiteral("[SQL]"), TSourceProcedures::Global().Find(QStringLiteral("[SQL]")));
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetDestinationStage(&Stage);
        TRuleOptions& o = *Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[SQL]"));
        o.SetDisplayName(QStringLiteral("Sql9"));
        o.SetDestRuleFunction(0);
        o.SetUseErrorCheck(true);
        o.SetActive(true);
        Rule->CreateSourceModule(QStringLiteral("DmSQLGet"), true);
        Rule->CreateDmPSCOptions(true);
        TDmSQL& m = Module();
        m.DBC()->SetDriverId(driver);
        m.DBC()->SetDatabaseFile(Db);
        // Through ODBC the SQLite driver reads the file named as the database.
        m.DBC()->SetDatabase(Db);
        m.DBC()->SetAuthId(0);
        m.DirectionId = 1;
        SetSqlServerOdbcDriver(kSqliteOdbc);
        Rule->RuleInitialised = true;
    }
    ~SqlRig()
    {
        Rule->StopThreads();
        Rule.reset();
        SetSqlServerOdbcDriver(QStringLiteral("FreeTDS"));
    }
    TDmSQL& Module() const { return *qobject_cast<TDmSQL*>(Rule->Slot(QStringLiteral("DmSQLGet"))); }
    TDmPSCVar& Vars() const { return *Rule->PSCVar(); }
    void Make(const QString& sql) const
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(Db, [] {
            TSqliteOpenOptions o;
            o.Wal = false;
            return o;
        }()));
        QString error;
        ASSERT_TRUE(db.Exec(sql, &error)) << error.toStdString();
    }
    void Query(const QString& sql) const
    {
        TStringList lines;
        lines.SetText(sql);
        Module().SQLct = lines.CommaText();
    }
    bool RunCycle(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        Rule->RuleError.store(false);
        if (!Rule->StartSourceThread()) return false;
        if (!Rule->SourceThread.WaitFor(timeout)) return false;
        return WaitFor([&] { return !Rule->DestinationThread.Running(); });
    }
    QString DownloadFolder() const
    {
        return RuleEnv().TempFolder + QLatin1Char('/') + RuleEnv().BaseName + Rule->RuleExt + QLatin1Char('/');
    }
    // Every file left below the download folder.
    QStringList Left() const
    {
        QStringList out;
        QDirIterator it(DownloadFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next().mid(DownloadFolder().size());
        out.sort();
        return out;
    }
    int Registered() const
    {
        TLockedList list(Rule->RuleSrcFiles);
        return list->Count();
    }

    TTempDir Temp;
    QString Db;
    TLines Log;
    TSourceProcedures Procedures;
    TCopyStage Stage;
    std::unique_ptr<TDmRule> Rule;
};

const char* kPeople =
    "CREATE TABLE people (id INTEGER, name TEXT, note TEXT);"
    "INSERT INTO people VALUES (1, 'plain', 'x'), (2, 'a,b', 'say \"hi\"'), (3, 'two' || char(13,10) || 'lines', NULL),"
    "(4, 'Grüße €', 'lf' || char(10) || 'only'), (5, '', 'last');";

class SqlSourceDrivers : public ::testing::TestWithParam<int> {};

// Directly and through ODBC, a table becomes one file that Python's csv
// reads back to the same rows (NULL as an empty field, the trailing
// delimiter as an empty last field).
TEST_P(SqlSourceDrivers, TableReadsBackThroughCsv)
{
    SqlRig rig(GetParam());
    rig.Make(QString::fromUtf8(kPeople));
    rig.Query(QStringLiteral("SELECT id, name, note\nFROM people ORDER BY id"));
    rig.Module().DstFilename = QStringLiteral("people.csv");
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_FALSE(rig.Rule->RuleError.load()) << rig.Log.Text().toStdString();
    ASSERT_EQ(rig.Stage.Names(), QStringList{QStringLiteral("people.csv")}) << rig.Log.Text().toStdString();
    const QString file = rig.Stage.Folder + QStringLiteral("/people.csv");
    EXPECT_EQ(CsvRows(file), (QStringList{"id|name|note|", "1|plain|x|", "2|a,b|say \"hi\"|",
                                          "3|two<CR><LF>lines||", QString::fromUtf8("4|Grüße €|lf<LF>only|"),
                                          "5||last|"}));
    EXPECT_TRUE(ReadAll(file).endsWith("\r\n"));
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("RecordCount: 5")));
    EXPECT_FALSE(rig.Log.Has(QStringLiteral("Grüße"))) << "rows stay out of the log";
    EXPECT_TRUE(rig.Left().isEmpty()) << rig.Left().join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SqliteAndOdbc, SqlSourceDrivers, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Odbc" : "Sqlite"; });

// Five records two to a file: three files of 2, 2 and 1 records, each with
// the field names first, named by their order; a name taken in the cycle
// gets a counter instead of replacing the first file.
TEST(SqlSource, ChunksAndNamesLoseNoRecord)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1),(2),(3),(4),(5);"));
    rig.Query(QStringLiteral("SELECT n FROM t ORDER BY n"));
    TDmSQL& m = rig.Module();
    m.DstNewFileRecs = 2;
    m.RecQuoteChar = QString();
    m.DstFilename = QStringLiteral("part-%SFO.csv");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Stage.Names(), (QStringList{"part-1.csv", "part-2.csv", "part-3.csv"})) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Stage.Folder + "/part-1.csv"), QByteArray("n,\r\n1,\r\n2,\r\n"));
    EXPECT_EQ(ReadAll(rig.Stage.Folder + "/part-3.csv"), QByteArray("n,\r\n5,\r\n"));

    // One name for every file: none replaces another.
    rig.Stage.Delivered.clear();
    QDir(rig.Stage.Folder).removeRecursively();
    QDir().mkpath(rig.Stage.Folder);
    m.DstFilename = QStringLiteral("same.csv");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Stage.Names(), (QStringList{"same.csv", "same_1.csv", "same_2.csv"})) << rig.Log.Text().toStdString();
    QByteArray all;
    for (const QString& n : rig.Stage.Names()) all += ReadAll(rig.Stage.Folder + "/" + n);
    for (const char* v : {"1,", "2,", "3,", "4,", "5,"}) EXPECT_TRUE(all.contains(v)) << v;
}

// A read that fails half-way (after several chunks were written) hands on
// nothing, leaves no file and fails the cycle.
TEST(SqlSource, FailedReadLeavesNothing)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT);"
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                            "INSERT INTO t SELECT x FROM c;"));
    // abs() of the smallest integer overflows: an error at row 2500.
    rig.Query(QStringLiteral("SELECT CASE WHEN n < 2500 THEN n ELSE abs(-9223372036854775807 - 1) END FROM t ORDER BY n"));
    rig.Module().DstNewFileRecs = 100;
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("integer overflow"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Stage.Names().isEmpty());
    EXPECT_EQ(rig.Registered(), 0);
    EXPECT_TRUE(rig.Left().isEmpty()) << rig.Left().join(u' ').toStdString();
}

// Names from macros never leave the download folder: "/" makes folders
// below it and ".." levels are dropped.
TEST(SqlSource, MacroNamesStayBelowTheDownloadFolder)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1);"));
    rig.Query(QStringLiteral("SELECT n FROM t"));
    rig.Module().DstFilename = QStringLiteral("%VSA.csv");
    std::vector<std::pair<QString, QString>> cases = {{"../../escaped", "escaped.csv"},
                                                      {"sub/../../x", "sub/x.csv"},
                                                      {"/abs/y", "abs/y.csv"}};
    for (const auto& [value, where] : cases) {
        rig.Vars().SetVarStringA(value);
        // The delivery copies by name only; the log says where the file was made.
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_TRUE(rig.Log.Has(QStringLiteral("to ") + rig.DownloadFolder() + where)) << value.toStdString() << "\n"
                                                                                        << rig.Log.Text().toStdString();
        QFile::remove(rig.Stage.Folder + QLatin1Char('/') + QFileInfo(where).fileName());
    }
    EXPECT_FALSE(QFile::exists(rig.Temp.File(QStringLiteral("escaped.csv"))));
    EXPECT_FALSE(QFile::exists(RuleEnv().TempFolder + QStringLiteral("/escaped.csv")));
}

// A missing SQLite file fails the open and is not created.
TEST(SqlSource, MissingFileIsNeverCreated)
{
    SqlRig rig;
    rig.Module().DBC()->SetDatabaseFile(rig.Temp.File(QStringLiteral("mistyped.sqlite")));
    rig.Query(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Open Database Exception "))) << rig.Log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(rig.Temp.File(QStringLiteral("mistyped.sqlite"))));
}

// A lock another connection holds fails the cycle after the busy time-out.
TEST(SqlSource, ExclusiveLockFailsAfterTheBusyTimeout)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1);"));
    rig.Query(QStringLiteral("SELECT n FROM t"));
    rig.Module().BusyTimeoutMs = 300;
    TSqliteDb holder;
    TSqliteOpenOptions o;
    o.Wal = false;
    ASSERT_TRUE(holder.Open(rig.Db, o));
    ASSERT_TRUE(holder.Exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);")));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("locked"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Stage.Names().isEmpty());
    holder.Exec(QStringLiteral("ROLLBACK"));
}

// Stopping the rule ends a query that would run for ever, directly and
// through ODBC, and hands on nothing.
TEST_P(SqlSourceDrivers, StopEndsARunningQuery)
{
    SqlRig rig(GetParam());
    rig.Make(QStringLiteral("CREATE TABLE t (n INT);"));
    rig.Query(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"));
    ASSERT_TRUE(rig.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return rig.Module().dbSQL() != nullptr; }));
    rig.Rule->SourceThread.Terminate();
    EXPECT_TRUE(rig.Rule->SourceThread.WaitFor(std::chrono::seconds(20))) << "the query was not stopped";
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("cancelled"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Left().isEmpty());
}

// The delete function hands nothing on and so keeps no file.
TEST(SqlSource, DeleteFunctionLeavesNoFile)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1);"));
    rig.Query(QStringLiteral("SELECT n FROM t"));
    rig.Rule->DmRuleOptions->SetDestRuleFunction(2);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Left().isEmpty()) << rig.Left().join(u' ').toStdString();
    EXPECT_EQ(rig.Registered(), 0);
}

// The open takes every setting from the connection settings it is given,
// the SQLite file too.
TEST(SqlSource, OpenTakesTheGivenSettings)
{
    TTempDir dir;
    const QString file = dir.File(QStringLiteral("other.sqlite"));
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(file));
    }
    TDmSQL m;
    m.DBC()->SetDriverId(0);
    m.DBC()->SetDatabaseFile(dir.File(QStringLiteral("missing.sqlite")));
    TDmDBConnection other;
    other.SetDriverId(0);
    other.SetDatabaseFile(file);
    QString error;
    EXPECT_TRUE(m.OpenMSSQL(other, error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    // Open already: true at once, even with other settings.
    EXPECT_TRUE(m.OpenMSSQL(*m.DBC(), error));
    EXPECT_TRUE(m.CloseMSSQL());
    EXPECT_FALSE(m.OpenMSSQL(*m.DBC(), error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Open Database Exception "))) << error.toStdString();
    EXPECT_EQ(m.dbSQL(), nullptr);
}

// A failed open tells the error event, with the server and the database as
// the paths, only when the event takes connect errors.
TEST(SqlSource, AFailedOpenTellsTheErrorEvent)
{
    for (const bool connectErrors : {true, false}) {
        SCOPED_TRACE(connectErrors ? "connect errors told" : "connect errors not told");
        SqlRig rig;
        TDmRule& rule = *rig.Rule;
        ASSERT_TRUE(rule.CreateDmEventOptions(true));
        rule.DmEvtOptions()->SetUseOnError(true);
        if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnError")}, {}))
            GTEST_SKIP() << "the event modules of this build are not the test's";
        rule.Slot(QStringLiteral("DmEvtOnError"))->setProperty("UseConnectError", connectErrors);
        rig.Module().DBC()->SetServer(QStringLiteral("db.example"));
        rig.Module().DBC()->SetDatabase(QStringLiteral("sales"));
        rig.Module().DBC()->SetDatabaseFile(rig.Temp.File(QStringLiteral("mistyped.sqlite")));
        rig.Query(QStringLiteral("SELECT 1"));
        TNotedCalls::Global().Clear();
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_TRUE(rule.RuleError.load());
        const std::vector<TNotedCall> calls = TNotedCalls::Global().Calls();
        if (!connectErrors) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << rig.Log.Text().toStdString();
        const TNotedCall& e = calls[0];
        EXPECT_EQ(e.Slot, QStringLiteral("DmEvtOnError"));
        EXPECT_FALSE(e.Success);
        EXPECT_EQ(e.EventId, 61);
        EXPECT_EQ(e.Category, 2);
        EXPECT_TRUE(e.Name.isEmpty());
        EXPECT_EQ(e.ReadPath, QStringLiteral("db.example"));
        EXPECT_EQ(e.ReadSubPath, QStringLiteral("sales"));
    }
}

// With the file memory on, a file it knows is not handed on again: by its
// name and size, or by its checksum whatever its name; new rows make a new
// file that goes.
TEST(SqlSource, FileMemorySkipsAKnownFile)
{
    struct TCase {
        int Config;
        const char* Name;
    };
    for (const TCase& k : {TCase{1, "fixed.csv"}, TCase{5, "SQL-%TCD:YYMMDDHHNNSSZZZ:.csv"}}) {
        SCOPED_TRACE(k.Config);
        SqlRig rig;
        rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1),(2);"));
        rig.Query(QStringLiteral("SELECT n FROM t ORDER BY n"));
        rig.Module().DstFilename = QString::fromLatin1(k.Name);
        auto* mem = AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")),
                                     [&](TDmFileMem& m) { m.SetConfig(k.Config); });
        ASSERT_NE(mem, nullptr);
        auto delivered = [&] {
            const int n = int(rig.Stage.Names().size());
            rig.Stage.Delivered.clear();
            QDir(rig.Stage.Folder).removeRecursively();
            QDir().mkpath(rig.Stage.Folder);
            return n;
        };
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(delivered(), 1) << rig.Log.Text().toStdString();
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(delivered(), 0) << rig.Log.Text().toStdString();
        EXPECT_TRUE(rig.Left().isEmpty()) << rig.Left().join(u' ').toStdString();
        rig.Make(QStringLiteral("INSERT INTO t VALUES (3);"));
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(delivered(), 1) << rig.Log.Text().toStdString();
    }
}

// A stop while the open waits for another connection's lock ends the wait
// at once, not after the busy time-out.
TEST(SqlSource, StopEndsTheOpensWaitForALock)
{
    SqlRig rig;
    rig.Make(QStringLiteral("CREATE TABLE t (n INT); INSERT INTO t VALUES (1);"));
    rig.Query(QStringLiteral("SELECT n FROM t"));
    rig.Module().BusyTimeoutMs = 120000;
    TSqliteDb holder;
    TSqliteOpenOptions o;
    o.Wal = false;
    ASSERT_TRUE(holder.Open(rig.Db, o));
    ASSERT_TRUE(holder.Exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);")));
    ASSERT_TRUE(rig.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return rig.Log.Has(QStringLiteral("Create Temp Path")); }))
        << rig.Log.Text().toStdString();
    rig.Rule->SourceThread.Terminate();
    EXPECT_TRUE(rig.Rule->SourceThread.WaitFor(std::chrono::seconds(30))) << "the open waited for the lock";
    EXPECT_TRUE(rig.Stage.Names().isEmpty());
    holder.Exec(QStringLiteral("ROLLBACK"));
}

}  // namespace
