#pragma once

// TDmDBLogging: the program-wide database log. Inserts the rules' queued log
// entries into table tbl_logging over ODBC (FreeTDS for SQL Server), one
// connection shared by every rule, one statement at a time under the module
// lock. The connection opens at the first insert and the table is created
// when missing. While the server cannot be reached a new connection attempt
// is made at most once per reconnect delay; calls in between fail at once
// (the entries stay in the rules' queues), so a rule never waits on a dead
// server line after line.
//
// The instance lives while any rule uses it: CreateDmDBLogging(true) adds a
// user, CreateDmDBLogging(false) drops one, and the last drop frees it. A
// flush still running on another thread keeps it alive (shared ownership).

#include "LogDatabaseQueue.h"
#include "Persistent.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <mutex>

class TOdbcConnection;
class TOdbcStatement;
class TJvCustomAppStorage;

class TDmDBLogging : public TPersistent, public IDatabaseLogWriter {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)
    Q_PROPERTY(QString Database READ Database WRITE SetDatabase)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(int Authentication READ Authentication WRITE SetAuthentication)
    Q_PROPERTY(QString Driver READ Driver WRITE SetDriver)
public:
    Q_INVOKABLE explicit TDmDBLogging(QObject* parent = nullptr);
    ~TDmDBLogging() override;

    QString Address() const;
    void SetAddress(const QString& value);
    QString Database() const;
    void SetDatabase(const QString& value);
    QString Username() const;
    void SetUsername(const QString& value);
    // The scrambled form, as stored.
    QString Password() const;
    void SetPassword(const QString& value);
    // 0 SQL Server login, 1 the operating system's login (Kerberos with FreeTDS).
    int Authentication() const;
    void SetAuthentication(int value);
    // The ODBC driver: a registered name ("FreeTDS") or a driver library path.
    QString Driver() const;
    void SetDriver(const QString& value);

    QString GetDecUserPassword() const;
    // False (nothing changed) when the text cannot be scrambled.
    bool SetEncUserPassword(const QString& value);

    void Assign(const TPersistent& source) override;

    // The connection string of the settings; the password is never logged.
    QString ConnectionString() const;

    bool OpenDBConfig(const QString& stepInfo, bool debug, QString& errorMsg);
    // A connection test that changes nothing on the server: connects with
    // these settings on a connection of its own and runs a read-only select.
    // False with the driver's text (the password masked). Takes the lock only
    // to read the settings, so it may run on a worker thread.
    bool TestConnection(QString& errorMsg) const;
    bool InsertDmDBLogging(const QString& stepInfo, bool debug, const QString& commaText,
                           QString& errorMsg) override;
    bool CloseDBLogging(const QString& stepInfo, bool debug);
    bool Connected() const;

    // Milliseconds between two connection attempts after a failed one.
    void SetReconnectDelay(int ms);
    void SetLoginTimeout(int seconds);

    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }

private:
    std::lock_guard<std::recursive_mutex> Guard() const
    {
        return std::lock_guard<std::recursive_mutex>(FLock);
    }
    bool OpenLocked(const QString& stepInfo, bool debug, QString& errorMsg);
    void CloseLocked(const QString& stepInfo, bool debug);

    mutable std::recursive_mutex FLock;
    QString FAddress;
    QString FDatabase;
    QString FUsername;
    QString FPassword;
    int FAuthentication = 0;
    QString FDriver;
    int FReconnectDelayMs = 10000;
    int FLoginTimeoutSec = 5;
    QElapsedTimer FLastFailure;
    QString FLastError;
    std::unique_ptr<TOdbcConnection> FDb;
    std::unique_ptr<TOdbcStatement> FInsert;
};

// Adds (true) or drops (false) one user of the program-wide instance; the
// first user creates it and registers it as the rules' database-log writer,
// the last drop unregisters and frees it. True when that step succeeded.
bool CreateDmDBLogging(bool create);
// Reads the instance's settings from "Quillorex\DmDBLogging" of store; false
// when there is no instance.
bool ReadDmDBLogging(TJvCustomAppStorage& store);
std::shared_ptr<TDmDBLogging> DmDBLogging();
