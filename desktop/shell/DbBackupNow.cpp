/*
 * Makes immediate copies of the settings database and of the active rule memories.
 * CollectBackupJobs turns the rule list into plain jobs, MakeBackupTargetFolder claims a new
 * folder, and RunBackupJobs copies each job into it and reports through a callback. An empty
 * folder name means failure and can be passed on to RunBackupJobs with the reason, so each
 * database still gets its lines.
 */
#include "DbBackupNow.h"

#include "DestMem.h"
#include "FileMem.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SqliteDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

QString BackupPathFault(const QString& path)
{
    // Blanks around the path don't count, so MakeBackupTargetFolder has to trim again before it
    // builds on the same text.
    const QString p = path.trimmed();
    if (p.isEmpty()) return QStringLiteral("The backup path is empty");
    if (!p.startsWith(QLatin1Char('/')))
        return QStringLiteral("The backup path must be a full path (starting with \"/\"): ") + p;
    return QString();
}

QString MakeBackupTargetFolder(const QString& backupPath, const QDateTime& now, QString& error)
{
    error = BackupPathFault(backupPath);
    if (!error.isEmpty()) return QString();
    QString base = backupPath.trimmed();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    if (!QDir().mkpath(base)) {
        error = QStringLiteral("The backup path cannot be made: ") + base;
        return QString();
    }
    const QString stamp = now.toString(QStringLiteral("yyyyMMddHHmmss"));
    // The names tried are the bare stamp, then "-2" up to "-999"; for 10:20:30 on 5 January 2024
    // that is 20240105102030, then 20240105102030-2.
    for (int n = 1; n < 1000; ++n) {
        const QString folder = base + stamp + (n == 1 ? QString() : QStringLiteral("-") + QString::number(n));
        // mkdir fails on an existing name, so creating the folder is also the test that it is
        // free, and two backups can't share one. mkpath would report success for an existing
        // folder.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) return folder + QLatin1Char('/');
        // Only a taken name is worth another number; other errors, such as missing rights or a
        // full disk, end the search.
        if (errno != EEXIST) {
            error = folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
    }
    error = QStringLiteral("No free backup folder for ") + base + stamp;
    return QString();
}

QList<TDbBackupJob> CollectBackupJobs(TSqliteDb* settingsDb, const QString& settingsFile)
{
    QList<TDbBackupJob> jobs;
    jobs.append({TDbBackupJob::Settings, settingsFile, settingsDb});
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        if (!entry.second) continue;
        const TDmRule& rule = *entry.second;
        if (auto* mem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem"))); mem && mem->Active())
            jobs.append({TDbBackupJob::FileMem, mem->DBFilename(), nullptr});
        if (auto* mem = qobject_cast<TDmDestMem*>(rule.Slot(QStringLiteral("DmDestMem"))); mem && mem->Active())
            jobs.append({TDbBackupJob::DestMem, mem->DBFilename(), nullptr});
    }
    return jobs;
}

void RunBackupJobs(const QList<TDbBackupJob>& jobs, const QString& targetFolder, const QString& why,
                   const std::function<void(const QString& line)>& sink)
{
    for (const TDbBackupJob& job : jobs) {
        const QString what = job.Kind == TDbBackupJob::Settings  ? QStringLiteral("Settings")
                             : job.Kind == TDbBackupJob::FileMem ? QStringLiteral("FileMem")
                                                                 : QStringLiteral("DestMem");
        const QString target = targetFolder + QFileInfo(job.Source).fileName();
        // Starts with the caller's reason, which is what gets reported when there is no folder and
        // no copy is tried.
        QString error = why;
        bool ok = false;
        if (!targetFolder.isEmpty()) {
            // An exception counts as a failure of this job alone, and the loop goes on to the next
            // database.
            try {
                ok = job.Open ? job.Open->BackupTo(target, &error) : TSqliteDb::BackupFile(job.Source, target, &error);
            } catch (const std::exception& e) {
                error = QString::fromLocal8Bit(e.what());
            }
        }
        // A failed job sends two lines, the reason and then the closing "Error" line; a good one
        // sends only "Successful".
        if (!ok)
            sink(QStringLiteral("Backup %1 DB Exception ").arg(what) + error.trimmed());
        sink(QStringLiteral("Backup %1 DB ").arg(what) + target +
             (ok ? QStringLiteral(" Successful") : QStringLiteral(" Error")));
    }
}
