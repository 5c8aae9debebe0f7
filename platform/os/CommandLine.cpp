/*
 * Splits a command line into arguments in one pass and writes arguments back in a form the
 * splitter reads unchanged. Splitting gathers characters into the current item until an unquoted
 * blank or the end of the text closes it. Joining quotes each item by itself and sets one blank
 * between them, relying on the same test for blanks as the splitter.
 */
#include "CommandLine.h"

namespace {
bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}
}  // namespace

bool SplitCommandLine(const QString& text, QStringList& items, QString* error)
{
    items.clear();
    QString current;
    bool inItem = false;  // an item has begun (even an empty quoted one)
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (IsBlank(c)) {
            if (inItem) items.append(current);
            current.clear();
            inItem = false;
            continue;
        }
        inItem = true;
        if (c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            for (; j < n && text[j] != QLatin1Char('"'); ++j) {
                // A backslash before any other character stays in the item: "a\"b" gives a"b, but
                // "a\n" keeps both the backslash and the n.
                if (text[j] == QLatin1Char('\\') && j + 1 < n &&
                    (text[j + 1] == QLatin1Char('"') || text[j + 1] == QLatin1Char('\\')))
                    ++j;
                current += text[j];
            }
            if (j >= n) {
                if (error) *error = QStringLiteral("Unclosed quote (\") in the command line");
                // The items found so far are dropped, so a failed split never leaves a partial
                // list.
                items.clear();
                return false;
            }
            // i now stands on the closing quote and the loop steps past it. The item stays open,
            // so "a b"c becomes the one item a bc.
            i = j;
        } else if (c == QLatin1Char('\'')) {
            const qsizetype close = text.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0) {
                if (error) *error = QStringLiteral("Unclosed quote (') in the command line");
                items.clear();
                return false;
            }
            current += QStringView(text).mid(i + 1, close - i - 1);
            i = close;
        } else if (c == QLatin1Char('\\') && i + 1 < n) {
            current += text[++i];
        } else {
            // A backslash that ends the text also comes here and is kept as it is.
            current += c;
        }
    }
    // The last item has no blank after it to close it.
    if (inItem) items.append(current);
    return true;
}

QString QuoteCommandLineItem(const QString& item)
{
    // An empty item has to be quoted, or it would vanish when the line is split again.
    bool plain = !item.isEmpty();
    for (QChar c : item)
        if (IsBlank(c) || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            plain = false;
            break;
        }
    if (plain) return item;
    // Inside single quotes the splitter treats only the closing quote as special, so just that one
    // needs care: it's becomes 'it'\''s'.
    QString out = QStringLiteral("'");
    for (QChar c : item) {
        if (c == QLatin1Char('\''))
            out += QStringLiteral("'\\''");  // close, an escaped quote, open again
        else
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString JoinCommandLine(const QStringList& items)
{
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString& s : items) quoted.append(QuoteCommandLineItem(s));
    return quoted.join(QLatin1Char(' '));
}
