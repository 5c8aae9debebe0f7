#pragma once

#include <QString>

// Program-wide values the host sets once at start-up, before any thread runs.
QString ProgramBaseName();  // "CorventaX" for both hosts
void SetProgramBaseName(const QString& name);
QString ProgramVersion();  // four dot-separated numbers
void SetProgramVersion(const QString& version);
QString DataFolder();  // no trailing "/"
void SetDataFolder(const QString& folder);

// The base name of a program file: its name without a trailing "Srv", so the
// service shares the desktop program's data.
QString BaseNameOfProgram(const QString& programFile);

// The data folder of a base name: $STATE_DIRECTORY when set, else
// /var/lib/BASE, else $XDG_DATA_HOME/BASE, else a folder below the temp
// folder; a folder counts only when a file can be created in it.
QString ResolveDataFolder(const QString& baseName);

// The program's private temporary folder: "Temp" below the data folder, mode
// 0700, made on first use. Without a usable data folder, a folder with an
// unpredictable name made once per run below the system's temp folder.
QString PrivateTempFolder();
