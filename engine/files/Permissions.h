#pragma once

#include <QString>

// Access rights of delivered files and folders: owner, group, mode bits and
// POSIX access control lists. Each call builds the complete new ACL first and
// sets it in one call, so a failure leaves the old rights in place rather
// than an emptied list. Changing the owner needs root; where the process may
// not, the rest is still copied, except the set-user-id and set-group-id
// bits (they would lend our rights, not the owner's), and the result is
// false with errorText saying so.
// errorText is cleared at the start of each call; names are trimmed and a
// trailing "/" of a folder name is ignored.

// Makes a file take its rights from its folder only, as if it had been
// created there: the folder's default ACL (masked by the file's mode), or,
// without one, the mode bits alone with every extended entry removed. A
// renamed file keeps the rights of its old folder otherwise.
bool ResetFileNTFSSecurity(const QString& fileName, QString& errorText);

// Gives the open file fd, named fileName, the rights a file created there
// now with mode 0666 gets (the folder's default ACL, else the process's
// creation mask): a download of ours delivered by a rename keeps none of
// its private work folder's rights.
bool GiveNewFileRights(int fd, const QString& fileName, QString& errorText);

// Gives destFile the owner, group, mode and access ACL of sourceFile.
bool CopyFileNTFSSecurity(const QString& sourceFile, const QString& destFile, QString& errorText);

// Gives destFolder the owner, group, mode, access ACL and default ACL (what
// new entries inherit) of sourceFolder; a source without a default ACL
// removes the destination's.
bool CopyDirNTFSSecurity(const QString& sourceFolder, const QString& destFolder, QString& errorText);

// The same for two open files (the copy path uses these to spare lookups).
bool CopyFdPermissions(int sourceFd, int destFd, const QString& destName, QString& errorText);
