/*
 * Decides whether a listing entry's name passes a mask. The constructor picks one of three forms
 * by prefix and checks expressions and patterns at once, so Matches, which tries them in the same
 * order, works only on a readable filter.
 */
#include "FtpsNameFilter.h"

#include "FtpsClient.h"

#include <QDateTime>

namespace {

// A date-time's own clock reading as days since 1899-12-30.
double Days(const QDateTime& d)
{
    // An undated entry counts as day 0. Relabelling the clock reading as UTC keeps the zone offset
    // out: 1970-01-02 12:00 in any zone gives 1.5 + 25569 = 25570.5.
    if (!d.isValid()) return 0;
    const qint64 ms = QDateTime(d.date(), d.time(), Qt::UTC).toMSecsSinceEpoch();
    return double(ms) / 86400000.0 + 25569.0;
}

}  // namespace

TFtpsNameFilter::TFtpsNameFilter(const QString& mask, bool caseSensitive, bool utcNow)
    : FCaseSensitive(caseSensitive), FUtcNow(utcNow)
{
    if (mask.startsWith(QLatin1String("expr:"), Qt::CaseInsensitive)) {
        FExpression.emplace(mask.mid(5));
        if (!FExpression->Valid())
            throw EElFTPSError(QStringLiteral("Invalid expression in mask: ") + FExpression->Error());
    } else if (mask.startsWith(QLatin1String("regex:"), Qt::CaseInsensitive)) {
        FRegex.setPattern(mask.mid(6));
        if (!FRegex.isValid())
            throw EElFTPSError(QStringLiteral("Invalid regular expression in mask: ") + FRegex.errorString());
        FUseRegex = true;
    } else {
        FMasks = mask.split(QLatin1Char('|'));
    }
}

bool TFtpsNameFilter::Matches(const TElFTPFileInfo& entry) const
{
    if (FExpression) {
        TFtpsExpressionValues v;
        v.FileName = entry.Name;
        v.FileSize = entry.Size;
        v.FileCTime = v.FileMTime = Days(entry.FileDate);
        v.CurrentTime = Days(FUtcNow ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime());
        return FExpression->Matches(v);
    }
    if (FUseRegex) {
        // Walks on past empty matches: "x*" on "abx" first matches nothing at the start, and only
        // a later match finds the "x".
        for (auto it = FRegex.globalMatch(entry.Name); it.hasNext();)
            if (it.next().capturedLength() > 0) return true;
        return false;
    }
    for (const QString& m : FMasks)
        if (FtpMaskMatches(m, entry.Name, FCaseSensitive)) return true;
    return false;
}
