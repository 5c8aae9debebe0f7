/*
 * Sets a rule's starting source and group name and adjusts the two values that are not stored as
 * given: the file limit and the display name.
 */
#include "UnitTypesRuleOptions.h"

namespace {

QString NoSemicolons(const QString& value)
{
    // Works on a copy because replace() edits in place; "a;b" becomes "a,b".
    return QString(value).replace(QLatin1Char(';'), QLatin1Char(','));
}

}  // namespace

TRuleOptions::TRuleOptions(QObject* parent)
    : TPersistent(parent), FSource(QStringLiteral("[WIN]")), FGroupName(QStringLiteral("Default Group"))
{
}

// The destination modules still in the list go with it.
TRuleOptions::~TRuleOptions() = default;

void TRuleOptions::SetMaxFilesAtOnce(int value)
{
    FMaxFilesAtOnce = value < 0 ? 0 : value;
}

QString TRuleOptions::DisplayName() const
{
    return NoSemicolons(FDisplayName);
}

void TRuleOptions::SetDisplayName(const QString& value)
{
    FDisplayName = NoSemicolons(value);
}
