#pragma once

// Deleting files by the rule's delete method, and the delete function of a
// rule that deletes its files instead of delivering them.

#include <QString>

class TDestCall;

// 1 zero erase, 2 DoD erase, 3 Gutmann erase (SecureDelete.h), 4 the
// freedesktop.org trash of the file's volume, any other value a plain
// delete. Disabled answers true and leaves the file. A file that no trash
// can take (no home trash on its file system and no usable trash at the top
// of its volume, as for a service user or another mount) is a failure: it is
// never deleted for good instead. error gets the reason of a failure.
bool DeleteFileByMethodEx(bool enabled, const QString& fileName, int method, QString* error = nullptr);

// The delete function (file function 2): deletes call.InputFile with the
// rule's delete retries; sets call.OverallResult and raises the outcome's
// event and command. A pass succeeds when the file is gone afterwards.
void RunDeleteFunction(TDestCall& call);
