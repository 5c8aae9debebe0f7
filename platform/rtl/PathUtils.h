#pragma once

#include <QString>

// File-name helpers with the run-time library's rules, on POSIX paths: "/" is
// the only delimiter; ":" and "\" are ordinary name characters.
constexpr QChar PathDelim = u'/';

QString IncludeTrailingPathDelimiter(const QString& path);  // "" gives "/"
QString ExcludeTrailingPathDelimiter(const QString& path);  // removes one final "/"
bool IsPathDelimiter(const QString& s, int index);          // index counts from 0

QString ExtractFilePath(const QString& fileName);  // up to and including the last "/"
QString ExtractFileDir(const QString& fileName);   // the same without the final "/" (root stays "/")
QString ExtractFileName(const QString& fileName);  // after the last "/"
QString ExtractFileExt(const QString& fileName);   // from the last "." of the name, with the dot
QString ChangeFileExt(const QString& fileName, const QString& extension);
QString ExpandFileName(const QString& fileName);  // absolute, "." and ".." resolved, no link followed

bool FileExists(const QString& fileName);    // a file (or a link to one), not a folder
bool DirectoryExists(const QString& path);   // a folder (or a link to one)
bool ForceDirectories(const QString& path);  // creates all missing parents
