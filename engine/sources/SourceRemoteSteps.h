#pragma once

// Steps the object-store sources (WebDAV, Drive) share: the rule's download
// folder made private, names kept inside it, folder entries flushed, and
// the file filter's tests on a listed remote file.

#include <QDateTime>
#include <QString>

#include <functional>

class TDmRule;
class TDmPSCVar;
class TFileFilter;

const TDmPSCVar* RemoteScriptVars(TDmRule& rule);
// The rule's download folder, with a trailing "/".
QString RemoteDownloadFolder(TDmRule& rule);
// Whether path lies strictly below root (after cleaning both).
bool InsideFolder(const QString& root, const QString& path);
bool SyncFolderEntry(const QString& folder);
// Makes the folder and each missing level below root, private to us.
bool MakePrivateFolder(const QString& root, const QString& folder);
// Masks, contents, dates, sizes, regular expressions and the file memory
// (a remembered file is left out, and with DelFilesInDb removed through
// removeRemembered), logged under tag.
bool PassesRemoteFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& tag,
                            const QString& subPath, const QString& name, qint64 size, const QDateTime& mtimeUtc,
                            const std::function<void()>& removeRemembered);
