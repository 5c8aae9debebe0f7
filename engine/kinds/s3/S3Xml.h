#pragma once

// Readers of the XML answers of an S3 service: object listings (one page
// of ListObjectsV2), bucket listings, error bodies, the start of a
// multipart upload and the result of a copy. They take outside input:
// bounded, no entity expansion, and a malformed answer is an error, never
// a shorter listing taken for the whole.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

struct TS3Object {
    QString Bucket;
    QString Key;
    qint64 Size = -1;
    QDateTime MTimeUTC;
    QString ETag;
    QString StorageClass;
    QString OwnerID;
    QString OwnerDisplayName;
};

struct TS3ListPage {
    std::vector<TS3Object> Objects;
    bool IsTruncated = false;
    QString NextContinuationToken;
};

struct TS3Error {
    QString Code;
    QString Message;
    QString Region;  // where the service names the bucket's own region
};

// False with error for anything that is not a whole ListBucketResult: a
// truncated page must name its next token, and every entry a key and a
// size.
bool ReadS3ListPage(const QByteArray& xml, TS3ListPage& page, QString& error);
bool ReadS3Buckets(const QByteArray& xml, QStringList& buckets, QString& error);
// An <Error> body; false when the text is not one.
bool ReadS3Error(const QByteArray& xml, TS3Error& e);
bool ReadS3UploadId(const QByteArray& xml, QString& uploadId, QString& error);
// A copy (or multipart completion) answers 200 and still may carry an
// <Error>: true only for a result with an ETag.
bool ReadS3CopyResult(const QByteArray& xml, QString& etag, QString& error);
