/*
 * Keeps XDG desktop entries, each addressed by a bare name inside a folder the caller passes in.
 * The two folder getters supply such folders and share their overrides with the setter under one
 * mutex, while the entry functions use no shared state. The writer puts the command into the Exec
 * line as given, so quoting has to be done beforehand, which is what DesktopExecLine is for.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>

namespace {
std::mutex gAutostartLock;
QString gSystem;
QString gUser;

QString EntryPath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QLatin1String(".desktop");
}

bool ValidName(const QString& name)
{
    // A slash would let the name lead out of the folder. A name of blanks is refused too, but an
    // accepted name is used untrimmed.
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
           name != QLatin1String(".");
}
}  // namespace

QString SystemAutostartFolder()
{
    std::lock_guard<std::mutex> g(gAutostartLock);
    return gSystem.isEmpty() ? QStringLiteral("/etc/xdg/autostart") : gSystem;
}

QString UserAutostartFolder()
{
    std::lock_guard<std::mutex> g(gAutostartLock);
    if (!gUser.isEmpty()) return gUser;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/autostart");
}

void SetAutostartFolders(const QString& systemFolder, const QString& userFolder)
{
    std::lock_guard<std::mutex> g(gAutostartLock);
    gSystem = systemFolder;
    gUser = userFolder;
}

bool WriteAutostartEntry(const QString& folder, const QString& name, const QString& command,
                         bool createFolder)
{
    // A line break would end the Exec value early, and the rest of the command would be read as
    // further lines of the entry.
    if (!ValidName(name) || command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('\r')))
        return false;
    if (!QDir(folder).exists() && !(createFolder && QDir().mkpath(folder))) return false;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing entry as it was.
    QSaveFile f(EntryPath(folder, name));
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The two-text form of arg fills both places in one pass, so a "%2" inside the name is not
    // taken for a placeholder.
    const QString text =
        QStringLiteral(
            "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
            .arg(name, command);
    f.write(text.toUtf8());
    // A failed write is remembered by the file and makes commit return false, which is why the
    // write itself is not checked.
    return f.commit();
}

QString DesktopExecLine(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& arg : arguments) {
        QString q = QStringLiteral("\"");
        for (const QChar c : arg) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QString();
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                q += QLatin1Char('\\');
            q += c;
            // Exec takes a single percent sign for the start of a field code, so the argument 50%
            // is written as "50%%".
            if (c == QLatin1Char('%')) q += c;
        }
        q += QLatin1Char('"');
        // The entry file reads "\\" as one backslash before the Exec rules apply.
        q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        // The argument a$b is "a\$b" after the loop and "a\\$b" after the doubling; a single
        // backslash ends up as four.
        quoted << q;
    }
    return quoted.join(QLatin1Char(' '));
}

bool AutostartEntryExists(const QString& folder, const QString& name)
{
    return ValidName(name) && QFile::exists(EntryPath(folder, name));
}

bool RemoveAutostartEntry(const QString& folder, const QString& name)
{
    if (!ValidName(name)) return false;
    const QString p = EntryPath(folder, name);
    // An entry that is already gone counts as success, so removal can be repeated.
    if (!QFile::exists(p)) return true;
    return QFile::remove(p);
}
