// One cycle of one stored SQL rule, end to end, as the service runs it: the
// rule (an SQLite file's table into a folder, one file) is stored in a fresh
// configuration database, loaded through the service's loader and
// registrations, and one cycle (source thread, destination thread, run
// summary) runs to its end. Exit code 0 only when one file was delivered.
//
// Usage: cx_sql_road --db-file FILE --query SQL --dest DIR [--odbc DRIVER]
//   --odbc  read through ODBC with this driver (a library path, e.g. the
//           SQLite ODBC driver) instead of SQLite directly
// Exit codes: 0 delivered, 1 usage, 2 set-up failed, 3 not delivered.

#include "AppStorage.h"
#include "BenchRuleCycle.h"
#include "ConfigPaths.h"
#include "DmSQL.h"
#include "GlobalProgram.h"
#include "MssqlConnection.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRuleId = 1;

int Fail(int code, const QString& why)
{
    std::fprintf(stderr, "cx_sql_road: %s\n", why.toLocal8Bit().constData());
    return code;
}

bool StoreRule(TJvCustomAppStorage& s, const QString& file, const QString& query, const QString& dest, bool odbc)
{
    TStringList ids;
    ids.Add(QString::number(kRuleId));
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Export"));
    o.SetSource(QStringLiteral("[SQL]"));
    o.Destinations()->Add(QStringLiteral("ID1[WIN]") + dest);
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    TDmSQL m;
    m.DBC()->SetDriverId(odbc ? 1 : 0);
    m.DBC()->SetDatabaseFile(file);
    m.DBC()->SetDatabase(file);
    m.DBC()->SetAuthId(0);
    TStringList sql;
    sql.Add(query);
    m.SQLct = sql.CommaText();
    m.DstFilename = QStringLiteral("export.csv");
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(kRuleId);
    TJvCustomAppStorage::TUpdate update(s);
    // The download becomes the destination's file by a rename.
    return update.Active() && s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids) &&
           s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) &&
           s.WritePersistent(root + QStringLiteral("DmSQLGet"), &m) &&
           s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), dest) &&
           s.WriteBoolean(root + QStringLiteral("DmWINPutID1\\UseMoveFile"), true) && update.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString file, query, dest, odbc;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const QString& value = args[i + 1];
        if (a == QLatin1String("--db-file"))
            file = value;
        else if (a == QLatin1String("--query"))
            query = value;
        else if (a == QLatin1String("--dest"))
            dest = value;
        else if (a == QLatin1String("--odbc"))
            odbc = value;
        else
            return Fail(1, QStringLiteral("unknown argument %1").arg(a));
    }
    if (file.isEmpty() || query.isEmpty() || dest.isEmpty())
        return Fail(1, QStringLiteral("usage: cx_sql_road --db-file FILE --query SQL --dest DIR [--odbc DRIVER]"));
    file = QFileInfo(file).absoluteFilePath();
    dest = QFileInfo(dest).absoluteFilePath();
    if (!QDir().mkpath(dest)) return Fail(2, QStringLiteral("cannot make %1").arg(dest));
    QTemporaryDir temp;
    if (!temp.isValid()) return Fail(2, QStringLiteral("no temporary folder"));
    const QString data = temp.path();
    const QString db = data + QStringLiteral("/CorventaX.sqlite");

    const TDataFolders folders = BenchServiceState(data);
    if (!odbc.isEmpty()) SetSqlServerOdbcDriver(odbc);
    const TBenchCycle run = RunBenchRuleCycle(
        folders, db, [&](TJvCustomAppStorage& s) { return StoreRule(s, file, query, dest, !odbc.isEmpty()); },
        {.RuleId = kRuleId, .LockedFiles = true, .WriteRunTime = false});
    if (!run.Fault.isEmpty()) return Fail(2, run.Fault);
    const double cycle = run.Seconds;
    const TRuleCycleCounts& counts = run.Counts;
    std::fprintf(stderr, "cx_sql_road: cycle %.3f s: done %d (%lld B), redo %d, gone %d, todo %d\n", cycle,
                 counts.Done, static_cast<long long>(counts.DoneSize), counts.Redo, counts.None, counts.Todo);
    if (counts.Done != 1 || counts.Redo + counts.None + counts.Todo != 0)
        return Fail(3, QStringLiteral("%1 files delivered, 1 expected").arg(counts.Done));
    return 0;
}
