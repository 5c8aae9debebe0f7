/*
 * Keeps date-times as a double: whole days from 1899-12-30, with the time of day as the size of
 * the fraction. Reading functions first split the value into a day number and milliseconds with
 * ToStamp, and FromStamp puts such a pair together again. Because the fraction counts away from
 * zero on negative days, steps of fixed length go through a linear millisecond count, and month
 * steps through QDate. Text output runs a small pattern interpreter over names, separators and
 * nested formats taken from a TFormatSettings. Try functions report failure by result; their
 * counterparts throw or keep the value.
 */
#include "DateUtils.h"

#include "RtlTypes.h"

#include <cmath>

namespace {

constexpr qint64 MSecsPerDayInt = 86400000;
constexpr double MinDateTime = -693593.0;         // 0001-01-01
// The fraction stops just short of the next midnight: 0.99999999 of a day is 86399999.1 ms, which
// rounds to 23:59:59.999.
constexpr double MaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999
const qint64 JulianDayOfZero = QDate(1899, 12, 30).toJulianDay();

// Day number (relative to 1899-12-30) and milliseconds of the day.
struct TStamp {
    qint64 Day = 0;
    // 0..86399999, counted forward from midnight on negative days too.
    qint64 MSec = 0;
};

// Rounds to whole milliseconds before splitting, so a positive value less than half a millisecond
// short of midnight becomes the next day at 00:00 in both parts. For -1.25 the total is
// -108000000, which gives day -1 and 21600000 ms: 1899-12-29 06:00.
TStamp ToStamp(TDateTime value)
{
    const qint64 total = std::llround(value * MSecsPerDay);
    TStamp s;
    s.MSec = std::llabs(total) % MSecsPerDayInt;
    s.Day = total / MSecsPerDayInt;  // truncates toward zero like the stored form
    return s;
}

// Inverse of ToStamp. The time is subtracted on negative days because the fraction's size, not its
// sign, carries it: day -1 with 21600000 ms gives -1.25, not -0.75.
TDateTime FromStamp(qint64 day, qint64 msec)
{
    const double t = double(msec) / MSecsPerDay;
    return day < 0 ? double(day) - t : double(day) + t;
}

QDate StampDate(const TStamp& s)
{
    return QDate::fromJulianDay(JulianDayOfZero + s.Day);
}

bool InRange(qint64 day)
{
    return day >= qint64(MinDateTime) && day <= qint64(MaxDateTime);
}

// Linear milliseconds from 0001-01-01, for steps that must cross the zero day.
qint64 Linear(const TStamp& s)
{
    // Zero is 1899-12-30 00:00 and the count grows with time on both sides of it: -1.25 becomes
    // -86400000 + 21600000 = -64800000.
    return s.Day * MSecsPerDayInt + s.MSec;
}

bool FromLinear(qint64 linear, TDateTime& result)
{
    qint64 day = linear / MSecsPerDayInt;
    qint64 msec = linear % MSecsPerDayInt;
    // Division truncates toward zero, so a negative remainder borrows one day: -64800000 gives day
    // 0 and -64800000 ms, then day -1 and 21600000 ms.
    if (msec < 0) {
        msec += MSecsPerDayInt;
        --day;
    }
    if (!InRange(day)) return false;
    result = FromStamp(day, msec);
    return true;
}

QStringList EnglishNames(bool months, bool longForm)
{
    static const char* const monthLong[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
    static const char* const dayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
    QStringList r;
    const int n = months ? 12 : 7;
    for (int i = 0; i < n; ++i) {
        QString s = QString::fromLatin1(months ? monthLong[i] : dayLong[i]);
        r << (longForm ? s : s.left(3));
    }
    return r;
}

// Translates a Qt date/time pattern into the run-time library's language and
// picks the separators it uses.
QString FromQtPattern(const QString& qt, QChar* dateSep, QChar* timeSep)
{
    QString out;
    bool inQuote = false;
    for (int i = 0; i < qt.size(); ++i) {
        const QChar c = qt[i];
        if (c == u'\'') {
            inQuote = !inQuote;
            out += c;
            continue;
        }
        if (inQuote) {
            out += c;
            continue;
        }
        int run = 1;
        while (i + run < qt.size() && qt[i + run] == c) ++run;
        const QString rep(run, c);
        // Qt tells months from minutes by case; here months become m and minutes n, since the
        // formatter ignores case.
        if (c == u'M') {
            out += QString(run, u'm');
        } else if (c == u'm') {
            out += QString(qMin(run, 2), u'n');
        } else if (c == u'H' || c == u'h') {
            out += QString(qMin(run, 2), u'h');
        } else if (c == u'y') {
            out += run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        } else if (c == u'A' || c == u'a') {
            // Both letters of AP are consumed here: the extra count makes the jump at the loop's
            // end skip the P.
            if (i + 1 < qt.size() && (qt[i + 1] == u'P' || qt[i + 1] == u'p')) {
                out += QStringLiteral("ampm");
                ++run;
            } else {
                out += rep;
            }
        } else if (c == u't') {
            // time zone: no counterpart, dropped
        } else if (c == u'd' || c == u's' || c == u'z') {
            out += rep;
        } else if (!c.isLetter()) {
            // The first non-letter other than a space or comma is taken as the separator, so
            // d.M.yyyy yields a dot and leaves as d/m/yyyy.
            if (dateSep && dateSep->isNull() && c != u' ' && c != u',') *dateSep = c;
            if (timeSep && timeSep->isNull() && c != u' ' && c != u',') *timeSep = c;
            out += rep;
        } else {
            out += u'"' + rep + u'"';
        }
        i += run - 1;
    }
    // Put the separator placeholders where the locale's separator stands.
    if (dateSep && !dateSep->isNull() && *dateSep != u'/') out.replace(*dateSep, u'/');
    if (timeSep && !timeSep->isNull() && *timeSep != u':') out.replace(*timeSep, u':');
    return out;
}

// Interprets one format for one value. It keeps only a reference to the settings, which must
// outlive it, and Run appends to a single output string, so each object serves one call.
class TFormatter {
public:
    TFormatter(TDateTime value, const TFormatSettings& fs) : FSettings(fs)
    {
        const TStamp s = ToStamp(value);
        const QDate d = StampDate(s);
        FYear = d.year();
        FMonth = d.month();
        FDay = d.day();
        FDayOfWeek = d.dayOfWeek() % 7;  // 0 = Sunday
        FHour = int(s.MSec / 3600000);
        FMin = int(s.MSec / 60000 % 60);
        FSec = int(s.MSec / 1000 % 60);
        FMSec = int(s.MSec % 1000);
        FHasTime = s.MSec != 0;
    }

    QString Run(const QString& format)
    {
        Append(format.isEmpty() ? QStringLiteral("c") : format, 0);
        return FOut;
    }

private:
    // The digit count is a minimum width: 7 with two digits gives 07, 12 with one digit stays 12.
    void Number(int n, int digits) { FOut += QString::number(n).rightJustified(digits, u'0'); }

    static QString Name(const QStringList& names, int index)
    {
        return index >= 0 && index < names.size() ? names[index] : QString();
    }

    // Walks the format one specifier or literal at a time. Specifiers that stand for a whole
    // settings format call back in one level deeper; at level 2 they print nothing, so a short
    // date format that contains ddddd cannot recurse for ever.
    void Append(const QString& f, int level)
    {
        QChar lastToken = u' ';
        int i = 0;
        const int n = f.size();
        while (i < n) {
            const QChar starter = f[i];
            QChar token = starter.toUpper();
            if (token.isLetter() && token.unicode() < 128) {
                // An m after an hour means minutes: in hh:mm the colon is no letter, so the last
                // token is still H. Once minutes are read the last token is N, and a further mm is
                // the month.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = token;
            }
            auto count = [&]() {
                int c = 1;
                while (i + c < n && f[i + c] == starter) ++c;
                return c;
            };
            switch (token.unicode()) {
                case 'Y': {
                    const int c = count();
                    if (c <= 2)
                        Number(FYear % 100, 2);
                    else
                        Number(FYear, 4);
                    i += c;
                    break;
                }
                case 'M': {
                    const int c = count();
                    if (c <= 2)
                        Number(FMonth, c);
                    else if (c == 3)
                        FOut += Name(FSettings.ShortMonthNames, FMonth - 1);
                    else
                        FOut += Name(FSettings.LongMonthNames, FMonth - 1);
                    i += c;
                    break;
                }
                case 'D': {
                    const int c = count();
                    // Five letters stand for the short date format and six or more for the long
                    // one; both are expanded by a nested call.
                    if (c <= 2)
                        Number(FDay, c);
                    else if (c == 3)
                        FOut += Name(FSettings.ShortDayNames, FDayOfWeek);
                    else if (c == 4)
                        FOut += Name(FSettings.LongDayNames, FDayOfWeek);
                    else if (level < 2)
                        Append(c == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, level + 1);
                    i += c;
                    break;
                }
                case 'H': {
                    const int c = count();
                    int h = FHour;
                    // Looks past this run for an am/pm specifier. With one, 0 prints as 12 and 15
                    // as 3; 12 stays 12.
                    if (Uses12HourClock(f, i + c)) {
                        if (h == 0)
                            h = 12;
                        else if (h > 12)
                            h -= 12;
                    }
                    Number(h, qMin(c, 2));
                    i += c;
                    break;
                }
                case 'N': {
                    const int c = count();
                    Number(FMin, qMin(c, 2));
                    i += c;
                    break;
                }
                case 'S': {
                    const int c = count();
                    Number(FSec, qMin(c, 2));
                    i += c;
                    break;
                }
                case 'Z': {
                    const int c = count();
                    // The value is padded, not scaled: 7 ms prints as 7 with z and as 007 with
                    // zzz.
                    Number(FMSec, qMin(c, 3));
                    i += c;
                    break;
                }
                case 'T': {
                    const int c = count();
                    if (level < 2)
                        Append(c == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, level + 1);
                    i += c;
                    break;
                }
                case 'C': {
                    const int c = count();
                    if (level < 2) {
                        Append(FSettings.ShortDateFormat, level + 1);
                        if (FHasTime) {
                            FOut += u' ';
                            Append(FSettings.LongTimeFormat, level + 1);
                        }
                    }
                    i += c;
                    break;
                }
                case 'A': {
                    const bool pm = FHour >= 12;
                    if (f.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
                        // Copies the half that applies out of the format, so its letter case is
                        // kept: AM/PM prints PM in the afternoon.
                        FOut += pm ? f.mid(i + 3, 2) : f.mid(i, 2);
                        i += 5;
                    } else if (f.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
                        FOut += pm ? f[i + 2] : f[i];
                        i += 3;
                    } else if (f.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
                        FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
                        i += 4;
                    } else {
                        FOut += starter;
                        ++i;
                    }
                    break;
                }
                case '\'':
                case '"': {
                    int j = i + 1;
                    while (j < n && f[j] != starter) ++j;
                    FOut += f.mid(i + 1, j - i - 1);
                    // Without a closing quote j stops at n, and the rest of the format has been
                    // copied as text.
                    i = qMin(j + 1, n);
                    break;
                }
                case '/':
                    if (!FSettings.DateSeparator.isNull()) FOut += FSettings.DateSeparator;
                    ++i;
                    break;
                case ':':
                    if (!FSettings.TimeSeparator.isNull()) FOut += FSettings.TimeSeparator;
                    ++i;
                    break;
                default:
                    FOut += starter;
                    ++i;
                    break;
            }
        }
    }

    // An hour is shown on the 12-hour clock when an am/pm specifier follows
    // before the next hour specifier (quoted text does not count).
    static bool Uses12HourClock(const QString& f, int from)
    {
        bool quoted = false;
        QChar quote;
        for (int p = from; p < f.size(); ++p) {
            const QChar c = f[p];
            if (quoted) {
                if (c == quote) quoted = false;
                continue;
            }
            if (c == u'\'' || c == u'"') {
                quoted = true;
                quote = c;
            } else if (c == u'a' || c == u'A') {
                const QStringView rest = QStringView(f).mid(p);
                // The first unquoted a decides, even when it begins none of the three specifiers.
                return rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                       rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive) ||
                       rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive);
            } else if (c == u'h' || c == u'H') {
                return false;
            }
        }
        return false;
    }

    const TFormatSettings& FSettings;
    QString FOut;
    int FYear, FMonth, FDay, FDayOfWeek, FHour, FMin, FSec, FMSec;
    bool FHasTime;
};

}  // namespace

TFormatSettings::TFormatSettings()
    : ShortMonthNames(EnglishNames(true, false)),
      LongMonthNames(EnglishNames(true, true)),
      ShortDayNames(EnglishNames(false, false)),
      LongDayNames(EnglishNames(false, true))
{
}

TFormatSettings TFormatSettings::Invariant()
{
    TFormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("mm/dd/yyyy");
    fs.LongDateFormat = QStringLiteral("dddd, dd mmmm yyyy");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return fs;
}

TFormatSettings TFormatSettings::FromLocale(const QLocale& locale)
{
    TFormatSettings fs;
    if (locale.language() == QLocale::C) return Invariant();
    QChar dateSep, timeSep;
    fs.ShortDateFormat = FromQtPattern(locale.dateFormat(QLocale::ShortFormat), &dateSep, nullptr);
    fs.LongDateFormat = FromQtPattern(locale.dateFormat(QLocale::LongFormat), nullptr, nullptr);
    fs.ShortTimeFormat = FromQtPattern(locale.timeFormat(QLocale::ShortFormat), nullptr, &timeSep);
    fs.LongTimeFormat = FromQtPattern(locale.timeFormat(QLocale::LongFormat), nullptr, nullptr);
    // A long time format may end in a time zone, which we dropped.
    fs.LongTimeFormat = fs.LongTimeFormat.trimmed();
    if (!dateSep.isNull()) fs.DateSeparator = dateSep;
    if (!timeSep.isNull()) fs.TimeSeparator = timeSep;
    // The long format was translated without a separator, so the one found in the short time
    // format is replaced here.
    if (!timeSep.isNull() && timeSep != u':') fs.LongTimeFormat.replace(timeSep, u':');
    fs.DecimalSeparator = locale.decimalPoint().isEmpty() ? u'.' : locale.decimalPoint().at(0);
    fs.ThousandSeparator = locale.groupSeparator().isEmpty() ? u',' : locale.groupSeparator().at(0);
    if (!locale.amText().isEmpty()) fs.TimeAMString = locale.amText();
    if (!locale.pmText().isEmpty()) fs.TimePMString = locale.pmText();
    // The constructor has filled these lists with English names; appending without clearing would
    // leave the English ones at the indexes in use.
    fs.ShortMonthNames.clear();
    fs.LongMonthNames.clear();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << locale.monthName(m, QLocale::LongFormat);
    }
    fs.ShortDayNames.clear();
    fs.LongDayNames.clear();
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d;  // Qt counts Monday = 1 .. Sunday = 7
        fs.ShortDayNames << locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames << locale.dayName(qtDay, QLocale::LongFormat);
    }
    return fs;
}

TFormatSettings TFormatSettings::Default()
{
    // Read once, on first use; a later change of the system locale is not picked up.
    static const TFormatSettings settings = FromLocale(QLocale::system());
    return settings;
}

// QDate rejects days such as 30 February but accepts years beyond 1..9999, hence the separate
// test. The result is written only on success.
bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999) return false;
    const QDate d(year, month, day);
    if (!d.isValid()) return false;
    result = double(d.toJulianDay() - JulianDayOfZero);
    return true;
}

// Accepts 00:00:00.000 to 23:59:59.999, so neither 24:00 nor a leap second passes. 06:00 gives
// 21600000 ms, which is 0.25 of a day.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    result = (((hour * 60 + min) * 60 + sec) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, min, sec, msec);
    // On negative days the time is subtracted, as in FromStamp: 1899-12-29 06:00 is -1 - 0.25 =
    // -1.25.
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    const QDate d = StampDate(ToStamp(value));
    year = d.year();
    month = d.month();
    day = d.day();
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    // The milliseconds are never negative, so -1.25 decodes as 06:00, just like 1.25.
    const qint64 ms = ToStamp(value).MSec;
    hour = int(ms / 3600000);
    min = int(ms / 60000 % 60);
    sec = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

bool IsValidDateTime(TDateTime value)
{
    // NaN and the infinities are refused along with values outside the two limits.
    return std::isfinite(value) && value >= MinDateTime && value <= MaxDateTime;
}

TDateTime DateOf(TDateTime value)
{
    // Drops the time toward zero: -1.25 gives -1, where a floor would give -2, the day before.
    return double(ToStamp(value).Day);
}

TDateTime TimeOf(TDateTime value)
{
    return double(ToStamp(value).MSec) / MSecsPerDay;
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    if (!IsValidDateTime(value)) return {};
    const TStamp s = ToStamp(value);
    return QDateTime(StampDate(s), QTime::fromMSecsSinceStartOfDay(int(s.MSec)), Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime& value)
{
    // Zero stands for an invalid input and is also 1899-12-30 00:00; a caller that must tell them
    // apart checks isValid first.
    if (!value.isValid()) return 0;
    const QDateTime local = value.toLocalTime();
    return FromStamp(local.date().toJulianDay() - JulianDayOfZero, local.time().msecsSinceStartOfDay());
}

QDate DateTimeToQDate(TDateTime value)
{
    return IsValidDateTime(value) ? StampDate(ToStamp(value)) : QDate();
}

TDateTime QDateToDateTime(const QDate& value)
{
    return value.isValid() ? double(value.toJulianDay() - JulianDayOfZero) : 0;
}

TDateTime Now()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

// Date and Time each read the clock. Around midnight a pair of calls can mix two days, so code
// that needs both parts takes one Now and splits it.
TDateTime Date()
{
    return DateOf(Now());
}

TDateTime Time()
{
    return TimeOf(Now());
}

// Sunday is 1 and Saturday 7: Qt's 7 for Sunday becomes 0, then 1.
int DayOfWeek(TDateTime value)
{
    return StampDate(ToStamp(value)).dayOfWeek() % 7 + 1;
}

// ISO week, whose year can differ from the calendar year: 2021-01-01 lies in week 53 of 2020.
// weekYear may be null.
int WeekOfTheYear(TDateTime value, int* weekYear)
{
    int y = 0;
    const int w = StampDate(ToStamp(value)).weekNumber(&y);
    if (weekYear) *weekYear = y;
    return w;
}

// Steps on the linear count, since adding to the double goes wrong across the zero day: -1.25 plus
// 18 hours must be 0, but -1.25 + 0.75 is -0.5, which reads as 1899-12-30 12:00.
bool TryIncMilliSecond(TDateTime value, qint64 count, TDateTime& result)
{
    if (!IsValidDateTime(value)) return false;
    // Four million days is more than the whole valid range of about 3.65 million, and small enough
    // that the sum cannot overflow.
    const qint64 limit = qint64(4e6) * MSecsPerDayInt;
    if (count > limit || count < -limit) return false;
    return FromLinear(Linear(ToStamp(value)) + count, result);
}

bool TryIncMinute(TDateTime value, qint64 count, TDateTime& result)
{
    // Keeps the multiplication within 64 bits: 1e10 minutes are 6e14 ms. The tighter limit is
    // applied by TryIncMilliSecond.
    if (count > qint64(1e10) || count < -qint64(1e10)) return false;
    return TryIncMilliSecond(value, count * 60000, result);
}

bool TryIncDay(TDateTime value, qint64 count, TDateTime& result)
{
    if (count > qint64(1e7) || count < -qint64(1e7)) return false;
    return TryIncMilliSecond(value, count * MSecsPerDayInt, result);
}

bool TryIncMonth(TDateTime value, qint64 count, TDateTime& result)
{
    if (!IsValidDateTime(value) || count > 200000 || count < -200000) return false;
    const TStamp s = ToStamp(value);
    // addMonths falls back to the last day of a shorter month: 31 January plus one month is 28 or
    // 29 February. The bounds above keep the cast to int exact.
    const QDate d = StampDate(s).addMonths(int(count));
    if (!d.isValid() || d.year() < 1 || d.year() > 9999) return false;
    result = FromStamp(d.toJulianDay() - JulianDayOfZero, s.MSec);
    return true;
}

bool TryIncYear(TDateTime value, qint64 count, TDateTime& result)
{
    // Bounds the product only: 20000 years are 240000 months, which TryIncMonth then refuses. 29
    // February plus one year becomes 28 February.
    if (count > 20000 || count < -20000) return false;
    return TryIncMonth(value, count * 12, result);
}

namespace {
// The step functions write their result only on success, so a refused step returns the original
// value and the caller sees no error.
TDateTime IncOrKeep(bool (*step)(TDateTime, qint64, TDateTime&), TDateTime value, qint64 count)
{
    TDateTime r = value;
    step(value, count, r);
    return r;
}
}  // namespace

TDateTime IncMilliSecond(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncMilliSecond, value, count);
}
TDateTime IncSecond(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncMilliSecond, value, count * 1000);
}
TDateTime IncMinute(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncMinute, value, count);
}
TDateTime IncHour(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncMinute, value, count * 60);
}
TDateTime IncDay(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncDay, value, count);
}
TDateTime IncMonth(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncMonth, value, count);
}
TDateTime IncYear(TDateTime value, qint64 count)
{
    return IncOrKeep(TryIncYear, value, count);
}

// The text is cleared first, so an invalid value leaves it empty rather than with old contents.
bool TryFormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings, QString& text)
{
    text.clear();
    if (!IsValidDateTime(value)) return false;
    text = TFormatter(value, settings).Run(format);
    return true;
}

QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings)
{
    QString text;
    if (!TryFormatDateTime(format, value, settings, text))
        throw EConvertError(QStringLiteral("Invalid date-time value"));
    return text;
}

QString FormatDateTime(const QString& format, TDateTime value)
{
    return FormatDateTime(format, value, TFormatSettings::Default());
}

QString DateToStr(TDateTime value, const TFormatSettings& settings)
{
    // Five letters select the short date format of the settings.
    return FormatDateTime(QStringLiteral("ddddd"), value, settings);
}

QString TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(QStringLiteral("tt"), value, settings);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(QStringLiteral("c"), value, settings);
}
