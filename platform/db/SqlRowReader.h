#pragma once

// One way to read a query's rows, over an SQLite file or an ODBC
// connection: run, column names, next row, each value as UTF-8 text.
// Values reach the query only as bound text parameters ("?" markers).
// Cancel may be called from any thread while a run or a fetch blocks; it
// makes the blocked call fail at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class TSqlRowReader {
public:
    virtual ~TSqlRowReader() = default;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Runs the query; its first result is then ready for Next.
    virtual bool Execute(const QString& sql, const QStringList& params, QString& error) = 0;
    virtual QStringList ColumnNames() const = 0;
    // 1 a row is ready, 0 the end of the data, -1 a failure (error set).
    virtual int Next(QString& error) = 0;
    // The value of a column (from 0) of the current row, valid until the
    // next call; NULL gives an empty text with isNull set. False when the
    // value could not be read whole.
    virtual bool Value(int column, QByteArrayView& utf8, bool& isNull, QString& error) = 0;
    virtual void Cancel() = 0;
};

// An existing SQLite file, read only and never created. A lock held by
// another connection is waited for up to busyTimeoutMs; a run stops after
// queryTimeoutSec. stop (set from another thread) ends the open's wait for
// a lock at once.
std::unique_ptr<TSqlRowReader> OpenSqliteRowReader(const QString& file, int busyTimeoutMs,
                                                   int queryTimeoutSec, QString& error,
                                                   const std::atomic<bool>* stop = nullptr);
// An ODBC connection (login time-out in seconds); a run or fetch stops
// after queryTimeoutSec.
std::unique_ptr<TSqlRowReader> OpenOdbcRowReader(const QString& connectionString, int loginTimeoutSec,
                                                 int queryTimeoutSec, QString& error);
