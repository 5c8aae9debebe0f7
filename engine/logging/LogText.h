#pragma once

// Text rules shared by every log of the engine: cleaning of outside text,
// masking of secrets, the ";"-separated word filter of the loggers, the
// start/stop tag lines, the "{now}" stamp, the clock the loggers read, and the
// sink that reports a log that cannot be written.
//
// Every function here is thread-safe and never throws.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// The time source of a logger; tests inject a fixed or stepping clock.
using TLogClock = std::function<QDateTime()>;

// The text shown in place of a masked secret.
inline constexpr char16_t LogMaskText[] = u"*****";

// Makes outside text safe for a one-line log: every control character (C0,
// DEL, C1, the Unicode line and paragraph separators and the bidirectional
// overrides) becomes one blank, a CR LF pair one blank as well, so that no
// remote name, mail subject or server reply can start a line of its own or
// hide what follows. Passwords in URLs are masked. The result is trimmed of
// leading and trailing characters up to the blank.
QString LogCleanText(const QString& text);

// True for the characters LogCleanText replaces.
bool LogIsControlChar(char16_t c);

// scheme://user:PASSWORD@host  ->  scheme://user:*****@host, for every URL
// in the text. The authority ends at "/", "?", "#", a blank or a quote; the
// password runs from the first ":" of the user part to the last "@".
QString LogMaskUrlPasswords(const QString& text);

// For logins and command lines: every occurrence of each given secret
// (non-empty, longest first) becomes "*****", and URL passwords are masked.
QString LogMaskSecrets(const QString& text, const QStringList& secrets);

// For traces of protocol commands: the argument of "PASS" and "ACCT" (FTP,
// POP3), the password of "LOGIN user password" (IMAP, with or without a tag)
// and the initial response of "AUTH"/"AUTHENTICATE <mechanism> <data>" are
// masked. Other lines come back unchanged.
QString LogMaskProtocolLine(const QString& line);

// The stored filter in the form every logger reads back: trimmed; when not
// empty, lower case, no leading ";" and a final ";".
QString LogNormaliseFilter(const QString& filter);

// The filter test of the loggers, given a normalised filter: an empty filter
// passes; else each ";"-piece that is not blank is searched as written in the
// lower-cased line and the first one found passes; a filter of blank pieces
// only passes everything.
bool LogFilterPasses(const QString& normalisedFilter, const QString& line);

// The lines of a start or stop tag text: leading ";" removed, cut at ";",
// pieces that are blank after trimming dropped, the others kept as written.
QStringList LogTagLines(const QString& tagText);

// "yyyy-mm-dd hh:nn:ss.zzz" of a local time, the time separator of the
// user's locale in place of ":".
QString LogStamp(const QDateTime& when);

// Expands the writer tags of a prefix or a start/stop line; "{now}" (any
// case) becomes LogStamp(when). Other text is left as it is.
QString LogExpandTags(const QString& text, const QDateTime& when);

// Where a log that cannot be written is reported (once per failure, by the
// writer). The default writes one line to standard error; a host may route
// it to the system log. An empty function restores the default.
using TLogErrorSink = std::function<void(const QString& text)>;
void SetLogErrorSink(TLogErrorSink sink);
void LogReportError(const QString& text);
