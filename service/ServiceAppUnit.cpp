/*
 * Produces, installs, removes and checks the systemd unit file, and makes the system user the
 * service runs under. Folder names pass through NormaliseUnitPaths before they are put into the
 * options, and ServiceUnitText then turns the options into the file's text, which WriteServiceUnit
 * stores. The functions keep no state between calls; failures come back as a result value with a
 * text for the caller to show. External tools are run with time limits, and a missing tool is
 * reported instead of being treated as success.
 */
#include "ServiceAppUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>

namespace {

// Unit-file quoting of one path: double quotes and backslash escapes; "%"
// would start a specifier and is doubled.
QString QuotePath(const QString& path)
{
    // The folder /srv/50%"a becomes "/srv/50%%\"a" with the outer quotes included, so spaces in a
    // path do not split it into several entries either.
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

// Compares whole path components: /tmp and /tmp/in are under /tmp, but /tmpfiles is not, because
// of the added slash. The paths must already be normalised, without a trailing slash.
bool UnderAny(const QString& path, const QStringList& roots)
{
    for (const QString& r : roots)
        if (path == r || path.startsWith(r + QLatin1Char('/'))) return true;
    return false;
}

}  // namespace

// Stops at the first bad folder. The list then holds the folders accepted before it, so callers
// must use it only after a true result.
bool NormaliseUnitPaths(const QStringList& in, QStringList& out, QString& error)
{
    out.clear();
    for (const QString& raw : in) {
        // Cleaning comes before the checks, so /srv/../ is seen as "/" and refused below, and
        // /srv/in/ and /srv/in count as the same folder.
        const QString p = QDir::cleanPath(raw.trimmed());
        if (p.isEmpty() || !QDir::isAbsolutePath(p)) {
            error = QStringLiteral("the folder \"%1\" is not an absolute path").arg(raw);
            return false;
        }
        // A line break inside a path would end the directive and start a new line in the unit
        // file, and quoting does not prevent that.
        for (const QChar c : p)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                error = QStringLiteral("the folder \"%1\" holds a control character").arg(raw);
                return false;
            }
        if (p == QLatin1String("/")) {
            error = QStringLiteral("the whole file system cannot be a rule folder");
            return false;
        }
        // Duplicates are dropped after normalising; the order of first mention is kept.
        if (!out.contains(p)) out << p;
    }
    return true;
}

// Builds the text line by line, and the order matters because each directive belongs to the
// section header above it. The paths must have passed NormaliseUnitPaths, as only quotes,
// backslashes and percent signs are escaped here.
QString ServiceUnitText(const TServiceUnitOptions& o)
{
    const QStringList tmpRoots = {QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    bool anyTmp = false;
    // One folder under /tmp or /var/tmp is enough to leave out PrivateTmp= for the whole unit.
    for (const QString& p : o.ReadWritePaths) anyTmp = anyTmp || UnderAny(p, tmpRoots);

    QStringList l;
    l << QStringLiteral("[Unit]")
      << QStringLiteral("Description=") + (o.Description.isEmpty() ? o.BaseName : o.Description)
      << QStringLiteral("After=network-online.target remote-fs.target")
      << QStringLiteral("Wants=network-online.target") << QString() << QStringLiteral("[Service]")
      << QStringLiteral("Type=notify") << QStringLiteral("NotifyAccess=main")
      << QStringLiteral("ExecStart=") + QuotePath(o.ExecPath);
    // The group has the same name as the user, which fits the --user-group that EnsureServiceUser
    // passes to useradd.
    if (!o.User.isEmpty()) l << QStringLiteral("User=") + o.User << QStringLiteral("Group=") + o.User;
    l << QStringLiteral("StateDirectory=") + o.BaseName << QStringLiteral("StateDirectoryMode=0700")
      << QStringLiteral("UMask=0077") << QStringLiteral("Restart=on-failure")
      << QStringLiteral("RestartSec=5s")
      // The service's own stop ends deliveries within its time limit; this is the hard bound above it.
      << QStringLiteral("TimeoutStopSec=90s") << QStringLiteral("KillMode=mixed")
      << QStringLiteral("ProtectSystem=strict");
    // Rule folders under home folders stay reachable: read-only there unless named below.
    l << QStringLiteral("ProtectHome=read-only");
    // "-": a folder missing at start (an unmounted share) must not keep the whole service down.
    for (const QString& p : o.ReadWritePaths)
        l << QStringLiteral("ReadWritePaths=") + QuotePath(QLatin1Char('-') + p);
    // A rule folder in /tmp must be the real one, not a private copy.
    if (!anyTmp) l << QStringLiteral("PrivateTmp=yes");
    // Restrictions that do not depend on the options, followed by the section that "systemctl
    // enable" reads to hook the unit into the normal boot target.
    l << QStringLiteral("NoNewPrivileges=yes") << QStringLiteral("ProtectKernelTunables=yes")
      << QStringLiteral("ProtectKernelModules=yes") << QStringLiteral("ProtectKernelLogs=yes")
      << QStringLiteral("ProtectControlGroups=yes") << QStringLiteral("ProtectClock=yes")
      << QStringLiteral("RestrictSUIDSGID=yes") << QStringLiteral("RestrictRealtime=yes")
      << QStringLiteral("LockPersonality=yes") << QStringLiteral("SyslogIdentifier=") + o.BaseName
      << QString() << QStringLiteral("[Install]") << QStringLiteral("WantedBy=multi-user.target");
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// QSaveFile writes to a temporary file and renames it on commit, so an existing unit stays whole
// if anything fails before that.
bool WriteServiceUnit(const QString& unitDir, const TServiceUnitOptions& options, QString& error)
{
    if (!QDir().mkpath(unitDir)) {
        error = QStringLiteral("cannot create the folder %1").arg(unitDir);
        return false;
    }
    QSaveFile f(QDir(unitDir).filePath(ServiceUnitName(options.BaseName)));
    if (!f.open(QIODevice::WriteOnly)) {
        error = f.errorString();
        return false;
    }
    f.write(ServiceUnitText(options).toUtf8());
    // Set before the commit, so the file already has its final mode when it appears under its real
    // name.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
    // Also reports a failed write: QSaveFile remembers the error and commit then returns false,
    // which is why the result of write is not checked.
    if (!f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}

// A missing file counts as a failure, so a second uninstall reports it instead of claiming
// success.
bool RemoveServiceUnit(const QString& unitDir, const QString& baseName, QString& error)
{
    const QString file = QDir(unitDir).filePath(ServiceUnitName(baseName));
    if (!QFileInfo::exists(file)) {
        error = QStringLiteral("the unit file %1 does not exist").arg(file);
        return false;
    }
    if (!QFile::remove(file)) {
        error = QStringLiteral("cannot remove %1").arg(file);
        return false;
    }
    return true;
}

// The caller has to tell -1 from 0: a missing tool or a timeout says nothing about the unit.
int VerifyServiceUnit(const QString& unitFile, QString& messages)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (tool.isEmpty()) {
        messages = QStringLiteral("systemd-analyze is not installed");
        return -1;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The check only reads the unit; no manager needs to run.
    p.start(tool, {QStringLiteral("verify"), QStringLiteral("--man=no"), unitFile});
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        messages = QStringLiteral("systemd-analyze could not be run");
        return -1;
    }
    messages = QString::fromLocal8Bit(p.readAll()).trimmed();
    // The comparison and the && bind before the ?:, so 1 needs both a normal exit and code 0; a
    // crash of the tool counts as 0. The messages are filled in either case and may hold warnings
    // for a unit that passed.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? 1 : 0;
}

// Asks the system's account database through getpwnam, so accounts from sources other than
// /etc/passwd are found as well.
bool ServiceUserExists(const QString& user)
{
    return ::getpwnam(user.toLocal8Bit().constData()) != nullptr;
}

// Does nothing for an existing account, whatever its settings, which makes a repeated install
// harmless. Creating one needs root.
bool EnsureServiceUser(const QString& user, QString& error)
{
    if (ServiceUserExists(user)) return true;
    // The folders are given outright because the sbin folders are often not in a normal PATH.
    const QString tool = QStandardPaths::findExecutable(
        QStringLiteral("useradd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (tool.isEmpty()) {
        error = QStringLiteral("useradd is not available");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--user-group"), user});
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000) || p.exitCode() != 0) {
        error = QString::fromLocal8Bit(p.readAll()).trimmed();
        if (error.isEmpty()) error = QStringLiteral("useradd failed");
        return false;
    }
    // Looks the account up again, so success means that it can be found, not just that useradd
    // ended with code 0.
    return ServiceUserExists(user);
}
