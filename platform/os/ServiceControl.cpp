#include "ServiceControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

QString ServiceUnitName(const QString& baseName)
{
    return baseName + QStringLiteral(".service");
}

QString ServiceUserName(const QString& baseName)
{
    QString user;
    for (const QChar c : baseName.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
            c == QLatin1Char('_'))
            user += c;
    return user.isEmpty() ? QStringLiteral("corventax") : user;
}

TServiceControl::TServiceControl(const TServiceControlOptions& options, QObject* parent)
    : QObject(parent), FOptions(options)
{
}

TServiceControl::~TServiceControl()
{
    if (FProcess) {
        FProcess->disconnect(this);
        FProcess->kill();
        FProcess->waitForFinished(2000);
    }
}

TServiceControlOptions TServiceControl::DefaultOptions(const QString& baseName, const QString& programFile)
{
    TServiceControlOptions o;
    o.BaseName = baseName;
    o.ProgramFile = programFile;
    o.Elevate = ::geteuid() != 0;
    return o;
}

bool TServiceControl::ValidUnitName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('.') || c == QLatin1Char('@') || c == QLatin1Char('-');
        if (!ok) return false;
    }
    return true;
}

bool TServiceControl::StateFromSystemd(const QString& loadState, const QString& activeState,
                                       TServiceState& state)
{
    if (loadState == QLatin1String("not-found")) {
        state = TServiceState::Unknown;
        return true;
    }
    if (activeState == QLatin1String("activating") || activeState == QLatin1String("reloading"))
        state = TServiceState::StartPending;
    else if (activeState == QLatin1String("active"))
        state = TServiceState::Running;
    else if (activeState == QLatin1String("deactivating"))
        state = TServiceState::StopPending;
    else if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        state = TServiceState::Stopped;
    else
        return false;
    return true;
}

QString TServiceControl::StateText(TServiceState state)
{
    switch (state) {
        case TServiceState::Unknown:
            return QStringLiteral("unknown");
        case TServiceState::Stopped:
            return QStringLiteral("stopped");
        case TServiceState::StartPending:
            return QStringLiteral("start pending");
        case TServiceState::StopPending:
            return QStringLiteral("stop pending");
        case TServiceState::Running:
            return QStringLiteral("running");
    }
    return QString();
}

bool TServiceControl::SystemdAvailable() const
{
    return QFileInfo(FOptions.SystemdMarker).isDir();
}

bool TServiceControl::CheckProgram(QString& error) const
{
    const QString given = FOptions.ProgramFile;
    const QString file = QFileInfo(given).canonicalFilePath();  // symbolic links resolved
    struct stat st {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0) {
        error = QStringLiteral("The service program %1 does not exist").arg(given);
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        error = QStringLiteral("The service program %1 is not an executable file").arg(given);
        return false;
    }
    if (st.st_uid != FOptions.ProgramOwner) {
        error = QStringLiteral("The service program %1 does not belong to %2")
                    .arg(given, FOptions.ProgramOwner == 0 ? QStringLiteral("root")
                                                           : QString::number(FOptions.ProgramOwner));
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = QStringLiteral("The service program %1 may be changed by other users").arg(given);
        return false;
    }
    const QString root = QFileInfo(FOptions.TrustedRoot).canonicalFilePath();
    QString folder = QFileInfo(file).absolutePath();
    for (;;) {
        struct stat d {};
        if (::stat(QFile::encodeName(folder).constData(), &d) != 0) {
            error = QStringLiteral("The folder %1 cannot be read").arg(folder);
            return false;
        }
        // Above the program's own folder a sticky one (such as /tmp) lets
        // nobody else rename or remove the folder below it; the program's own
        // folder must not take anyone's files at all (libraries beside it).
        const bool own = folder == QFileInfo(file).absolutePath();
        const bool othersMayReplace =
            (d.st_mode & (S_IWGRP | S_IWOTH)) && (own || !(d.st_mode & S_ISVTX));
        if ((d.st_uid != 0 && d.st_uid != FOptions.ProgramOwner) || othersMayReplace) {
            error =
                QStringLiteral("The service program %1 lies in the folder %2, which other users may change")
                    .arg(given, folder);
            return false;
        }
        if (folder == QLatin1String("/") || folder == root) break;
        folder = QFileInfo(folder).absolutePath();
    }
    return true;
}

QStringList TServiceControl::CommandOf(const QString& what) const
{
    QStringList command;
    if (what == QLatin1String("install") || what == QLatin1String("uninstall")) {
        command << QFileInfo(FOptions.ProgramFile).absoluteFilePath() << QLatin1Char('/') + what;
        if (!FOptions.UnitDir.isEmpty()) command << QStringLiteral("/unitdir=") + FOptions.UnitDir;
    } else {
        QString tool = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (tool.isEmpty()) tool = QStringLiteral("systemctl");
        command << tool << what << UnitName();
    }
    if (FOptions.Elevate) {
        QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        command.prepend(pkexec.isEmpty() ? QStringLiteral("pkexec") : pkexec);
    }
    return command;
}

void TServiceControl::Run(const QStringList& command, TLaunchDone done)
{
    TServiceLaunch result;
    if (Busy()) {
        result.Output = QStringLiteral("another service operation is still running");
        done(result);
        return;
    }
    if (!ValidUnitName(UnitName())) {
        result.Output = QStringLiteral("the unit name %1 is not allowed").arg(UnitName());
        done(result);
        return;
    }
    if (!QFileInfo(command.first()).isAbsolute()) {
        result.Output = QStringLiteral("%1 is not installed").arg(command.first());
        done(result);
        return;
    }
    FLaunched << command.join(QLatin1Char(' '));
    auto* p = new QProcess(this);
    FProcess = p;
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardInputFile(QProcess::nullDevice());
    auto timedOut = std::make_shared<bool>(false);
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, p, [p, timedOut] {
        *timedOut = true;
        p->kill();
    });
    auto finish = [this, p, timedOut, done](bool started) {
        TServiceLaunch r;
        r.Started = started;
        r.TimedOut = *timedOut;
        r.ExitCode = started && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.Output = QString::fromLocal8Bit(p->readAll()).trimmed();
        if (!started) r.Output = p->errorString();
        p->disconnect(this);
        p->deleteLater();
        FProcess = nullptr;
        done(r);
    };
    connect(p, &QProcess::finished, this, [finish] { finish(true); });
    connect(p, &QProcess::errorOccurred, this, [p, finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) finish(false);
        (void)p;
    });
    limit->start(FOptions.LaunchLimitMs);
    p->start(command.first(), command.mid(1));
}

void TServiceControl::QueryState(TQueryDone done)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (tool.isEmpty()) {
        done({false, TServiceState::Unknown, QStringLiteral("systemctl is not installed")});
        return;
    }
    // Queries need no elevation and may run beside a launch.
    auto* p = new QProcess(this);
    p->setStandardInputFile(QProcess::nullDevice());
    connect(p, &QProcess::finished, this, [p, done] {
        TServiceQuery q;
        const QStringList lines =
            QString::fromLocal8Bit(p->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
        p->deleteLater();
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0 || lines.size() < 2) {
            q.Error =
                err.isEmpty() ? QStringLiteral("systemctl show ended with code %1").arg(p->exitCode()) : err;
        } else if (!StateFromSystemd(lines[0].trimmed(), lines[1].trimmed(), q.State)) {
            q.Error = QStringLiteral("systemctl reported the state %1/%2")
                          .arg(lines[0].trimmed(), lines[1].trimmed());
        } else {
            q.Ok = true;
        }
        done(q);
    });
    connect(p, &QProcess::errorOccurred, this, [p, done](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        p->deleteLater();
        done({false, TServiceState::Unknown, p->errorString()});
    });
    if (!ValidUnitName(UnitName())) {
        p->deleteLater();
        done({false, TServiceState::Unknown,
              QStringLiteral("the unit name %1 is not allowed").arg(UnitName())});
        return;
    }
    p->start(tool, {QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState,ActiveState"),
                    QStringLiteral("--value"), UnitName()});
}

void TServiceControl::WaitForState(const QList<TServiceState>& targets, int timeoutMs,
                                   std::function<void(const TServiceQuery& last, bool reached)> done)
{
    if (FPoll) {
        done({false, TServiceState::Unknown, QStringLiteral("another wait is still running")}, false);
        return;
    }
    FPoll = new QTimer(this);
    FPoll->setSingleShot(true);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, targets, deadline, done, step] {
        QueryState([this, targets, deadline, done, step](const TServiceQuery& q) {
            const bool reached = q.Ok && targets.contains(q.State);
            if (reached || deadline->hasExpired()) {
                FPoll->deleteLater();
                FPoll = nullptr;
                *step = nullptr;  // ends the cycle of the shared step
                done(q, reached);
                return;
            }
            FPoll->start(FOptions.PollIntervalMs);
        });
    };
    connect(FPoll, &QTimer::timeout, this, [step] {
        if (*step) (*step)();
    });
    (*step)();
}

void TServiceControl::Install(TLaunchDone done)
{
    Run(CommandOf(QStringLiteral("install")), std::move(done));
}

void TServiceControl::Uninstall(TLaunchDone done)
{
    Run(CommandOf(QStringLiteral("uninstall")), std::move(done));
}

void TServiceControl::Start(TLaunchDone done)
{
    Run(CommandOf(QStringLiteral("start")), std::move(done));
}

void TServiceControl::Stop(TLaunchDone done)
{
    Run(CommandOf(QStringLiteral("stop")), std::move(done));
}
