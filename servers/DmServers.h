#pragma once

#include "DmServerModule.h"

#include <QString>

#include <functional>
#include <memory>

class TJvCustomAppStorage;

// Makes the HTTP status server's module. The HTTP server library registers
// its maker here; without one the HTTP slot stays empty.
using TDmServerMaker = std::function<std::unique_ptr<TDmServerModule>()>;
void RegisterDmHTTPSrvMaker(TDmServerMaker maker);

// The one holder of the built-in servers of a host: switches the HTTP status
// server and the FTP server on and off by two stored switches, owns their
// modules, starts and stops both together. Lives on the host's main thread.
class TDmServers : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool UseHTTPSrv READ UseHTTPSrv WRITE SetUseHTTPSrv)
    Q_PROPERTY(bool UseFTPSrv READ UseFTPSrv WRITE SetUseFTPSrv)
    Q_PROPERTY(bool UseTCPClient READ UseTCPClient WRITE SetUseTCPClient)
public:
    Q_INVOKABLE explicit TDmServers(QObject* parent = nullptr);
    ~TDmServers() override;  // StopAll

    bool UseHTTPSrv() const { return FUseHTTPSrv; }
    void SetUseHTTPSrv(bool v) { FUseHTTPSrv = v; }
    bool UseFTPSrv() const { return FUseFTPSrv; }
    void SetUseFTPSrv(bool v) { FUseFTPSrv = v; }
    bool UseTCPClient() const { return FUseTCPClient; }
    void SetUseTCPClient(bool v) { FUseTCPClient = v; }

    // The settings store the modules are read from ("Quillorex\DmHTTPSrv",
    // "Quillorex\DmFTPSrv"); none: the modules keep their defaults.
    void SetStore(TJvCustomAppStorage* store) { FStore = store; }
    TJvCustomAppStorage* Store() const { return FStore; }

    // true: makes the module unless it exists; false: frees it (which closes
    // the server). Whether the requested state holds.
    bool CreateDmHTTPSrv(bool create);
    bool CreateDmFTPSrv(bool create);
    // With the switch off the module goes; with it on the module is made
    // when needed, its stored settings read, InitServer and then OpenServer
    // called.
    void StartDmHTTPSrv();
    void StartDmFTPSrv();
    void StartAll();
    void StopAll();

    TDmServerModule* DmHTTPSrv() const { return FDmHTTPSrv.get(); }
    TDmServerModule* DmFTPSrv() const { return FDmFTPSrv.get(); }

private:
    void Start(bool use, std::unique_ptr<TDmServerModule>& module, bool (TDmServers::*create)(bool),
               const QString& section);

    bool FUseHTTPSrv = false;
    bool FUseFTPSrv = false;
    bool FUseTCPClient = false;
    TJvCustomAppStorage* FStore = nullptr;
    std::unique_ptr<TDmServerModule> FDmHTTPSrv;
    std::unique_ptr<TDmServerModule> FDmFTPSrv;
};

// Stored settings of a TCP client: carried along by export and import,
// nothing connects with them.
class TDmTCPClient : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
public:
    Q_INVOKABLE explicit TDmTCPClient(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Address() const { return FAddress; }
    void SetAddress(const QString& v) { FAddress = v; }
    int Port() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    QString Username() const { return FUsername; }
    void SetUsername(const QString& v) { FUsername = v; }
    QString Password() const { return FPassword; }  // scrambled, as stored
    void SetPassword(const QString& v) { FPassword = v; }
    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);

private:
    QString FAddress;
    int FPort = 0;
    QString FUsername;
    QString FPassword;
};

// The host's holder: true makes it unless it exists (with the store its
// modules are read from), false frees it, which stops both servers.
bool CreateDmServers(bool create, TJvCustomAppStorage* store = nullptr);
// Reads the holder's switches from "Quillorex\DmServers"; false without a holder.
bool ReadDmServers();
TDmServers* DmServers();
