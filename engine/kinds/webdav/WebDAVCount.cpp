/*
 * Counts the files below a WebDAV module's root by handing the generic remote counter a lister
 * built on ListWebDAV. A session that was already open is used and left open. Otherwise one is
 * opened for the count and closed again, also when a listing fails.
 */
#include "DmWebDAV.h"
#include "GlobalPaths.h"
#include "RemoteFileCount.h"

bool TDmWebDAV::CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error)
{
    count = 0;
    const bool wasConnected = SessionActive();
    const QString base = NormalizeUrlScheme(
        RemotePathWithTrailingSlash(QString(BaseUrl).replace(QLatin1Char('\\'), QLatin1Char('/'))), UseSSL);
    if (!wasConnected && !ConnectWebDAV(base, error)) return false;
    const bool counted = CountRemoteFiles(
        RootUrl, mask, incSubDir, kMaxDepth,
        [this, &error](const QString& url, std::vector<TCountEntry>& entries) {
            std::vector<TDavItem> items;
            if (!ListWebDAV(url, items, error)) return false;
            for (const TDavItem& i : items) entries.push_back({i.Name, i.Entry.IsCollection, i.FullUrl});
            return true;
        },
        count);
    if (!wasConnected) DisconnectWebDAV();
    return counted;
}
