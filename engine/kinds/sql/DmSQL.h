#pragma once

// The SQL worker module ("DmSQLGet" of an "[SQL]" source): the connection
// settings, the query and the settings of the files it becomes, and the
// open connection of one cycle (dbSQL, a row reader over an SQLite file or
// an SQL Server login through ODBC). The module keeps no session between
// cycles.

#include "Connector.h"
#include "DeliverySettings.h"
#include "SqlRowReader.h"
#include "StringList.h"
#include "UnitTypesSmall.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// Time-outs of the SQL source: the login, one query (run and fetch), and the
// wait for a lock another connection holds on an SQLite file.
constexpr int kSqlLoginTimeoutSec = 30;
constexpr int kSqlQueryTimeoutSec = 30 * 60;
constexpr int kSqlBusyTimeoutMs = 30 * 1000;

class TDmSQL : public TDmRenameSettings, public TConnectorModule {
    Q_OBJECT
    Q_PROPERTY(TDmDBConnection* DBC READ DBC)
    Q_PROPERTY(QString SQLct MEMBER SQLct)
    Q_PROPERTY(QString DstFilename MEMBER DstFilename)
    Q_PROPERTY(int DstNewFileRecs MEMBER DstNewFileRecs)
    Q_PROPERTY(bool DstAddFieldDefs MEMBER DstAddFieldDefs)
    Q_PROPERTY(QString RecDelimiter MEMBER RecDelimiter)
    Q_PROPERTY(QString RecQuoteChar MEMBER RecQuoteChar)
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmSQL(QObject* parent = nullptr);
    ~TDmSQL() override;

    TDmDBConnection* DBC() const { return FDBC; }

    QString SQLct;
    QString DstFilename = QStringLiteral("SQL-%TCD:YYMMDDHHNNSSZZZ:.csv");
    int DstNewFileRecs = 0;
    bool DstAddFieldDefs = true;
    QString RecDelimiter = QStringLiteral(",");
    QString RecQuoteChar = QStringLiteral("\"");
    // The rename settings of the files made are the shared ones (DeliverySettings.h).

    // Run-time, never stored: how long a lock on an SQLite file is waited for.
    int BusyTimeoutMs = kSqlBusyTimeoutMs;

    // Opens dbSQL with the settings dbc (all taken from dbc) unless it is
    // open; ErrorMsg is empty on success, else "Open Database Exception "
    // and the reason, and the connection is left closed.
    bool OpenMSSQL(const TDmDBConnection& dbc, QString& ErrorMsg);
    // True when the connection ends up closed.
    bool CloseMSSQL();
    // The module keeps no session: clears ResultStr and returns true.
    bool DisconnectSQL(QString& ResultStr);

    // The open connection of the cycle; null while closed.
    TSqlRowReader* dbSQL() const { return FReader.get(); }
    // Stops a running query, or an open waiting for a lock, at once; any
    // thread. It holds until ResetCancelSQL (the start of the next cycle).
    void CancelSQL();
    void ResetCancelSQL() { FCancelled.store(false); }

    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }

protected:
    void DoConnect() override {}
    bool DoDisconnect() override { return true; }

private:
    std::recursive_mutex FLock;
    std::mutex FReaderLock;  // the reader against CancelSQL
    TDmDBConnection* FDBC;   // owned (child)
    std::unique_ptr<TSqlRowReader> FReader;
    std::atomic<bool> FCancelled{false};
};
