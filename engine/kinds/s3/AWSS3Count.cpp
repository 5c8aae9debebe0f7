/*
 * Counts the objects of the configured bucket whose name matches a mask. It borrows a session that
 * is already active, or opens one and closes it again afterwards. The bucket is probed first, then
 * the listing is walked page by page with one running total.
 */
#include "DSiWin32.h"
#include "DmAWSS3.h"

bool TDmAWSS3::CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error)
{
    count = 0;
    const bool wasConnected = SessionActive();
    if (!wasConnected && !ConnectAWSS3(error)) return false;
    QString bucket = BucketName;
    bucket.remove(QLatin1Char('/'));
    bucket.remove(QLatin1Char('\\'));
    bool counted = false;
    if (BucketExists(bucket) == TExistProbe::Taken) {
        counted = ListObjectsAWSS3(
            bucket, QString(),
            [&](const std::vector<TS3Object>& page) {
                // The total grows across pages, so a listing that fails midway leaves a partial
                // number; the count is set back to 0 then.
                for (const TS3Object& o : page) {
                    // A key ending in "/" marks a folder; one holding "/" lies in a sub-folder.
                    if (o.Key.endsWith(QLatin1Char('/'))) continue;
                    const int slash = o.Key.lastIndexOf(QLatin1Char('/'));
                    if (slash >= 0 && !incSubDir) continue;
                    // The mask sees the last key level only: "a/b.txt" gives slash 1 and "b.txt";
                    // without a slash, -1 + 1 = 0 takes the whole key.
                    if (MatchesFileMask(o.Key.mid(slash + 1), mask)) ++count;
                }
                return true;
            },
            error);
    } else if (error.isEmpty()) {
        error = QStringLiteral("Bucket ") + bucket + QStringLiteral(" not reached");
    }
    if (!counted) count = 0;
    QString text;
    if (!wasConnected) DisconnectAWSS3(text);
    return counted;
}
