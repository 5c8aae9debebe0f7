#pragma once

// What a WebDAV source keeps beside its download folder: the journal of the
// moves whose server documents wait for their delivery or their delete, and
// the marker of the boot its unflushed copies were written in.

#include "DmWebDAV.h"

#include <QString>

#include <vector>

class TDmRule;

QString WebDAVJournalFile(const QString& tempRoot);
// A line for an entry; flushed only when flush is set.
void AppendToWebDAVJournal(const QString& journal, const TDmWebDAV::TPendingRemoval& p, bool flush);
// The whole journal anew (removed when nothing waits), flushed.
void RewriteWebDAVJournal(const QString& journal, const std::vector<TDmWebDAV::TPendingRemoval>& pending);
// Takes back the journal's entries into the module.
void RestoreWebDAVJournal(TDmWebDAV& m, const QString& journal);
// Once per module: in a boot other than the marker's, the copies left in
// tempRoot and the journal are removed (unless keepCopies: they were
// flushed); then the marker names this boot. Sets m.DownloadBootMarked.
void CheckWebDAVDownloadBoot(TDmRule& rule, TDmWebDAV& m, const QString& tempRoot, const QString& journal,
                             bool keepCopies);
