#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Hash.h"

// Checksums of files by the algorithm index that verification settings and
// the file memory store (0 SHA1 .. 9 CRC32, 10 Haval; any other index
// computes MD5), and the companion checksum files beside data files.

struct TChecksumAlgorithm {
    int Index;
    const char* Name;  // "SHA1", "Tiger", ...
    THashKind Kind;
    int HexDigits;
    const char* Extension;  // ".sha1"
    const char* Mask;       // "*.sha1"
};

// The table row of an index; nullptr outside 0..10.
const TChecksumAlgorithm* ChecksumAlgorithm(int algorithm);

// Hashes a file as a stream (flat memory for any size). The file is read
// from its start up to the size it had when opened; a shorter read, a read
// error or another process holding an exclusive lock on it fails with a
// message in errorText. openFailed tells a failure to open from one while reading.
bool HashFile(const QString& fileName, THashKind kind, QByteArray& digest, QString& errorText,
              bool* openFailed = nullptr);

// Upper-case hexadecimal checksum of a file. error is false only when a
// non-empty checksum was computed; algName receives the algorithm's name.
QString GetCrcFromFile(bool debug, const QString& fileName, int algorithm, bool& error, QString& algName);

// The expected checksum for fileName read from its companion (file name plus
// the algorithm's extension), upper case. Lines that do not hold a checksum
// of the algorithm's length are skipped; when report is given it receives one
// text per skipped or ambiguous line for the caller's log. unusable (when
// given) is set when the companion holds text but no checksum for the file:
// a garbled companion, which must not be taken for a missing one.
QString ReadCrcFromFile(bool debug, const QString& fileName, int algorithm, bool& error, QString& extension,
                        QStringList* report = nullptr, bool* unusable = nullptr);

// Writes the companion of a delivered file: one line ended by CR LF, the
// checksum (the SFV form: name, blank, checksum) followed by the template
// with %CWS, %DFN, %DFD and %DFP replaced. Returns whether it was written.
bool WriteCrcFile(const QString& checksum, const QString& eolTemplate, int algorithm, const QString& fileName,
                  bool replaceFileExt, bool lowerCase);

// The companion mask of the algorithm and whether it occurs in the trimmed
// mask text (plain, case-sensitive substring search).
bool GetChecksumFileMask(const QString& maskText, int algorithm, QString& mask);
