// One session of the FTP client moving files, for the benchmark script:
//   cx_ftp_xfer PORT TLS(none|explicit) CAFILE get|put LOCALDIR NAME...
// get: downloads each NAME into LOCALDIR; put: uploads LOCALDIR/NAME as NAME
// (below $CX_FTP_PUT_DIR on the server when that is set); mget: downloads
// the files of each remote folder NAME into LOCALDIR/NAME as one operation.
// Exits 0 only when every file was moved.
#include "FtpsClient.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: cx_ftp_xfer PORT TLS CAFILE get|put|mget LOCALDIR NAME...\n");
        return 2;
    }
    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("localhost"));
    c.Port = std::atoi(argv[1]);
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    const QString tls = QString::fromLocal8Bit(argv[2]);
    c.UseSSL = tls != QLatin1String("none");
    c.EncryptDataChannel = c.UseSSL;
    c.UseSSLSessionResumption = true;
    c.CAFile = QString::fromLocal8Bit(argv[3]);
    c.PassiveMode = true;
    c.SetFTPBufferSize(256 * 1024);
    const bool get = QLatin1String(argv[4]) == QLatin1String("get");
    const bool mget = QLatin1String(argv[4]) == QLatin1String("mget");
    const QString dir = QString::fromLocal8Bit(argv[5]);
    const QString putDir = qEnvironmentVariable("CX_FTP_PUT_DIR");
    try {
        c.OperationErrorHandling = TSBOperationErrorHandling::oehStopOnFailure;
        c.Open();
        c.Login();
        for (int i = 6; i < argc; ++i) {
            const QString name = QString::fromLocal8Bit(argv[i]);
            if (mget)
                c.DownloadFiles(name, QStringLiteral("*"), dir + QLatin1Char('/') + name, TSBFileTransferMode::ftmOverwrite,
                                TSBFileCopyMode::fcmCopy, true, TSBCaseConversion::sccNone, false);
            else if (get)
                c.DownloadFile(name, dir + QLatin1Char('/') + name);
            else
                c.UploadFile(dir + QLatin1Char('/') + name, putDir.isEmpty() ? name : putDir + QLatin1Char('/') + name);
        }
        c.Close(false);
    } catch (const EElFTPSError& e) {
        std::fprintf(stderr, "cx_ftp_xfer: %s (%d)\n", e.what(), e.ErrorCode());
        return 1;
    }
    return 0;
}
