// Does per file what the WebDAV source and delivery do, on the module's
// one kept-alive session, for the benchmark:
//   get: lists each collection once (depth 1), then per file a new
//        ".tmpdwnld" (O_EXCL), GET, size against the listing, link to the
//        final name (a move's copies stay unflushed until delivery);
//   getsync: get with fdatasync and folder flush per file (copies that
//        file memory remembers at once);
//   put: per file PUT to name.tmp, MOVE over the final name, the size on
//        the server asked for afterwards; missing collections made first.
// Usage: cx_webdav_xfer URL USER PASSWORD get|getsync|put LOCALDIR NAME...
// (NAME is a path below URL and LOCALDIR, "/"-separated). Exit 0 only when
// every file went through.

#include "DmWebDAV.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: cx_webdav_xfer URL USER PASSWORD get|getsync|put LOCALDIR NAME...\n");
        return 2;
    }
    HttpGlobalInit();
    const QString url = QString::fromLocal8Bit(argv[1]);
    TDmWebDAV m;
    m.Username = QString::fromLocal8Bit(argv[2]);
    m.SetEncUserPassword(QString::fromLocal8Bit(argv[3]));
    const bool sync = std::string(argv[4]) == "getsync";
    const bool get = sync || std::string(argv[4]) == "get";
    const QString localDir = QString::fromLocal8Bit(argv[5]);
    m.OnLog = [](int, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    QString error;
    if (!m.ConnectWebDAV(url, error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    QHash<QString, qint64> listed;  // url -> size
    QHash<QString, bool> folders;
    for (int i = 6; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        const QString sub =
            name.contains(QLatin1Char('/')) ? name.left(name.lastIndexOf(QLatin1Char('/'))) : QString();
        const QString folderUrl =
            m.RootUrl + (sub.isEmpty() ? QString() : DavEncodePath(sub) + QLatin1Char('/'));
        const QString fileUrl =
            folderUrl + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(name).fileName()));
        const QString local = localDir + QLatin1Char('/') + name;
        if (get) {
            if (!folders.contains(folderUrl)) {
                folders.insert(folderUrl, true);
                std::vector<TDavItem> items;
                if (!m.ListWebDAV(folderUrl, items, error)) {
                    std::fprintf(stderr, "list: %s\n", qPrintable(error));
                    return 1;
                }
                for (const TDavItem& it : items) listed.insert(it.FullUrl, it.Entry.Size);
                QDir().mkpath(QFileInfo(local).path());
            }
            const QByteArray partial = QFile::encodeName(local + QStringLiteral(".tmpdwnld"));
            const int fd =
                ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return 1;
            qint64 got = 0;
            const bool ok = m.DownloadWebDAV(fileUrl, fd, got, error) && got == listed.value(fileUrl, -1) &&
                            (!sync || ::fdatasync(fd) == 0);
            ::close(fd);
            if (!ok || ::link(partial.constData(), QFile::encodeName(local).constData()) != 0 ||
                ::unlink(partial.constData()) != 0) {
                std::fprintf(stderr, "get %s: %s\n", qPrintable(name), qPrintable(error));
                return 1;
            }
            if (sync) {
                const int dir =
                    ::open(QFile::encodeName(QFileInfo(local).path()).constData(), O_RDONLY | O_DIRECTORY);
                ::fsync(dir);
                ::close(dir);
            }
        } else {
            if (!sub.isEmpty() && !folders.contains(folderUrl)) {
                folders.insert(folderUrl, true);
                if (!m.PathExistsWebDAV(folderUrl) && !m.AddPathWebDAV(m.RootUrl, sub, error)) {
                    std::fprintf(stderr, "mkcol: %s\n", qPrintable(error));
                    return 1;
                }
            }
            const int fd = ::open(QFile::encodeName(local).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
            const bool ok =
                m.UploadFileWebDAV(fd, qint64(st.st_size), fileUrl + QStringLiteral(".tmp"), error) &&
                m.RenameFileWebDAV(fileUrl + QStringLiteral(".tmp"), fileUrl);
            ::close(fd);
            if (!ok) {
                std::fprintf(stderr, "put %s: %s\n", qPrintable(name), qPrintable(error));
                return 1;
            }
        }
    }
    return 0;
}
