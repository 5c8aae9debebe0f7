// S3 answers: the same bytes read as a listing page, a bucket listing, an
// error body, the start of a multipart upload and a copy result. Nothing
// may crash or hang; a page taken as read names a token when truncated and
// has a key and a size for every entry.

#include "S3Xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    TS3ListPage page;
    QString error;
    if (ReadS3ListPage(xml, page, error)) {
        if (page.IsTruncated && page.NextContinuationToken.isEmpty()) std::abort();
        for (const TS3Object& o : page.Objects)
            if (o.Size < 0) std::abort();
    }
    QStringList buckets;
    ReadS3Buckets(xml, buckets, error);
    TS3Error e;
    if (ReadS3Error(xml, e) && e.Code.isEmpty()) std::abort();
    QString id, etag;
    ReadS3UploadId(xml, id, error);
    ReadS3CopyResult(xml, etag, error);
    return 0;
}
