#pragma once

#include "DmFTPSrv.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <memory>

// A certificate authority, a server certificate for 127.0.0.1/localhost and
// a client certificate, made once per test binary by openssl req -x509.
struct TFtpSrvTestPki {
    QString Ca, ServerCert, ServerKey, ClientCert, ClientKey, OtherCa, OtherClientCert, OtherClientKey;
};
const TFtpSrvTestPki& FtpSrvTestPki();

// Output and exit code of a client process.
struct TClientRun {
    int Code = -1;
    QString Out;
};

// Runs Python code with an ftplib client `f` connected to the port.
TClientRun RunFtplib(int port, const QString& mode, const QString& code, const QStringList& extraArgs = {});
// Runs lftp with the given command text (open ... ; ...).
TClientRun RunLftp(const QString& commands, int timeoutMs = 120000);

// A server on a free loopback port below a fresh home folder, user "cx"
// with password "secret".
class TFtpSrvFixture {
public:
    TFtpSrvFixture();
    ~TFtpSrvFixture();
    TDmFTPSrv& Srv() { return *FSrv; }
    QString Home() const { return FHome; }
    QString Outside() const { return FOutside; }
    const TTempDir& Temp() const { return FTemp; }
    // InitServer and OpenServer; false when either failed.
    bool Start();
    int Port() const { return FSrv->ListeningPort(); }
    // The protocol and debug lines seen so far.
    QStringList Trace() const;

private:
    TTempDir FTemp;
    QString FHome;
    QString FOutside;
    std::unique_ptr<TDmFTPSrv> FSrv;
    std::shared_ptr<struct TTraceLines> FTrace;
};

// A raw control connection for what no client sends.
class TRawFtp {
public:
    explicit TRawFtp(int port);
    ~TRawFtp();
    bool Connected() const { return FFd >= 0; }
    void Send(const QByteArray& bytes);
    // The next complete reply (all lines); empty when the connection ended
    // or nothing came within the time.
    QString Reply(int timeoutMs = 10000);
    // Whether the server closed the connection (reads to its end).
    bool ClosedByServer(int timeoutMs = 10000);

private:
    int FFd = -1;
    QByteArray FBuf;
};
