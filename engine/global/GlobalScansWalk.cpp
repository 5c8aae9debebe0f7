/*
 * Lists one folder at a time through an open directory stream and converts paths between text and
 * native bytes. A reader is opened by path for the base folder or relative to another reader for a
 * child, and Next then delivers its entries until it returns false.
 */
#include "GlobalScansWalk.h"

#include "FileNameBytes.h"
#include "SysUtils.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TDirReader::~TDirReader()
{
    if (FDir) closedir(FDir);
}

// Takes over fd in every case: on success the stream owns it and closedir in the destructor closes
// it, on failure it is closed here.
bool TDirReader::Adopt(int fd)
{
    if (fd < 0) return false;
    FDir = fdopendir(fd);
    if (!FDir) {
        close(fd);
        return false;
    }
    return true;
}

bool TDirReader::Open(const QString& path)
{
    if (path.isEmpty()) return false;
    return Adopt(open(NativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool TDirReader::OpenChild(const TDirReader& parent, const QByteArray& name)
{
    if (!parent.IsOpen()) return false;
    return Adopt(openat(parent.Fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The descriptor still belongs to the stream, so callers must not close it.
int TDirReader::Fd() const
{
    return FDir ? dirfd(FDir) : -1;
}

bool TDirReader::Next(TEntry& entry)
{
    if (!FDir) return false;
    while (dirent* e = readdir(FDir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        // Copied, because the next readdir may overwrite the buffer that n points to.
        entry.Name = QByteArray(n);
        unsigned char t = e->d_type;
        // Some file systems do not report the type in the listing; it is then looked up without
        // following a link.
        if (t == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(dirfd(FDir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            t = S_ISDIR(st.st_mode)   ? DT_DIR
                : S_ISLNK(st.st_mode) ? DT_LNK
                : S_ISREG(st.st_mode) ? DT_REG
                                      : 0;
        }
        entry.Type = t == DT_REG   ? TType::File
                     : t == DT_DIR ? TType::Folder
                     : t == DT_LNK ? TType::Link
                                   : TType::Other;
        return true;
    }
    return false;
}

QByteArray NativePath(const QString& path)
{
    return NameToBytes(path);
}

QString FromNative(const QByteArray& name)
{
    return NameFromBytes(name);
}

QString FolderWithSlash(const QString& path)
{
    const QString p = Trim(path);
    // An empty path stays empty; adding the slash would turn it into the root folder.
    if (p.isEmpty() || p.endsWith(QLatin1Char('/'))) return p;
    return p + QLatin1Char('/');
}
