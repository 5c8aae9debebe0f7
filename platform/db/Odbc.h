#pragma once

// A small ODBC client (unixODBC): one connection, statements prepared with
// bound parameters only. Texts travel as UTF-16 (SQLWCHAR). No call throws;
// failures answer false with the driver's diagnostic text.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

// One "KEY=VALUE" pair of a connection string. The value is braced when it
// holds a character that would end or open a value (";", "{", "}", "=") or
// blanks at its ends, with "}" doubled, so a value can never add keys.
QString OdbcConnectionPair(const QString& key, const QString& value);

class TOdbcConnection;

class TOdbcStatement {
public:
    ~TOdbcStatement();
    TOdbcStatement(const TOdbcStatement&) = delete;
    TOdbcStatement& operator=(const TOdbcStatement&) = delete;

    // Parameters are numbered from 1; values are kept until the next Bind of
    // the same number. A null QVariant binds SQL NULL.
    void BindText(int index, const QString& value);
    void BindInt(int index, qint64 value);
    // Local date and time, milliseconds kept.
    void BindDateTime(int index, const QDateTime& value);
    void BindNull(int index);

    bool Execute(QString& error);
    // After a SELECT: next row; false at the end or on an error (error set).
    bool Fetch(QString& error);
    // Column of the current row (from 1) as text; null gives a null QString.
    // A value that cannot be read whole gives a null QString and sets error
    // (when given), never a cut value.
    QString Text(int column, QString* error = nullptr);
    // Names of the result's columns, in order.
    bool ColumnNames(QStringList& names, QString& error);
    // Seconds the driver lets one execution or fetch run (0: no limit).
    bool SetQueryTimeout(int seconds, QString& error);
    // Moves to the statement's next result; false when there is none
    // (error set when that failed).
    bool MoreResults(QString& error);
    // Stops a running execution or fetch; may be called from another thread.
    void Cancel();

private:
    friend class TOdbcConnection;
    TOdbcStatement() = default;
    struct TParam;
    TParam& Param(int index);
    void* FHandle = nullptr;
    std::vector<std::unique_ptr<TParam>> FParams;
};

class TOdbcConnection {
public:
    TOdbcConnection();
    ~TOdbcConnection();
    TOdbcConnection(const TOdbcConnection&) = delete;
    TOdbcConnection& operator=(const TOdbcConnection&) = delete;

    // Connects without a prompt; loginTimeoutSec <= 0 keeps the driver's.
    bool Connect(const QString& connectionString, int loginTimeoutSec, QString& error);
    void Disconnect();
    bool Connected() const { return FConnected; }

    // A statement with "?" parameter markers; nullptr with the error.
    std::unique_ptr<TOdbcStatement> Prepare(const QString& sql, QString& error);
    // A statement without parameters (fixed texts only).
    bool ExecuteDirect(const QString& sql, QString& error);
    // Names of the tables, optionally of one catalog/schema (empty: any).
    bool TableNames(const QString& catalog, const QString& schema, QStringList& names, QString& error);

private:
    void* FEnv = nullptr;
    void* FDbc = nullptr;
    bool FConnected = false;
};
