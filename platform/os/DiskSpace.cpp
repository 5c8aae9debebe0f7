/*
 * Asks statvfs for a volume's available and total blocks and scales both to bytes, leaving the
 * outputs untouched on failure.
 */
#include "DiskSpace.h"

#include <QFile>

#include <sys/statvfs.h>

bool QueryDiskSpace(const QString& path, qint64& availableBytes, qint64& totalBytes)
{
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty()) return false;
    struct statvfs st {};
    if (::statvfs(p.constData(), &st) != 0) return false;
    // Block counts are in units of f_frsize; f_bsize stands in when that is zero.
    const unsigned long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    availableBytes = qint64(st.f_bavail) * qint64(unit);
    totalBytes = qint64(st.f_blocks) * qint64(unit);
    return true;
}
