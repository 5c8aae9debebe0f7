/*
 * Stateless test helpers that list a folder, read a file's modification time, fill a delivery
 * request from a file on disk and run a shell command.
 */
#include "support_Destinations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

QStringList Entries(const QString& folder)
{
    QStringList out;
    // System also brings in dangling symlinks and special files, which Qt otherwise omits.
    const QFileInfoList list = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : list)
        out.append(fi.fileName() + (fi.isDir() ? QStringLiteral("/") : QString()));
    return out;
}

qint64 MTimeMs(const QString& file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) return -1;
    // Sub-millisecond digits are cut, not rounded: 5 s and 1999999 ns gives 5001.
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

TDeliveryRequest RequestForFile(const QString& folder, const QString& name, int fileFunction)
{
    // Plain concatenation, so folder must already end with a slash.
    const QFileInfo fi(folder + name);
    TDeliveryRequest r;
    r.ReadPath = folder;
    r.ReadSubPath = folder;
    r.FileName = name;
    r.OutputName = name;
    r.MTime = fi.lastModified();
    r.MTimeUTC = r.MTime.toUTC();
    r.ATime = fi.lastRead();
    r.FileSize = fi.size();
    r.FileFunction = fileFunction;
    return r;
}

QString Shell(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A timeout after 20 seconds or a nonzero exit gives the same empty result as a silent
    // success.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}
