/*
 * Bundles independent system services: deleting files by a chosen method, the archive mark, disk
 * usage, the system log, network mounts, autostart entries, log name checks and a wait that keeps
 * events running. The functions hold no shared state, and lists they work on belong to the caller.
 * Failures come back as a return value or a text, and several functions turn exceptions into such
 * a result too.
 */
#include "GlobalSystem.h"

#include "Autostart.h"
#include "Cipher.h"
#include "DSiWin32.h"
#include "DiskSpace.h"
#include "EventLog.h"
#include "FileArchiveMark.h"
#include "FileNameBytes.h"
#include "GlobalDebug.h"
#include "SecureDelete.h"
#include "StringList.h"
#include "SysUtils.h"
#include "ThreadStringList.h"
#include "Trash.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns false so that a failing branch can set the text and leave in one statement; error may be
// null.
bool SetError(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}
}  // namespace

bool DeleteFileByMethod(bool enabled, const QString& fileName, int method, QString* error)
{
    // Switched off counts as success: the file stays and error is not touched.
    if (!enabled) return true;
    if (fileName.trimmed().isEmpty()) return SetError(error, QStringLiteral("No file name"));
    try {
        std::unique_ptr<TSDBaseObject> eraser;
        // Methods 1 to 3 only choose the eraser, which runs after the switch. Method 4 and the
        // default finish inside it, and any other number, 0 included, is a plain unlink.
        switch (method) {
            case 1:
                eraser = std::make_unique<TSDZeroErase>(fileName);
                break;
            case 2:
                eraser = std::make_unique<TSDDodErase>(fileName);
                break;
            case 3:
                eraser = std::make_unique<TSDGutmannErase>(fileName);
                break;
            case 4: {
                QString why;
                if (MoveToTrash(fileName, &why)) return true;
                return SetError(error, QStringLiteral("Move to the trash failed: ") + why);
            }
            default: {
                if (::unlink(NameToBytes(fileName).constData()) == 0) return true;
                return SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        if (eraser->EraseFile()) return true;
        return SetError(error, eraser->LastError());
    } catch (const std::exception& e) {
        return SetError(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return SetError(error, QStringLiteral("Unknown error"));
    }
}

bool MoveToRecycleBin(const QString& fileName)
{
    try {
        return MoveToTrash(fileName);
    } catch (...) {
        return false;
    }
}

// Returns a line for the log, not a success flag. It starts with "Check" when there was no mark to
// clear and with "Reset" when clearing was tried; a file that cannot be examined gives "Check ...
// ;-1".
QString ResetArchiveBit(const QString& fileName)
{
    const QByteArray path = NameToBytes(fileName);
    int attrs = -1;
    struct stat st {};
    // Follows links, so the attributes describe the target, while the archive mark below is looked
    // up only when the path itself is a regular file.
    if (::stat(path.constData(), &st) == 0) {
        attrs = 0;
        if (S_ISDIR(st.st_mode)) attrs |= faDirectory;
        if (::access(path.constData(), W_OK) != 0) attrs |= faReadOnly;
        if (fileName.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.'))) attrs |= faHidden;
        // Only regular files carry the archive mark (FileArchiveMark.h); a
        // link is never marked through.
        struct stat own {};
        if (::lstat(path.constData(), &own) == 0 && S_ISREG(own.st_mode) && FileArchiveBitSet(path))
            attrs |= faArchive;
        if (attrs == 0) attrs = faNormal;
    }
    if (attrs < 0 || !(attrs & faArchive))
        return QStringLiteral("Check Archive Bit of ") + fileName + QLatin1Char(';') + QString::number(attrs);
    QString error;
    if (!ClearFileArchiveBit(path, &error))
        return QStringLiteral("Reset Archive Bit of ") + fileName + QStringLiteral(" Exception: ") +
               error.trimmed();
    return QStringLiteral("Reset Archive Bit of ") + fileName + QLatin1Char(';') +
           QString::number(attrs & ~faArchive);
}

bool RunElevated(quintptr, const QString&, const QString&)
{
    return false;
}

int GetDiskFreePercent(const QString& path)
{
    qint64 avail = 0;
    qint64 total = 0;
    // The test of total also guards the division below; -1 stands for unknown.
    if (!QueryDiskSpace(path, avail, total) || total <= 0) return -1;
    // Rounded down: 199 free of 1000 gives 19.
    const qint64 pct = avail * 100 / total;
    return int(qBound(qint64(0), pct, qint64(100)));
}

int GetDiskUsedPercent(const QString& path)
{
    const int free = GetDiskFreePercent(path);
    // The complement of the rounded value, so used space rounds up: 19.9 percent free counts as 19
    // and gives 81. Unknown stays -1 instead of becoming 101.
    return free < 0 ? -1 : 100 - free;
}

bool WriteToEventLog(const QString& message, const QString& server, const QString& source, int eventType,
                     int eventId, int category)
{
    const QString s = server.trimmed();
    // Only this machine's log can be written, so server must be empty, ".", "localhost" or this
    // host's name, in full or up to the first dot. On the host "pc1.lan" both "PC1" and "pc1.lan"
    // pass; any other name returns false.
    if (!s.isEmpty() && s != QLatin1String(".") &&
        s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        s.compare(GetPhysicalDnsHostName(), Qt::CaseInsensitive) != 0 &&
        s.compare(GetPhysicalDnsHostName().section(QLatin1Char('.'), 0, 0), Qt::CaseInsensitive) != 0)
        return false;
    try {
        return WriteSyslog(source, eventType, eventId, category, message);
    } catch (...) {
        return false;
    }
}

// Each line holds comma-separated fields in the order resource, user, scrambled password, mount
// point; missing ones count as empty. The returned report is empty when there was no error to
// report, and names neither user nor password.
QString ConnectNetworkDrives(TThreadStringList& drives, bool disconnectFirst)
{
    // Mounting can take long: work on a copy, not under the list's lock.
    const QStringList lines = drives.Snapshot();
    QString report;
    for (const QString& line : lines) {
        TStringList fields;
        fields.SetCommaText(line);
        const QString resource = fields.Count() > 0 ? fields[0] : QString();
        const QString user = fields.Count() > 1 ? fields[1] : QString();
        // A scrambled byte may be a blank or control character: unscramble
        // the stored text as it stands and trim only the plain password.
        const QString scrambled = fields.Count() > 2 ? fields[2] : QString();
        const QString password = Trim(DecodePassword(scrambled, ScramblerKey()));
        const QString mountPoint = fields.Count() > 3 ? fields[3] : QString();
        if (resource.isEmpty()) continue;
        if (disconnectFirst) {
            const int code = DSiDisconnectFromNetworkResourceEx(resource, false);
            // A failed disconnect is only reported, and the connection below is tried all the
            // same. Code 2250 is left out of the report.
            if (code != 0 && code != 2250)
                report +=
                    QStringLiteral(" [Disconnect Code: ") + QString::number(code) + QLatin1String("]\n\r");
        }
        const int code = DSiConnectToNetworkResourceEx(resource, mountPoint, user, password);
        if (code != 0)
            report += resource + QStringLiteral(" [DriveLetter: ") + mountPoint +
                      QStringLiteral(", Error: ") + QString::number(code) + QLatin1String("];");
    }
    return report;
}

// Mode 1 writes the entry, any other mode removes it.
bool SetRunAtStartup(const QString& valueName, const QString& programPath, int mode)
{
    try {
        if (mode == 1) {
            // The user's entry only: a machine-wide one would start the
            // program for every user of the machine.
            const QString exec = DesktopExecLine({programPath});
            const QString user = UserAutostartFolder();
            // An empty program path is refused before anything is written. The entry is looked up
            // afterwards, so true means that it is really there.
            return !programPath.isEmpty() && !exec.isEmpty() && WriteAutostartEntry(user, valueName, exec, true) &&
                   AutostartEntryExists(user, valueName);
        }
        // Removed wherever it can be; true when none is left.
        bool gone = true;
        for (const QString& folder : {UserAutostartFolder(), SystemAutostartFolder()}) {
            RemoveAutostartEntry(folder, valueName);
            // The remaining entry decides, not the result of the removal: one that never existed
            // counts as gone, one that could not be removed makes the result false.
            if (AutostartEntryExists(folder, valueName)) gone = false;
        }
        return gone;
    } catch (...) {
        return false;
    }
}

// Mind the direction: true means that text is not an address. The text is not trimmed, so an
// address with a leading blank is not recognized.
bool IsNotIPAddress(const QString& text)
{
    const QByteArray a = text.toLatin1();
    // inet_pton stops at a zero character, so an address followed by one and more text would
    // otherwise pass.
    if (a.isEmpty() || a.contains('\0')) return true;
    // 16 bytes hold the larger of the two forms, an IPv6 address.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, a.constData(), buf) != 1 && ::inet_pton(AF_INET6, a.constData(), buf) != 1;
}

// Not a pure query: a name that is still free is added to list for ruleId, so later calls for
// other rules find it taken. An empty name counts as taken; without a list nothing is recorded and
// the result is false.
bool LogNameExist(const QString& prefix, bool debug, int ruleId, const QString& logName, TStringList* list)
{
    DebugLog(debug, prefix + QStringLiteral("LogNameExist, LogName to check ") + logName);
    if (Trim(logName).isEmpty()) return true;
    if (!list) return false;
    for (int i = 0; i < list->Count(); ++i) {
        const QString line = (*list)[i];
        DebugLog(debug, prefix + QStringLiteral("LogNameExist, check entry ") + QString::number(i) +
                            QLatin1Char(' ') + line);
        // Split at the first ";", so a name may contain more of them: "7;a;b" is rule 7 with the
        // name "a;b". A line without one is a name with the id 0.
        const qsizetype p = line.indexOf(QLatin1Char(';'));
        const int id = StrToIntDef(p >= 0 ? line.left(p) : QString(), 0);
        const QString name = p >= 0 ? line.mid(p + 1) : line;
        DebugLog(debug, prefix + QStringLiteral("LogNameExist, check LogName with ") + name);
        // A rule does not collide with itself: with the line "7;Backup", the name "backup" is free
        // for rule 7 and taken for rule 8.
        if (name.compare(logName, Qt::CaseInsensitive) == 0 && id != ruleId) {
            DebugLog(debug, prefix + QStringLiteral("LogNameExist, LogName already exists"));
            return true;
        }
    }
    DebugLog(debug, prefix + QStringLiteral("LogNameExist, append ") + logName);
    list->Add(QString::number(ruleId) + QLatin1Char(';') + logName);
    return false;
}

// Events are handled during the wait, so slots may run and even call back into the caller before
// this returns; its state must allow for that.
void WaitProcessingMessages(int milliseconds)
{
    if (milliseconds <= 0) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QCoreApplication::closingDown()) return;
    // Without an application or an event dispatcher in this thread neither the timer nor the loop
    // could work, so the thread simply sleeps.
    if (!app || !QThread::currentThread()->eventDispatcher()) {
        QThread::msleep(ulong(milliseconds));
        return;
    }
    // A nested loop sleeps in the dispatcher until an event or the timer; the
    // application's exit() ends it too, so a quit is never swallowed.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    loop.exec();
}

QString GetPhysicalDnsHostName()
{
    char buf[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // name is cut.
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return QString();
    return QString::fromLocal8Bit(buf);
}

#ifndef CX_VERSION_TEXT
#error "CX_VERSION_TEXT must hold the build's version"
#endif

QString GetAppFileVersion()
{
    // The build's version, which every program of the project carries;
    // a program that names its own version takes that.
    QString text = QCoreApplication::applicationVersion();
    if (text.isEmpty()) text = QStringLiteral(CX_VERSION_TEXT);
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QStringList out;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint v = parts.value(i).toUInt(&ok);
        out.append(QString::number(ok ? v : 0u));
    }
    return out.join(QLatin1Char('.'));
}
