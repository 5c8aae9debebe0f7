// Macro values in an SQL source's query against a real SQLite file: values
// that can come from outside never become syntax, whatever they hold; the
// database and the meaning of the query stay as the administrator wrote it.
#include "SourceSQLMacros.h"

#include "ScriptVars.h"
#include "SqlRowReader.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QStringList& HostileValues()
{
    static const QStringList v = {
        QStringLiteral("x' OR '1'='1"),
        QStringLiteral("'; DROP TABLE people; --"),
        QStringLiteral("bob'--"),
        QStringLiteral("*/ OR 1=1 /*"),
        QStringLiteral("-- comment"),
        QStringLiteral("\\' OR 1=1 --"),
        QString(QStringLiteral("bob")) + QChar(0) + QStringLiteral("' OR 1=1 --"),
        QStringLiteral("bob\r\n' OR 1=1 --"),
        QStringLiteral("\" OR \"\"=\""),
        QStringLiteral("1; DELETE FROM people"),
    };
    return v;
}

class SqlMacros : public ::testing::Test {
protected:
    void SetUp() override
    {
        File = Dir.File(QStringLiteral("db.sqlite"));
        TSqliteDb db;
        ASSERT_TRUE(db.Open(File));
        ASSERT_TRUE(db.Exec(QStringLiteral("CREATE TABLE people (name TEXT, note TEXT);"
                                           "INSERT INTO people VALUES ('alice', 'a'), ('bob', 'b');"
                                           "CREATE TABLE log_2024 (n INT); INSERT INTO log_2024 VALUES (7);")));
    }

    // Expands the query with %VSA = value and runs it: the rows' first
    // column, or the refusal as the error.
    bool Run(const QString& query, const QString& value, QStringList& rows, QString& error,
             bool nested = false)
    {
        rows.clear();
        Vars.SetVarStringA(value);
        TSqlQueryText q;
        if (!ExpandSqlMacros(query, &Vars, nested, q, error)) return false;
        auto reader = OpenSqliteRowReader(File, 1000, 60, error);
        if (!reader) return false;
        if (!reader->Execute(q.Sql, q.Params, error)) return false;
        for (;;) {
            const int got = reader->Next(error);
            if (got < 0) return false;
            if (got == 0) return true;
            QByteArrayView v;
            bool isNull = false;
            reader->Value(0, v, isNull, error);
            rows << QString::fromUtf8(v.data(), v.size());
        }
    }

    int PeopleCount()
    {
        TSqliteDb db;
        if (!db.Open(File)) return -1;
        TSqliteStatement st = db.Prepare(QStringLiteral("SELECT count(*) FROM people"));
        return st.Next() ? int(st.Int64(0)) : -1;
    }

    TTempDir Dir;
    QString File;
    TDmPSCVar Vars;
};

// In a literal, as a bare value and glued to a name: a hostile value finds
// nothing (or is refused), the honest value finds its row, and the table
// stays whole.
TEST_F(SqlMacros, HostileValuesChangeNothing)
{
    struct Form {
        const char* Query;
        bool RefusedWhenHostile;
        QString Honest;
        QStringList HonestRows;
    } forms[] = {
        {"SELECT name FROM people WHERE name = '%VSA'", false, QStringLiteral("bob"), {QStringLiteral("bob")}},
        {"SELECT name FROM people WHERE name LIKE '%VSA%'", false, QStringLiteral("ali"), {QStringLiteral("alice")}},
        {"SELECT name FROM people WHERE name = %VSA", false, QStringLiteral("bob"), {QStringLiteral("bob")}},
        {"SELECT name FROM people WHERE name = %VSA ORDER BY 1", false, QStringLiteral("alice"),
         {QStringLiteral("alice")}},
        {"SELECT n FROM log_%VSA", true, QStringLiteral("2024"), {QStringLiteral("7")}},
    };
    for (const Form& f : forms) {
        const QString query = QString::fromUtf8(f.Query);
        QStringList rows;
        QString error;
        ASSERT_TRUE(Run(query, f.Honest, rows, error)) << f.Query << ": " << error.toStdString();
        EXPECT_EQ(rows, f.HonestRows) << f.Query;
        for (const QString& hostile : HostileValues()) {
            const bool ran = Run(query, hostile, rows, error);
            const bool nul = hostile.contains(QChar(0));
            if (f.RefusedWhenHostile || (nul && query.contains(QLatin1String("'%VSA")))) {
                EXPECT_FALSE(ran) << f.Query << " with " << hostile.toStdString();
                EXPECT_FALSE(error.isEmpty());
            } else {
                EXPECT_TRUE(ran) << f.Query << " with " << hostile.toStdString() << ": " << error.toStdString();
                EXPECT_TRUE(rows.isEmpty()) << f.Query << " with " << hostile.toStdString() << " found "
                                            << rows.join(u',').toStdString();
            }
            EXPECT_EQ(PeopleCount(), 2) << f.Query << " with " << hostile.toStdString();
        }
    }
}

// Where a value could only be spliced as syntax, the query is refused,
// whatever the value.
TEST_F(SqlMacros, CommentsAndQuotedNamesRefuseOutsideValues)
{
    const char* queries[] = {
        "SELECT name FROM people -- for %VSA",
        "SELECT name FROM people /* %VSA */",
        "SELECT \"%VSA\" FROM people",
        "SELECT [%VSA] FROM people",
        "SELECT `%VSA` FROM people",
        "SELECT name FROM people WHERE name = '%VSA' -- %FCA",
        "SELECT name FROM people WHERE name = %QST -- %VSB",
    };
    for (const char* q : queries) {
        QStringList rows;
        QString error;
        EXPECT_FALSE(Run(QString::fromUtf8(q), QStringLiteral("bob"), rows, error)) << q;
        EXPECT_TRUE(error.contains(QLatin1String("comment or a quoted name"))) << q << ": " << error.toStdString();
    }
    // T-SQL block comments nest: the macro after the inner "*/" is still in a comment there.
    TSqlQueryText out;
    QString error;
    EXPECT_FALSE(ExpandSqlMacros(QStringLiteral("/* a /* b */ %VSA */ SELECT 1"), &Vars, true, out, error));
    EXPECT_TRUE(ExpandSqlMacros(QStringLiteral("/* a /* b */ %VSA */ SELECT 1"), &Vars, false, out, error));
    EXPECT_EQ(out.Sql, QStringLiteral("/* a /* b */ ? */ SELECT 1"));
}

// Program-made values stay text; quotes doubled inside a literal are
// the administrator's own; "?" markers of the query's own are not mixed
// with bound values.
TEST_F(SqlMacros, ProgramValuesAndOwnTextStayAsWritten)
{
    Vars.SetVarSourceFileOrder(QStringLiteral("1"));
    Vars.SetVarStringA(QStringLiteral("it's"));
    TSqlQueryText out;
    QString error;
    ASSERT_TRUE(ExpandSqlMacros(QStringLiteral("SELECT 'O''Brien', '%VSA', %VSA, \"%SFO\" LIMIT %SFO"), &Vars,
                                false, out, error))
        << error.toStdString();
    EXPECT_EQ(out.Sql, QStringLiteral("SELECT 'O''Brien', 'it''s', ?, \"1\" LIMIT 1"));
    EXPECT_EQ(out.Params, QStringList{QStringLiteral("it's")});
    EXPECT_FALSE(ExpandSqlMacros(QStringLiteral("SELECT ?, %VSA"), &Vars, false, out, error));
    EXPECT_TRUE(ExpandSqlMacros(QStringLiteral("SELECT '?', %VSA"), &Vars, false, out, error));
}

}  // namespace
