/*
 * Text helpers that cut names and macro parameters, and build the default parts of a web page. The
 * helpers keep no state and return a new string. The page parts pass their lines through one
 * shared step that packs them into a single comma text.
 */
#include "GlobalText.h"

#include "PathUtils.h"
#include "StringList.h"
#include "SysUtils.h"

QString StripExtensionIf(bool enabled, const QString& name)
{
    // The test is dot > 0, so a name whose only dot comes first, such as ".profile", stays whole;
    // "a.tar.gz" loses just ".gz".
    if (!enabled) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString StripPrefixIf(bool enabled, const QString& prefix, const QString& name)
{
    // The cut goes by length alone, so the caller must already know that name begins with prefix.
    // A name no longer than the prefix comes back unchanged, never empty.
    if (enabled && name.size() > prefix.size()) return name.mid(prefix.size());
    return name;
}

QString ExtractNameWithoutExt(const QString& text)
{
    TStringList lines;
    lines.SetText(text);
    // A single line gets no CR LF; the line ending is added from two lines on.
    if (lines.Count() <= 1) return ChangeFileExt(text, QString());
    QString out;
    for (int i = 0; i < lines.Count(); ++i) out += ChangeFileExt(lines[i], QString()) + QLatin1String("\r\n");
    return out;
}

QString ExtractMacroWithParam(const QString& text)
{
    const qsizetype p = text.indexOf(QLatin1Char('%'));
    if (p < 0) return text;
    QString s = text.mid(p);
    // Drops characters from the end until a colon is last or fewer than five remain: "ab%DATE:xyz"
    // gives "%DATE:", while "%ABCDEF" without a colon shrinks to "%ABC".
    for (;;) {
        s = Trim(s);
        if (s.size() < 5) break;
        if (s.endsWith(QLatin1Char(':'))) break;
        s.chop(1);
    }
    return s;
}

QString StripTrailingColons(const QString& text)
{
    // Trimming again after each colon also removes colons parted by blanks: "a: :" becomes "a".
    QString s = Trim(text);
    while (s.endsWith(QLatin1Char(':'))) s = Trim(s.left(s.size() - 1));
    return s;
}

QString StripLeadingColons(const QString& text)
{
    QString s = Trim(text);
    while (s.startsWith(QLatin1Char(':'))) s = Trim(s.mid(1));
    return s;
}

namespace {
QString AsCommaText(const QStringList& lines)
{
    TStringList l;
    l.AddStrings(lines);
    return l.CommaText();
}
}  // namespace

QString DefaultHttpHead()
{
    return AsCommaText({
        QStringLiteral("<HEAD>"),
        QStringLiteral("<TITLE>Corventa Quillorex</TITLE>"),
        QStringLiteral("<STYLE type=\"text/css\">"),
        QStringLiteral("<!--"),
        QStringLiteral("body     { background-color:#404040; }"),
        QStringLiteral("body,td  { font-family: tahoma, helvetica; font-size: 11px; color: #dcdcdc; }"),
        QStringLiteral(".carea   { line-height: 20px; }"),
        QStringLiteral("a        { color: #55AAFF; text-decoration: none; }"),
        QStringLiteral("a:hover  { text-decoration: underline; }"),
        QStringLiteral("a.llink  { color: #ffffff; font-size: 11px; }"),
        QStringLiteral("-->"),
        QStringLiteral("</STYLE>"),
        QStringLiteral("</HEAD>"),
    });
}

QString DefaultHttpBodyTop(const QString& title)
{
    return AsCommaText({
        QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">") + title + QStringLiteral("</font>"),
        QStringLiteral("<font color=\"#dcdcdc\"> RunTime Log </font></font>"),
        QStringLiteral("<br />"),
    });
}

QString DefaultHttpBodyBottom()
{
    return AsCommaText({QStringLiteral("<hr />")});
}
