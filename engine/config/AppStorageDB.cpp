/*
 * Keeps the application storage's values as rows of one SQLite table, one row per section and key,
 * found without regard to ASCII case. Single reads, writes and deletions run SQL texts that Sql()
 * builds once, while listing and deleting sub-sections prepare theirs on each call. Single writes
 * and subtree deletions run in transactions, and longer updates sit on the FUpdates stack, opened
 * by DoBeginUpdate and closed innermost first by DoEndUpdate. The primitives use FDb unchecked, so
 * IsAvailable() must hold before they are called, with the storage's lock held.
 */
#include "AppStorageDB.h"

#include "SqliteDb.h"

#include <optional>

TJvAppDBStorage::TJvAppDBStorage() = default;

TJvAppDBStorage::~TJvAppDBStorage()
{
    // Open updates belong to this storage; they end with it.
    while (!FUpdates.empty()) FUpdates.pop_back();
}

void TJvAppDBStorage::SetDatabase(TSqliteDb* db)
{
    // Taken while FDb still names the old database, because StorageMutex() gives the mutex of the
    // current connection.
    auto guard = Lock();
    // Open updates are transactions on the old connection, so they must end, uncommitted, before
    // the pointer changes.
    FUpdates.clear();
    FDb = db;
}

// Doubles inner quotes so that a name stays one SQL identifier: a"b becomes "a""b".
QString TJvAppDBStorage::QuoteIdent(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Folds A to Z only, as SQLite's NOCASE does, so tests made here agree with the queries; a letter
// such as Ä stays as it is.
QString TJvAppDBStorage::FoldCase(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return out;
}

bool TJvAppDBStorage::CreateTable(TSqliteDb& db, const QString& table, QString* error)
{
    const QString t = QuoteIdent(table);
    // The primary key compares exactly and would accept both "Key" and "KEY"; it is the
    // case-insensitive find in DoWriteValue that keeps them one row. The second index serves the
    // NOCASE lookups, which the primary key's index cannot.
    const QString sql =
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 (\"Section\" NVARCHAR(255) NOT NULL, "
            "\"Key\" NVARCHAR(255) NOT NULL, \"Value\" NVARCHAR(4000) NULL, "
            "PRIMARY KEY (\"Section\", \"Key\"));"
            "CREATE INDEX IF NOT EXISTS %2 ON %1 (\"Section\" COLLATE NOCASE, \"Key\" COLLATE NOCASE);")
            .arg(t, QuoteIdent(table + QStringLiteral("_NoCase")));
    return db.Exec(sql, error);
}

bool TJvAppDBStorage::IsAvailable() const
{
    return FDb && FDb->IsOpen() && !FTable.isEmpty();
}

std::recursive_mutex* TJvAppDBStorage::StorageMutex() const
{
    return FDb ? &FDb->Mutex() : nullptr;
}

// The texts are built from the table and field names on first use and then reused, so a change of
// those names takes effect only once FSql is empty again.
const TJvAppDBStorage::TSql& TJvAppDBStorage::Sql()
{
    if (FSql) return *FSql;
    const QString table = QuoteIdent(FTable), section = QuoteIdent(FSectionField), key = QuoteIdent(FKeyField),
                  value = QuoteIdent(FValueField);
    const QString whereRow =
        QStringLiteral(" WHERE %1 = ?1 COLLATE NOCASE AND %2 = ?2 COLLATE NOCASE").arg(section, key);
    const QString tree = QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %1 ").arg(section, key, value, table);
    // The initialisers are positional and must keep the order of TSql's members. Update and Insert
    // number section, key and value alike as ?1 to ?3, which lets DoWriteValue bind both the same
    // way; only Update has ?4.
    FSql = std::make_unique<TSql>(TSql{
        QStringLiteral("SELECT %1 FROM %2").arg(value, table) + whereRow + QStringLiteral(" LIMIT 1"),
        QStringLiteral("SELECT rowid, %1 FROM %2").arg(value, table) + whereRow + QStringLiteral(" LIMIT 1"),
        QStringLiteral("UPDATE %1 SET %2 = ?1, %3 = ?2, %4 = ?3 WHERE rowid = ?4").arg(table, section, key, value),
        QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?1, ?2, ?3)").arg(table, section, key, value),
        QStringLiteral("DELETE FROM %1").arg(table) + whereRow,
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?1 COLLATE NOCASE").arg(key, value, table, section),
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1 COLLATE NOCASE LIMIT 1").arg(table, section),
        tree + QStringLiteral("= ?1 COLLATE NOCASE"),
        tree + QStringLiteral(">= ?1 COLLATE NOCASE ORDER BY %1 COLLATE NOCASE").arg(section),
    });
    return *FSql;
}

std::optional<QString> TJvAppDBStorage::DoReadValue(const QString& section, const QString& key,
                                                    QString& error)
{
    TSqliteStatement st = FDb->Cached(Sql().Read);
    st.BindText(1, section).BindText(2, key);
    // Next() is false both for a missing row and for a failure. Only a failure sets error, which
    // is how the caller tells them apart.
    if (!st.Next()) {
        if (st.Failed() || !st.IsValid()) error = st.Error();
        return std::nullopt;
    }
    QString value = st.Text(0);
    if (FOnRead) FOnRead(section, key, value);
    return value;
}

bool TJvAppDBStorage::DoWriteValue(const QString& section, const QString& key, const QString& value,
                                   QString& error)
{
    // Find and change in one write transaction, so that another connection
    // cannot slip the same key in between. Inside an update that
    // transaction is there already (and a failed change undoes itself).
    std::optional<TSqliteTransaction> tx;
    // Inside an outer update no transaction is opened here, and the commit below then just
    // succeeds: the outer update decides whether the change lasts.
    if (!FDb->InTransaction()) {
        tx.emplace(*FDb);
        if (!tx->Active()) {
            error = tx->Error();
            return false;
        }
    }
    auto commit = [&] {
        if (!tx || tx->Commit()) return true;
        error = tx->Error();
        return false;
    };
    TSqliteStatement find = FDb->Cached(Sql().Find);
    find.BindText(1, section).BindText(2, key);
    const bool found = find.Next();
    if (find.Failed() || !find.IsValid()) {
        error = find.Error();
        return false;
    }
    // Only the value is compared, not the spelling. With A\B = 1 stored, writing 1 to a\b leaves
    // the row alone, while writing 2 also respells it as a\b. A null text equals a stored empty
    // one, since QString compares them as equal.
    const bool unchanged = found && find.Text(1) == value;
    const qint64 rowid = found ? find.Int64(0) : 0;
    // Ends the read before the same table is changed. The row's columns are gone after this, so
    // the row id and the comparison are taken first.
    find.Reset();
    // The same text again: no row change, no event.
    if (unchanged) return commit();

    TSqliteStatement change = FDb->Cached(found ? Sql().Update : Sql().Insert);
    change.BindText(1, section).BindText(2, key).BindTextOrNull(3, value);
    if (found) change.BindInt64(4, rowid);
    if (!change.Run()) {
        error = change.Error();
        return false;
    }
    if (!commit()) return false;
    // Called after this method's own commit, but within an outer update before that one commits,
    // so a reported write can still be rolled back.
    if (FOnWrite) FOnWrite(section, key, value);
    return true;
}

// Rows are appended in no set order, and those read before a failure stay in values, so the list
// counts only when the result is true.
bool TJvAppDBStorage::DoReadSection(const QString& section, QList<QPair<QString, QString>>& values,
                                    QString& error)
{
    TSqliteStatement st = FDb->Cached(Sql().ReadSection);
    st.BindText(1, section);
    while (st.Next()) {
        const QString key = st.Text(0);
        QString value = st.Text(1);
        if (FOnRead) FOnRead(section, key, value);
        values.append({key, value});
    }
    if (!st.Failed() && st.IsValid()) return true;
    error = st.Error();
    return false;
}

bool TJvAppDBStorage::DoListSectionsBelow(const QString& section, QStringList& sections, QString& error)
{
    // The sections that begin with section + "\" are, ignoring case, those
    // from that text up to (not including) section + "]", the next
    // character: a range on the case-insensitive index, no pattern.
    const QString field = QuoteIdent(FSectionField);
    QString sql = QStringLiteral("SELECT DISTINCT %1 FROM %2").arg(field, QuoteIdent(FTable));
    // For A\B the range runs from "A\B\" up to "A\B]": A\B\C is inside, A\B and A\B2 are not. An
    // empty section has no range and lists every section of the table. DISTINCT compares exactly,
    // so spellings that differ in case come back separately.
    if (!section.isEmpty()) sql += QStringLiteral(" WHERE %1 >= ?1 COLLATE NOCASE AND %1 < ?2 COLLATE NOCASE").arg(field);
    TSqliteStatement st = FDb->Prepare(sql);
    if (!section.isEmpty()) st.BindText(1, section + QLatin1Char('\\')).BindText(2, section + QLatin1Char(']'));
    while (st.Next()) sections << st.Text(0);
    if (!st.Failed() && st.IsValid()) return true;
    error = st.Error();
    return false;
}

// Removes every row that matches ignoring case; a missing row is no error.
bool TJvAppDBStorage::DoDeleteValue(const QString& section, const QString& key, QString& error)
{
    TSqliteStatement st = FDb->Cached(Sql().Delete);
    st.BindText(1, section).BindText(2, key);
    if (st.Run()) return true;
    error = st.Error();
    return false;
}

bool TJvAppDBStorage::DoDeleteSubTree(const QString& sectionPrefix, QString& error)
{
    // The prefix test runs here rather than in SQL, so that no character of
    // the prefix can act as a wildcard.
    TSqliteTransaction tx(*FDb);
    if (!tx.Active()) {
        error = tx.Error();
        return false;
    }
    // Whole levels only: "...\DmWINPutID1" is that section and the ones
    // below it, never "...\DmWINPutID10". A prefix that ends in "\" names
    // only what lies below it.
    const QString folded = FoldCase(sectionPrefix);
    const bool below = folded.endsWith(QLatin1Char('\\'));
    const QString level = below ? folded : folded + QLatin1Char('\\');
    auto inTree = [&](const QString& section) {
        const QString s = FoldCase(section);
        return s.startsWith(level) || (!below && s == folded);
    };
    // Row ids are collected first, so that the table is not changed under a running scan.
    QList<qint64> rows;
    {
        TSqliteStatement scan = FDb->Prepare(
            QStringLiteral("SELECT rowid, %1 FROM %2").arg(QuoteIdent(FSectionField), QuoteIdent(FTable)));
        while (scan.Next())
            if (inTree(scan.Text(1))) rows << scan.Int64(0);
        if (scan.Failed() || !scan.IsValid()) {
            error = scan.Error();
            return false;
        }
    }
    TSqliteStatement del =
        FDb->Prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(QuoteIdent(FTable)));
    for (qint64 row : rows) {
        // SQLite refuses new bindings on a statement that has run until it is reset.
        del.Reset();
        del.BindInt64(1, row);
        if (!del.Run()) {
            error = del.Error();
            return false;
        }
    }
    // Each earlier return leaves the transaction uncommitted, so a failure part way deletes
    // nothing.
    if (tx.Commit()) return true;
    error = tx.Error();
    return false;
}

namespace {

// Whether section is root or lies below it, ASCII letters without regard to case.
bool AtOrBelowNoCase(const QString& section, const QString& root)
{
    if (section.size() < root.size()) return false;
    for (qsizetype i = 0; i < root.size(); ++i) {
        ushort a = section.at(i).unicode(), b = root.at(i).unicode();
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
    }
    // Equal length means the root itself. Otherwise section is longer, so the index is valid, and
    // the next character must end the level: for root A\B, a\b\C passes and a\b1 does not.
    return section.size() == root.size() || section.at(root.size()) == QLatin1Char('\\');
}

}  // namespace

bool TJvAppDBStorage::DoReadSubTree(const QString& root, std::vector<TStoredRow>& rows, QString& error)
{
    auto take = [&](TSqliteStatement& st, bool rangeScan) {
        while (st.Next()) {
            TStoredRow row{st.Text(0), st.Text(1), st.Text(2)};
            // The range runs in the order of the case-insensitive index: the
            // first section past the root's ends it. The prefix is checked
            // here, so that no character of it acts as a wildcard.
            if (!AtOrBelowNoCase(row.Section, root)) {
                // Past the subtree, the ordered range can hold no more matches, and without this
                // stop it would read on to the table's end.
                if (rangeScan) break;
                continue;
            }
            if (FOnRead) FOnRead(row.Section, row.Key, row.Value);
            rows.push_back(std::move(row));
        }
        if (!st.Failed() && st.IsValid()) return true;
        error = st.Error();
        return false;
    };
    // The root's own section, then its sub-sections from "root\" on.
    TSqliteStatement own = FDb->Cached(Sql().TreeOwn);
    own.BindText(1, root);
    if (!take(own, false)) return false;
    // Two queries are needed because other sections can sort between the root and its children: A1
    // comes after A but before A\X, so one range starting at A would stop at A1 and lose A\X.
    TSqliteStatement below = FDb->Cached(Sql().TreeBelow);
    below.BindText(1, root + QLatin1Char('\\'));
    return take(below, true);
}

// Tests for rows directly in the section; one that has only sub-sections does not exist here.
bool TJvAppDBStorage::DoSectionExists(const QString& section, bool& exists, QString& error)
{
    TSqliteStatement st = FDb->Cached(Sql().SectionExists);
    st.BindText(1, section);
    exists = st.Next();
    if (!st.Failed() && st.IsValid()) return true;
    error = st.Error();
    return false;
}

bool TJvAppDBStorage::DoBeginUpdate(bool write, QString& error)
{
    auto tx = std::make_unique<TSqliteTransaction>(*FDb, write ? TSqliteTxMode::Write : TSqliteTxMode::Read);
    if (!tx->Active()) {
        error = tx->Error();
        return false;
    }
    // Pushed only once active, so a failed begin must not be paired with DoEndUpdate, which would
    // close an outer update instead.
    FUpdates.push_back(std::move(tx));
    return true;
}

bool TJvAppDBStorage::DoEndUpdate(bool commit, QString& error)
{
    if (FUpdates.empty()) {
        error = QStringLiteral("no update is active");
        return false;
    }
    // Taken off the stack before the commit, so the update is over even when that fails, and the
    // next call reaches the one around it.
    std::unique_ptr<TSqliteTransaction> tx = std::move(FUpdates.back());
    FUpdates.pop_back();
    if (!commit) return true;  // the destructor rolls back
    if (CommitMeanwhile() ? tx->Commit(CommitMeanwhile()) : tx->Commit()) return true;
    error = tx->Error();
    return false;
}
