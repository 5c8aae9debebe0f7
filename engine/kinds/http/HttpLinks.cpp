#include "HttpLinks.h"

#include "DavMultiStatus.h"

#include <QStringDecoder>
#include <QUrl>

QStringList ExtractLinks(const QString& body, const QStringList& markers, int maxLinks)
{
    QStringList links;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (QString line : lines) {
        for (const QString& marker : markers) {
            if (marker.isEmpty()) continue;
            int at = int(line.indexOf(marker, 0, Qt::CaseInsensitive));
            while (at >= 0) {
                line = line.mid(at + marker.size()).trimmed();
                QString rest = line;
                if (rest.startsWith(QLatin1Char('"'))) rest.remove(0, 1);
                const int end = int(rest.indexOf(QLatin1Char('"')));
                links << (end < 0 ? QString() : rest.left(end).trimmed());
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
    const QString path = u.path(QUrl::FullyEncoded);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8(QByteArray::fromPercentEncoding(last.toUtf8()));
    if (utf8.hasError() || !DavSafeName(name)) return QString();
    return name;
}

bool SameServer(const QString& a, const QString& b)
{
    const QUrl x(a), y(b);
    auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return x.isValid() && y.isValid() && !x.host().isEmpty() && x.host().compare(y.host(), Qt::CaseInsensitive) == 0 &&
           port(x) == port(y);
}
