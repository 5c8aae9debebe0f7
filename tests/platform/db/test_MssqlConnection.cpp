// The SQL Server connection string as FreeTDS reads it (no server runs here).
#include "MssqlConnection.h"

#include <gtest/gtest.h>

namespace {

TEST(MssqlConnection, FreeTdsKeysAndServerForms)
{
    // These keys follow the login in each case; the operating system login adds its two keys after
    // them.
    const QString tail = QStringLiteral("TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require;");
    struct Case {
        QString Server;
        bool OsLogin;
        QString Expected;
    } cases[] = {
        {QStringLiteral("db1"), false,
         QStringLiteral("Driver=FreeTDS;Server=db1;Database=sales;UID=rep;PWD=p;") + tail},
        {QStringLiteral("db1\\SQLEXPRESS"), false,
         QStringLiteral("Driver=FreeTDS;Server=db1\\SQLEXPRESS;Database=sales;UID=rep;PWD=p;") + tail},
        {QStringLiteral("db1, 1433"), false,
         QStringLiteral("Driver=FreeTDS;Server=db1;Port=1433;Database=sales;UID=rep;PWD=p;") + tail},
        {QStringLiteral("db1,notaport"), false,
         QStringLiteral("Driver=FreeTDS;Server=db1,notaport;Database=sales;UID=rep;PWD=p;") + tail},
        {QStringLiteral("db1"), true,
         QStringLiteral("Driver=FreeTDS;Server=db1;Database=sales;UID=rep;PWD=p;") + tail +
             QStringLiteral("Trusted_Connection=Yes;MARS_Connection=No;")},
    };
    // The whole string is compared, so the order of keys counts as well. A comma splits off a port
    // only when a number follows: "db1, 1433" becomes Server=db1;Port=1433 without the space,
    // while "db1,notaport" stays one server name. With OsLogin set, UID and PWD are still written.
    for (const Case& c : cases) {
        TMssqlLogin l;
        l.Driver = QStringLiteral("FreeTDS");
        l.Server = c.Server;
        l.Database = QStringLiteral("sales");
        l.Username = QStringLiteral("rep");
        l.Password = QStringLiteral("p");
        l.OsLogin = c.OsLogin;
        EXPECT_EQ(MssqlConnectionString(l), c.Expected) << c.Server.toStdString();
    }
}

// A value cannot add keys: an encryption switched off through the
// password stays inside the password.
TEST(MssqlConnection, ValuesCannotAddKeys)
{
    // Two values carry the same key, one in the server name and one in the password, as each has
    // to be quoted on its own.
    TMssqlLogin l;
    l.Driver = QStringLiteral("FreeTDS");
    l.Server = QStringLiteral("db1;Encryption=off");
    l.Password = QStringLiteral("x;Encryption=off");
    const QString s = MssqlConnectionString(l);
    EXPECT_TRUE(s.contains(QLatin1String("Server={db1;Encryption=off};"))) << s.toStdString();
    EXPECT_TRUE(s.contains(QLatin1String("PWD={x;Encryption=off};"))) << s.toStdString();
    // The real key must still close the string, outside any braces.
    EXPECT_TRUE(s.endsWith(QLatin1String("Encryption=require;"))) << s.toStdString();
}

}  // namespace
