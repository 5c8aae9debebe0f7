// What the Drive source and delivery do per file, without a rule:
//   cx_drive_xfer ROOT_URL get DIR   lists the root folder, fetches every file into DIR
//                                    (checked by size and MD5 when the next has come)
//   cx_drive_xfer ROOT_URL put DIR   probes and uploads every file of DIR into a new folder
// The fake's client id, secret and refresh token are the defaults of
// tests/peers/drive_peer.py.

#include "DmDrive.h"
#include "DriveSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: cx_drive_xfer ROOT_URL get|put DIR\n");
        return 2;
    }
    HttpGlobalInit();
    TDmDrive m;
    m.RootURL = QString::fromLocal8Bit(argv[1]);
    m.UseSSL = m.RootURL.startsWith(QLatin1String("https"));
    m.SetEncClientID(QStringLiteral("cx-client.apps.example"));
    m.SetEncClientSecret(QStringLiteral("cx-client-secret"));
    m.SetEncRefreshToken(QStringLiteral("1//cx-refresh-token"));
    m.OnLog = [](int level, const QString& text) {
        if (level <= 1) std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    QString error;
    if (!m.ConnectDrive(error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QString dir = QString::fromLocal8Bit(argv[3]);
    if (mode == QLatin1String("get")) {
        std::vector<TDriveItem> items;
        if (!m.ListDrive(m.RootFolderID, items, error)) {
            std::fprintf(stderr, "list: %s\n", qPrintable(error));
            return 1;
        }
        // As the source does: a file is checked once the next one has
        // come, its digest made meanwhile.
        struct TInHand {
            const TDriveItem* Item = nullptr;
            int Fd = -1;
            std::unique_ptr<TDriveSink> Sink;
        } held;
        const auto check = [&](TInHand& h) {
            if (!h.Item) return true;
            qint64 got = 0;
            QString md5;
            const bool ok =
                m.FinishDownloadDrive(*h.Sink, got, md5, error) && got == h.Item->Size && md5 == h.Item->Md5;
            if (!ok) std::fprintf(stderr, "get %s: %s\n", qPrintable(h.Item->Name), qPrintable(error));
            h.Sink.reset();
            ::close(h.Fd);
            h.Item = nullptr;
            return ok;
        };
        for (const TDriveItem& i : items) {
            if (i.IsFolder() || i.IsDocument()) continue;
            TInHand next;
            next.Item = &i;
            next.Fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + i.Name).constData(),
                             O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (next.Fd < 0 || !m.BeginDownloadDrive(i.Id, next.Fd, next.Sink, error)) {
                std::fprintf(stderr, "get %s: %s\n", qPrintable(i.Name), qPrintable(error));
                return 1;
            }
            if (!check(held)) return 1;
            held = std::move(next);
        }
        if (!check(held)) return 1;
        return 0;
    }
    // A new folder per run, so that every file is new.
    const QString folder =
        m.GetIDFromPath(QStringLiteral("run-%1\\").arg(QDateTime::currentMSecsSinceEpoch()), true);
    if (folder.isEmpty()) return 1;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        const int fd =
            ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
        TDriveItem out;
        if (m.FileExistsDrive(folder, name) != TExistProbe::Free ||
            !m.UploadFileDrive(folder, fd, qint64(st.st_size), name, QDateTime(), out, error)) {
            std::fprintf(stderr, "put %s: %s\n", qPrintable(name), qPrintable(error));
            return 1;
        }
        ::close(fd);
    }
    return 0;
}
