/*
 * Builds the page in one pass over the template, copying the text between tags and asking
 * OnHTMLTag for each replacement. Replacements go straight to the output and are not scanned for
 * tags again.
 */
#include "PageProducer.h"

namespace {

bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

}  // namespace

QString TPageProducer::Content() const
{
    const QString& doc = HTMLDoc;
    QString out;
    out.reserve(doc.size() + doc.size() / 2);
    qsizetype done = 0;
    for (qsizetype at = doc.indexOf(QLatin1String("<#")); at >= 0; at = doc.indexOf(QLatin1String("<#"), at)) {
        qsizetype nameEnd = at + 2;
        while (nameEnd < doc.size() && IsNameChar(doc[nameEnd])) ++nameEnd;
        const qsizetype close = doc.indexOf(QLatin1Char('>'), nameEnd);
        // A tag never spans another tag's start: "<#a <#b>" is text, then a tag.
        const qsizetype nextOpen = doc.indexOf(QLatin1Char('<'), nameEnd);
        if (nameEnd == at + 2 || close < 0 || (nextOpen >= 0 && nextOpen < close) ||
            (nameEnd < close && !doc[nameEnd].isSpace())) {
            // done stays put, so the rejected "<#" is copied later as part of the plain text.
            at += 2;
            continue;
        }
        out += QStringView(doc).mid(done, at - done);
        QString replaceText;
        // In "Hi <#Name x=1>!" the handler gets "Name" and "x=1". With no handler set, the tag
        // simply disappears.
        if (OnHTMLTag)
            OnHTMLTag(doc.mid(at + 2, nameEnd - at - 2), doc.mid(nameEnd, close - nameEnd).trimmed(), replaceText);
        out += replaceText;
        done = at = close + 1;
    }
    out += QStringView(doc).mid(done);
    return out;
}
