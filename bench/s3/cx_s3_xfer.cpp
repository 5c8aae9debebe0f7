// What the S3 source and delivery do per object, without a rule:
//   cx_s3_xfer HOST:PORT BUCKET get DIR          lists the bucket page by page, fetches every
//                                                object into DIR, checking size and MD5 ETag
//   cx_s3_xfer HOST:PORT BUCKET put DIR PREFIX   uploads each file below PREFIX (in parts
//                                                from 64 MiB), then asks for its size, as a
//                                                delivery that may overwrite does
// The account is s3rver's own (tests/peers/s3rver_peer.py); plain HTTP.

#include "DmAWSS3.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: cx_s3_xfer HOST:PORT BUCKET get DIR | put DIR PREFIX\n");
        return 2;
    }
    HttpGlobalInit();
    TDmAWSS3 m;
    m.Region = 0;
    m.BaseUrl = QString::fromLocal8Bit(argv[1]);
    m.UseSSL = false;
    m.SetEncKeyID(QStringLiteral("S3RVER"));
    m.SetEncAccessKey(QStringLiteral("S3RVER"));
    m.OnLog = [](int level, const QString& text) {
        if (level <= 1) std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    m.InitAWSS3();
    const QString bucket = QString::fromLocal8Bit(argv[2]);
    const QString mode = QString::fromLocal8Bit(argv[3]);
    const QString dir = QString::fromLocal8Bit(argv[4]);
    QString error;
    if (mode == QLatin1String("get")) {
        bool failed = false;
        const bool listed = m.ListObjectsAWSS3(
            bucket, QString(),
            [&](const std::vector<TS3Object>& page) {
                for (const TS3Object& o : page) {
                    const QString local = dir + QLatin1Char('/') + QString(o.Key).replace(QLatin1Char('/'), '_');
                    const int fd = ::open(QFile::encodeName(local).constData(),
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    QCryptographicHash md5(QCryptographicHash::Md5);
                    qint64 got = 0;
                    const bool ok = fd >= 0 && m.ReadObjectAWSS3(
                                                   bucket, o.Key,
                                                   [&](const char* data, size_t n) {
                                                       md5.addData(QByteArrayView(data, qsizetype(n)));
                                                       got += qint64(n);
                                                       return ::write(fd, data, n) == ssize_t(n);
                                                   },
                                                   error);
                    if (fd >= 0) ::close(fd);
                    const QString etag = QString(o.ETag).remove(QLatin1Char('"'));
                    if (!ok || got != o.Size ||
                        (!etag.contains(QLatin1Char('-')) && etag != QString::fromLatin1(md5.result().toHex()))) {
                        std::fprintf(stderr, "get %s: %s\n", qPrintable(o.Key), qPrintable(error));
                        failed = true;
                        return false;
                    }
                }
                return true;
            },
            error);
        if (!listed) std::fprintf(stderr, "list: %s\n", qPrintable(error));
        return listed && !failed ? 0 : 1;
    }
    if (argc != 6) return 2;
    const QString prefix = QString::fromLocal8Bit(argv[5]);
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        const QString key = prefix + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
        TS3Object after;
        if (!m.UploadFdAWSS3(fd, qint64(st.st_size), bucket, key, false, error) ||
            m.HeadObjectAWSS3(bucket, key, &after) != TExistProbe::Taken || after.Size != qint64(st.st_size)) {
            std::fprintf(stderr, "put %s: %s\n", qPrintable(name), qPrintable(error));
            return 1;
        }
        ::close(fd);
    }
    return 0;
}
