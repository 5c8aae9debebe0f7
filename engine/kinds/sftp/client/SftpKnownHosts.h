#pragma once

#include <QString>
#include <QStringList>

// The program's known_hosts store, written by the setup after the person in
// front trusted a host key that was shown to them.

// Stores entry (a known_hosts line "names keytype base64", as the client
// gives it in HostKeyEntry) in the store at file, in place of every other
// line for the same host name: a key trusted after it changed replaces the
// old one. The file is replaced whole (mode 0644), its folder made when
// missing. False with the reason when it cannot be written.
bool AdmitKnownHostEntry(const QString& file, const QString& entry, QString& error);

// The keys the store at file holds for the host names of entry (a line as
// above), as "SHA256:" and the unpadded base64 of their digest: what a
// changed key is told apart from.
QStringList KnownHostFingerprints(const QString& file, const QString& entry);
