/*
 * Finds the mounted removable drives and filters such a list by drive size. The mount table
 * supplies device and mount point, and /sys tells whether the disk behind the device is removable
 * or sits on USB. The resulting list of root folders can then go through the size filter, which
 * works in place and may append a size text to each line.
 */
#include "GlobalScans.h"

#include "GlobalScansWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace {

// "sdb1" -> "sdb": the whole disk a partition belongs to, as /sys names it.
QString DiskOf(const QString& dev)
{
    // The /sys entry is a link into the device tree, where a partition's folder lies inside that
    // of its disk: ".../block/sdb/sdb1" has a "partition" file, and its parent gives "sdb". A
    // whole disk has no such file and is returned as it is.
    const QString link = QFileInfo(QStringLiteral("/sys/class/block/") + dev).canonicalFilePath();
    if (link.isEmpty()) return dev;
    if (QFile::exists(link + QStringLiteral("/partition"))) return QFileInfo(link).dir().dirName();
    return dev;
}

bool IsRemovableDevice(const QString& device)
{
    if (!device.startsWith(QLatin1String("/dev/"))) return false;
    // Resolves links such as those under /dev/disk to the real node, then cuts the five characters
    // of "/dev/": "/dev/sdb1" gives "sdb1". A node that does not exist gives an empty text.
    const QString dev = QFileInfo(device).canonicalFilePath().mid(5);
    if (dev.isEmpty()) return false;
    const QString disk = DiskOf(dev);
    QFile flag(QStringLiteral("/sys/class/block/") + disk + QStringLiteral("/removable"));
    if (flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1") return true;
    // USB disks often report themselves fixed; their place on the bus tells.
    return QFileInfo(QStringLiteral("/sys/class/block/") + disk)
        .canonicalFilePath()
        .contains(QLatin1String("/usb"));
}

// Unescapes the octal escapes of the mount table ("\040" for a blank).
QByteArray Unescape(const QByteArray& s)
{
    QByteArray out;
    for (int i = 0; i < s.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255). "\040" gives 0
        // * 64 + 4 * 8 + 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out.append(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.append(s[i]);
        }
    }
    return out;
}

}  // namespace

bool GetRemovableDrives(TStringList& List)
{
    List.Clear();
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    // /proc files report no size, so read until a line comes back empty.
    for (QByteArray line = mounts.readLine(); !line.isEmpty(); line = mounts.readLine()) {
        // Split before unescaping: blanks inside a path are still written as \040 here and cannot
        // break a field.
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 2) continue;
        if (!IsRemovableDevice(FromNative(Unescape(f[0])))) continue;
        const QString root = FolderWithSlash(FromNative(Unescape(f[1])));
        // Several mounts on the same folder give one line.
        if (List.IndexOf(root) < 0) List.Add(root);
    }
    return List.Count() > 0;
}

void FilterDrivesBySize(TStringList& List, bool AppendSize, bool UseLower, bool UseUpper, int LowerMB,
                        int UpperMB, const std::function<qint64(const QString& root)>& SizeOf)
{
    if (!AppendSize && !UseLower && !UseUpper) return;
    // Runs backwards so that deleting a line does not shift those still to be visited.
    for (int i = List.Count() - 1; i >= 0; --i) {
        // Cuts off a size text appended earlier, so that the bare root folder is measured.
        const QString root = List[i].section(QStringLiteral("  Size: "), 0, 0);
        qint64 bytes = -1;
        struct statvfs vfs {};
        if (SizeOf)
            bytes = SizeOf(root);
        else if (statvfs(NativePath(root).constData(), &vfs) == 0)
            bytes = qint64(vfs.f_blocks) * qint64(vfs.f_frsize);
        // Whole megabytes, rounded down: 209715199 bytes give 199. An unknown size of -1 gives 0.
        const qint64 mb = bytes / 1048576;
        // Both limits are exclusive: with LowerMB 100 a drive of 100 MB is dropped and one of 101
        // stays.
        if ((UseLower && mb <= LowerMB) || (UseUpper && mb >= UpperMB)) {
            List.Delete(i);
            continue;
        }
        if (AppendSize)
            List.Put(i,
                     List[i] + QStringLiteral("  Size: ") + QString::number(mb) + QStringLiteral(" MByte"));
    }
}
