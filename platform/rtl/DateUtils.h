#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// A date-time as the stored settings and scripts carry it: days since
// 1899-12-30 00:00 in the integer part, the time of day in the fraction.
// Before that day the integer part is negative and the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00). Always local wall-clock time.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double MinsPerDay = 1440.0;

// The texts and separators a date-time is formatted with.
struct TFormatSettings {
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    // Patterns in the FormatDateTime language below.
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, d mmmm yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QStringList ShortMonthNames;  // 12 entries, January first
    QStringList LongMonthNames;
    QStringList ShortDayNames;  // 7 entries, Sunday first
    QStringList LongDayNames;

    TFormatSettings();  // English names, the defaults above

    // Fixed settings, independent of the machine.
    static TFormatSettings Invariant();
    // Settings taken from a Qt locale (date and time formats translated).
    static TFormatSettings FromLocale(const QLocale& locale);
    // The user's default locale; a copy the caller may change freely.
    static TFormatSettings Default();
};

// Encoding and decoding. Years 1 to 9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError when invalid
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// True when the value lies in years 1 to 9999 and is a number.
bool IsValidDateTime(TDateTime value);

TDateTime DateOf(TDateTime value);  // midnight of the day
TDateTime TimeOf(TDateTime value);  // time of day alone

// Qt interplay; the QDateTime is taken in local time.
QDateTime DateTimeToQDateTime(TDateTime value);
TDateTime QDateTimeToDateTime(const QDateTime& value);
QDate DateTimeToQDate(TDateTime value);
TDateTime QDateToDateTime(const QDate& value);

TDateTime Now();
TDateTime Date();
TDateTime Time();

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// ISO 8601 week number (1..53); year receives the week-year it belongs to.
int WeekOfTheYear(TDateTime value, int* weekYear = nullptr);

// Steps; the Try forms fail (result untouched) when the result leaves years 1..9999.
// A month step keeps the day of the month, or the last day of a shorter month.
bool TryIncMilliSecond(TDateTime value, qint64 count, TDateTime& result);
bool TryIncMinute(TDateTime value, qint64 count, TDateTime& result);
bool TryIncDay(TDateTime value, qint64 count, TDateTime& result);
bool TryIncMonth(TDateTime value, qint64 count, TDateTime& result);
bool TryIncYear(TDateTime value, qint64 count, TDateTime& result);
TDateTime IncMilliSecond(TDateTime value, qint64 count = 1);
TDateTime IncSecond(TDateTime value, qint64 count = 1);
TDateTime IncMinute(TDateTime value, qint64 count = 1);
TDateTime IncHour(TDateTime value, qint64 count = 1);
TDateTime IncDay(TDateTime value, qint64 count = 1);
TDateTime IncMonth(TDateTime value, qint64 count = 1);
TDateTime IncYear(TDateTime value, qint64 count = 1);

// Formats with the run-time library's pattern language:
//   d dd ddd dddd ddddd (short date) dddddd (long date)
//   m mm mmm mmmm (minutes instead when directly after an hour specifier)
//   yy yyyy, h hh, n nn, s ss, z zzz, t (short time) tt (long time),
//   c (short date, then long time unless midnight), am/pm a/p ampm,
//   '...' and "..." literal text, "/" date separator, ":" time separator.
// An empty pattern means "c". Other characters are copied.
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings);
QString FormatDateTime(const QString& format, TDateTime value);  // Default() settings
// False, text empty, when the value is no valid date-time.
bool TryFormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings,
                       QString& text);

QString DateToStr(TDateTime value, const TFormatSettings& settings = TFormatSettings::Default());
QString TimeToStr(TDateTime value, const TFormatSettings& settings = TFormatSettings::Default());
QString DateTimeToStr(TDateTime value, const TFormatSettings& settings = TFormatSettings::Default());
