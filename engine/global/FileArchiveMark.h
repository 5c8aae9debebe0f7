#pragma once

// The archive attribute on Linux. Linux files carry no archive bit, so it is
// kept as the user extended attribute "user.corventax.archive", which records
// the last-write time (nanoseconds) and the size of the file when it was last
// archived. As on Windows, where every write sets the bit again, a file counts
// as "archive bit set" while it has no such attribute or has been written
// since (time or size differ), and as cleared right after ClearFileArchiveBit.
// So an archive-bit filter takes each new or changed file once, never every
// file of every cycle and never none.
//
// On a file system that keeps no user attributes (and for files we may not
// write attributes to) the bit stays set: such files pass the filter, as a
// filter that cannot be evaluated must not hide files.

#include <QByteArray>
#include <QString>

extern const char* const kArchiveAttributeName;

// Paths in the platform's bytes (FileNameBytes.h: NameToBytes).
bool FileArchiveBitSet(const QByteArray& path);
// Records the file as archived; false with the reason when that fails.
bool ClearFileArchiveBit(const QByteArray& path, QString* error = nullptr);
// Marks the file as changed (removes the record); true when none is left.
bool SetFileArchiveBit(const QByteArray& path);
