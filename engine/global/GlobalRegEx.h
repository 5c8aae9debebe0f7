#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "DateUtils.h"

class TDmPSCVar;
class TStringList;

// Rename tables: rows of a Perl-compatible pattern, a replacement with
// macros and option letters, applied in order, each to the result of the
// rows before it.
//
// Option letters (capitals only): "C" case-insensitive, "E" extended syntax,
// "A" anchored at the start, "U" ungreedy, "R" replace every match (else the
// first only), "M" stop the table when this row matched.
struct TRegExRow {
    QString RegEx;
    QString Replacement;
    QString Options = QStringLiteral("CE");
    // Test mode only, never stored: the text after this row (empty when it
    // did not match) and the error that ended the row.
    QString Result;
    QString Error;
};

// The in-memory form of a worker module's rename table (cdsRegexFile,
// cdsRegexDir). A table that is not open leaves texts unchanged.
class TRegExTable {
public:
    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    // Name of the file the table came from, for the trace (empty in memory).
    QString FileName() const { return FFileName; }
    void SetFileName(const QString& value) { FFileName = value; }

    QList<TRegExRow>& Rows() { return FRows; }
    const QList<TRegExRow>& Rows() const { return FRows; }
    void Append(const QString& regEx, const QString& replacement,
                const QString& options = QStringLiteral("CE"));
    void Clear() { FRows.clear(); }

    // Stored form (RegExFileData, RegExDirData): one comma text
    // "RegEx,Replacement,Options" per row. Loading empties the table, appends
    // one row per entry and opens it.
    void LoadFromStrings(const TStringList& list);
    void SaveToStrings(TStringList& list) const;

private:
    bool FActive = true;
    QString FFileName;
    QList<TRegExRow> FRows;
};

// Where rows that fail and refused results are reported (the rule's log,
// level 1 for errors). Without one they go to the debug trace unconditionally.
using TRegExLogSink = std::function<void(int level, const QString& text)>;

// Applies the table to text. Replacement macros are expanded per row with
// ExpandDestMacros (basePath, filePath, fileName as file and destination
// name, dateTime, pscVar). A row whose pattern or replacement fails ends
// only that row and is always logged at error level.
QString CheckRegEx(const QString& logPrefix, bool debug, TRegExTable& table, const QString& text,
                   bool testMode, const QString& basePath, const QString& filePath, const QString& fileName,
                   TDateTime dateTime, const TDmPSCVar* pscVar, const TRegExLogSink& log = {});

// Why RenameFile (RenamePath) would refuse a result, empty when it takes it.
QString FileRenameRefusal(const QString& result);
QString PathRenameRefusal(const QString& input, const QString& result);

// Rename a file name in place. A result that is empty, ".", "..", or holds
// "/" or NUL is refused with a log line and the name stays as it was.
void RenameFile(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& name,
                const QString& basePath, const QString& filePath, const QString& fileName, TDateTime dateTime,
                const TDmPSCVar* pscVar, const TRegExLogSink& log = {});

// Rename a local folder path (result with one trailing "/") or a remote one
// ("\" turned into "/", trailing "/"). A result that is empty, holds a ".."
// level or NUL, or turns a relative path absolute is refused with a log line.
void RenamePath(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& path,
                const QString& basePath, const QString& filePath, const QString& fileName, TDateTime dateTime,
                const TDmPSCVar* pscVar, const TRegExLogSink& log = {});
void UnxRenamePath(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& path,
                   const QString& basePath, const QString& filePath, const QString& fileName,
                   TDateTime dateTime, const TDmPSCVar* pscVar, const TRegExLogSink& log = {});
