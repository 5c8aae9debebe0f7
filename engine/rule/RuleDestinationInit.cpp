/*
 * Prepares a destination module in a fixed order: direction, the caller's wiring, the rename
 * tables, a check of their patterns, then the caller's closing steps and the success line. The
 * check reads the stored rows on its own, apart from the loading, and stops at the first pattern
 * that does not compile. A failure part-way leaves in place what was already set or loaded.
 */
#include "RuleDestinationInit.h"

#include "GlobalRegEx.h"
#include "GlobalRegExEngine.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "StringList.h"

bool LoadOrCloseRenameTables(QObject* module)
{
    auto* tables = dynamic_cast<IRenameTables*>(module);
    if (!tables) return false;
    if (Published::Get(module, QStringLiteral("RegExFile")).toBool())
        tables->LoadCdsFileRegexFromData();
    else
        tables->CloseCdsFileRegEx();
    if (Published::Get(module, QStringLiteral("RegExDir")).toBool())
        tables->LoadCdsDirRegexFromData();
    else
        tables->CloseCdsDirRegEx();
    return true;
}

QString BrokenRenameRow(const QObject* module)
{
    if (!module) return QString();
    static const char* const tables[][2] = {{"RegExFile", "RegExFileData"}, {"RegExDir", "RegExDirData"}};
    for (const auto& t : tables) {
        // A table that is switched off is not checked, so a broken row in it does not fail the
        // module.
        if (!Published::Get(module, QLatin1String(t[0])).toBool()) continue;
        const TStringList* rows = Published::StringList(module, QLatin1String(t[1]));
        if (!rows) continue;
        TRegExTable table;
        table.LoadFromStrings(*rows);
        int number = 0;
        for (const TRegExRow& row : table.Rows()) {
            // Empty rows are counted as well, so the number reported is the row's place in the
            // table, starting at 1.
            ++number;
            if (row.RegEx.isEmpty()) continue;  // an empty row is skipped when renaming
            TRegExPattern::TOptions options;
            options.CaseInsensitive = row.Options.contains(QLatin1Char('C'));
            options.Extended = row.Options.contains(QLatin1Char('E'));
            options.Anchored = row.Options.contains(QLatin1Char('A'));
            options.Ungreedy = row.Options.contains(QLatin1Char('U'));
            TRegExPattern pattern;
            QString error;
            if (!pattern.Compile(row.RegEx, options, error))
                return QLatin1String(t[1]) + QStringLiteral(" row ") + QString::number(number) +
                       QStringLiteral(" \"") + row.RegEx + QStringLiteral("\": ") + error.trimmed();
        }
    }
    return QString();
}

bool InitDestinationModule(TDmRule& rule, QObject* module, const TDestinationInit& init)
{
    if (!module) return false;
    if (init.SetsDirection) Published::Set(module, QStringLiteral("DirectionId"), 2);
    if (init.Wiring) init.Wiring();
    // The result is not needed: a module without rename tables is prepared all the same.
    LoadOrCloseRenameTables(module);
    // A row that does not parse would deliver under a name nobody asked for.
    if (const QString broken = BrokenRenameRow(module); !broken.isEmpty()) {
        rule.UpdateLogging(0, 1, init.Tag,
                           init.Name + QStringLiteral(" Error: a rename row does not parse, ") + broken);
        return false;
    }
    if (init.After) init.After();
    if (init.Usable && !init.Usable()) return false;
    rule.UpdateLogging(0, 10, init.Tag, init.Name + QStringLiteral(" Successful"));
    return true;
}
