#pragma once

#include <QString>

// XDG autostart entries in place of the Run key: "NAME.desktop" in the
// machine-wide folder (/etc/xdg/autostart) or the user's one
// ($XDG_CONFIG_HOME/autostart).
QString SystemAutostartFolder();
QString UserAutostartFolder();
// Tests point both elsewhere; empty texts restore the defaults.
void SetAutostartFolders(const QString& systemFolder, const QString& userFolder);

// Writes the entry (its Exec line runs command); false when the folder is
// missing (createFolder off) or not writable, or command holds a line break.
bool WriteAutostartEntry(const QString& folder, const QString& name, const QString& command,
                         bool createFolder);
bool AutostartEntryExists(const QString& folder, const QString& name);
// True when no entry of that name is left.
bool RemoveAutostartEntry(const QString& folder, const QString& name);
