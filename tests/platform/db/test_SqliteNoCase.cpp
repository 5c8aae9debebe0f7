// The connections' NOCASE collation for UTF-16 databases must order every
// pair of texts as SQLite's own one does on UTF-8, or the case-blind indexes
// of the configuration would read differently in any other program.

#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <sqlite3.h>

#include <random>

namespace {

// The order of a and b under NOCASE as a statement of db sees it.
int Order(sqlite3* db, const QString& a, const QString& b)
{
    // Stays null if the prepare fails; the step then returns no row and the result is 99, outside
    // the real range of -1 to 1.
    sqlite3_stmt* st = nullptr;
    // One comparison is subtracted from the other: 'a' against 'B' gives 0 - 1 = -1, and 'a'
    // against 'A' gives 0.
    sqlite3_prepare_v2(db, "SELECT (?1 > ?2 COLLATE NOCASE) - (?1 < ?2 COLLATE NOCASE)", -1, &st, nullptr);
    // The length is passed in bytes, two per unit, so that zeros inside a text are bound too
    // instead of ending it.
    sqlite3_bind_text16(st, 1, a.utf16(), int(a.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_text16(st, 2, b.utf16(), int(b.size() * 2), SQLITE_TRANSIENT);
    const int r = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 99;
    sqlite3_finalize(st);
    return r;
}

// Builds a text from raw UTF-16 units, which allows unpaired surrogates that a string literal
// cannot express.
QString Units(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units) s += QChar(u);
    return s;
}

class SqliteNoCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite's own collation: a UTF-8 database on a plain connection.
        ASSERT_EQ(sqlite3_open_v2(":memory:", &FBuiltIn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        TSqliteOpenOptions o;
        o.NewFileEncoding = QStringLiteral("UTF-16");
        ASSERT_TRUE(FOurs.Open(FDir.File(QStringLiteral("u16.sqlite")), o, &FError)) << FError.toStdString();
        ASSERT_TRUE(FOurs.Exec(QStringLiteral("CREATE TABLE t (s TEXT)")));  // the encoding is fixed now
    }
    // Closing a null handle does nothing, so this also holds when SetUp failed before the open.
    void TearDown() override { sqlite3_close_v2(FBuiltIn); }
    TTempDir FDir;
    sqlite3* FBuiltIn = nullptr;
    TSqliteDb FOurs;
    QString FError;
};

// The texts sit where orderings can part. "_" (0x5F) sorts before "z" (0x7A) but after "Z" (0x5A),
// so folding to upper instead of lower case shows. U+1F600 begins with unit 0xD83D, below 0xE000,
// yet its UTF-8 form begins with F0, above EE, so comparing plain units gives the wrong order.
// NOCASE folds ASCII letters only, so the two accented e's must stay different.
const QList<QString>& Texts()
{
    static const QList<QString> texts = {
        QString(), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("ab"), QStringLiteral("aB"),
        QStringLiteral("Quillorex\\RuleID1"), QStringLiteral("QUILLOREX\\ruleid1\\DmFill0"),
        QStringLiteral("Quillorex]"), QStringLiteral("_"), QStringLiteral("["), QStringLiteral("`"),
        QStringLiteral("{"), QStringLiteral("Z"), QStringLiteral("z"), QStringLiteral("\u00e9"),
        QStringLiteral("\u00c9"), QStringLiteral("\u00e9x"), QStringLiteral("e\u0301"), QStringLiteral("\ufffd"),
        Units({0xE000}), Units({0xFFFF}), QStringLiteral("\U0001F600"), QStringLiteral("a\U0001F600"),
        QStringLiteral("a\uE000"), Units({u'a', 0xD83D}), Units({u'a', 0xDE00, u'b'}), Units({0xDBFF, 0xDFFF}),
        Units({u'a', 0, u'b'}), Units({u'a', 0, u'c'}), Units({u'a', 0, 0xE9}), Units({u'A', 0}),
        Units({0}), QString(300, QLatin1Char('k')) + QStringLiteral("K")};
    return texts;
}

}  // namespace

TEST_F(SqliteNoCase, EveryPairOrdersAsSqlitesOwnCollation)
{
    // Covers 33 × 33 = 1089 pairs: each text with itself and each two texts in both orders.
    for (const QString& a : Texts())
        for (const QString& b : Texts())
            ASSERT_EQ(Order(FOurs.Handle(), a, b), Order(FBuiltIn, a, b))
                << a.toStdU16String().size() << " units vs " << b.toStdU16String().size() << ": "
                << a.toStdString() << " / " << b.toStdString();
    // And random texts from the units where the two could part.
    const char16_t alphabet[] = {u'a', u'A', u'z', u'Z', u'[', u'_', u'`', u'{', u'\\', 0xE9, 0xC9, 0x7FF,
                                 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0};
    // A fixed seed repeats the same texts with the same library, so the pair number in a failure
    // can be found again.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> length(0, 6), unit(0, int(std::size(alphabet)) - 1);
    auto make = [&] {
        QString s;
        for (int n = length(random); n > 0; --n) s += QChar(alphabet[unit(random)]);
        return s;
    };
    for (int i = 0; i < 5000; ++i) {
        const QString a = make(), b = make();
        ASSERT_EQ(Order(FOurs.Handle(), a, b), Order(FBuiltIn, a, b)) << "pair " << i;
    }
    // Longer ones with a beginning in common, where units are compared four at a time.
    for (int i = 0; i < 5000; ++i) {
        // The shared beginning is 0 to 12 units long, so the first difference falls at varying
        // offsets within a group of four.
        const QString common = make() + make();
        const QString a = common + make() + make(), b = common + make() + make();
        ASSERT_EQ(Order(FOurs.Handle(), a, b), Order(FBuiltIn, a, b)) << "long pair " << i;
    }
}

TEST_F(SqliteNoCase, AnIndexWrittenHereChecksWithSqlitesOwnCollationAndBack)
{
    const QString file = FDir.File(QStringLiteral("u16.sqlite"));
    // Created while the table is empty, so each entry is placed by this connection's collation
    // during the inserts.
    ASSERT_TRUE(FOurs.Exec(QStringLiteral("CREATE INDEX t_nc ON t (s COLLATE NOCASE)")));
    {
        TSqliteTransaction tx(FOurs);
        TSqliteStatement ins = FOurs.Prepare(QStringLiteral("INSERT INTO t VALUES (?1)"));
        for (int round = 0; round < 20; ++round)
            for (const QString& s : Texts()) {
                ins.BindText(1, s + QString::number(round % 3)).Run();
                // SQLite refuses to bind to a statement that has been stepped and not reset, so
                // each run is followed by a reset.
                ins.Reset();
                ins.BindText(1, s).Run();
                ins.Reset();
            }
        ASSERT_TRUE(tx.Commit());
    }
    FOurs.Close();
    auto check = [&](bool plain) {
        sqlite3* db = nullptr;
        TSqliteDb ours;
        if (plain) {
            EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
                      SQLITE_OK);
        } else {
            EXPECT_TRUE(ours.Open(file));
            // Borrowed from ours, which closes it on return; only the plain handle is closed by
            // hand.
            db = ours.Handle();
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        // The check compares the index order under the collation of the connection that runs it,
        // and its first row is "ok" if nothing is wrong. The text is copied here because
        // finalizing the statement frees it.
        const QString verdict = sqlite3_step(st) == SQLITE_ROW
                                    ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                                    : QStringLiteral("no answer");
        sqlite3_finalize(st);
        if (plain) {
            // SQLite's own collation adds rows into the same index.
            sqlite3_exec(db, "INSERT INTO t SELECT s || 'x' FROM t", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
        return verdict;
    };
    // The order of the two calls matters: the plain one takes its verdict first and then doubles
    // the rows, and the second call checks those additions with this program's collation.
    EXPECT_EQ(check(true), QStringLiteral("ok"));
    EXPECT_EQ(check(false), QStringLiteral("ok"));
}
