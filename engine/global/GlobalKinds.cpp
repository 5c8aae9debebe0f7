/*
 * Recognises the kind of a source string or destination entry by its leading tag, hands out
 * destination ids, and filters or recases file names. The kind tests differ only in the tag they
 * pass to HasKindTag, which does the matching. NextDestinationId builds on GetDestinationId, and
 * both file name cleaners share one strip routine, which uses the same character test as
 * IsValidFileName. No function here keeps state between calls.
 */
#include "GlobalKinds.h"

#include "StringList.h"
#include "SysUtils.h"

#include <QLocale>

bool HasKindTag(const QString& text, const QString& tag)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && text[i].unicode() <= 0x20) ++i;
    };
    skipBlanks();
    // An id is skipped only when a digit follows "ID", and i + 2 < n keeps that look-ahead inside
    // the text. For "ID12 [FTP]" i goes from 0 to 2, to 4 after the digits and to 5 past the
    // blank, where the tag is compared.
    if (i + 2 < n && text[i] == QLatin1Char('I') && text[i + 1] == QLatin1Char('D') &&
        text[i + 2].isDigit()) {
        i += 2;
        while (i < n && text[i].isDigit()) ++i;
        skipBlanks();
    }
    return QStringView(text).mid(i).startsWith(tag);
}

bool IsSFTP(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[SFTP]"));
}
bool IsFTP(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[FTP]"));
}
bool IsWIN(const QString& text)
{
    return HasKindTag(text, FolderKindTag());
}
QString FolderKindTag()
{
    return QStringLiteral("[WIN]");
}
bool IsSMTP(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[SMTP]"));
}
bool IsPOP3(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[POP3]"));
}
bool IsSQL(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[SQL]"));
}
bool IsAWSS3(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[AWSS3]"));
}
bool IsDrive(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[DRIVE]"));
}
bool IsWebDAV(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[WebDAV]"));
}
bool IsIMAP4(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[IMAP4]"));
}
bool IsHTTP(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[HTTP]"));
}
bool IsAUTO(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[AUTO]"));
}
bool IsPS(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[PS]"));
}
bool IsZIP(const QString& text)
{
    return HasKindTag(text, QStringLiteral("[ZIP]"));
}

QString GetDestinationId(const QString& entry)
{
    const QString s = Trim(entry);
    const qsizetype p = s.indexOf(QLatin1Char('['));
    // "ID0" cannot clash with a generated id, as NextDestinationId counts from 1.
    if (p < 0) return QStringLiteral("ID0");
    return s.left(p);
}

QString NextDestinationId(const TStringList& entries)
{
    if (Trim(entries.Text()).isEmpty()) return QStringLiteral("ID1");
    QStringList used;
    for (int i = 0; i < entries.Count(); ++i) used.append(GetDestinationId(entries[i]));
    // Gaps are filled first: with ID1 and ID3 taken, ID2 is returned. The loop ends because a
    // finite list cannot use up the numbers.
    for (qint64 i = 1;; ++i) {
        const QString id = QStringLiteral("ID") + QString::number(i);
        if (!used.contains(id)) return id;
    }
}

namespace {
bool IsBadChar(QChar c)
{
    switch (c.unicode()) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
        case 0:
            return true;
        default:
            return false;
    }
}

QString Strip(const QString& text, bool dots)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!IsBadChar(c) && !(dots && c == QLatin1Char('.'))) out += c;
    // Trimming comes last because removing a character can expose a blank: "a ?" becomes "a " and
    // then "a". Text made only of barred characters ends up empty, which IsValidFileName rejects.
    return Trim(out);
}
}  // namespace

bool IsValidFileName(const QString& text)
{
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (IsBadChar(c)) return false;
    return true;
}

QString GetValidFilename(const QString& text)
{
    return Strip(text, false);
}

QString GetValidFilenameNoDots(const QString& text)
{
    return Strip(text, true);
}

QString ApplyCaseOption(int mode, const QString& text)
{
    if (mode == 1) return QLocale().toLower(text);
    if (mode == 2) return QLocale().toUpper(text);
    return text;
}
