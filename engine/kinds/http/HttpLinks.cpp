/*
 * Turns the text of a fetched page into URLs and file names, without any request of its own.
 * ExtractLinks cuts the raw links out of the page, ResolveLink makes each an absolute http(s) URL,
 * SameServer compares its server with the page's, and UrlFileName derives the local name. Input
 * that cannot be used comes back as an empty string, not as an error, so callers must test for it.
 * The functions share no state.
 */
#include "HttpLinks.h"

#include "DavMultiStatus.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// A link is an attribute's text: "&amp;" in the page stands for "&" (every
// index page writes a name's "&" so). The references an attribute needs are
// read, named and numeric; any other "&" stays as it is.
QString AttributeText(const QString& raw)
{
    if (!raw.contains(QLatin1Char('&'))) return raw;
    static const struct {
        const char* Name;
        char32_t Code;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    QString out;
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype end = raw.at(i) == QLatin1Char('&') ? raw.indexOf(QLatin1Char(';'), i + 1) : -1;
        char32_t code = 0;
        // At least one and at most nine characters may stand between "&" and ";", so a "&" in a
        // query with a distant ";" stays plain text. In "&#38;" the reference is "#38" and the
        // code 38.
        if (end > i + 1 && end - i <= 10) {
            const QString ref = raw.mid(i + 1, end - i - 1);
            bool ok = false;
            if (ref.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
                code = char32_t(ref.mid(2).toUInt(&ok, 16));
            else if (ref.startsWith(QLatin1Char('#')))
                code = char32_t(ref.mid(1).toUInt(&ok, 10));
            else
                for (const auto& n : kNamed)
                    if (ref == QLatin1String(n.Name)) code = n.Code, ok = true;
            // Zero, surrogates and numbers above the Unicode range are no characters; code 0 makes
            // the "&" go out as it stands.
            if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0;
        }
        if (code == 0) {
            out += raw.at(i++);
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        // Reading goes on behind the ";", so a result is not decoded again: "&amp;lt;" becomes
        // "&lt;", not "<".
        i = end + 1;
    }
    return out;
}

}  // namespace

QStringList ExtractLinks(const QString& body, const QStringList& markers, int maxLinks)
{
    QStringList links;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (QString line : lines) {
        for (const QString& marker : markers) {
            if (marker.isEmpty()) continue;
            int at = int(line.indexOf(marker, 0, Qt::CaseInsensitive));
            while (at >= 0) {
                // The line is cut behind the marker, but not behind the link. With the marker
                // href= the line <a href="a.txt"> leaves "a.txt">, and the quote handling below
                // works on a copy and takes a.txt.
                line = line.mid(at + marker.size()).trimmed();
                QString rest = line;
                if (rest.startsWith(QLatin1Char('"'))) rest.remove(0, 1);
                const int end = int(rest.indexOf(QLatin1Char('"')));
                links << (end < 0 ? QString() : AttributeText(rest.left(end).trimmed()));
                if (links.size() >= maxLinks) return links;
                at = int(line.indexOf(marker, 0, Qt::CaseInsensitive));
            }
        }
    }
    return links;
}

QString ResolveLink(const QString& pageUrl, const QString& link)
{
    const QUrl base(pageUrl, QUrl::StrictMode);
    const QUrl rel(link.trimmed(), QUrl::StrictMode);
    // An empty link needs its own test, because resolving it would give the page itself.
    if (!base.isValid() || !rel.isValid() || link.trimmed().isEmpty()) return QString();
    const QUrl url = base.resolved(rel);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

QString UrlFileName(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid()) return QString();
    // The last segment is cut off while still encoded, so a "%2F" in it does not move the cut. A
    // query is not part of the path: /dir/a%20b.txt?x=1 gives "a b.txt".
    const QString path = u.path(QUrl::FullyEncoded);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Stateless makes a UTF-8 sequence broken off at the end an error, instead of keeping it for
    // further input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8(QByteArray::fromPercentEncoding(last.toUtf8()));
    if (utf8.hasError() || !DavSafeName(name)) return QString();
    return name;
}

bool SameServer(const QString& a, const QString& b)
{
    const QUrl x(a), y(b);
    // A URL without a port counts with its scheme's default, so an https URL with and without
    // ":443" is on the same server.
    auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return x.isValid() && y.isValid() && !x.host().isEmpty() && x.host().compare(y.host(), Qt::CaseInsensitive) == 0 &&
           port(x) == port(y);
}
