// Runs the built-in FTP server on a home folder until standard input ends:
//   cx_ftpsrv_host HOME PORT SECTYPE [CERT KEY]
// user "cx", password "secret"; prints "READY port=N" once it listens.

#include "DmFTPSrv.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOME PORT SECTYPE [CERT KEY]\n", argv[0]);
        return 2;
    }
    TDmFTPSrv srv;
    srv.SetHomePath(QString::fromLocal8Bit(argv[1]));
    srv.SetPort(std::atoi(argv[2]));
    srv.SetSecType(std::atoi(argv[3]));
    if (argc > 5) {
        srv.SetCertKey(QString::fromLocal8Bit(argv[4]));
        srv.SetPrivateKey(QString::fromLocal8Bit(argv[5]));
    }
    srv.SetUsername("cx");
    srv.SetEncUserPassword("secret");
    srv.SetMaxCon(64);
    if (!srv.InitServer() || !srv.OpenServer()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::printf("READY port=%d\n", srv.ListeningPort());
    std::fflush(stdout);
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    srv.CloseServer();
    return 0;
}
