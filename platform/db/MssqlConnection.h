#pragma once

// The ODBC connection string of an SQL Server login through FreeTDS, shared
// by every part that reaches SQL Server (the SQL source, the database log).
// Values are braced by OdbcConnectionPair, so none can add keys.

#include <QString>

struct TMssqlLogin {
    QString Driver;    // a registered ODBC driver name or a driver library path
    QString Server;    // "host", "host\instance" (asks the SQL Browser) or "host,port"
    QString Database;
    QString Username;
    QString Password;  // plain; only ever handed to the driver
    bool OsLogin = false;  // the operating system's login: Kerberos with FreeTDS
};

// Protocol 7.4, UTF-8 to the driver, encryption required, and with OsLogin
// a trusted connection without MARS.
QString MssqlConnectionString(const TMssqlLogin& login);

// The ODBC driver of SQL Server connections, one value for the program
// ("FreeTDS" as odbcinst.ini names it); tests may set another.
QString SqlServerOdbcDriver();
void SetSqlServerOdbcDriver(const QString& driver);

// Empty when an OS login can be tried; otherwise why not (no Kerberos
// ticket cache), as a text for the user.
QString MssqlOsLoginProblem();
