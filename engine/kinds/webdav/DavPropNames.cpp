// The supported-properties query of the WebDAV dialog's test: a PROPFIND
// propname at depth 0, its answer read with every DTD refused and its
// size and number of names capped.

#include "DmWebDAV.h"

#include <QXmlStreamReader>

namespace {

const std::string kPropnameBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>";
constexpr int kMaxNames = 10000;

}  // namespace

// Keeps the names of the elements open around the current one in a path and takes an element as a
// property when its parent is prop on the fourth level. names is filled while reading, so it holds
// a full list only when the result is true.
bool TDmWebDAV::SupportedPropertiesWebDAV(const QString& url, QStringList& names, QString& error)
{
    names.clear();
    try {
        THttpRequest r;
        r.Method = "PROPFIND";
        r.Url = url.toStdString();
        r.Headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8"};
        r.Body = kPropnameBody;
        r.MaxBody = 4 * 1024 * 1024;
        const THttpResponse a = Http.Perform(r);
        if (a.Code != 207) {
            error = QStringLiteral("HTTP status ") + QString::number(a.Code);
            return false;
        }
        QXmlStreamReader xml(QByteArray::fromStdString(a.Body));
        // Depth of the open DAV: elements: multistatus > response > propstat > prop > (name)
        QStringList path;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType t = xml.readNext();
            // A DTD stands before the root element, so the answer is dropped before a name is
            // taken.
            if (t == QXmlStreamReader::DTD) {
                error = QStringLiteral("the answer declares a DTD, refused");
                return false;
            }
            if (t == QXmlStreamReader::StartElement) {
                const bool dav = xml.namespaceUri() == QLatin1String("DAV:");
                // The path still holds the parents alone, as the element itself is added below.
                if (path.size() == 4 && path.at(3) == QLatin1String("prop")) {
                    if (names.size() >= kMaxNames) {
                        error = QStringLiteral("more than ") + QString::number(kMaxNames) + QStringLiteral(" properties");
                        return false;
                    }
                    const QString name = xml.name().toString();
                    // A foreign name shows its namespace, as in "color (urn:x)".
                    names << (dav ? name : name + QStringLiteral(" (") + xml.namespaceUri().toString() + QLatin1Char(')'));
                }
                // Foreign elements go in as an empty string, so a prop of another namespace does
                // not match.
                path << (dav ? xml.name().toString() : QString());
            } else if (t == QXmlStreamReader::EndElement) {
                if (!path.isEmpty()) path.removeLast();
            }
        }
        // atEnd is also true after a parse error, so a malformed answer leaves the loop like a
        // whole one.
        if (xml.hasError()) {
            error = QStringLiteral("the answer is not readable: ") + xml.errorString();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what()).trimmed();
        return false;
    }
}
