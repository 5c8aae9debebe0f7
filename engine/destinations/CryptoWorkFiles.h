#pragma once

#include <QString>

// Work files of the encryption step hold plain or encrypted copies of a
// rule's files, so they live in a folder only this user can enter.

// Creates the folder (and missing parents) when needed and makes it 0700.
// Refuses a symbolic link and a folder owned by another user.
bool PrepareCryptoWorkFolder(const QString& folder, QString* error = nullptr);

// A new empty work file named name inside the prepared folder, made with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600. A file of that name left by an
// earlier run is removed first. Empty result on failure.
QString CreateCryptoWorkFile(const QString& folder, const QString& name, QString* error = nullptr);

// Deletes a work file for good (never to a trash); true when it is gone.
bool RemoveCryptoWorkFile(const QString& path);
