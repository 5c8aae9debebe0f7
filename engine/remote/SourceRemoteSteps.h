#pragma once

// Steps the remote sources with a download folder share beside
// SourceCloud's: the rule's script variables and the file filter's tests on
// a listed remote file.

#include <QDateTime>
#include <QString>

#include <functional>

class TDmDirFilter;
class TDmRule;
class TDmPSCVar;
class TFileFilter;

const TDmPSCVar* RemoteScriptVars(TDmRule& rule);
// Masks, contents, dates, sizes, regular expressions and the file memory
// (a remembered file is left out, and with DelFilesInDb removed through
// removeRemembered, whose exception is logged), logged under tag.
bool PassesRemoteFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& tag,
                            const QString& subPath, const QString& name, qint64 size,
                            const QDateTime& mtimeUtc, const std::function<void()>& removeRemembered);

// The folder filter's date and size tests of a listed remote folder (its
// masks and depth are the caller's), logged under tag; false leaves the
// folder out. size() sums the files below it only when a size test is on;
// below 0 it could not be listed, which leaves the folder out after
// sizeUnknown (when given) has said so.
bool PassesRemoteFolderFilter(TDmRule& rule, TDmDirFilter& df, const QString& tag, const QDateTime& mtimeUtc,
                              const std::function<qint64()>& size, const std::function<void()>& sizeUnknown = {});
