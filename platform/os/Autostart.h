#pragma once

#include <QString>
#include <QStringList>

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
// The Exec line of a program run with these arguments: each argument in
// double quotes with the quote, backquote, dollar and backslash escaped, a
// percent sign doubled, and backslashes escaped once more for the entry
// file; empty when an argument holds a control character.
QString DesktopExecLine(const QStringList& arguments);
bool AutostartEntryExists(const QString& folder, const QString& name);
// True when no entry of that name is left.
bool RemoveAutostartEntry(const QString& folder, const QString& name);
