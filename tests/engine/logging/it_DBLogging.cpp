/*
 * Runs the database log against a real SQLite file through ODBC. The fixture points a logging
 * module at a file in a temporary folder, renames that folder to stage an outage, and reads the
 * rows back over a separate connection, so the checks see what was really stored. The tests climb
 * from single inserts, through queued loggers that share one module across threads, to whole rules
 * loaded from a configuration that write to a shared instance. The last two need no database: they
 * check the text of the connection string and the counted lifetime of the global instance.
 */
#include "AppStorage.h"
#include "Cipher.h"
#include "Config.h"
#include "DBLogging.h"
#include "LogDatabaseQueue.h"
#include "LogRunTime.h"
#include "Odbc.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "StringList.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Both the module under test and the reading connection in Rows load this library by its full
// path, so the fixture's tests fail on a machine that lacks it.
const QString kDriver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

struct TRow {
    QString Stamp, Host, RuleId, RuleName, Source, Message;
};

// Db is declared after Dir, so it is destroyed first, while the temporary folder object still
// lives.
class DBLogging : public ::testing::Test {
protected:
    TTempDir Dir;
    QString Folder;  // renamed away to take the database down
    QString File;
    TDmDBLogging Db;

    void SetUp() override
    {
        Folder = Dir.File(QStringLiteral("db"));
        // Makes the folder but not the file: SQLite creates a missing database file when it is
        // opened, though not a missing folder.
        ASSERT_TRUE(QDir().mkpath(Folder));
        File = Folder + QStringLiteral("/log.sqlite");
        Db.SetDriver(kDriver);
        Db.SetDatabase(File);
        // With no delay, the first insert after BringBack connects at once instead of repeating
        // the earlier failure.
        Db.SetReconnectDelay(0);
    }

    // The connection has to be closed before the rename. An open file handle follows a renamed
    // folder on Linux, so inserts would go on succeeding. Once the path is gone SQLite cannot
    // create a new file there either, and connecting fails.
    void TakeDown()
    {
        Db.CloseDBLogging(QStringLiteral("test"), false);
        ASSERT_TRUE(QDir().rename(Folder, Folder + QStringLiteral(".away")));
    }
    void BringBack() { ASSERT_TRUE(QDir().rename(Folder + QStringLiteral(".away"), Folder)); }

    // Ordering by rowid returns the rows in the order they were inserted, which the order checks
    // rely on. A failed prepare or execute gives an empty list, so callers assert the size before
    // they index into it.
    QList<TRow> Rows()
    {
        TOdbcConnection c;
        QString error;
        EXPECT_TRUE(c.Connect(OdbcConnectionPair(QStringLiteral("Driver"), kDriver) +
                                  OdbcConnectionPair(QStringLiteral("Database"), File),
                              5, error))
            << error.toStdString();
        auto st =
            c.Prepare(QStringLiteral("SELECT timestamp, hostname, rule_id, rule_name, log_source, log_msg "
                                     "FROM tbl_logging ORDER BY rowid"),
                      error);
        QList<TRow> rows;
        if (!st || !st->Execute(error)) return rows;
        while (st->Fetch(error))
            rows.append({st->Text(1), st->Text(2), st->Text(3), st->Text(4), st->Text(5), st->Text(6)});
        return rows;
    }

    // Builds the six fields in the order the module expects: stamp, host, rule id, rule name,
    // source, message. The id is the last parameter just so that it can have a default; in the
    // entry it comes third.
    static QString Entry(const QString& stamp, const QString& rule, const QString& source, const QString& msg,
                         const QString& id = QStringLiteral("7"))
    {
        TStringList f;
        for (const QString& v : {stamp, QStringLiteral("host1"), id, rule, source, msg}) f.Add(v);
        return f.CommaText();
    }
};

TEST_F(DBLogging, CreatesTheTableAndStoresTheFieldsCut)
{
    QString error;
    const QString longName(150, QLatin1Char('n'));
    ASSERT_TRUE(Db.InsertDmDBLogging(
        QStringLiteral("t"), false,
        Entry(QStringLiteral("2024-05-06"), longName, QStringLiteral("SOURCE-TAG-LONGER-THAN-15"),
              QStringLiteral("it's \"quoted\"; DROP TABLE tbl_logging")),
        error))
        << error.toStdString();
    ASSERT_TRUE(Db.InsertDmDBLogging(QStringLiteral("t"), false,
                                     Entry(QStringLiteral("2024-05-06 13:14:15.678"), QStringLiteral("r"),
                                           QString(), QStringLiteral("second"), QStringLiteral("x")),
                                     error));
    // The name goes in with 150 characters and comes back with 100, the source is cut to its first
    // 15, and a stamp without a time is stored as midnight. The stamps are compared by their
    // beginning, which leaves room for further fraction digits.
    const QList<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].Stamp.startsWith(QStringLiteral("2024-05-06 00:00:00")))
        << rows[0].Stamp.toStdString();
    EXPECT_EQ(rows[0].RuleName.size(), 100);
    EXPECT_EQ(rows[0].Source, QStringLiteral("SOURCE-TAG-LONG"));
    // The quotes and the semicolon come back unchanged, so the message was stored as data and not
    // run as part of the statement.
    EXPECT_EQ(rows[0].Message, QStringLiteral("it's \"quoted\"; DROP TABLE tbl_logging"));
    EXPECT_EQ(rows[0].RuleId, QStringLiteral("7"));
    EXPECT_TRUE(rows[1].Stamp.startsWith(QStringLiteral("2024-05-06 13:14:15.678")));
    EXPECT_EQ(rows[1].RuleId, QStringLiteral("0"));  // not a number
}

TEST_F(DBLogging, AcceptsAnExistingTableInAnotherCase)
{
    {
        // This connection lives in a scope of its own, so it is gone before Db opens the same
        // file.
        TOdbcConnection c;
        QString error;
        ASSERT_TRUE(c.Connect(OdbcConnectionPair(QStringLiteral("Driver"), kDriver) +
                                  OdbcConnectionPair(QStringLiteral("Database"), File),
                              5, error));
        ASSERT_TRUE(
            c.ExecuteDirect(QStringLiteral("CREATE TABLE TBL_LOGGING (timestamp DATETIME, hostname TEXT, "
                                           "rule_id INT, rule_name TEXT, log_source TEXT, log_msg TEXT)"),
                            error));
    }
    QString error;
    // SQLite compares table names without regard to case. A lookup that missed TBL_LOGGING would
    // lead to a CREATE TABLE that fails because the table already exists.
    EXPECT_TRUE(Db.OpenDBConfig(QStringLiteral("t"), false, error)) << error.toStdString();
    EXPECT_TRUE(Db.InsertDmDBLogging(
        QStringLiteral("t"), false,
        Entry(QStringLiteral("2024-05-06"), QStringLiteral("r"), QString(), QStringLiteral("m")), error));
    EXPECT_EQ(Rows().size(), 1);
}

// The empty error text is what tells a refused entry from an unreachable database, which returns
// false with a text. The first entry has three fields instead of six, the second has an empty
// message.
TEST_F(DBLogging, RefusesBadEntriesWithoutAnErrorText)
{
    QString error;
    EXPECT_FALSE(Db.InsertDmDBLogging(QStringLiteral("t"), false, QStringLiteral("a,b,c"), error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(Db.InsertDmDBLogging(
        QStringLiteral("t"), false,
        Entry(QStringLiteral("2024-05-06"), QStringLiteral("r"), QString(), QString()), error));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(DBLogging, ADeadServerIsNotAskedAgainBeforeTheDelay)
{
    TakeDown();
    // Large enough that the delay cannot run out while the test is running.
    Db.SetReconnectDelay(3600 * 1000);
    const QString e =
        Entry(QStringLiteral("2024-05-06"), QStringLiteral("r"), QString(), QStringLiteral("m"));
    QString error;
    EXPECT_FALSE(Db.InsertDmDBLogging(QStringLiteral("t"), false, e, error));
    EXPECT_FALSE(error.isEmpty());
    BringBack();
    QString again;
    // The database is reachable again by now, so this failure can come only from the delay. The
    // text must be the one from the first attempt.
    EXPECT_FALSE(Db.InsertDmDBLogging(QStringLiteral("t"), false, e, again));
    EXPECT_EQ(again, error);
    // Lowering the delay takes effect on a failure that has already happened; the next insert
    // connects and succeeds.
    Db.SetReconnectDelay(0);
    EXPECT_TRUE(Db.InsertDmDBLogging(QStringLiteral("t"), false, e, again)) << again.toStdString();
}

TEST_F(DBLogging, LinesOfSeveralRulesSurviveAnOutageInOrder)
{
    constexpr int kRules = 3, kLines = 40;
    std::vector<std::unique_ptr<TDatabaseLogger>> loggers;
    for (int r = 0; r < kRules; ++r) loggers.push_back(std::make_unique<TDatabaseLogger>());

    // Sends the lines from up to but not including to, with one thread for each rule and one Db
    // for them all. Joining before it returns keeps TakeDown and BringBack from running while an
    // insert is under way.
    auto logLines = [&](int from, int to) {
        std::vector<std::thread> threads;
        // r is captured by value because the loop changes it while the threads are already
        // running.
        for (int r = 0; r < kRules; ++r)
            threads.emplace_back([&, r] {
                for (int i = from; i < to; ++i) {
                    QString error;
                    const QString entry = loggers[size_t(r)]->MakeEntry(
                        QStringLiteral("host1"), r + 1, QStringLiteral("Rule %1").arg(r + 1),
                        QStringLiteral("SRC"), QStringLiteral("line %1").arg(i));
                    // The result is ignored on purpose: during the outage the flush fails, and the
                    // line has to stay in the logger's own list.
                    loggers[size_t(r)]->QueueAndFlush(entry, Db, QStringLiteral("Rule"), false, error);
                }
            });
        for (auto& t : threads) t.join();
    };
    logLines(0, 10);
    TakeDown();
    logLines(10, 25);
    for (auto& l : loggers) EXPECT_EQ(l->LogList()->Count(), 15);
    BringBack();
    logLines(25, kLines);

    const QList<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), kRules * kLines);
    // Rows of different rules may be mixed in the table; the order is checked within one rule at a
    // time.
    for (int r = 0; r < kRules; ++r) {
        QStringList got;
        for (const TRow& row : rows)
            if (row.RuleId == QString::number(r + 1)) got.append(row.Message);
        ASSERT_EQ(got.size(), kLines);
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[i], QStringLiteral("line %1").arg(i));
        EXPECT_EQ(loggers[size_t(r)]->LogList()->Count(), 0);
    }
}

// Rules loaded from the configuration database with their database log on
// share the program's module; an outage loses none of their lines and each
// rule's log tells of it once when it starts and once when it ends.
TEST_F(DBLogging, RulesFromTheConfigurationLogThroughTheSharedModule)
{
    RegisterRulePersistenceModules();
    RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
    RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
    QDir().mkpath(RulePersistenceEnv().LogFolder);
    TDmConfig config;
    config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
    ASSERT_TRUE(config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    TJvCustomAppStorage& settings = config.AppDBStore();
    // Stores the fixture's driver and file as the program's database settings, which the shared
    // module later shows as its own.
    ASSERT_TRUE(settings.WritePersistent(QStringLiteral("Quillorex\\DmDBLogging"), &Db));
    for (int id : {1, 2}) {
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
        TDatabaseLogger db;
        db.SetLogging(true);
        ASSERT_TRUE(settings.WritePersistent(root + QStringLiteral("DatabaseLogger"), &db));
        TRunTimeLogger rtl;
        rtl.SetShowSource(true);
        ASSERT_TRUE(settings.WritePersistent(root + QStringLiteral("RunTimeLogger"), &rtl));
    }
    // No instance exists yet, so the one found after the rules are read came from loading them.
    ASSERT_FALSE(DmDBLogging());
    {
        std::vector<std::unique_ptr<TDmRule>> rules;
        for (int id : {1, 2}) {
            rules.push_back(std::make_unique<TDmRule>(id));
            ReadDMZuraDo(*rules.back(), &settings, nullptr);
        }
        const std::shared_ptr<TDmDBLogging> shared = DmDBLogging();
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->Database(), File);
        // The shared module is a different object from Db, so the delay set in SetUp does not
        // count for it.
        shared->SetReconnectDelay(0);
        auto log = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                for (auto& rule : rules)
                    rule->UpdateLogging(0, 1, QStringLiteral("[T]"), QStringLiteral("line %1").arg(i));
        };
        // Counts the notices about the database log that a rule has written to its own run-time
        // log.
        auto dbLogLines = [](TDmRule& rule) {
            int n = 0;
            for (const QString& line :
                 rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"))->LogList()->Snapshot())
                if (line.contains(QLatin1String("[DBLOG]"))) ++n;
            return n;
        };
        log(0, 3);
        // TakeDown would close Db, which is not the connection in use here, so the shared module
        // is closed by hand.
        shared->CloseDBLogging(QStringLiteral("test"), false);
        ASSERT_TRUE(QDir().rename(Folder, Folder + QStringLiteral(".away")));
        log(3, 8);
        // Five lines failed for each rule, 3 to 7, but they gave one notice; the recovery adds the
        // second.
        for (auto& rule : rules) EXPECT_EQ(dbLogLines(*rule), 1);
        BringBack();
        log(8, 10);
        for (auto& rule : rules) EXPECT_EQ(dbLogLines(*rule), 2);

        // The rules' own lines of the load went in too; the test's lines carry "[T]".
        auto testRows = [&] {
            QList<TRow> rows;
            for (const TRow& row : Rows())
                if (row.Source == QLatin1String("[T]")) rows.append(row);
            return rows;
        };
        const QList<TRow> rows = testRows();
        // Two rules with ten lines each, those of the outage included.
        ASSERT_EQ(rows.size(), 20);
        for (int id : {1, 2}) {
            QStringList got;
            for (const TRow& row : rows)
                if (row.RuleId == QString::number(id)) {
                    got.append(row.Message);
                    EXPECT_EQ(row.RuleName, QStringLiteral("RuleID %1").arg(id));
                }
            QStringList want;
            for (int i = 0; i < 10; ++i) want.append(QStringLiteral("line %1").arg(i));
            EXPECT_EQ(got, want);
        }
        // One rule gone: the other still logs through the same module.
        rules.erase(rules.begin());
        EXPECT_EQ(DmDBLogging(), shared);
        rules.front()->UpdateLogging(0, 1, QStringLiteral("[T]"), QStringLiteral("last"));
        EXPECT_EQ(testRows().size(), 21);
    }
    // The remaining rule was destroyed with the block, and the global instance went with it.
    EXPECT_FALSE(DmDBLogging());
    // This environment is global, so it is reset for the tests that run later in the same process.
    RulePersistenceEnv() = TRulePersistenceEnv();
}

TEST(DBLoggingSettings, ValuesCannotAddConnectionKeys)
{
    TDmDBLogging db;
    db.SetDriver(QStringLiteral("FreeTDS"));
    db.SetDatabase(QStringLiteral("logs};Driver={evil"));
    db.SetUsername(QStringLiteral("sa;Trusted_Connection=Yes"));
    ASSERT_TRUE(db.SetEncUserPassword(QStringLiteral("p}w;x")));
    db.SetAuthentication(1);
    // A value holding a semicolon or brace is wrapped in braces and each closing brace inside it
    // is doubled, so logs};Driver={evil becomes {logs}};Driver={evil} and remains one value.
    // FreeTDS has no such character and stays bare.
    EXPECT_EQ(db.ConnectionString(),
              QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Database={logs}};Driver={evil};"
                             "UID={sa;Trusted_Connection=Yes};PWD={p}}w;x};TDS_Version=7.4;ClientCharset=UTF-8;"
                             "Encryption=require;Trusted_Connection=Yes;MARS_Connection=No;"));
    EXPECT_NE(db.Password(), QStringLiteral("p}w;x"));
    EXPECT_EQ(db.GetDecUserPassword(), QStringLiteral("p}w;x"));

    TDmDBLogging copy;
    // The password is copied in its stored form, and equal connection strings show that it decodes
    // to the same text in the copy.
    copy.Assign(db);
    EXPECT_EQ(copy.Password(), db.Password());
    EXPECT_EQ(copy.ConnectionString(), db.ConnectionString());
}

// Each call with true counts one user and each call with false releases one, so two creations need
// two releases.
TEST(DBLoggingInstance, LivesUntilTheLastUserIsGone)
{
    ASSERT_TRUE(CreateDmDBLogging(true));
    ASSERT_TRUE(CreateDmDBLogging(true));
    const std::shared_ptr<TDmDBLogging> first = DmDBLogging();
    ASSERT_TRUE(first);
    // The module is also handed out as the log writer; both accessors must lead to the same
    // object.
    EXPECT_EQ(DatabaseLogWriter().get(), static_cast<IDatabaseLogWriter*>(first.get()));
    EXPECT_TRUE(CreateDmDBLogging(false));
    EXPECT_EQ(DmDBLogging(), first);
    EXPECT_TRUE(DatabaseLogWriter());
    EXPECT_TRUE(CreateDmDBLogging(false));
    // The global access ends with the count, even though first still owns the object.
    EXPECT_FALSE(DmDBLogging());
    EXPECT_FALSE(DatabaseLogWriter());
    // A flush holding the module keeps it usable after the last release.
    EXPECT_NO_FATAL_FAILURE(first->CloseDBLogging(QStringLiteral("t"), false));
}

}  // namespace
