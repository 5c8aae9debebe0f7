#pragma once

#include <QString>

// Space of the volume that holds path (statvfs): the bytes available to the
// calling user and the volume's total. False when the query fails.
bool QueryDiskSpace(const QString& path, qint64& availableBytes, qint64& totalBytes);
