/*
 * Registers dropped files with a rule as work for its destination thread. Each name is checked,
 * gets a delivery handle and fills an entry in the rule's shared list under that list's lock; then
 * the thread is asked to start. A name that fails a step is skipped without stopping the rest.
 */
#include "RuleDrop.h"

#include "DeliveryHandle.h"
#include "FileNameBytes.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

namespace {
const QString kTag = QStringLiteral("[DRAG&DROP]");

QDateTime FromTimespec(const struct timespec& t)
{
    // Nanoseconds are cut down to whole milliseconds, not rounded: 1999999 becomes 1.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, QTimeZone::utc());
}
}  // namespace

QStringList DropFilesOnRule(TDmRule& rule, const QStringList& names)
{
    QStringList lines;
    for (const QString& name : names) {
        const QFileInfo info(name);
        // lstat does not follow a link, so the type test sees the link itself and turns it down.
        // Relative names are refused because they would depend on the working directory.
        struct stat st {};
        // A folder, a link or anything but a plain file counts as not there.
        if (name.isEmpty() || !info.isAbsolute() ||
            ::lstat(QFile::encodeName(name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            lines << name + QStringLiteral(" does not exist");
            continue;
        }
        QString folder = info.absolutePath();
        // Only the root already ends in a slash: "/a.txt" keeps the folder "/", while
        // "/data/a.txt" turns "/data" into "/data/".
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        const QString fileName = info.fileName();
        const QString full = folder + fileName;
        TDeliveryHandle handle;
        // The handle is made before the list is touched, so a file that fails here leaves no entry
        // behind.
        if (!MakeDeliveryHandle(folder, NameToBytes(fileName), handle)) {
            lines << full + QStringLiteral(" cannot be read");
            continue;
        }
        lines << full + QStringLiteral(" dropped");
        rule.UpdateLogging(0, 1, kTag, full + QStringLiteral(" dropped"));
        try {
            // The lock lasts to the end of the try block. The index is used under the same lock
            // that it was looked up in, and the entry is filled before others who take the lock
            // can see it.
            TLockedList list(rule.RuleSrcFiles);
            auto* entry = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(full, *list)));
            entry->FilePrefix.clear();
            entry->FileName = fileName;
            entry->FileSize = st.st_size;
            entry->FileATime = FromTimespec(st.st_atim);
            entry->FileCTime = FromTimespec(st.st_ctim);
            entry->FileMTimeUTC = FromTimespec(st.st_mtim);
            entry->FileMTime = entry->FileMTimeUTC.toLocalTime();
            entry->FileChecksum.clear();
            entry->FilePath = folder;
            entry->FileBasePath = folder;
            entry->FileFunction = rule.DmRuleOptions->DestRuleFunction();
            entry->FileSourceType = 0;
            entry->FileStatus = TRuleFileInfo::StatusTodo;
            entry->FileSourceName = full;
            entry->Handle = handle;
        } catch (const std::exception& e) {
            rule.UpdateLogging(0, 1, kTag,
                               QStringLiteral("Add FileInfo Object Exception: ") +
                                   QString::fromLocal8Bit(e.what()).trimmed());
            continue;
        }
        // The list's lock is already released here. A file whose registration threw does not get
        // this far.
        rule.RuleInfoStartDSTThread();
    }
    return lines;
}
