// Section operations of the configuration database: delete, duplicate,
// export and import. Values are copied as the raw texts they are stored as,
// so scrambled passwords stay scrambled.
#include "Config.h"

namespace {

// Sets both results in one step and accepts null for either. The operations call it first with 0
// and an empty text, so no value from an earlier call survives.
void SetOut(int* rows, int n, QString* error, const QString& text)
{
    if (rows) *rows = n;
    if (error) *error = text;
}

}  // namespace

// The position is found in the folded text but applied to the original, so folding must keep the
// length. Replacing "a\rule1" by "a\Rule2" in "A\Rule1\Name" gives "a\Rule2\Name". Rows from
// SelectRows start with the searched prefix, so there the hit is at position 0.
QString TDmConfig::ReplaceFirstIgnoringCase(const QString& text, const QString& what, const QString& with)
{
    const qsizetype at = TJvAppDBStorage::FoldCase(text).indexOf(TJvAppDBStorage::FoldCase(what));
    // An empty search text would be found at position 0 and put the new text in front of every
    // section, so it changes nothing.
    if (at < 0 || what.isEmpty()) return text;
    return text.left(at) + with + text.mid(at + what.size());
}

// Collects the matching rows in a list before the caller changes anything, so no table is modified
// while it is still being read. The match is on plain text and not on whole section names: prefix
// "a\b" also takes in "a\bc".
bool TDmConfig::SelectRows(TSqliteDb& db, const QString& table, const QString& prefix, QList<TRow>& rows,
                           QString& error)
{
    rows.clear();
    std::lock_guard<std::recursive_mutex> lock(db.Mutex());
    // The prefix is compared here, not pasted into SQL: no character of it
    // can change the statement or act as a wildcard. The range only narrows
    // the rows read to the prefix's stretch of the case-blind index.
    TSqliteStatement st = db.Prepare(
        QStringLiteral("SELECT \"Section\", \"Key\", \"Value\" FROM %1 WHERE \"Section\" >= ?1 COLLATE NOCASE "
                       "AND \"Section\" < ?2 COLLATE NOCASE ORDER BY rowid")
            .arg(TJvAppDBStorage::QuoteIdent(table)));
    st.BindText(1, prefix);
    // The upper bound is the prefix followed by the highest Unicode code point. NOCASE folds only
    // ASCII letters, so the comparison in the loop makes the final decision.
    st.BindText(2, prefix + QString::fromUcs4(U"\U0010FFFF", 1));
    const QString folded = TJvAppDBStorage::FoldCase(prefix);
    while (st.Next()) {
        const QString section = st.Text(0);
        if (TJvAppDBStorage::FoldCase(section).startsWith(folded))
            rows.append({section, st.Text(1), st.Text(2)});
    }
    // The loop ends in the same way after the last row and after an error, so the statement is
    // asked which it was. Finding no rows is a success.
    if (st.IsValid() && !st.Failed()) return true;
    error = st.Error();
    LogError(QStringLiteral("qrySelectConfig"), error);
    return false;
}

// Writes the rows as one update of the target. With move false the section names keep their stored
// spelling.
bool TDmConfig::CopyRows(const QList<TRow>& rows, TJvCustomAppStorage& target, const QString& importSection,
                         const QString& writeSection, bool move, QString& error, const TRowEdit& edit,
                         int* written)
{
    if (written) *written = 0;
    int count = 0;
    TJvCustomAppStorage::TUpdate update(target);
    if (!update.Active()) {
        error = update.Error();
        return false;
    }
    for (const TRow& row : rows) {
        const QString section =
            move ? ReplaceFirstIgnoringCase(row.Section, importSection, writeSection) : row.Section;
        // A copy, so that edit can change the value without touching the caller's list.
        QString value = row.Value;
        // A row left out by edit is not counted and does not fail the copy.
        if (edit && !edit(section, row.Key, value)) continue;
        ++count;
        if (!target.WriteString(section + QLatin1Char('\\') + row.Key, value)) {
            error = target.LastError();
            if (error.isEmpty())
                error = QStringLiteral("cannot write ") + section + QLatin1Char('\\') + row.Key;
            return false;  // the update rolls back: all rows or none
        }
    }
    if (update.Commit()) {
        // Set only after the commit, so a copy that was rolled back reports 0.
        if (written) *written = count;
        return true;
    }
    error = update.Error();
    return false;
}

bool TDmConfig::DeleteFromDBConfig(const QString& section, int* rows, QString* error)
{
    SetOut(rows, 0, error, QString());
    auto guard = FAppDBStore.Lock();
    if (!FDb.IsOpen()) {
        SetOut(rows, 0, error, QStringLiteral("the configuration database is not open"));
        return false;
    }
    QList<TRow> found;
    QString why;
    // An empty section leaves the prefix "Quillorex\" and so selects every setting below it.
    if (!SelectRows(FDb, ConfigGlobals().TableConfig, QStringLiteral("Quillorex\\") + section, found, why)) {
        SetOut(rows, 0, error, why);
        return false;
    }
    TJvCustomAppStorage::TUpdate update(FAppDBStore);
    bool ok = update.Active();
    if (!ok) why = update.Error();
    // The first failure ends the loop and skips the commit. The flag leads both kinds of failure
    // to the one place below that logs and reports.
    for (int i = 0; ok && i < found.size(); ++i) {
        ok = FAppDBStore.DeleteValue(found[i].Section + QLatin1Char('\\') + found[i].Key);
        if (!ok) why = FAppDBStore.LastError();
    }
    if (ok && !update.Commit()) {
        ok = false;
        why = update.Error();
    }
    if (!ok) {
        LogError(QStringLiteral("qrySelectConfig"), why);
        SetOut(rows, 0, error, why);
        return false;
    }
    SetOut(rows, int(found.size()), error, QString());
    return true;
}

bool TDmConfig::DuplicateAndWrite2DBConfig(const QString& importSection, const QString& writeSection,
                                           int* rows, QString* error)
{
    SetOut(rows, 0, error, QString());
    // Copying a section onto itself would change nothing. The test comes before the open check, so
    // it succeeds with 0 rows even when the database is closed.
    if (TJvAppDBStorage::FoldCase(importSection) == TJvAppDBStorage::FoldCase(writeSection)) return true;
    // Held over reading and writing, so that no other thread changes the source rows in between.
    auto guard = FAppDBStore.Lock();
    if (!FDb.IsOpen()) {
        SetOut(rows, 0, error, QStringLiteral("the configuration database is not open"));
        return false;
    }
    QList<TRow> found;
    QString why;
    if (!SelectRows(FDb, ConfigGlobals().TableConfig, importSection, found, why) ||
        !CopyRows(found, FAppDBStore, importSection, writeSection, true, why)) {
        SetOut(rows, 0, error, why);
        return false;
    }
    // No edit is passed to CopyRows, so none of the rows found can have been left out and their
    // number is the number written.
    SetOut(rows, int(found.size()), error, QString());
    return true;
}

bool TDmConfig::ImportAndWrite2DBConfig(TSqliteDb& importDb, const QString& importSection,
                                        const QString& writeSection, int* rows, QString* error,
                                        const TRowEdit& edit)
{
    SetOut(rows, 0, error, QString());
    // Names that differ only in case count as equal, so "Rules" to "rules" copies the rows under
    // the spelling they already have.
    const bool move = TJvAppDBStorage::FoldCase(importSection) != TJvAppDBStorage::FoldCase(writeSection);
    QList<TRow> found;
    QString why;
    if (!importDb.IsOpen()) {
        SetOut(rows, 0, error, QStringLiteral("the import file is not open"));
        return false;
    }
    // Done before the settings lock is taken. SelectRows releases the lock of the import file when
    // it returns, so this method does not hold both at once.
    if (!SelectRows(importDb, ConfigGlobals().TableExport, importSection, found, why)) {
        SetOut(rows, 0, error, why);
        return false;
    }
    auto guard = FAppDBStore.Lock();
    if (!FDb.IsOpen()) {
        SetOut(rows, 0, error, QStringLiteral("the configuration database is not open"));
        return false;
    }
    int written = 0;
    if (!CopyRows(found, FAppDBStore, importSection, writeSection, move, why, edit, &written)) {
        LogError(QStringLiteral("AppDBStore"), why);
        SetOut(rows, 0, error, why);
        return false;
    }
    // Counts the rows written, not those found: with five found and two left out by edit, rows is
    // 3.
    SetOut(rows, written, error, QString());
    return true;
}

bool TDmConfig::ExportAndWrite2DBConfig(TJvAppDBStorage& target, const QString& importSection,
                                        const QString& writeSection, int* rows, QString* error,
                                        const TRowEdit& edit)
{
    SetOut(rows, 0, error, QString());
    const bool move = TJvAppDBStorage::FoldCase(importSection) != TJvAppDBStorage::FoldCase(writeSection);
    QList<TRow> found;
    QString why;
    {
        // The lock covers only the reading. The rows are then a snapshot, and other threads can
        // use the settings while the export file is being written.
        auto guard = FAppDBStore.Lock();
        if (!FDb.IsOpen()) {
            SetOut(rows, 0, error, QStringLiteral("the configuration database is not open"));
            return false;
        }
        if (!SelectRows(FDb, ConfigGlobals().TableConfig, importSection, found, why)) {
            SetOut(rows, 0, error, why);
            return false;
        }
    }
    int written = 0;
    // An export target that cannot be written is noticed here, when CopyRows starts its update;
    // the settings themselves are only read.
    if (!CopyRows(found, target, importSection, writeSection, move, why, edit, &written)) {
        LogError(target.Name().isEmpty() ? QStringLiteral("ExportStore") : target.Name(), why);
        SetOut(rows, 0, error, why);
        return false;
    }
    SetOut(rows, written, error, QString());
    return true;
}
