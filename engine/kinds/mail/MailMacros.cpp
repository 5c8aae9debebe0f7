/*
 * Replaces the macros in mail texts with values from one TMailMacroValues. ExpandMailMacros
 * resolves the variable macros, then scans for "%"; Token cuts out a candidate with its optional
 * argument and Value looks it up. What Value refuses stays in the text as written. MailFileContent
 * supplies the file text for one of the macros and turns its own failures into readable text, so a
 * file that can't be read does not stop the expansion.
 */
#include "MailMacros.h"

#include "DateUtils.h"
#include "GlobalMacros.h"
#include "GlobalMacrosAudio.h"
#include "GlobalMacrosParams.h"
#include "GlobalPaths.h"
#include "GlobalText.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// "%SFM:yyyy: x" gives "%SFM:yyyy:", both colons included. Without a closing colon the token is
// the first five characters, and near the end of the text it can be shorter than four, which the
// caller checks.
QString Token(const QString& text, qsizetype p)
{
    // "%" and three characters, or with a fifth ":" up to the next ":".
    if (p + 4 < text.size() && text[p + 4] == u':') {
        const qsizetype close = text.indexOf(u':', p + 5);
        if (close > 0) return text.mid(p, close - p + 1);
        return text.mid(p, 5);
    }
    return text.mid(p, 4);
}

// Counts from the last dot: "a.tar.gz" gives "gz", a name without a dot gives an empty text.
QString Ext(const QString& name)
{
    const QString base = QFileInfo(name).fileName();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : base.mid(dot + 1);
}

// Cuts by length without comparing, so readSubPath must begin with readPath: "/in/a/b/" under
// "/in/" gives "a/b", and the read folder itself gives an empty text.
QString SubFolderOf(const QString& readSubPath, const QString& readPath)
{
    return LocalPathNoTrailingDelimiter(readSubPath).mid(readPath.size());
}

// The value of one token; false: not a mail macro (the token stays).
bool Value(const QString& token, const TMailMacroValues& v, QString& value)
{
    // The first four characters choose the macro; the rest of the token is its argument, for the
    // plain values a character range applied at the end.
    const QString code = token.left(4);
    bool range = true;
    if (code == QLatin1String("%RRN"))
        value = v.RuleName;
    else if (code == QLatin1String("%SFD"))
        value = LocalPathNoTrailingDelimiter(v.ReadSubPath);
    else if (code == QLatin1String("%SFP"))
        value = v.ReadSubPath;
    else if (code == QLatin1String("%DFD"))
        value = LocalPathNoTrailingDelimiter(v.WritePath);
    else if (code == QLatin1String("%DFP"))
        value = v.WritePath;
    else if (code == QLatin1String("%SFS"))
        value = SubFolderOf(v.ReadSubPath, v.ReadPath);
    else if (code == QLatin1String("%SPN"))
        value = v.ReadPath;
    else if (code == QLatin1String("%SDN"))
        value = LocalPathNoTrailingDelimiter(v.ReadPath);
    else if (code == QLatin1String("%SFN"))
        value = v.FileName;
    else if (code == QLatin1String("%SFW"))
        value = ExtractNameWithoutExt(v.FileName);
    else if (code == QLatin1String("%SFZ"))
        value = QString::number(v.FileSize);
    else if (code == QLatin1String("%LCI"))
        value = v.CtrlInfo;
    else {
        // These macros treat the argument in their own way: a date format for %SFM, a line range
        // for %LRT, and no character range.
        range = false;
        if (code == QLatin1String("%SFM")) {
            QString text;
            if (!FormatMacroDate(token, QDateTimeToDateTime(v.FileDateTime), text) || text.isEmpty())
                return false;
            value = text;
        } else if (code == QLatin1String("%SFE")) {
            value = Ext(v.FileName);
        } else if (code == QLatin1String("%SFC")) {
            value = MailFileContent(v);
        } else if (code == QLatin1String("%LRT")) {
            value = v.RunTimeLog;
            ApplyMacroLineRange(value, token);
        } else if (code == QLatin1String("%CSC")) {
            value = QString::number(v.CounterValue);
        } else if (IsTagMacro(code) && code == code.toUpper()) {
            // The value starts as the token, so an unchanged value means that no tag was found. An
            // exception while reading tags ends the same way: the macro stays visible and the mail
            // still goes out.
            value = token;
            try {
                ExpandMP3TagMacro(token, v.FileName, v.ReadSubPath, value);
            } catch (const std::exception&) {
                value = token;
            }
            return value != token;
        } else {
            return false;
        }
    }
    if (range) ApplyMacroCharRange(value, token);
    return true;
}

}  // namespace

QString MailFileContent(const TMailMacroValues& v)
{
    const QString& name = v.AttachmentFileName;
    // The limit is inclusive: with MaxAttachment 10, 10240 bytes pass and 10241 do not. The cast
    // keeps the product from overflowing an int for large limits.
    if (v.MaxAttachment != 0 && v.FileSize > qint64(v.MaxAttachment) * 1024)
        return name + QStringLiteral(", FileSize too large");
    QFile f(name);
    if (!f.exists()) return name + QStringLiteral(", File doesn't exist");
    if (!f.open(QIODevice::ReadOnly))
        return name + QStringLiteral(", Load File Content Exception: ") + f.errorString().trimmed();
    // One byte more than the cap is asked for, so a longer file shows itself by the size of the
    // result.
    QByteArray bytes = f.read(kMailFileContentCap + 1);
    if (bytes.isNull() && f.error() != QFileDevice::NoError)
        return name + QStringLiteral(", Load File Content Exception: ") + f.errorString().trimmed();
    const bool cut = bytes.size() > kMailFileContentCap;
    if (cut) {
        bytes.truncate(kMailFileContentCap);
        // Never end inside a UTF-8 sequence.
        qsizetype end = bytes.size();
        // Steps back over continuation bytes to the lead byte and cuts there. An end of E2 82
        // gives back = 1 and loses both bytes; a complete character right at the cap is dropped
        // too, while an ASCII end stays.
        qsizetype back = 0;
        while (back < 4 && end - back - 1 >= 0 && (uchar(bytes[end - back - 1]) & 0xC0) == 0x80) ++back;
        if (end - back - 1 >= 0 && uchar(bytes[end - back - 1]) >= 0xC0) bytes.truncate(end - back - 1);
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    // CR LF must be reduced before the single CR, or one line break would become two. "a", CR LF,
    // "b", CR ends up as "a", CR LF, "b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (cut)
        text += QStringLiteral("\r\n") + name + QStringLiteral(", truncated after ") +
                QString::number(kMailFileContentCap) + QStringLiteral(" bytes");
    return text;
}

QString ExpandMailMacros(const QString& text, const TMailMacroValues& v)
{
    // The scan below reads this result, so a mail macro inside a variable's value is still
    // expanded.
    const QString in = ExpandVarMacros(text, v.PSCVar);
    QString out;
    out.reserve(in.size());
    qsizetype i = 0;
    while (i < in.size()) {
        const qsizetype p = in.indexOf(u'%', i);
        if (p < 0) {
            out += QStringView(in).mid(i);
            break;
        }
        out += QStringView(in).mid(i, p - i);
        const QString token = Token(in, p);
        QString value;
        // When the token is refused, one "%" is copied and the scan goes on at the next character.
        // So "%%SFN" with the file a.txt gives "%a.txt".
        if (token.size() >= 4 && Value(token, v, value) && value.compare(token, Qt::CaseInsensitive) != 0) {
            out += value;
            i = p + token.size();
        } else {
            out += u'%';
            i = p + 1;
        }
    }
    return out;
}
