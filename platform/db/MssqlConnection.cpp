/*
 * Builds the FreeTDS connection string for an SQL Server login, keeps the program-wide driver
 * name, and checks for a Kerberos ticket cache ahead of an operating system login. The string
 * builder uses only the driver named in the login and does not read the shared setting, so the
 * caller puts the wanted driver there.
 */
#include "MssqlConnection.h"

#include "Odbc.h"

#include <QFile>

#include <mutex>

#include <unistd.h>

namespace {

// Guards GDriver; the getter returns a copy made under the lock, so a later change does not affect
// it.
std::mutex GDriverLock;
QString GDriver = QStringLiteral("FreeTDS");

}  // namespace

QString MssqlConnectionString(const TMssqlLogin& login)
{
    // FreeTDS takes the port as a key of its own; "host,port" is how SQL
    // Server tools write it.
    QString host = login.Server.trimmed(), port;
    // "db1,1433" becomes host db1 and port 1433. When the part after the comma is not a number
    // from 1 to 65535, the text stays whole as the server name.
    const qsizetype comma = host.lastIndexOf(QLatin1Char(','));
    if (comma > 0) {
        bool number = false;
        const int p = host.mid(comma + 1).trimmed().toInt(&number);
        if (number && p > 0 && p < 65536) {
            port = QString::number(p);
            host = host.left(comma).trimmed();
        }
    }
    QString s = OdbcConnectionPair(QStringLiteral("Driver"), login.Driver) +
                OdbcConnectionPair(QStringLiteral("Server"), host);
    if (!port.isEmpty()) s += OdbcConnectionPair(QStringLiteral("Port"), port);
    s += OdbcConnectionPair(QStringLiteral("Database"), login.Database) +
         OdbcConnectionPair(QStringLiteral("UID"), login.Username) +
         OdbcConnectionPair(QStringLiteral("PWD"), login.Password) +
         OdbcConnectionPair(QStringLiteral("TDS_Version"), QStringLiteral("7.4")) +
         OdbcConnectionPair(QStringLiteral("ClientCharset"), QStringLiteral("UTF-8")) +
         OdbcConnectionPair(QStringLiteral("Encryption"), QStringLiteral("require"));
    if (login.OsLogin)
        s += OdbcConnectionPair(QStringLiteral("Trusted_Connection"), QStringLiteral("Yes")) +
             OdbcConnectionPair(QStringLiteral("MARS_Connection"), QStringLiteral("No"));
    return s;
}

QString SqlServerOdbcDriver()
{
    std::lock_guard<std::mutex> g(GDriverLock);
    return GDriver;
}

void SetSqlServerOdbcDriver(const QString& driver)
{
    std::lock_guard<std::mutex> g(GDriverLock);
    GDriver = driver;
}

QString MssqlOsLoginProblem()
{
    QString cache = qEnvironmentVariable("KRB5CCNAME");
    // FILE:/tmp/x names the plain path /tmp/x, so the prefix goes before the test for other kinds.
    if (cache.startsWith(QLatin1String("FILE:"))) cache = cache.mid(5);
    // Other cache kinds (KEYRING:, KCM:) cannot be looked at here; the driver is asked.
    if (!cache.isEmpty() && cache.contains(QLatin1Char(':'))) return QString();
    if (cache.isEmpty()) cache = QStringLiteral("/tmp/krb5cc_") + QString::number(::getuid());
    if (QFile::exists(cache)) return QString();
    return QStringLiteral("Windows authentication needs a Kerberos ticket (run kinit first); none was found in ") +
           cache;
}
