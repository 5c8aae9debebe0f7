#pragma once

#include <QString>

class TStringList;
class TThreadStringList;

// Delete methods: 1 zero erase, 2 DoD erase, 3 Gutmann erase (the erasers of
// SecureDelete.h, which refuse links, hard-linked files and anything but a
// regular file, and never leave a damaged file under its name), 4 the
// freedesktop.org trash of the file's volume, any other value a plain
// delete. Disabled answers true and leaves the file. A file that no trash
// can take (no home trash on its file system and no usable trash at the top
// of its volume, as for a service user or another mount) is a failure: it is
// never deleted for good instead. error gets the reason of a failure.
bool DeleteFileByMethod(bool enabled, const QString& fileName, int method, QString* error = nullptr);
bool MoveToRecycleBin(const QString& fileName);
// Linux files carry no archive bit: the text is the check line with the
// file's Windows-style attributes (-1 when it cannot be read); nothing changes.
QString ResetArchiveBit(const QString& fileName);

// Elevation through the shell is not available: always false.
bool RunElevated(quintptr window, const QString& fileName, const QString& parameters);

// Percent of the volume of path that is free / used; -1 when the query fails
// (never a made-up value that a precondition would take for real).
int GetDiskFreePercent(const QString& path);
int GetDiskUsedPercent(const QString& path);

// The system log stands for the event log; the local machine only (an empty
// server, "localhost", "." or this host's name). The real result of the write.
bool WriteToEventLog(const QString& message, const QString& server, const QString& source, int eventType,
                     int eventId, int category);

// Mounts every entry of the network-drive list (comma texts: resource, user,
// scrambled password, mount point); the report of the failures, empty when
// all succeeded.
QString ConnectNetworkDrives(TThreadStringList& drives, bool disconnectFirst);

// The XDG autostart entry of valueName, which runs programPath (quoted, so
// blanks and "%" stay part of the path). Mode 1 writes the user's entry and
// is true only when the file is there; any other mode removes the user's and
// the machine-wide entry where it may, and is true when neither is left.
bool SetRunAtStartup(const QString& valueName, const QString& programPath, int mode);

bool IsNotIPAddress(const QString& text);

// Whether logName is taken by another rule in the list of "RULEID;NAME"
// lines (ignoring case); appends this rule's line when it is free.
bool LogNameExist(const QString& prefix, bool debug, int ruleId, const QString& logName, TStringList* list);

// Waits the given time while the calling thread's events keep being handled
// (a plain sleep on a thread without an event loop). Returns at once when the
// application is quitting.
void WaitProcessingMessages(int milliseconds);

QString GetPhysicalDnsHostName();
// The application version as four dot-separated numbers ("0.0.0.0" when unset).
QString GetAppFileVersion();
