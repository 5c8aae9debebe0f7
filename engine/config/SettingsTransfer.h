#pragma once

#include "SqliteDb.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class TDmConfig;

// Settings export files: the rules' rows and the common sections of the
// configuration database in one SQLite file (UTF-16, one table
// "tblConfiguration_Export", the id list under "Quillorex\RuleIDList").
// An export is written to a temporary file beside the target and renamed
// over it only when every row is in; an import writes all its rows in one
// transaction. Each says what went wrong or was left out.
namespace SettingsTransfer {

// The sections of the common, server and application settings, in order.
QStringList CommonSections();
// "Quillorex\RuleID" + id + "\".
QString RuleRoot(int ruleId);
// Keys that hold rule ids of other rules (events, preconditions).
QStringList RuleReferenceKeys();

// Whether file is the configuration database itself, one of its -wal,
// -shm or -journal files, or a memory database: compared by device and
// inode where the files exist, by name otherwise. why names the clash.
bool IsConfigurationFile(TDmConfig& config, const QString& file, QString& why);

struct TExportJob {
    QString File;
    QList<int> RuleIds;  // in list order
    bool Common = false;
    // Key names (any case) of secrets to leave out; empty: every row travels.
    QSet<QString> LeftOutKeys;
    // Called before each rule is copied (index in RuleIds).
    std::function<void(int index, int ruleId)> Progress;
};

struct TTransferResult {
    bool Ok = false;
    QString Error;
    int Rows = 0;         // rows written
    int LeftOutRows = 0;  // secrets left out
    QStringList Notes;    // what was left out and why
};

TTransferResult Export(TDmConfig& config, const TExportJob& job);

// One rule listed in an export file.
struct TListedRule {
    int Id = 0;
    QString DisplayName;
    QString GroupName;
};

// An export file opened for reading: its table checked, its rules listed.
class TImportFile {
public:
    bool Open(const QString& file, QString& error);
    bool IsOpen() const { return FDb.IsOpen(); }
    TSqliteDb& Db() { return FDb; }
    QList<TListedRule> Rules() const { return FRules; }
    // Entries of the id list that were passed over (not a number, 0, beyond
    // the rule limit, listed twice), one line each.
    QStringList Notes() const { return FNotes; }
    // What the confirmation shows before an import: commands, scripts,
    // references to other rules, and the server switches with their addresses.
    QStringList Findings(const QList<int>& ruleIds, bool common);

private:
    QString Read(const QString& path);
    QList<QPair<QString, QString>> RowsBelow(const QString& prefix);
    TSqliteDb FDb;
    QList<TListedRule> FRules;
    QStringList FNotes;
};

// New ids for the rules to import: the lowest free ids in order. False
// when they do not all fit below maxRules; leftOut then names the rules.
bool PlanIds(const QSet<int>& taken, const QList<int>& oldIds, int maxRules, QMap<int, int>& newIds,
             QList<int>& leftOut);

// Copies the rows of the rules (old id -> new id) into the configuration,
// each rule inactive and its references to the other imported rules
// moved to their new ids, and with common the common sections: one
// transaction, all rows or none.
// progress is called before each rule (index in idMap), so a window can repaint.
TTransferResult Import(TDmConfig& config, TImportFile& file, const QList<QPair<int, int>>& idMap, bool common,
                       const std::function<void(int index)>& progress = {});

}  // namespace SettingsTransfer
