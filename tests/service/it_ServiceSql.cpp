// The service running a stored SQL rule: a table of an SQLite file, read
// directly and through the ODBC driver named "FreeTDS" (here the SQLite
// ODBC driver, registered so in a private odbcinst.ini), becomes files in
// the rule's destination folder that read back to the same rows.

#include "AppStorage.h"
#include "Config.h"
#include "DmSQL.h"
#include "SqliteDb.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace {

// Builds a small SQLite sales table, stores one rule that exports it, runs the real service on
// that rule and lets Python compare the CSV files with the table. SetUp makes the table and the
// private ODBC settings, WriteRule fills the state folder's database, and only then may the test
// start the service, which finds the rule there. The fixture's parameter is the driver id stored
// in the rule; table, query and expected rows are the same for both values.
class ServiceSql : public ::testing::TestWithParam<int> {
protected:
    int Driver() const { return GetParam(); }

    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        state = MakeStateFolder(t);
        QDir().mkpath(local);
        db = t.File(QStringLiteral("sales.sqlite"));
        TSqliteDb d;
        TSqliteOpenOptions o;
        o.Wal = false;
        ASSERT_TRUE(d.Open(db, o));
        QString error;
        // 250 rows with awkward text for CSV. Row 8 has customer c8,"q" and a note with a line
        // break inside, so both need quoting; row 7, like each multiple of 7, has a NULL note.
        ASSERT_TRUE(d.Exec(QStringLiteral(
                               "CREATE TABLE sales (id INTEGER, customer TEXT, note TEXT);"
                               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 250) "
                               "INSERT INTO sales SELECT x, 'c' || x || ',\"q\"', CASE WHEN x % 7 = 0 THEN NULL "
                               "ELSE 'n' || char(13,10) || x END FROM c;"),
                           &error))
            << error.toStdString();
        // The section name is what the rule's driver is looked up by. The file counts only for a
        // process whose ODBCSYSINI names this folder, which the test sets for the service.
        t.Write(QStringLiteral("odbc/odbcinst.ini"),
                "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n");
        t.Write(QStringLiteral("odbc/odbc.ini"), "");
    }

    void WriteRule()
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add(QStringLiteral("4"));
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        TRuleOptions o;
        o.SetDisplayName("Sales export");
        o.SetSource(QStringLiteral("[SQL]"));
        o.Destinations()->Add(QStringLiteral("ID1[WIN]") + local);
        o.SetDestRuleFunction(0);
        o.SetScanTimeFunction(0);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID4\\");
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        TDmSQL m;
        m.DBC()->SetDriverId(Driver());
        // Both fields get the same path, so one rule serves either driver and the driver id is the
        // only difference between the two runs.
        m.DBC()->SetDatabaseFile(db);
        m.DBC()->SetDatabase(db);
        m.DBC()->SetServer(QStringLiteral("localhost"));
        m.DBC()->SetAuthId(0);
        TStringList sql;
        sql.Add(QStringLiteral("SELECT id, customer, note"));
        sql.Add(QStringLiteral("FROM sales ORDER BY id"));
        m.SQLct = sql.CommaText();
        // 250 rows at 100 a file give three files of 100, 100 and 50 rows; the test waits for
        // three and reads sales-1.csv to sales-3.csv.
        m.DstNewFileRecs = 100;
        m.DstFilename = QStringLiteral("sales-%SFO.csv");
        ASSERT_TRUE(s.WritePersistent(root + "DmSQLGet", &m));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
    }

    static int FileCount(const QString& folder) { return int(QDir(folder).entryList(QDir::Files).size()); }

    // The last 4000 characters of each log below the state folder, used as the text of a failed
    // assertion.
    std::string Logs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file)).right(4000);
        }
        return out.toStdString();
    }

    TTempDir t;
    QString state, db;
    // Initialised from t, so it must stay declared after it.
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceSql, StoredRuleExportsTheTable)
{
    WriteRule();
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    QProcessEnvironment env = srv.Process.processEnvironment();
    // Set before Start, because a process gets its environment when it is started.
    env.insert(QStringLiteral("ODBCSYSINI"), t.File(QStringLiteral("odbc")));
    srv.Process.setProcessEnvironment(env);
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // At least three, not exactly three: the rule keeps running in cycles and may export again
    // before the stop. The result is asserted only after the service has ended, so a failure also
    // shows what it logged while stopping.
    const bool exported = WaitFor([&] { return FileCount(local) >= 3; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(exported) << srv.Output().toStdString() << Logs();

    // Python's csv over the first cycle's files gives the table back.
    QProcess py;
    // The header must end in an empty fourth cell, which x[:3] cuts from the data rows. newline=''
    // keeps the CR LF inside the notes, and a NULL note is compared as an empty text.
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv,sys,sqlite3\n"
                             "rows=[]\n"
                             "for k in (1,2,3):\n"
                             "  r=list(csv.reader(open(sys.argv[1]+'/sales-%d.csv'%k,newline='',encoding='utf-8')))\n"
                             "  assert r[0]==['id','customer','note',''], r[0]\n"
                             "  rows+= [x[:3] for x in r[1:]]\n"
                             "db=[[str(a),b,c or ''] for a,b,c in sqlite3.connect(sys.argv[2]).execute("
                             "'SELECT id, customer, note FROM sales ORDER BY id')]\n"
                             "print('same' if rows==db else 'differ %d %d' % (len(rows), len(db)))"),
              local, db});
    ASSERT_TRUE(py.waitForFinished(60000));
    // A failed assert in the script prints nothing here and leaves its traceback on the error
    // output, hence that text in the message.
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("same")) << py.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SqliteAndOdbc, ServiceSql, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Odbc" : "Sqlite"; });
