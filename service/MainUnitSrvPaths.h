#pragma once

#include <QString>

// The service's state folder: $STATE_DIRECTORY (its first entry; systemd's
// StateDirectory=), else /var/lib/<base>. It must be a real folder of the
// service's own user that no one else can write to, on a local file system.
// The service never falls back to another folder: it runs commands from the
// database in it, so a folder others can write is no place for it.
QString ServiceDataFolderCandidate(const QString& baseName);
// Makes the folder (mode 0700) when missing and checks it. True when
// usable; false with the reason.
bool CheckServiceDataFolder(const QString& folder, QString& error);
