/*
 * Compares the kernel's boot id with the one kept in a marker file and, when they differ, deletes
 * the files of the download folder and the journal before storing the new id. The marker is
 * replaced last: a process that stops earlier finds the old id again at its next call and repeats
 * the removal.
 */
#include "DownloadBoot.h"

#include "FileNameBytes.h"
#include "RuleObject.h"
#include "SourceRemote.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray CurrentBoot()
{
    // The kernel draws this id anew at each boot and keeps it until the next; an unreadable file
    // gives an empty array, which CheckDownloadBoot answers with false.
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.read(128).trimmed() : QByteArray();
}

// The file replaced whole and on the disk, its folder entry too.
bool WriteMarker(const QString& file, const QByteArray& data)
{
    const QByteArray path = NameToBytes(file);
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    // O_EXCL fails on an existing name, hence the unlink of a leftover just before.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, and the data is synced before the rename puts it under
    // the real name.
    const bool written =
        ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fdatasync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    const int dir =
        ::open(NameToBytes(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

}  // namespace

bool CheckDownloadBoot(TDmRule& rule, const QString& tag, const QString& tempRoot, const QString& marker,
                       const QString& journal, bool keepCopies, bool& cleared)
{
    cleared = false;
    const QByteArray boot = CurrentBoot();
    if (boot.isEmpty()) return false;
    QByteArray written;
    QFile f(marker);
    if (f.open(QIODevice::ReadOnly)) written = f.read(128).trimmed();
    f.close();
    if (written == boot) return true;
    // Without a marker, or with an empty one, nothing is removed and the marker is just written.
    if (!written.isEmpty() && !keepCopies) {
        rule.UpdateLogging(0, 1, tag, QStringLiteral("Copies of an earlier boot removed from ") + tempRoot);
        // With the folders beside it that hold a second copy of one name
        // ("~2", "~3"...: CloudFreeBaseFolder).
        const QString root = QDir::cleanPath(tempRoot);
        const QFileInfo rootInfo(root);
        QStringList folders{root};
        const QString stem = rootInfo.fileName() + QLatin1Char('~');
        for (const QString& n : rootInfo.dir().entryList({stem + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
            bool number = false;
            // For a root named "in", the folder "in~2" is taken and "in~old" is left alone.
            n.mid(stem.size()).toInt(&number);
            if (number) folders << rootInfo.dir().filePath(n);
        }
        for (const QString& folder : folders) {
            // System adds broken links and special files to the listing; the folders themselves
            // stay.
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) ::unlink(NameToBytes(it.next()).constData());
        }
        if (!journal.isEmpty()) ::unlink(NameToBytes(journal).constData());
        cleared = true;
    }
    return WriteMarker(marker, boot + '\n');
}

bool DownloadCopiesKept(TDmRule& rule)
{
    return rule.DmRuleOptions->DestRuleFunction() == 1 && ActiveFileMemory(rule);
}

QString DownloadBootMarker(const QString& tempRoot, const QString& suffix)
{
    // cleanPath drops a trailing slash, so "/data/in/" with ".boot" gives "/data/in.boot", beside
    // the folder and not inside it.
    return QDir::cleanPath(tempRoot) + suffix;
}
