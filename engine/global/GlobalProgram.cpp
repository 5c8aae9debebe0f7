/*
 * Keeps the program-wide names and folders behind one mutex and chooses folders by trying them
 * out. ResolveDataFolder only returns a path and stores nothing; PrivateTempFolder works from
 * whatever SetDataFolder stored. It remembers its last folder together with the data folder it was
 * made for, so a changed data folder gives a new temporary one.
 */
#include "GlobalProgram.h"

#include "GlobalPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex gLock;
QString gBaseName = QStringLiteral("CorventaX");
#ifndef CX_VERSION_TEXT
#define CX_VERSION_TEXT "0.0.0.0"
#endif
QString gVersion = QStringLiteral(CX_VERSION_TEXT);  // the build's, until a host sets its own
QString gDataFolder;
QString gTempFolder;
QString gTempFolderFor;  // the data folder gTempFolder was made for

// Creates and removes a real file, which also detects a read-only mount. A folder made by mkpath
// stays even when the probe fails.
bool CanCreateFileIn(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    QByteArray tmpl = QFile::encodeName(folder + QLatin1String("/.probe-XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(tmpl.constData());
    return true;
}

// A folder of ours with mode 0700; false for a link, another user's folder or
// a folder that cannot be made.
bool EnsurePrivateFolder(const QString& folder)
{
    const QByteArray p = QFile::encodeName(folder);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    // Must come before chmod, which would follow a link and change the mode of its target.
    if (!IsOwnPlainFolder(folder)) return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) return false;
    // An existing folder may have another mode, and the umask can take bits from a new one.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0) return false;
    return true;
}
}  // namespace

QString ProgramBaseName()
{
    std::lock_guard<std::mutex> g(gLock);
    return gBaseName;
}

void SetProgramBaseName(const QString& name)
{
    std::lock_guard<std::mutex> g(gLock);
    gBaseName = name;
}

QString ProgramVersion()
{
    std::lock_guard<std::mutex> g(gLock);
    return gVersion;
}

void SetProgramVersion(const QString& version)
{
    std::lock_guard<std::mutex> g(gLock);
    gVersion = version;
}

QString DataFolder()
{
    std::lock_guard<std::mutex> g(gLock);
    return gDataFolder;
}

void SetDataFolder(const QString& folder)
{
    // "/data//" becomes "/data"; a lone "/" stays.
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    std::lock_guard<std::mutex> g(gLock);
    gDataFolder = f;
}

QString BaseNameOfProgram(const QString& programFile)
{
    QString name = QFileInfo(programFile).fileName();
    if (name.endsWith(QLatin1String("Srv"))) name.chop(3);
    return name;
}

QString ResolveDataFolder(const QString& baseName)
{
    // The variable may list several folders split by ":"; the first counts. When it is unset the
    // entry is empty and skipped below.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").split(QLatin1Char(':')).value(0);
    const QString temp = QDir::tempPath() + QLatin1Char('/') + baseName;
    const QString candidates[] = {
        state,
        QStringLiteral("/var/lib/") + baseName,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + baseName,
        temp,
    };
    for (const QString& c : candidates) {
        // Anybody may make the temporary folder's name first.
        if (c == temp && !EnsurePrivateFolder(c)) continue;
        if (!c.isEmpty() && CanCreateFileIn(c)) return QDir::cleanPath(c);
    }
    return QString();
}

QString PrivateTempFolder()
{
    // Read before locking: DataFolder takes gLock itself, and a std::mutex must not be locked
    // twice by one thread.
    const QString data = DataFolder();
    std::lock_guard<std::mutex> g(gLock);
    // The remembered folder is checked again, so one deleted during the run is made anew.
    if (!gTempFolder.isEmpty() && gTempFolderFor == data && EnsurePrivateFolder(gTempFolder))
        return gTempFolder;
    if (!data.isEmpty() && QDir().mkpath(data)) {
        const QString t = data + QLatin1String("/Temp");
        if (EnsurePrivateFolder(t)) {
            gTempFolder = t;
            gTempFolderFor = data;
            return t;
        }
    }
    // No usable data folder: mkdtemp gives an unpredictable 0700 name.
    const QString kFallback = QStringLiteral("\x01");
    if (gTempFolderFor == kFallback && EnsurePrivateFolder(gTempFolder)) return gTempFolder;
    // gBaseName is read directly because gLock is already held. mkdtemp replaces the X's inside
    // tmpl, which then holds the real name.
    QByteArray tmpl =
        QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + gBaseName + QLatin1String("-XXXXXX"));
    if (::mkdtemp(tmpl.data()) == nullptr) return QString();
    gTempFolder = QFile::decodeName(tmpl);
    gTempFolderFor = kFallback;
    return gTempFolder;
}
