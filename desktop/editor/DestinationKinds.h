#pragma once

#include <QString>

#include <vector>

// The ten destination kinds of a rule, in the order of the destination
// list's buttons: the button, the entry's tag, the module's class and
// storage name and the question asked when a new entry repeats another.
struct TDestinationKind {
    const char* Button;    // objectName of the add button
    const char* Caption;
    const char* Hint;
    const char* Tag;       // "[WIN]"
    const char* ClassName; // "TDmWINPut"
    const char* Storage;   // "DmWINPut": module name = storage + id
    const char* KindName;  // "WIN": in messages
    const char* Question;  // new entry equal to another one
};

const std::vector<TDestinationKind>& DestinationKinds();
const TDestinationKind* DestinationKindByTag(const QString& tag);
// The tag right after the entry's id ("ID1[WIN]/d/[FTP]/" gives "[WIN]"), as
// the engine reads it; empty when the entry has none there.
QString DestinationTagOf(const QString& entry);
const TDestinationKind* DestinationKindOfEntry(const QString& entry);
// The entry's text after its id (tag and summary).
QString DestinationTextAfterId(const QString& entry);
