/*
 * Moves settings between the configuration database and a separate SQLite file, in both
 * directions. Export gathers rows through TExportStorage and ends with an id list, which is the
 * first thing TImportFile::Open reads back. An import runs in steps: Open lists the rules,
 * Findings describes what the chosen ones bring, PlanIds picks free ids, and Import copies the
 * rows using the old and new id pairs its caller passes. Both directions share the table name, the
 * section list and the key comparison through Fold, so a change to one of these affects files
 * already written.
 */
#include "SettingsTransfer.h"

#include "AppStorageDB.h"
#include "Config.h"
#include "StringList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsTransfer {

namespace {

// Export writes the rule ids below this path and TImportFile::Open reads them there, both with the
// item name "Item". Path and item name have to stay the same on both sides, or Open finds no
// rules.
const QString kIdList = QStringLiteral("Quillorex\\RuleIDList");
// Limits the rules Open accepts for listing, not the number Export may write.
constexpr int kMaxListed = 1000;

// Both sides of a comparison have to go through this; a folded text set against an unfolded one
// can miss a match.
QString Fold(const QString& s)
{
    return TJvAppDBStorage::FoldCase(s);
}

// stat follows symbolic links, so a link to the file counts as the file itself, and so does a hard
// link. A path that cannot be examined counts as different.
bool SameInode(const QString& a, const struct stat& b)
{
    struct stat s {};
    return ::stat(QFile::encodeName(a).constData(), &s) == 0 && s.st_dev == b.st_dev && s.st_ino == b.st_ino;
}

// Folder resolved, name as given: a missing file is compared by where it would be.
bool SameName(const QString& a, const QString& b)
{
    // canonicalFilePath() is empty for a folder that does not exist; the plain absolute path then
    // stands in, so that two such names can still be compared.
    auto place = [](const QString& f) {
        const QFileInfo i(f);
        const QString folder = QFileInfo(i.absolutePath()).canonicalFilePath();
        return (folder.isEmpty() ? i.absolutePath() : folder) + QLatin1Char('/') + i.fileName();
    };
    return place(a) == place(b);
}

// For a folder, the fsync makes a changed directory entry durable, such as the one left by a
// rename; syncing the file alone does not promise that.
bool SyncPath(const QString& path, bool folder)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The empty tail removes the file itself, the others what SQLite may have put beside it. Files
// that do not exist are simply passed over.
void RemoveTemp(const QString& temp)
{
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) QFile::remove(temp + QLatin1String(tail));
}

// Used for writing and for reading, so an export file is read back with the same table and the
// same spellings of true and false. The storage keeps working on db, which has to outlive it.
void SetStorage(TJvAppDBStorage& st, TSqliteDb& db)
{
    st.SetDatabase(&db);
    st.SetTableName(ConfigGlobals().TableExport);
    st.SetBooleanStringTrueValues(QStringLiteral("TRUE, YES, Y"));
    st.SetBooleanStringFalseValues(QStringLiteral("FALSE, NO, N"));
}

// The storage of a new export file, which only this export fills: a row is
// added without looking for a stored one first (the look-up was half the
// work of each row). A path met again still ends as one row.
class TExportStorage : public TJvAppDBStorage {
protected:
    bool DoWriteValue(const QString& section, const QString& key, const QString& value,
                      QString& error) override
    {
        // Built at the first row because the table and field names are set only after
        // construction. They must not change once a row has been written, since the text is kept.
        if (FInsert.isEmpty())
            FInsert = QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3, %4) VALUES (?1, ?2, ?3)")
                          .arg(QuoteIdent(TableName()), QuoteIdent(SectionField()), QuoteIdent(KeyField()),
                               QuoteIdent(ValueField()));
        TSqliteStatement add = Database()->Cached(FInsert);
        add.BindText(1, section).BindText(2, key).BindTextOrNull(3, value);
        if (!add.Run()) {
            error = add.Error();
            return false;
        }
        // An ignored insert leaves Changes() at 0, and the inherited write then deals with the
        // path that is already stored. The usual new row reports 1 and skips that slower way.
        return Database()->Changes() == 1 || TJvAppDBStorage::DoWriteValue(section, key, value, error);
    }

private:
    QString FInsert;
};

}  // namespace

QStringList CommonSections()
{
    return {QStringLiteral("Quillorex\\Options"),   QStringLiteral("Quillorex\\DmServers"),
            QStringLiteral("Quillorex\\DmHTTPSrv"), QStringLiteral("Quillorex\\DmFTPSrv"),
            QStringLiteral("Quillorex\\DmTCPSrv"),  QStringLiteral("Quillorex\\DmTCPClient")};
}

// The closing backslash keeps rules apart in prefix searches: "Quillorex\RuleID1\" does not match
// the rows of rule 12, while "Quillorex\RuleID1" would.
QString RuleRoot(int ruleId)
{
    return QStringLiteral("Quillorex\\RuleID%1\\").arg(ruleId);
}

// Findings reports these keys and Import rewrites them. A new kind of reference has to be added
// here, or its ids are copied unchanged and may name a different rule after the import.
QStringList RuleReferenceKeys()
{
    return {QStringLiteral("RuleTriggerId"), QStringLiteral("ResetRuleScanTimerId"),
            QStringLiteral("RuleIdNotRunning")};
}

// True means "do not write here", so an empty name and a memory database give true as well.
bool IsConfigurationFile(TDmConfig& config, const QString& file, QString& why)
{
    const QString trimmed = file.trimmed();
    auto memory = [](const QString& name) {
        return name.isEmpty() || name == QLatin1String(":memory:") ||
               name.startsWith(QLatin1String("file:")) || name.contains(QLatin1String("mode=memory"));
    };
    if (memory(trimmed)) {
        why = QStringLiteral("\"%1\" is no file on disk").arg(trimmed);
        return true;
    }
    const QString db = config.dbConfig().FileName();
    if (memory(db)) {
        // A caller's old text is cleared here, but the last return false leaves why as it was; it
        // has meaning only with true.
        why.clear();
        return false;  // the configuration lives in memory: no file can be it
    }
    const QString target = QFileInfo(trimmed).absoluteFilePath();
    // The side files count too: SQLite takes a file with such a name for part of the database.
    // With /d/c.db open and no c.db-wal present, the target /d/c.db-wal is still refused, by name,
    // because there is no inode to compare.
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
        const QString own = db + QLatin1String(tail);
        struct stat st {};
        const bool exists = ::stat(QFile::encodeName(own).constData(), &st) == 0;
        const bool same = exists ? SameInode(target, st) : SameName(own, target);
        if (same) {
            why = QStringLiteral("%1 is the configuration database's own file %2").arg(trimmed, own);
            return true;
        }
    }
    return false;
}

// Nothing touches the target before the rename near the end. Each failure after the temporary file
// is created goes through fail, which removes that file.
TTransferResult Export(TDmConfig& config, const TExportJob& job)
{
    TTransferResult r;
    const QString target = QFileInfo(job.File.trimmed()).absoluteFilePath();
    if (job.File.trimmed().isEmpty()) {
        r.Error = QStringLiteral("No export file is given");
        return r;
    }
    QString why;
    // Has to come before any writing: the final rename would otherwise put the export in the place
    // of the live configuration.
    if (IsConfigurationFile(config, job.File, why)) {
        r.Error = QStringLiteral("The export file cannot be written: ") + why;
        return r;
    }
    if (!config.Connected()) {
        r.Error = QStringLiteral("the configuration database is not open");
        return r;
    }
    const QFileInfo info(target);
    if (!info.absoluteDir().exists()) {
        r.Error = QStringLiteral("The folder %1 does not exist").arg(info.absolutePath());
        return r;
    }
    // A new file of our own beside the target: the old one stays until the new one is whole.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                           QStringLiteral(".XXXXXX"));
    // mkostemp replaces the XXXXXX inside pattern, so from here on pattern holds the real name.
    // Being in the target's folder lets rename replace the target in one step. The mode 0600 stays
    // with the file, so the finished export is readable by its owner only.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) {
        r.Error = QStringLiteral("Cannot create a file in %1: %2")
                      .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return r;
    }
    ::close(fd);
    const QString temp = QFile::decodeName(pattern);

    // Returns a copy of r with the counts reached so far; only Ok and Error are set anew.
    auto fail = [&](const QString& error) {
        r.Ok = false;
        r.Error = error;
        RemoveTemp(temp);
        return r;
    };
    {
        // The inner block closes the database before the file is flushed and renamed. out is
        // declared first so that it is destroyed last, after the storage, the update and the count
        // statement that use it.
        TSqliteDb out;
        TSqliteOpenOptions o;
        // Without a write-ahead log the committed rows are all in the one file that gets renamed.
        o.Wal = false;
        o.Synchronous = QStringLiteral("FULL");
        QString error;
        if (!out.Open(temp, o, &error)) return fail(error);
        // A file of our own that is deleted on any failure: no journal is
        // needed, and the whole file fits the page cache.
        if (!out.Exec(QStringLiteral("PRAGMA encoding = 'UTF-16'; PRAGMA journal_mode = OFF; "
                                     "PRAGMA cache_size = -65536"),
                      &error) ||
            !TDmConfig::CreateExportTable(out, &error))
            return fail(error);
        TExportStorage st;
        st.SetName(QStringLiteral("ExportDBStorage"));
        SetStorage(st, out);
        // Decides about a row by its key alone, whatever its section or value. Returning false
        // leaves the row out, and the count kept here also serves the check for empty rules below.
        auto edit = [&](const QString&, const QString& key, QString&) {
            if (job.LeftOutKeys.isEmpty()) return true;
            for (const QString& k : job.LeftOutKeys)
                if (Fold(k) == Fold(key)) {
                    ++r.LeftOutRows;
                    return false;
                }
            return true;
        };
        TJvCustomAppStorage::TUpdate update(st);
        if (!update.Active()) return fail(update.Error());
        if (job.Common)
            for (const QString& section : CommonSections()) {
                int rows = 0;
                if (!config.ExportAndWrite2DBConfig(st, section, section, &rows, &error, edit))
                    return fail(QStringLiteral("%1: %2").arg(section, error));
                r.Rows += rows;
            }
        TStringList ids;
        for (int i = 0; i < job.RuleIds.size(); ++i) {
            const int id = job.RuleIds[i];
            if (job.Progress) job.Progress(i, id);
            int rows = 0;
            // Tells a rule without settings from one whose rows were all left out. If LeftOutRows
            // goes from 4 to 7 while rows stays 0, the rule exists and the export goes on; if it
            // stays at 4, the export fails.
            const int leftBefore = r.LeftOutRows;
            if (!config.ExportAndWrite2DBConfig(st, RuleRoot(id), RuleRoot(id), &rows, &error, edit))
                return fail(QStringLiteral("Rule %1: %2").arg(id).arg(error));
            if (rows == 0 && r.LeftOutRows == leftBefore)
                return fail(QStringLiteral("Rule %1 has no stored settings").arg(id));
            r.Rows += rows;
            ids.Add(QString::number(id));
        }
        if (!st.WriteStringList(kIdList, ids, QStringLiteral("Item"))) return fail(st.LastError());
        // The list takes one row for each id and one more: three rules add 4. The count check
        // below relies on this.
        r.Rows += ids.Count() + 1;
        if (!update.Commit()) return fail(update.Error());
        // Every row that was read must be in the file.
        TSqliteStatement count =
            out.Prepare(QStringLiteral("SELECT COUNT(*) FROM %1")
                            .arg(TJvAppDBStorage::QuoteIdent(ConfigGlobals().TableExport)));
        if (!count.Next()) return fail(count.Error());
        const int inFile = count.Text(0).toInt();
        // Also catches rows that fell together on one path. If RuleIds named a rule of 40 rows
        // twice, those rows would count as 80 but be stored as 40, and the export would fail.
        if (inFile != r.Rows)
            return fail(QStringLiteral("%1 rows were read, but the file holds %2").arg(r.Rows).arg(inFile));
    }
    // The flush has to come before the rename; otherwise a power failure could leave the target's
    // name on a file whose content never reached the disk.
    if (!SyncPath(temp, false)) return fail(QStringLiteral("Cannot flush %1").arg(temp));
    if (::rename(pattern.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("Cannot replace %1: %2")
                        .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
    // The result is not used: the new file is already in place, and a failed folder flush does not
    // turn the export into an error.
    SyncPath(info.absolutePath(), true);
    if (r.LeftOutRows > 0) r.Notes << QStringLiteral("%1 secret values were left out").arg(r.LeftOutRows);
    r.Ok = true;
    return r;
}

// Can be called again on the same object, as the earlier file and its lists are dropped first.
// Entries that cannot be used become notes and do not make the call fail.
bool TImportFile::Open(const QString& file, QString& error)
{
    FDb.Close();
    FRules.clear();
    FNotes.clear();
    const QString name = file.trimmed();
    if (!QFileInfo(name).isFile()) {
        error = QStringLiteral("%1 does not exist").arg(name);
        return false;
    }
    TSqliteOpenOptions o;
    o.Create = false;
    o.ReadOnly = true;
    o.Wal = false;
    if (!FDb.Open(name, o, &error)) {
        error = QStringLiteral("%1 is no settings export file: %2").arg(name, error);
        return false;
    }
    if (!FDb.TableExists(ConfigGlobals().TableExport)) {
        error = QStringLiteral("%1 holds no table %2").arg(name, ConfigGlobals().TableExport);
        // Closed again so that IsOpen() is false and Import refuses the object.
        FDb.Close();
        return false;
    }
    TJvAppDBStorage st;
    SetStorage(st, FDb);
    TStringList ids;
    st.ReadStringList(kIdList, ids, true, QStringLiteral("Item"));
    QSet<int> seen;
    for (int i = 0; i < ids.Count(); ++i) {
        bool number = false;
        const int id = ids[i].trimmed().toInt(&number);
        // toInt refuses text such as "12a" as a whole, so no id is made from its leading digits.
        if (!number || id <= 0) {
            FNotes << QStringLiteral("The entry \"%1\" is no rule id").arg(ids[i]);
            continue;
        }
        if (seen.contains(id)) {
            FNotes << QStringLiteral("Rule %1 is listed twice").arg(id);
            continue;
        }
        // Tested after the other two checks, so bad and repeated entries do not use up the limit.
        // With 1200 good ids, the 1001st adds this note and ends the loop, and the rest are not
        // looked at.
        if (FRules.size() >= kMaxListed) {
            FNotes << QStringLiteral("The file lists %1 rules; only the first %2 are shown")
                          .arg(ids.Count())
                          .arg(kMaxListed);
            break;
        }
        seen.insert(id);
        TListedRule rule;
        rule.Id = id;
        rule.DisplayName = st.ReadString(RuleRoot(id) + QStringLiteral("DmRuleOptions\\DisplayName"));
        rule.DisplayName.replace(QLatin1Char(';'), QLatin1Char(','));
        rule.GroupName = st.ReadString(RuleRoot(id) + QStringLiteral("DmRuleOptions\\GroupName"));
        FRules << rule;
    }
    return true;
}

// Reads the whole table on each call and compares here, so that case is treated as Fold does it.
// The prefix is tested against the section only, not against section and key together.
QList<QPair<QString, QString>> TImportFile::RowsBelow(const QString& prefix)
{
    QList<QPair<QString, QString>> rows;
    TSqliteStatement st =
        FDb.Prepare(QStringLiteral("SELECT \"Section\", \"Key\", \"Value\" FROM %1 ORDER BY rowid")
                        .arg(TJvAppDBStorage::QuoteIdent(ConfigGlobals().TableExport)));
    const QString folded = Fold(prefix);
    while (st.Next())
        if (Fold(st.Text(0)).startsWith(folded))
            rows.append({st.Text(0) + QLatin1Char('\\') + st.Text(1), st.Text(2)});
    return rows;
}

QString TImportFile::Read(const QString& path)
{
    TJvAppDBStorage st;
    SetStorage(st, FDb);
    return st.ReadString(path);
}

QStringList TImportFile::Findings(const QList<int>& ruleIds, bool common)
{
    QStringList lines;
    const QSet<int> imported(ruleIds.begin(), ruleIds.end());
    const QStringList refs = RuleReferenceKeys();
    for (int id : ruleIds) {
        const QString root = RuleRoot(id);
        for (const auto& [path, value] : RowsBelow(root)) {
            // Cut by length because the stored path may differ from root in case. For rule 7,
            // "Quillorex\RuleID7\DmPSC1\Item0" leaves "DmPSC1\Item0", which gives the object
            // "DmPSC1" and the key "Item0".
            const QString rest = path.mid(root.size());
            const QString key = rest.section(QLatin1Char('\\'), -1);
            const QString object = rest.section(QLatin1Char('\\'), 0, 0);
            if (value.trimmed().isEmpty()) continue;
            if (Fold(key) == Fold(QStringLiteral("CommandLine")))
                lines << QStringLiteral("Rule %1 runs the command %2 (%3)").arg(id).arg(value, object);
            else if (Fold(object).startsWith(Fold(QStringLiteral("DmPSC"))) &&
                     Fold(object) != Fold(QStringLiteral("DmPSCOptions")) &&
                     (Fold(key).contains(Fold(QStringLiteral("Script"))) ||
                      Fold(key) == Fold(QStringLiteral("Lines")) ||
                      Fold(key).startsWith(Fold(QStringLiteral("Item")))))
                lines << QStringLiteral("Rule %1 runs a script (%2)").arg(id).arg(object);
            else
                for (const QString& ref : refs)
                    if (Fold(key) == Fold(ref) && value != QLatin1String("0")) {
                        // One id outside the import is enough for the second wording: the value
                        // "4;9" with only rule 4 imported is reported as not imported.
                        bool all = true;
                        for (const QString& v :
                             value.split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts))
                            all = all && imported.contains(v.toInt());
                        lines << (all ? QStringLiteral("Rule %1 refers to rule %2 (%3), which comes along "
                                                       "and is renumbered")
                                      : QStringLiteral(
                                            "Rule %1 refers to rule %2 (%3), which is not imported: it names "
                                            "whatever rule has that id here"))
                                     .arg(id)
                                     .arg(value, key);
                    }
        }
    }
    if (common) {
        // Accepts the spellings SetStorage sets for true; other text, including "1" or a missing
        // value, counts as off.
        auto on = [&](const QString& path) {
            const QString v = Read(path).trimmed().toUpper();
            return v == QLatin1String("TRUE") || v == QLatin1String("YES") || v == QLatin1String("Y");
        };
        if (on(QStringLiteral("Quillorex\\DmServers\\UseHTTPSrv")))
            lines << QStringLiteral("The HTTP server is switched on, on port %1 (%2)")
                         .arg(Read(QStringLiteral("Quillorex\\DmHTTPSrv\\Port")),
                              Read(QStringLiteral("Quillorex\\DmHTTPSrv\\Bindings")).isEmpty()
                                  ? QStringLiteral("every address")
                                  : Read(QStringLiteral("Quillorex\\DmHTTPSrv\\Bindings")));
        if (on(QStringLiteral("Quillorex\\DmServers\\UseFTPSrv")))
            lines << QStringLiteral("The FTP server is switched on, on port %1 (%2)")
                         .arg(Read(QStringLiteral("Quillorex\\DmFTPSrv\\Port")),
                              Read(QStringLiteral("Quillorex\\DmFTPSrv\\Bindings")).isEmpty()
                                  ? QStringLiteral("every address")
                                  : Read(QStringLiteral("Quillorex\\DmFTPSrv\\Bindings")));
    }
    return lines;
}

// next only grows, so no id is given out twice. With 1 and 3 taken, a limit of 4 and the old ids
// 10, 11 and 12, rule 10 gets 2, rule 11 gets 4 and rule 12 is left out, so the result is false.
// The limit itself may be used. oldIds should hold no id twice, as the later entry would replace
// the earlier one in newIds.
bool PlanIds(const QSet<int>& taken, const QList<int>& oldIds, int maxRules, QMap<int, int>& newIds,
             QList<int>& leftOut)
{
    newIds.clear();
    leftOut.clear();
    int next = 1;
    for (int old : oldIds) {
        while (next <= maxRules && taken.contains(next)) ++next;
        if (next > maxRules) {
            leftOut << old;
            // Goes on instead of stopping, so that leftOut names each rule that found no place.
            continue;
        }
        newIds.insert(old, next++);
    }
    return leftOut.isEmpty();
}

TTransferResult Import(TDmConfig& config, TImportFile& file, const QList<QPair<int, int>>& idMap, bool common,
                       const std::function<void(int index)>& progress)
{
    // After a failure Rows may be above 0 although nothing was kept; it counts only when Ok is
    // true.
    TTransferResult r;
    if (!file.IsOpen()) {
        r.Error = QStringLiteral("the import file is not open");
        return r;
    }
    QMap<int, int> renumber;
    // The map has to be complete before the first rule is copied, because a rule may refer to one
    // that comes later in idMap.
    for (const auto& [from, to] : idMap) renumber.insert(from, to);
    const QStringList refs = RuleReferenceKeys();
    auto moveRefs = [&](const QString&, const QString& key, QString& value) {
        for (const QString& ref : refs)
            if (Fold(key) == Fold(ref)) {
                QStringList parts = value.split(QLatin1Char(';'));
                for (QString& p : parts) {
                    bool number = false;
                    const int id = p.trimmed().toInt(&number);
                    // Each part is looked up once, by its old id, so moves do not chain: with 4 to
                    // 5 and 5 to 6, "4;5" becomes "5;6". Ids outside the map and parts that are
                    // not numbers stay as they are.
                    if (number && renumber.contains(id)) p = QString::number(renumber.value(id));
                }
                value = parts.join(QLatin1Char(';'));
            }
        return true;
    };
    TJvAppDBStorage& store = config.AppDBStore();
    // Taken before the update and released after it, since locals are destroyed in reverse order;
    // the lock therefore also covers the commit or the rollback.
    auto guard = store.Lock();
    TJvCustomAppStorage::TUpdate update(store);
    if (!update.Active()) {
        r.Error = update.Error();
        return r;
    }
    QString error;
    for (int i = 0; i < idMap.size(); ++i) {
        const auto& [from, to] = idMap[i];
        if (progress) progress(i);
        int rows = 0;
        if (!config.ImportAndWrite2DBConfig(file.Db(), RuleRoot(from), RuleRoot(to), &rows, &error,
                                            moveRefs)) {
            r.Error = QStringLiteral("Rule %1: %2").arg(from).arg(error);
            return r;  // the update rolls everything back
        }
        // A rule id without rows ends the whole import, including the rules already copied.
        if (rows == 0) {
            r.Error = QStringLiteral("Rule %1 has no rows in the file").arg(from);
            return r;
        }
        // Imported rules wait for someone to look at them before they run.
        if (!store.WriteBoolean(RuleRoot(to) + QStringLiteral("DmRuleOptions\\Active"), false)) {
            r.Error = store.LastError();
            return r;
        }
        // The rule is switched off after its rows are copied, so that this wins over an Active
        // value from the file. That extra write is not counted in rows.
        r.Rows += rows;
    }
    if (common)
        for (const QString& section : CommonSections()) {
            int rows = 0;
            // No edit function is passed here, so references are moved in the rules' rows only.
            if (!config.ImportAndWrite2DBConfig(file.Db(), section, section, &rows, &error)) {
                r.Error = QStringLiteral("%1: %2").arg(section, error);
                return r;
            }
            r.Rows += rows;
        }
    // The commit waits for the disk (the flush of every row, a checkpoint):
    // the caller's window keeps repainting meanwhile.
    const int last = std::max(0, int(idMap.size()) - 1);
    if (!(progress ? update.Commit([&] { progress(last); }) : update.Commit())) {
        r.Error = update.Error();
        return r;
    }
    r.Ok = true;
    return r;
}

}  // namespace SettingsTransfer
