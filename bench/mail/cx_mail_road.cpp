// One cycle of one stored copy rule whose source is a mailbox (POP3 or
// IMAP4), as the service runs it: every message fetched, its attachments
// saved and delivered into a folder. For bench/mail/run.sh.
//
// Usage: cx_mail_road --kind pop3|imap4 --port N --tls 0|1 --dest DIR --files N [--db FILE]
// The mailbox user is "mailer" with the password "secret word" (the
// dovecot peer of the tests); with --tls the server's certificate must be
// trusted through SSL_CERT_FILE.

#include "AppStorage.h"
#include "BenchRuleCycle.h"
#include "ConfigPaths.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "StringList.h"
#include "MailboxModules.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stores one rule through the StoreRule callback, runs it once through RunBenchRuleCycle and
// compares the returned counts with --files. main first checks the arguments and settles the
// destination and database paths, because the callback captures them by reference. Problems leave
// through Fail, whose code tells the caller what went wrong: 1 for arguments, 2 for set-up or a
// fault of the run, 3 for wrong counts. The id below goes into the stored id list, the key paths
// and the cycle's settings, which have to agree.
constexpr int kRuleId = 1;

int Fail(int code, const QString& why)
{
    std::fprintf(stderr, "cx_mail_road: %s\n", why.toLocal8Bit().constData());
    return code;
}

// A copy rule: every message, attachments saved (the module's defaults).
bool StoreRule(TJvCustomAppStorage& s, bool imap, int port, int tls, const QString& dest)
{
    // The id list, the options and the module settings are separate entries, tied together by the
    // rule id in their paths. With id 1 and IMAP4, the port goes to
    // Quillorex\RuleID1\DmIMAP4\Port.
    TStringList ids;
    ids.Add(QString::number(kRuleId));
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Mail road"));
    o.SetSource((imap ? QStringLiteral("[IMAP4]") : QStringLiteral("[POP3]")) + QStringLiteral("127.0.0.1"));
    // The ID1 prefix recurs in the DmWINPutID1 key below, and both entries carry the same folder.
    o.Destinations()->Add(QStringLiteral("ID1[WIN]") + dest);
    o.SetDestRuleFunction(1);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(kRuleId);
    const QString module = root + (imap ? QStringLiteral("DmIMAP4\\") : QStringLiteral("DmPOP3\\"));
    // Used for both kinds of mailbox, only to turn the plain password into the form that is
    // stored.
    TDmIMAP4 scrambler;
    TJvCustomAppStorage::TUpdate update(s);
    // The && chain fixes the order: SetEncUserPassword runs before scrambler.Password is read, and
    // Commit is reached only when every write before it succeeded.
    return update.Active() && scrambler.SetEncUserPassword(QStringLiteral("secret word")) &&
           s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids) &&
           s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) &&
           s.WriteString(module + QStringLiteral("Address"), QStringLiteral("127.0.0.1")) &&
           s.WriteInteger(module + QStringLiteral("Port"), port) &&
           s.WriteString(module + QStringLiteral("Username"), QStringLiteral("mailer")) &&
           s.WriteString(module + QStringLiteral("Password"), scrambler.Password) &&
           s.WriteInteger(module + QStringLiteral("SSLMode"), tls ? 1 : 0) &&
           s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), dest) && update.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString kind, dest, db;
    int port = 0, tls = 0;
    qint64 files = 0;
    const QStringList args = app.arguments();
    // Arguments are taken in pairs. A last name without a value is skipped, so "--kind pop3
    // --port" leaves port at 0 and ends in the usage message below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const QString& value = args[i + 1];
        if (a == QLatin1String("--kind")) kind = value;
        else if (a == QLatin1String("--port")) port = value.toInt();
        else if (a == QLatin1String("--tls")) tls = value.toInt();
        else if (a == QLatin1String("--dest")) dest = value;
        else if (a == QLatin1String("--files")) files = value.toLongLong();
        else if (a == QLatin1String("--db")) db = value;
        else return Fail(1, QStringLiteral("unknown argument %1").arg(a));
    }
    // toInt and toLongLong give 0 for text that is no number, so these tests also catch mistyped
    // values. A missing --tls simply means 0.
    if ((kind != QLatin1String("pop3") && kind != QLatin1String("imap4")) || port <= 0 || dest.isEmpty() || files <= 0)
        return Fail(1, QStringLiteral("usage: cx_mail_road --kind pop3|imap4 --port N --tls 0|1 --dest DIR --files N [--db FILE]"));
    dest = QFileInfo(dest).absoluteFilePath();
    if (!QDir().mkpath(dest)) return Fail(2, QStringLiteral("cannot make %1").arg(dest));
    QTemporaryDir temp;
    // Without --db the database lives in temp, which is deleted when main returns; a given --db is
    // kept.
    if (db.isEmpty()) {
        if (!temp.isValid()) return Fail(2, QStringLiteral("no temporary folder"));
        db = temp.path() + QStringLiteral("/CorventaX.sqlite");
    }
    db = QFileInfo(db).absoluteFilePath();
    const QString data = QFileInfo(db).absolutePath();
    const TDataFolders folders = BenchServiceState(data);
    const TBenchCycle run = RunBenchRuleCycle(
        folders, db,
        [&](TJvCustomAppStorage& s) { return StoreRule(s, kind == QLatin1String("imap4"), port, tls, dest); },
        {.RuleId = kRuleId, .LockedFiles = false, .WriteRunTime = false});
    // A fault is tested first, as the counts only mean something for a cycle that ran.
    if (!run.Fault.isEmpty()) return Fail(2, run.Fault);
    const double cycle = run.Seconds;
    const TRuleCycleCounts& counts = run.Counts;
    std::fprintf(stderr, "cx_mail_road: %s tls %d, cycle %.3f s: done %d (%lld B), redo %d\n",
                 kind.toLatin1().constData(), tls, cycle, counts.Done, static_cast<long long>(counts.DoneSize), counts.Redo);
    // The match must be exact: too many deliveries fail as well as too few, and so does a single
    // redo.
    if (counts.Done != files || counts.Redo != 0)
        return Fail(3, QStringLiteral("%1 of %2 files delivered").arg(counts.Done).arg(files));
    return 0;
}
