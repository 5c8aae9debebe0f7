// ZIP archives from scripts, through the ZIP destination's libzip layer: a
// written archive takes its name only when it is complete and on the disk
// (the old one stays until then, also when it is replaced), and unpacking
// refuses entries that would land outside the folder and stops archive bombs.

#include "DSiWin32.h"
#include "FileNameBytes.h"
#include "PathUtils.h"
#include "ScriptApiImpl.h"
#include "SysUtils.h"
#include "UniqueFd.h"
#include "ZipArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>

namespace {

bool HasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

// Files below folder (links not followed), with their entry names below prefix.
bool AddFolder(TZipWriter& w, const QString& folder, const QString& prefix, const TZipAddOptions& o, int depth,
               QString& error)
{
    // Folders more than 256 levels below the source folder are left out without an error. folder
    // and prefix must both end with a delimiter, since names are appended to them directly.
    if (depth > 256) return true;
    const QByteArray path = NameToBytes(folder);
    DIR* d = ::opendir(path.constData());
    if (!d) {
        error = QStringLiteral("cannot read folder ") + folder;
        return false;
    }
    QStringList files, folders;
    while (dirent* e = ::readdir(d)) {
        const QString name = NameFromBytes(QByteArray(e->d_name));
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        struct stat st {};
        // lstat looks at the link itself, so links, like sockets and other special files, end up
        // in neither list. An entry that vanished meanwhile is passed over.
        if (::lstat(NameToBytes(folder + name).constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.append(name);
        else if (S_ISREG(st.st_mode))
            files.append(name);
    }
    ::closedir(d);
    // readdir gives names in no fixed order; sorting makes the order of the entries repeatable.
    files.sort();
    folders.sort();
    // The folder is added before its content and also when it has none.
    if (!w.AddFolder(prefix, error)) return false;
    for (const QString& f : files)
        if (!w.AddFile(folder + f, -1, prefix + f, o, error)) return false;
    for (const QString& f : folders)
        if (!AddFolder(w, folder + f + PathDelim, prefix + f + PathDelim, o, depth + 1, error)) return false;
    return true;
}

// Takes a file, a folder or a mask in the last part of the name. A file is stored under its bare
// name; a folder brings its own name along, so "/data/logs" and "/data/logs/" both give entries
// below "logs/".
bool AddSource(TZipWriter& w, const QString& source, const TZipAddOptions& o, QString& error)
{
    QByteArray path;
    if (!ApiPath(source, path)) {
        error = QStringLiteral("invalid source name");
        return false;
    }
    struct stat st {};
    // A last part with "*" or "?" is taken as a mask even if a file of exactly that name exists.
    // stat follows links here, so the source itself may be a link, unlike the entries found below
    // it.
    if (!HasWildcard(ExtractFileName(source)) && ::stat(path.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return w.AddFile(source, -1, ExtractFileName(source), o, error);
        if (S_ISDIR(st.st_mode)) {
            const QString folder = IncludeTrailingPathDelimiter(source);
            const QString name = ExtractFileName(ExcludeTrailingPathDelimiter(folder));
            return AddFolder(w, folder, name + PathDelim, o, 0, error);
        }
    }
    // A mask: the matching files of its folder.
    const QString folder = ExtractFilePath(source).isEmpty() ? QStringLiteral("./") : ExtractFilePath(source);
    const QString mask = ExtractFileName(source);
    // Reached without a wildcard when the name does not exist or is neither a regular file nor a
    // folder.
    if (!HasWildcard(mask)) {
        error = source + QStringLiteral(" does not exist");
        return false;
    }
    DIR* d = ::opendir(NameToBytes(folder).constData());
    if (!d) {
        error = QStringLiteral("cannot read folder ") + folder;
        return false;
    }
    QStringList files;
    while (dirent* e = ::readdir(d)) {
        const QString name = NameFromBytes(QByteArray(e->d_name));
        struct stat est {};
        // A mask picks regular files of this one folder; matching sub-folders and links are not
        // taken.
        if (!MatchesFileMask(name, mask) || ::lstat(NameToBytes(folder + name).constData(), &est) != 0 ||
            !S_ISREG(est.st_mode))
            continue;
        files.append(name);
    }
    ::closedir(d);
    // No match is an error, so the caller discards the writer instead of committing an archive
    // without files.
    if (files.isEmpty()) {
        error = QStringLiteral("no file matches ") + source;
        return false;
    }
    files.sort();
    for (const QString& f : files)
        if (!w.AddFile(folder + f, -1, f, o, error)) return false;
    return true;
}

}  // namespace

// When the destination exists, mode 0 refuses, mode 2 opens it to add to, and other values replace
// it. When it does not exist, the mode makes no difference.
bool ScriptZip(const QString& source, const QString& destination, const QString& password, int mode, bool aes,
               QString* why)
{
    QString error;
    QByteArray dest;
    if (!ApiPath(destination, dest) || source.contains(QChar(0))) {
        if (why) *why = QStringLiteral("invalid name");
        return false;
    }
    struct stat st {};
    // lstat makes a link at the destination count as existing even if its target is gone, so mode
    // 0 refuses that too.
    const bool exists = ::lstat(dest.constData(), &st) == 0;
    if (exists && mode == 0) {
        if (why) *why = destination + QStringLiteral(" exists");
        return false;
    }
    TZipAddOptions options;
    // A password of nothing but blanks means no encryption. Any other is used as given, with its
    // outer blanks, encoded as UTF-8.
    if (!Trim(password).isEmpty()) {
        options.Encryption = aes ? ZIP_EM_AES_128 : ZIP_EM_TRAD_PKWARE;
        options.Password = password.toUtf8();
    }
    // Opening, adding and committing run in this order and stop at the first failure; Discard then
    // drops the unfinished archive, and error holds the reason from the step that failed.
    TZipWriter w;
    // Mode 1 deleted the old archive first and other modes wrote over it:
    // both now write a new one that replaces it only once complete.
    if (!w.Open(destination, exists && mode == 2, error) || !AddSource(w, source, options, error) ||
        !w.Commit(exists, error)) {
        w.Discard();
        if (why) *why = error;
        return false;
    }
    return true;
}

// Outer blanks are removed from the archive's name, but the destination is used as given; trimming
// there serves only to refuse a blank one.
bool ScriptUnZip(const QString& source, const QString& destination, const QString& password, bool overwrite,
                 QString* why)
{
    const QString archive = Trim(source);
    QByteArray path;
    if (!ApiPath(archive, path) || destination.contains(QChar(0)) || Trim(destination).isEmpty()) {
        if (why) *why = QStringLiteral("invalid name");
        return false;
    }
    // The archive is opened and checked before the destination folder is created, so a wrong name
    // leaves no empty folder behind. The same descriptor goes to ExtractZip, so the file checked
    // is the file unpacked even if the name is reused meanwhile. It stays owned here and is closed
    // on return.
    TUniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = archive + QStringLiteral(" does not exist");
        return false;
    }
    if (!ForceDirectories(destination)) {
        if (why) *why = QStringLiteral("cannot create ") + destination;
        return false;
    }
    TZipExtractOptions options;
    // Unlike in ScriptZip, a blank password is handed on unchanged.
    options.Password = password.toUtf8();
    options.IfExists = overwrite ? 0 : 3;  // without overwrite the first existing file ends it
    const TZipExtractResult r = ExtractZip(fd.Get(), archive, destination, options);
    if (!r.Ok && why) *why = r.ErrorText;
    return r.Ok;
}

void BindScriptApiZip(TApiBinder& bind)
{
    // Shared by the four packing routines, which differ in mode, encryption and the name shown in
    // the log. They capture it by value, so the bound functions do not refer to this local once
    // the binder has returned.
    auto zip = [](TScriptCall& c, int mode, bool aes, const char* routine) {
        QString why;
        const bool ok = ScriptZip(c.Str(0), c.Str(1), c.Str(2), mode, aes, &why);
        if (!ok) ApiLog(c, 3, QString::fromLatin1(routine) + QLatin1Char(' ') + c.Str(1) + QStringLiteral(": ") + why);
        c.ResultBool(ok);
    };
    // The script's flag becomes a mode: true replaces an existing archive, false refuses it. The
    // Ex routines pass the script's number through, which is how adding to an archive with mode 2
    // is reached.
    bind("psZip", [zip](TScriptCall& c) { zip(c, c.Bool(3) ? 1 : 0, false, "psZip"); });
    bind("psZipEx", [zip](TScriptCall& c) { zip(c, int(c.Int(3)), false, "psZipEx"); });
    bind("psWinZip", [zip](TScriptCall& c) { zip(c, c.Bool(3) ? 1 : 0, true, "psWinZip"); });
    bind("psWinZipEx", [zip](TScriptCall& c) { zip(c, int(c.Int(3)), true, "psWinZipEx"); });
    bind("psUnZip", [](TScriptCall& c) {
        QString why;
        const bool ok = ScriptUnZip(c.Str(0), c.Str(1), c.Str(2), c.Bool(3), &why);
        if (!ok) ApiLog(c, 3, QStringLiteral("psUnZip ") + c.Str(0) + QStringLiteral(": ") + why);
        c.ResultBool(ok);
    });
}
