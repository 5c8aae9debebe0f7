// One cycle of one folder-to-ZIP rule, end to end, as the service runs it:
// the rule is stored in a fresh configuration database, loaded through the
// service's loader and registrations, and one scan cycle runs to its end.
// The ZIP destination packs every file of the source (sub-folders included)
// into one archive "bench.zip" in DEST (--single) or each file into its own
// archive, with Deflate at the normal level (zlib level 6).
//
// Usage: cx_zip --source DIR --dest DIR [--single] [--mode copy|move]
// Exit codes: 0 all delivered, 1 usage, 2 set-up failed, 3 not all delivered.

#include "AppStorage.h"
#include "BenchRuleCycle.h"
#include "ConfigPaths.h"
#include "GlobalProgram.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>


#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kRuleId = 1;

int Fail(int code, const QString& why)
{
    std::fprintf(stderr, "cx_zip: %s\n", why.toLocal8Bit().constData());
    return code;
}

// The rule a user makes for "this folder to that folder": every file, sub-folders
// included, default logging, no memories, started by the common cycle.
bool StoreRule(TJvCustomAppStorage& s, const QString& source, const QString& dest, bool move, bool single)
{
    TStringList ids;
    ids.Add(QString::number(kRuleId));
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Zip"));
    o.SetSource(QStringLiteral("[WIN]") + source);
    o.Destinations()->Add(QStringLiteral("ID1[ZIP]") + dest);
    o.SetDestRuleFunction(move ? 0 : 1);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(kRuleId);
    TJvCustomAppStorage::TUpdate update(s);
    return update.Active() && s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids) &&
           s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) &&
           s.WriteString(root + QStringLiteral("DmWINGet\\Path"), source) &&
           s.WriteBoolean(root + QStringLiteral("DmDF\\IncSub"), true) &&
           s.WriteString(root + QStringLiteral("DmZIPPutID1\\Path"), dest) &&
           s.WriteBoolean(root + QStringLiteral("DmZIPPutID1\\SubDir"), false) &&
           s.WriteInteger(root + QStringLiteral("DmZIPPutID1\\ZipToFileId"), single ? 1 : 0) &&
           s.WriteString(root + QStringLiteral("DmZIPPutID1\\ZipToSingleFilename"), QStringLiteral("bench")) &&
           update.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString source, dest, mode = QStringLiteral("copy"), db;
    bool single = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--single")) {
            single = true;
            continue;
        }
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--source"))
            source = value;
        else if (a == QLatin1String("--dest"))
            dest = value;
        else if (a == QLatin1String("--mode"))
            mode = value;
        else if (a == QLatin1String("--db"))
            db = value;
        else
            return Fail(1, QStringLiteral("unknown argument %1").arg(a));
        ++i;
    }
    if (source.isEmpty() || dest.isEmpty() ||
        (mode != QLatin1String("copy") && mode != QLatin1String("move")))
        return Fail(1, QStringLiteral(
                           "usage: cx_zip --source DIR --dest DIR [--single] [--mode copy|move] [--db FILE]"));
    source = QFileInfo(source).absoluteFilePath();
    dest = QFileInfo(dest).absoluteFilePath();
    if (!QFileInfo(source).isDir()) return Fail(1, QStringLiteral("no source folder %1").arg(source));
    if (!QDir().mkpath(dest)) return Fail(2, QStringLiteral("cannot make %1").arg(dest));

    QTemporaryDir temp;
    if (db.isEmpty()) {
        if (!temp.isValid()) return Fail(2, QStringLiteral("no temporary folder"));
        db = temp.path() + QStringLiteral("/CorventaX.sqlite");
    }
    db = QFileInfo(db).absoluteFilePath();
    if (QFileInfo::exists(db)) return Fail(1, QStringLiteral("%1 exists; give a new file").arg(db));
    const QString data = QFileInfo(db).absolutePath();
    if (!QDir().mkpath(data)) return Fail(2, QStringLiteral("cannot make %1").arg(data));

    const qint64 files = CountFiles(QFile::encodeName(source).toStdString());

    // Program-wide state as the service's start-up makes it.
    const TDataFolders folders = BenchServiceState(data);
    const TBenchCycle run = RunBenchRuleCycle(
        folders, db,
        [&](TJvCustomAppStorage& s) { return StoreRule(s, source, dest, mode == QLatin1String("move"), single); },
        {.RuleId = kRuleId, .LockedFiles = true, .WriteRunTime = true});
    if (!run.Fault.isEmpty()) return Fail(2, run.Fault);
    const double cycle = run.Seconds;
    const TRuleCycleCounts& counts = run.Counts;

    std::fprintf(stderr,
                 "cx_zip: %s, %lld files, cycle %.3f s: done %d (%lld B), redo %d, gone %d, todo %d\n",
                 mode.toLatin1().constData(), static_cast<long long>(files), cycle, counts.Done,
                 static_cast<long long>(counts.DoneSize), counts.Redo, counts.None, counts.Todo);
    if (counts.Done != files || counts.Redo + counts.None + counts.Todo != 0)
        return Fail(3, QStringLiteral("%1 of %2 files delivered").arg(counts.Done).arg(files));
    if (mode == QLatin1String("move")) {
        const qint64 left = CountFiles(QFile::encodeName(source).toStdString());
        if (left != 0) return Fail(3, QStringLiteral("%1 files left in the source after the move").arg(left));
    }
    return 0;
}
