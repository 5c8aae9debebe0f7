#pragma once

// Free helpers through which every user of an FTP session checks and
// re-opens it, walks and makes remote folders, finds free remote names and
// counts remote files. The first two arguments are a trace prefix and the
// debug switch (DebugLog); no exception leaves a helper.

#include "FtpsClient.h"
#include "UniqueName.h"

#include <QString>
#include <QStringList>

class TdmFTP;

// Makes sure the session is usable, re-opening and logging in when asked.
// After a (re)login the configured folder is resolved once against the
// login folder (PWD right after login) into currentPath (absolute, trailing
// "/"), and loginPath, when given, receives the login folder: a folder that
// cannot be resolved fails the check (false, session closed), unless
// createPath is set (a destination's): a missing folder is then made, each
// missing level, and fails the check only when that fails. A live session
// keeps currentPath as it is.
bool CheckFTPSConnected(const QString& prefix, bool debug, TElSimpleFTPSClient& client, bool reconnect,
                        QString& errorText, const QString& path, QString& currentPath, QString* loginPath = nullptr,
                        bool createPath = false);
void DisconnectFTP(const QString& prefix, bool debug, TElSimpleFTPSClient& client, QString& errorText,
                   QString& rootPath);

// The server's absolute form (trailing "/") of a folder: a relative one is
// taken from the working folder. ok (when given) is false when the folder
// could not be reached; the result is then the path as given.
QString FTPRetrieveCurrentPath(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                               bool* ok = nullptr);
bool FTPChangePath(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path);
// Makes sure a remote folder exists, making each missing level. A relative
// path is taken below loginPath (the session's login folder); without one
// it is refused.
bool FTPMakeDir(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                const QString& loginPath = QString());

// Whether a remote entry of exactly that name is in the folder: Taken, Free,
// or Failed when the server's answer does not tell (an error, a reply that
// does not settle it). A blank name is Free without asking.
TExistProbe FTPFileExist(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                         const QString& fileName);
// A free name by the destination's file-exists mode (4 to 12, see
// FilenameIfExist; 11 and 12 the "_n" and ".n" forms): false, with error,
// when a probe cannot tell or the candidates run out. Other modes give the
// name unchanged.
bool FTPFilenameIfExist(const QString& prefix, bool debug, TElSimpleFTPSClient& client, int mode,
                        const QString& fileName, const QString& path, QString& result, QString& error);

// Files matching mask in the module's folder (and, recursive, below it),
// for load balancing. A session opened here is closed again. reached (when
// given) tells whether the module's folder was reached at all.
void FTPCountFiles(int& count, TdmFTP* module, const QString& mask, bool recursive, bool* reached = nullptr);
// Depth-first collection of the sub-folders below path into paths, each
// absolute folder once, no deeper than maxDepth levels.
void FTPCountFilesSearchSubPaths(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                                 QStringList& paths, int maxDepth = 64);
