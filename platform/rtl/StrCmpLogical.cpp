/*
 * Walks both names from the left with a cursor in each. Where both stand on a digit, the whole
 * runs are weighed as numbers; otherwise one case-folded character is weighed against the other.
 * Spelling differences decide only when everything else is equal.
 */
#include "StrCmpLogical.h"

namespace {
bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

qsizetype DigitsEnd(const QString& s, qsizetype from)
{
    while (from < s.size() && IsDigit(s[from])) ++from;
    return from;
}

// Stops before the last digit, so a run of zeros keeps one: "000" counts as "0".
qsizetype ZerosEnd(const QString& s, qsizetype from, qsizetype end)
{
    while (from < end - 1 && s[from] == QLatin1Char('0')) ++from;
    return from;
}
}  // namespace

int StrCmpLogicalW(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    int tie = 0;  // the first difference in how a number was written ("01" and "1")
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const qsizetype ea = DigitsEnd(a, i), eb = DigitsEnd(b, j);
            // Any number of digits: compared as text once the leading zeros are off.
            const qsizetype sa = ZerosEnd(a, i, ea), sb = ZerosEnd(b, j, eb);
            // Without leading zeros the longer run is the larger number: 10 beats 9, two digits to
            // one.
            if (ea - sa != eb - sb) return ea - sa < eb - sb ? -1 : 1;
            for (qsizetype k = 0; k < ea - sa; ++k)
                if (a[sa + k] != b[sb + k]) return a[sa + k] < b[sb + k] ? -1 : 1;
            if (tie == 0 && ea - i != eb - j) tie = ea - i < eb - j ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const qsizetype restA = a.size() - i, restB = b.size() - j;
    if (restA != restB) return restA < restB ? -1 : 1;
    if (tie != 0) return tie;
    const int exact = a.compare(b);
    return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}
