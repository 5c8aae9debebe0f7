/*
 * Runs a text through a table of pattern rows and decides whether the outcome may be used as a
 * file name or folder path. The three public rename functions differ only in the kind they pass to
 * Rename, which calls CheckRegEx, checks the result with BadName or BadPath and writes either the
 * new value or the old one back to the caller's string. CheckRegEx itself refuses nothing, so a
 * caller that uses it directly can ask FileRenameRefusal or PathRenameRefusal for the same
 * verdict.
 */
#include "GlobalRegEx.h"

#include <exception>

#include "GlobalDebug.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegExEngine.h"
#include "RtlTypes.h"
#include "StringList.h"
#include "SysUtils.h"

namespace {

void ReportError(const TRegExLogSink& log, const QString& text)
{
    if (log)
        log(1, text);
    else
        DebugLog(true, text);
}

// Why a new file name cannot be used; empty when it can.
QString BadName(const QString& name)
{
    if (name.isEmpty()) return QStringLiteral("empty name");
    if (name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("not a file name");
    // A "/" would turn the name into a path and put the file in another folder.
    if (name.contains(QLatin1Char('/'))) return QStringLiteral("name holds \"/\"");
    // System calls take C strings, so a NUL would cut the name short there.
    if (name.contains(QChar(0))) return QStringLiteral("name holds a NUL character");
    return QString();
}

// Why a new folder path cannot be used; empty when it can.
QString BadPath(const QString& input, const QString& path)
{
    if (Trim(path).isEmpty()) return QStringLiteral("empty path");
    if (path.contains(QChar(0))) return QStringLiteral("path holds a NUL character");
    const QStringList levels = path.split(QLatin1Char('/'));
    // Whole levels are compared: "a/../b" is refused, while "a..b" and "..." pass. Trimming makes
    // a level such as " .." count as well.
    for (const QString& level : levels)
        if (Trim(level) == QLatin1String("..")) return QStringLiteral("path climbs out with \"..\"");
    // Only the step from relative to absolute is refused: "in/a" to "/a" fails, "/in" to "/out"
    // passes, and so does "/in" to "out".
    if (!Trim(input).startsWith(QLatin1Char('/')) && Trim(path).startsWith(QLatin1Char('/')))
        return QStringLiteral("relative path became absolute");
    return QString();
}

enum class TRenameKind { File, Path, UnxPath };

// Common body of the three renames; value is both input and output. When the rename is not enabled
// it returns before any trace line, and value is not even given a trailing "/".
void Rename(TRenameKind kind, const QString& logPrefix, bool debug, bool enabled, TRegExTable& table,
            QString& value, const QString& basePath, const QString& filePath, const QString& fileName,
            TDateTime dateTime, const TDmPSCVar* pscVar, const TRegExLogSink& log)
{
    if (!enabled) return;
    const QString what = kind == TRenameKind::File   ? QStringLiteral("RenameFile, ")
                         : kind == TRenameKind::Path ? QStringLiteral("RenamePath, ")
                                                     : QStringLiteral("UnxRenamePath, ");
    DebugLog(debug, logPrefix + what + QStringLiteral("Check Rename using Regular Expressions"));
    DebugLog(debug, logPrefix + what + QStringLiteral("RegExFile: ") + table.FileName());
    DebugLog(debug, logPrefix + what + QStringLiteral("Input: ") + value);
    // Test mode is off here, so the rows' Result and Error stay untouched and a failing row is
    // reported to log.
    QString result = CheckRegEx(logPrefix, debug, table, value, false, basePath, filePath, fileName, dateTime,
                                pscVar, log);
    QString refusal;
    switch (kind) {
        case TRenameKind::File:
            refusal = BadName(result);
            break;
        case TRenameKind::Path:
            // The check sees the bare result; the delimiter is added afterwards, and so also
            // appears in the refusal line.
            refusal = BadPath(value, result);
            result = LocalPathWithTrailingDelimiter(result);
            break;
        case TRenameKind::UnxPath:
            // Here the order is reversed: "\" must become "/" first, or a level in "a\..\b" would
            // not be seen as "..". The input gets the same slash treatment so that both sides
            // compare alike.
            result = RemotePathWithTrailingSlash(result);
            refusal = BadPath(RemotePathSingleSlashes(value), result);
            break;
    }
    // A value that came through unchanged is not reported, even when it would fail the check;
    // there is no older value to go back to.
    if (!refusal.isEmpty() && result != value) {
        ReportError(log, logPrefix + what + QStringLiteral("Rename refused (") + refusal +
                             QStringLiteral("): \"") + value + QStringLiteral("\" would become \"") + result +
                             QStringLiteral("\""));
        result = value;
    }
    DebugLog(debug, logPrefix + what + QStringLiteral("Output: ") + result);
    value = result;
}

}  // namespace

void TRegExTable::Append(const QString& regEx, const QString& replacement, const QString& options)
{
    TRegExRow row;
    row.RegEx = regEx;
    row.Replacement = replacement;
    row.Options = options;
    FRows.append(row);
}

void TRegExTable::LoadFromStrings(const TStringList& list)
{
    // Rows are replaced, not added to, and the table ends up active even when the list is empty.
    FRows.clear();
    for (int i = 0; i < list.Count(); ++i) {
        TStringList values;
        values.SetCommaText(list[i]);
        TRegExRow row;
        // Missing fields become empty. An entry with only two fields gets no options at all, not
        // the "CE" a new row starts with, so it matches case-sensitively.
        row.RegEx = values.Count() > 0 ? values[0] : QString();
        row.Replacement = values.Count() > 1 ? values[1] : QString();
        row.Options = values.Count() > 2 ? values[2] : QString();
        FRows.append(row);
    }
    FActive = true;
}

void TRegExTable::SaveToStrings(TStringList& list) const
{
    list.Clear();
    for (const TRegExRow& row : FRows) {
        // The three fields are written even when empty, which keeps their positions fixed for
        // LoadFromStrings.
        TStringList values;
        values.Add(row.RegEx);
        values.Add(row.Replacement);
        values.Add(row.Options);
        list.Add(values.CommaText());
    }
}

QString CheckRegEx(const QString& logPrefix, bool debug, TRegExTable& table, const QString& text,
                   bool testMode, const QString& basePath, const QString& filePath, const QString& fileName,
                   TDateTime dateTime, const TDmPSCVar* pscVar, const TRegExLogSink& log)
{
    QString current = text;
    if (!table.Active()) return current;
    // Each row works on the text left by the rows before it: with rows a to b and b to c, "a" ends
    // as "c".
    for (TRegExRow& row : table.Rows()) {
        if (testMode) {
            row.Result.clear();
            row.Error.clear();
        }
        // An empty pattern would match at every position, so such a row is passed over.
        if (row.RegEx.isEmpty()) continue;
        const QString& opts = row.Options;
        bool stop = false;
        try {
            // Expanded inside the try, so an exception derived from std::exception thrown by a
            // macro ends just this row. The expanded text is then read for group references, so a
            // "$" or "\" that comes from a macro value counts as one too.
            const QString replacement =
                ExpandDestMacros(row.Replacement, basePath, filePath, fileName, fileName, dateTime, pscVar);
            TRegExPattern::TOptions options;
            options.CaseInsensitive = opts.contains(QLatin1Char('C'));
            options.Extended = opts.contains(QLatin1Char('E'));
            options.Anchored = opts.contains(QLatin1Char('A'));
            options.Ungreedy = opts.contains(QLatin1Char('U'));
            TRegExPattern pattern;
            QString error;
            QString replaced;
            bool matched = false;
            // Compile and replace errors are thrown to share the handler below with macro errors.
            // As current is assigned only after a match, a failed row leaves the text as it was.
            if (!pattern.Compile(row.RegEx, options, error) ||
                !pattern.Replace(current, replacement, opts.contains(QLatin1Char('R')), replaced, matched,
                                 error))
                throw Exception(error);
            if (matched) {
                current = replaced;
                if (testMode) row.Result = current;
                // Set only after a match; a row with "M" that fails or does not match lets the
                // table go on.
                stop = opts.contains(QLatin1Char('M'));
            }
        } catch (const std::exception& e) {
            // Exception carries its text as a QString; other exceptions offer only the bytes of
            // what().
            const auto* own = dynamic_cast<const Exception*>(&e);
            const QString message = Trim(own ? own->Message() : QString::fromUtf8(e.what()));
            const QString line = logPrefix + QStringLiteral("CheckRegEx, Exception Error ") + message;
            DebugLog(debug, line);
            if (testMode)
                row.Error = message;
            else
                ReportError(log, line);
        }
        if (stop) break;
    }
    return current;
}

void RenameFile(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& name,
                const QString& basePath, const QString& filePath, const QString& fileName, TDateTime dateTime,
                const TDmPSCVar* pscVar, const TRegExLogSink& log)
{
    Rename(TRenameKind::File, logPrefix, debug, enabled, table, name, basePath, filePath, fileName, dateTime,
           pscVar, log);
}

void RenamePath(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& path,
                const QString& basePath, const QString& filePath, const QString& fileName, TDateTime dateTime,
                const TDmPSCVar* pscVar, const TRegExLogSink& log)
{
    Rename(TRenameKind::Path, logPrefix, debug, enabled, table, path, basePath, filePath, fileName, dateTime,
           pscVar, log);
}

void UnxRenamePath(const QString& logPrefix, bool debug, bool enabled, TRegExTable& table, QString& path,
                   const QString& basePath, const QString& filePath, const QString& fileName,
                   TDateTime dateTime, const TDmPSCVar* pscVar, const TRegExLogSink& log)
{
    Rename(TRenameKind::UnxPath, logPrefix, debug, enabled, table, path, basePath, filePath, fileName,
           dateTime, pscVar, log);
}

QString FileRenameRefusal(const QString& result)
{
    return BadName(result);
}

QString PathRenameRefusal(const QString& input, const QString& result)
{
    return BadPath(input, result);
}
