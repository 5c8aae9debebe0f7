#pragma once

#include "DateUtils.h"

#include <QString>

// File times; the getters answer the current local time when the file is
// missing or the call fails, the setters false. Links are followed.
TDateTime GetFileLastWriteTime(const QString& fileName);
TDateTime GetFileLastWriteTimeUtc(const QString& fileName);
bool SetFileLastWriteTime(const QString& fileName, TDateTime localTime);
// Linux keeps no settable creation time: true when the file exists, nothing changes.
bool SetFileCreationTime(const QString& fileName, TDateTime localTime);
bool SetFileLastAccessTime(const QString& fileName, TDateTime localTime);

// Seconds since 1970-01-01 00:00 as a date-time, without zone conversion.
TDateTime UnixTimeToDateTime(qint64 seconds);
// A UTC date-time in local time, with the daylight-saving rules of that date;
// the value unchanged when it is no valid date-time.
TDateTime UtcToLocalDateTime(TDateTime utcTime);
