/*
 * Sets up a file filter's owned objects and starting dates, and trims the name prefix at both
 * ends.
 */
#include "UnitFilters.h"

TFileFilter::TFileFilter(QObject* parent)
    : TPersistent(parent),
      FTypeExtensionsLst(std::make_unique<TStringList>()),
      FPerlRegEx(std::make_unique<TPerlRegEx>())
{
    const TDateTime today = Date();
    FInclDateOlderAbs = today;
    FInclDateYoungerAbs = today;
    FExclDateOlderAbs = today;
    FExclDateYoungerAbs = today;
    // Lines like "1=.jpeg": looked up without regard to case, split on the delimiter only.
    FTypeExtensionsLst->SetCaseSensitive(false);
    FTypeExtensionsLst->SetStrictDelimiter(true);
}

TFileFilter::~TFileFilter() = default;

QString TFileFilter::PreFixName() const
{
    // Skips tabs and control characters too; a text of blanks gives "".
    int i = 0;
    while (i < FPreFixName.size() && FPreFixName[i] <= QLatin1Char(' ')) ++i;
    return FPreFixName.mid(i);
}

void TFileFilter::SetPreFixName(const QString& value)
{
    // "ab**" is stored as "ab", but "ab* " keeps its star because a blank ends it.
    qsizetype n = value.size();
    while (n > 0 && value[n - 1] == QLatin1Char('*')) --n;
    FPreFixName = value.left(n);
}
