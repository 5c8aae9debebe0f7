// WebDAV listings and HTTP link pages: the multistatus reader fed in
// blocks whose sizes come from the input, every href it returns checked as
// a member name, and the same bytes read as a page whose links are taken,
// resolved and named. Nothing may crash, hang or exceed its caps; whatever
// name is accepted must be a plain file name.

#include "DavMultiStatus.h"
#include "HttpLinks.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t block = 1 + data[0] % 64;
    TDavMultiStatusReader reader(1 << 20, 1000);
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min(block, size - at);
        if (!reader.Feed(reinterpret_cast<const char*>(data + at), qint64(n))) break;
        at += n;
    }
    reader.Finish();
    if (reader.Entries.size() > 1000) std::abort();
    for (const TDavEntry& e : reader.Entries) {
        QString name, why;
        bool self = false;
        if (DavChildName(QStringLiteral("http://127.0.0.1:8080/dav/in/"), e.Href, name, self, why) && !self) {
            if (!DavSafeName(name)) std::abort();
        }
    }
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const QString& link : ExtractLinks(page, {QStringLiteral("href="), QStringLiteral("src=")}, 1000)) {
        const QString url = ResolveLink(QStringLiteral("http://127.0.0.1:8080/pages/index.html"), link);
        if (url.isEmpty()) continue;
        const QString name = UrlFileName(url);
        if (!name.isEmpty() && !DavSafeName(name)) std::abort();
    }
    return 0;
}
