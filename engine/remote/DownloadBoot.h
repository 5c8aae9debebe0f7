#pragma once

// Copies a source leaves unflushed in its download folder (their remote
// files stay until the copies are delivered, and a delivery flushes its own
// copy) are only good within the boot they were written in. A marker beside
// the folder names that boot.

#include <QString>

class TDmRule;

// At the first look in a boot other than the marker's, the copies left in
// tempRoot and the journal are removed before anything delivers them
// (unless keepCopies: they were flushed), and cleared is set: the caller
// forgets what it took from the journal, and the remote files, still there,
// are fetched again. Then the marker names this boot, durably. True when
// the marker names this boot: from then on copies may stay unflushed.
bool CheckDownloadBoot(TDmRule& rule, const QString& tag, const QString& tempRoot, const QString& marker,
                       const QString& journal, bool keepCopies, bool& cleared);

// Copies that file memory records at once (a copy rule) are flushed one by
// one and survive another boot: their remote files are not fetched again.
bool DownloadCopiesKept(TDmRule& rule);

// The marker of one source kind beside the download folder tempRoot.
QString DownloadBootMarker(const QString& tempRoot, const QString& suffix);
