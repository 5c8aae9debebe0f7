#pragma once

// Links of a fetched page and the names of file URLs. Only the page's body
// is read (never headers); what is taken is bounded.

#include <QString>
#include <QStringList>

// The links after each marker (case ignored) in the text, line by line: the
// text after the marker, a leading double quote dropped, up to the next
// double quote (an empty link when there is none), its character references
// ("&amp;", "&#38;") read as in any attribute. A later marker searches only
// what earlier ones left of the line. At most maxLinks links.
QStringList ExtractLinks(const QString& body, const QStringList& markers, int maxLinks = 100000);

// A link resolved against the URL of the page that holds it (an absolute
// http(s) URL stays as it is, "/x" is below the page's server, "x" beside
// the page); empty when it cannot be an http(s) URL.
QString ResolveLink(const QString& pageUrl, const QString& link);

// The file name a URL names: its last path segment, percent-decoded once;
// empty when that cannot be a file name.
QString UrlFileName(const QString& url);

// True when both URLs are http(s) on the same host and port.
bool SameServer(const QString& a, const QString& b);
