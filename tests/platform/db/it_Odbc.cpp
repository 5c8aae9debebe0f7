/*
 * Tests how ODBC connection strings are put together and how a connection behaves over the SQLite
 * ODBC driver: values bound and read back, tables listed, errors reported. The fixture connects to
 * a database in its own temporary folder before each of its tests, and the calls hand back their
 * error text in a string that the assertions print. Tests that expect a connection need the driver
 * library at the fixed path below.
 */
#include "Odbc.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A full path lets the driver manager load the library without a driver registered by name; the
// folder is that of Debian-style x86-64 systems.
const QString kDriver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

QString SqliteConnection(const QString& file)
{
    return OdbcConnectionPair(QStringLiteral("Driver"), kDriver) +
           OdbcConnectionPair(QStringLiteral("Database"), file);
}

// A braced value ends at the first closing brace that is not doubled. So in "x};Driver={y" the
// brace after x is doubled, while the opening brace stays as it is.
TEST(OdbcConnectionPair, QuotesWhatCouldEndOrOpenAValue)
{
    struct Case {
        QString Value;
        QString Expected;
    } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("PWD=plain;")},
        {QString(), QStringLiteral("PWD=;")},
        {QStringLiteral("a;Driver=evil"), QStringLiteral("PWD={a;Driver=evil};")},
        {QStringLiteral("x};Driver={y"), QStringLiteral("PWD={x}};Driver={y};")},
        {QStringLiteral("{braced}"), QStringLiteral("PWD={{braced}}};")},
        {QStringLiteral(" padded "), QStringLiteral("PWD={ padded };")},
        {QStringLiteral("a=b"), QStringLiteral("PWD={a=b};")},
    };
    for (const Case& c : cases) EXPECT_EQ(OdbcConnectionPair(QStringLiteral("PWD"), c.Value), c.Expected);
}

class OdbcSqlite : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so Db goes before Dir. Keep them in this order.
    TTempDir Dir;
    TOdbcConnection Db;
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Db.Connect(SqliteConnection(Dir.File(QStringLiteral("t.db"))), 5, error))
            << error.toStdString();
    }
};

TEST_F(OdbcSqlite, BoundTextsRoundTripUnchanged)
{
    QString error;
    ASSERT_TRUE(
        Db.ExecuteDirect(QStringLiteral("CREATE TABLE t (n INT, s NVARCHAR(100), d DATETIME)"), error))
        << error.toStdString();
    auto ins = Db.Prepare(QStringLiteral("INSERT INTO t (n, s, d) VALUES (?, ?, ?)"), error);
    ASSERT_TRUE(ins) << error.toStdString();
    const QStringList texts = {QStringLiteral("it's; DROP TABLE t; --"), QStringLiteral("Grüße \u20ac 日本"),
                               QString(QLatin1String(""))};
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
    for (int i = 0; i < texts.size(); ++i) {
        ins->BindInt(1, i);
        ins->BindText(2, texts[i]);
        ins->BindDateTime(3, when);
        ASSERT_TRUE(ins->Execute(error)) << error.toStdString();
    }
    // The number 99 sorts after 0, 1 and 2, which makes the NULL row the fourth one read back.
    ins->BindInt(1, 99);
    // Parameter 2 still has the last text bound from the loop; the null must replace it.
    ins->BindNull(2);
    ins->BindDateTime(3, when);
    ASSERT_TRUE(ins->Execute(error)) << error.toStdString();

    auto sel = Db.Prepare(QStringLiteral("SELECT s, d FROM t ORDER BY n"), error);
    ASSERT_TRUE(sel && sel->Execute(error)) << error.toStdString();
    QStringList got;
    QString stamp;
    // The loop ends at the last row and on a failure alike; the check for an empty error text
    // afterwards tells them apart.
    while (sel->Fetch(error)) {
        got.append(sel->Text(1));
        stamp = sel->Text(2);
    }
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(got.size(), 4);
    for (int i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], texts[i]);
    EXPECT_TRUE(got[3].isNull());
    // Only the start is compared, so more fraction digits after .123 are accepted.
    EXPECT_TRUE(stamp.startsWith(QStringLiteral("2024-02-29 23:59:58.123"))) << stamp.toStdString();
}

TEST_F(OdbcSqlite, ListsTablesAndReportsErrors)
{
    QString error;
    ASSERT_TRUE(Db.ExecuteDirect(QStringLiteral("CREATE TABLE Mixed_Case (a INT)"), error));
    QStringList names;
    ASSERT_TRUE(Db.TableNames(QString(), QString(), names, error)) << error.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Mixed_Case")));

    EXPECT_FALSE(Db.ExecuteDirect(QStringLiteral("INSERT INTO missing VALUES (1)"), error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Odbc, ABracedValueCannotReplaceTheDriver)
{
    // Placed last, an unquoted "Driver" inside a value takes over; braced, it
    // stays part of the value and the real driver loads.
    TTempDir dir;
    const QString base = SqliteConnection(dir.File(QStringLiteral("t.db")));
    const QString injected = QStringLiteral("x};Driver=/no/such/driver.so;");
    QString error;
    TOdbcConnection quoted;
    EXPECT_TRUE(quoted.Connect(base + OdbcConnectionPair(QStringLiteral("Comment"), injected), 5, error))
        << error.toStdString();
    // The counter-test: without braces the value ends at the first semicolon and the second Driver
    // key counts. If this connection succeeded, the one above would prove nothing.
    TOdbcConnection raw;
    EXPECT_FALSE(raw.Connect(base + QStringLiteral("Comment=") + injected, 5, error));
}

TEST(Odbc, ConnectFailureGivesTheDriversText)
{
    TOdbcConnection db;
    QString error;
    EXPECT_FALSE(db.Connect(
        OdbcConnectionPair(QStringLiteral("Driver"), QStringLiteral("/no/such/driver.so")), 1, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(db.Connected());
    // Preparing without a connection must give a null statement, not a crash.
    EXPECT_FALSE(db.Prepare(QStringLiteral("SELECT 1"), error));
}

}  // namespace
