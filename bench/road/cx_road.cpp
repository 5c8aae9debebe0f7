// One cycle of one folder-to-folder rule, end to end, as the service runs it:
// the rule is stored in a fresh configuration database in the rows the
// service reads, loaded through the service's loader and registrations, and
// one scan cycle (source thread, destination thread, run summary) runs to
// its end. Exit code 0 only when every file of the source was delivered.
// The source and the destination are folders or remote places of any kind.
//
// Usage: cx_road --source DIR|STRING --dest DIR|ENTRY --mode copy|move [--set KEY=VALUE]...
//                [--expect N] [--native] [--hook] [--db FILE]
//   --source  a folder, or a rule's source string with its kind tag
//             ("[FTP]127.0.0.1", "[SFTP]127.0.0.1", "[WebDAV]http://...",
//             "[AWSS3]bucket@127.0.0.1:9000")
//   --dest    a folder, or a destination entry with its kind tag
//             ("[FTP]127.0.0.1"); it is stored as the rule's destination 1
//   --set     a setting stored below the rule's root, e.g.
//             "DmFTPGet\\Port=2121" (true/false are stored as booleans);
//             a module's "Password" goes through the module's scrambling
//             setter, any other "...Password" or "...Passphrase" and an S3
//             module's "KeyID" and "AccessKey" are scrambled with the
//             program's key
//   --expect  files the cycle must deliver (needed for a remote source,
//             whose files cannot be counted here)
//   --native  the destination may move natively ("use move file"): on one
//             file system a move is a rename per file
//   --hook    the rule runs an "On Destination" script hook (the template a
//             new hook gets) before each file
//   --db      the configuration database to create (must not exist); default a
//             fresh one in a temporary data folder removed at the end.
// Exit codes: 0 all delivered, 1 usage, 2 set-up failed, 3 not all delivered.

#include "AppStorage.h"
#include "BenchRuleCycle.h"
#include "Cipher.h"
#include "ConfigPaths.h"
#include "DmWebDAV.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "SftpModule.h"
#include "StringList.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>


#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kRuleId = 1;

int Fail(int code, const QString& why)
{
    std::fprintf(stderr, "cx_road: %s\n", why.toLocal8Bit().constData());
    return code;
}

// A folder or an entry with its kind tag ("[FTP]...").
bool Tagged(const QString& place)
{
    return place.startsWith(QLatin1Char('['));
}

using TSettings = std::vector<std::pair<QString, QString>>;

// The stored form of a secret, through the setter of the module it belongs to.
bool Scrambled(const QString& key, const QString& plain, QString& stored)
{
    const QString module = key.section(QLatin1Char('\\'), 0, 0);
    const QString leaf = key.section(QLatin1Char('\\'), -1);
    if (leaf == QLatin1String("Password")) {
        if (module.startsWith(QLatin1String("DmSFTP"))) {
            TDmSFTP m;
            if (!m.SetEncUserPassword(plain)) return false;
            stored = m.Password;
            return true;
        }
        if (module.startsWith(QLatin1String("DmFTP"))) {
            TdmFTP m;
            if (!m.SetEncUserPassword(plain)) return false;
            stored = m.Password;
            return true;
        }
        if (module.startsWith(QLatin1String("DmWebDAV"))) {
            TDmWebDAV m;
            if (!m.SetEncUserPassword(plain)) return false;
            stored = m.Password;
            return true;
        }
    }
    bool ok = true;
    stored = EncodePassword(plain, ScramblerKey(), &ok);
    return ok;
}

bool Secret(const QString& key)
{
    const QString leaf = key.section(QLatin1Char('\\'), -1);
    if (key.startsWith(QLatin1String("DmAWSS3")) &&
        (leaf == QLatin1String("KeyID") || leaf == QLatin1String("AccessKey")))
        return true;
    return leaf.endsWith(QLatin1String("Password")) || leaf.endsWith(QLatin1String("Passphrase"));
}

bool StoreSetting(TJvCustomAppStorage& s, const QString& root, const QString& key, const QString& value)
{
    const QString path = root + key;
    if (Secret(key)) {
        QString stored;
        return Scrambled(key, value, stored) && s.WriteString(path, stored);
    }
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return s.WriteBoolean(path, true);
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return s.WriteBoolean(path, false);
    return s.WriteString(path, value);
}

// The rule a user makes for "this place to that place": every file, sub-folders
// included, default logging, no memories, started by the common cycle.
bool StoreRule(TJvCustomAppStorage& s, const QString& source, const QString& dest, bool move, bool native,
               bool hook, const TSettings& settings)
{
    TStringList ids;
    ids.Add(QString::number(kRuleId));
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Road"));
    o.SetSource(Tagged(source) ? source : QStringLiteral("[WIN]") + source);
    o.Destinations()->Add(QStringLiteral("ID1") + (Tagged(dest) ? dest : QStringLiteral("[WIN]") + dest));
    o.SetDestRuleFunction(move ? 0 : 1);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(kRuleId);
    TStringList script;
    for (const QString& line : DmPSCTemplateScript()) script.Add(line);
    TJvCustomAppStorage::TUpdate update(s);
    bool ok = update.Active() && s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids) &&
              s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) &&
              (Tagged(source) || s.WriteString(root + QStringLiteral("DmWINGet\\Path"), source)) &&
              s.WriteBoolean(root + QStringLiteral("DmDF\\IncSub"), true) &&
              (Tagged(dest) || s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), dest)) &&
              (!native || s.WriteBoolean(root + QStringLiteral("DmWINPutID1\\UseMoveFile"), true)) &&
              (!hook || (s.WriteBoolean(root + QStringLiteral("DmPSCOptions\\UseOnDestination"), true) &&
                         s.WriteStringList(root + QStringLiteral("DmPSCOnDestination\\ScriptList"), script)));
    for (const auto& [key, value] : settings) ok = ok && StoreSetting(s, root, key, value);
    return ok && update.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString source, dest, mode, db;
    bool native = false, hook = false;
    TSettings settings;
    qint64 expect = -1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--native")) {
            native = true;
            continue;
        }
        if (a == QLatin1String("--hook")) {
            hook = true;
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
        else if (a == QLatin1String("--set")) {
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0) return Fail(1, QStringLiteral("--set wants KEY=VALUE, not %1").arg(value));
            settings.emplace_back(value.left(eq), value.mid(eq + 1));
        } else if (a == QLatin1String("--expect")) {
            bool ok = false;
            expect = value.toLongLong(&ok);
            if (!ok || expect < 0)
                return Fail(1, QStringLiteral("--expect wants a count, not %1").arg(value));
        } else
            return Fail(1, QStringLiteral("unknown argument %1").arg(a));
        ++i;
    }
    if (source.isEmpty() || dest.isEmpty() ||
        (mode != QLatin1String("copy") && mode != QLatin1String("move")))
        return Fail(1, QStringLiteral("usage: cx_road --source DIR|STRING --dest DIR|ENTRY --mode copy|move "
                                      "[--set KEY=VALUE]... [--expect N] [--native] [--hook] [--db FILE]"));
    if (Tagged(source) && expect < 0) return Fail(1, QStringLiteral("a remote source needs --expect N"));
    if (!Tagged(source)) {
        source = QFileInfo(source).absoluteFilePath();
        if (!QFileInfo(source).isDir()) return Fail(1, QStringLiteral("no source folder %1").arg(source));
    }
    if (!Tagged(dest)) {
        dest = QFileInfo(dest).absoluteFilePath();
        if (!QDir().mkpath(dest)) return Fail(2, QStringLiteral("cannot make %1").arg(dest));
    }

    QTemporaryDir temp;
    if (db.isEmpty()) {
        if (!temp.isValid()) return Fail(2, QStringLiteral("no temporary folder"));
        db = temp.path() + QStringLiteral("/CorventaX.sqlite");
    }
    db = QFileInfo(db).absoluteFilePath();
    if (QFileInfo::exists(db)) return Fail(1, QStringLiteral("%1 exists; give a new file").arg(db));
    const QString data = QFileInfo(db).absolutePath();
    if (!QDir().mkpath(data)) return Fail(2, QStringLiteral("cannot make %1").arg(data));

    const qint64 files = expect >= 0 ? expect : CountFiles(QFile::encodeName(source).toStdString());

    // Program-wide state as the service's start-up makes it.
    const TDataFolders folders = BenchServiceState(data);
    // SFTP admits the servers of the data folder's host-key store only.
    SetSftpKnownHostsFile(folders.Data + QStringLiteral("known_hosts"));
    const TBenchCycle run = RunBenchRuleCycle(
        folders, db,
        [&](TJvCustomAppStorage& s) {
            return StoreRule(s, source, dest, mode == QLatin1String("move"), native, hook, settings);
        },
        {.RuleId = kRuleId, .LockedFiles = true, .WriteRunTime = true});
    if (!run.Fault.isEmpty()) return Fail(2, run.Fault);
    const double cycle = run.Seconds;
    const TRuleCycleCounts& counts = run.Counts;

    std::fprintf(stderr,
                 "cx_road: %s, %lld files, cycle %.3f s: done %d (%lld B), redo %d, gone %d, todo %d\n",
                 mode.toLatin1().constData(), static_cast<long long>(files), cycle, counts.Done,
                 static_cast<long long>(counts.DoneSize), counts.Redo, counts.None, counts.Todo);
    if (counts.Done != files || counts.Redo + counts.None + counts.Todo != 0)
        return Fail(3, QStringLiteral("%1 of %2 files delivered").arg(counts.Done).arg(files));
    if (mode == QLatin1String("move") && !Tagged(source)) {
        const qint64 left = CountFiles(QFile::encodeName(source).toStdString());
        if (left != 0) return Fail(3, QStringLiteral("%1 files left in the source after the move").arg(left));
    }
    return 0;
}
