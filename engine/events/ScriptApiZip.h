#pragma once

#include <QString>

// mode 0: fail when destination exists; 2: add to it; 1 and others: a new
// archive that replaces it once complete. Source: a file, a folder (its
// tree), or a mask of files in one folder.
bool ScriptZip(const QString& source, const QString& destination, const QString& password, int mode, bool aes,
               QString* why);
bool ScriptUnZip(const QString& source, const QString& destination, const QString& password, bool overwrite,
                 QString* why);
