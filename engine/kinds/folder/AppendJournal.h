#pragma once

// Append mode's record of what it appended and has not yet seen the source
// of removed: an append cannot be repeated harmlessly, so a process killed
// between the append and the removal of the moved source must not append
// the file again after its restart. Each record is on the disk before the
// append starts; it names the source's identity, the target, the target's
// length before the append and the length appended. A later delivery of
// the same source finds the record and checks the target: the whole
// source there means delivered (only the removal is left); a part of it
// is cut away and the append done again. One file per rule in the data
// folder; records go when their source is removed.

#include "DeliveryHandle.h"

#include <QString>

class TAppendJournal {
public:
    explicit TAppendJournal(int ruleId);

    enum class TState { New, Delivered, Failed };
    // Before appending source (open, identity id) to target: whether it is
    // there already whole. A partial earlier append is cut back first.
    TState Check(const TFileIdentity& id, int sourceFd, const QString& target, QString& errorText);
    // Records the append about to be made (flushed); false: do not append.
    bool Begin(const TFileIdentity& id, const QString& target, qint64 oldSize, qint64 length, QString& errorText);
    // The source is gone: its record is dropped.
    void Done(const TFileIdentity& id);

    QString FileName() const { return FFile; }

private:
    QString FFile;
};
