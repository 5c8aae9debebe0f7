// What the S3 source and delivery do per object, without a rule:
//   cx_s3_xfer HOST:PORT BUCKET get DIR          lists the bucket page by page, fetches every
//                                                object into DIR as the source does
//                                                (TCloudFetch: size and MD5 ETag checked;
//                                                from 64 MiB in 4 ranges at once)
//   cx_s3_xfer HOST:PORT BUCKET put DIR PREFIX   uploads each file below PREFIX (in parts
//                                                from 64 MiB), checked by the answer's ETag
//                                                against the MD5 of the bytes sent, else by
//                                                its size asked afterwards, as a delivery
//                                                that may overwrite does
// The account is s3rver's own (tests/peers/s3rver_peer.py); plain HTTP.

#include "DmAWSS3.h"
#include "SourceCloud.h"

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
                    // The source's fetch step: a new partial file, size and
                    // MD5 ETag checked (the digest beside the transfer),
                    // linked to its name; unflushed, as under the boot marker.
                    const QString local = dir + QLatin1Char('/') + QString(o.Key).replace(QLatin1Char('/'), '_');
                    TCloudFetch fetch;
                    fetch.Flush = false;
                    fetch.ExpectedSize = o.Size;
                    fetch.ExpectedMd5 = CloudPlainMd5(o.ETag);
                    fetch.Transfer = [&](const TCloudFetch::TWriter& write, QString& why) {
                        return m.ReadObjectAWSS3(bucket, o.Key, write, why);
                    };
                    if (m.RangedRead(o.Size))
                        fetch.Ranged = [&](int fd, const TCloudFetch::TPublished& published, qint64& written,
                                           QString& why) {
                            const int r = m.ReadObjectRangesAWSS3(bucket, o.Key, o.Size, o.ETag, fd, published, why);
                            if (r == 1) written = o.Size;
                            return r;
                        };
                    if (!fetch.Run(local, error)) {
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
        TDmAWSS3::TS3Sent sent;
        if (!m.UploadFdAWSS3(fd, qint64(st.st_size), bucket, key, false, error, &sent) ||
            (!sent.Confirmed(sent.ETag) &&
             (m.HeadObjectAWSS3(bucket, key, &after) != TExistProbe::Taken || after.Size != qint64(st.st_size)))) {
            std::fprintf(stderr, "put %s: %s\n", qPrintable(name), qPrintable(error));
            return 1;
        }
        ::close(fd);
    }
    return 0;
}
