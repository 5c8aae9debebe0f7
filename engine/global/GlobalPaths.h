#pragma once

#include "DateUtils.h"

#include <QString>

#include <functional>

// Local paths are POSIX: "/" is the delimiter and "\" an ordinary character.
// Every normaliser trims blanks and control characters at both ends first.
QString LocalPathWithTrailingDelimiter(const QString& path);
QString LocalPathWithLeadingDelimiter(const QString& path);
// Removes every trailing "/"; the root "/" stays "/".
QString LocalPathNoTrailingDelimiter(const QString& path);
QString LocalPathNoLeadingDelimiter(const QString& path);
// The part of path below root (both with a trailing "/"; case-sensitive).
// The root itself gives "". A path not below root gives "" with *below false:
// never the whole path, which a caller would append to a destination.
QString ExtractSubPath(const QString& root, const QString& path, bool* below = nullptr);
bool FolderExists(const QString& path);
bool FolderOfFileExists(const QString& fileName);
bool ForceFolder(const QString& path);
bool ForceFolderOfFile(const QString& fileName);
// Flushes a folder's entries (a rename or a new file in it) to the disk.
bool SyncFolder(const QString& folder);
// Whether path lies strictly below root (both cleaned; root itself is not below).
bool InsideFolder(const QString& root, const QString& path);
// Makes folder and every missing level of it below root, each private to the
// user (0700); true when folder is a real folder afterwards.
bool MakePrivateFolder(const QString& root, const QString& folder);
// The program's private temporary folder (0700, below the data folder) with a trailing "/".
QString GetTempFolder();
bool IsFolderWritable(const QString& path);
// A folder in a place others may write to (the temporary folder) is only
// ours when it is no link and belongs to the user.
bool IsOwnPlainFolder(const QString& path);

// Remote paths: trimmed, "\" turned into "/" (RemotePathSingleSlashes does not trim).
QString RemotePathWithLeadingSlash(const QString& path);
QString RemotePathWithTrailingSlash(const QString& path);
QString RemotePathNoTrailingSlash(const QString& path);
QString RemotePathStripTrailingSlashes(const QString& path);
QString RemoteFolderNoTrailingSlashes(const QString& path);
QString RemotePathNoLeadingSlash(const QString& path);
QString RemotePathSingleSlashes(const QString& path);
QString RemoteExtractFileName(const QString& path);
QString RemoteExtractFilePath(const QString& path);

// A name for a file that must not overwrite another, by the destination's
// if-exists mode (4..9, 11, 12; others give fileName unchanged). The name is
// reserved on the spot: the file is created empty with O_CREAT|O_EXCL, so two
// callers never get the same one; the caller then writes over it. When the
// folder cannot take a file the first candidate is returned unreserved, and
// the caller's own write reports why.
using TNowFunc = std::function<TDateTime()>;
QString MakeUniqueFileName(int mode, const QString& fileName, const TNowFunc& now = TNowFunc());
// The same without a reservation: the first candidate that is not there now.
// The caller places its complete file there without replacing (and asks
// again when it lost the name meanwhile), so no empty file is ever seen.
QString FreeUniqueFileName(int mode, const QString& fileName, const TNowFunc& now = TNowFunc());

QString RuleIdToExt(int ruleId);
