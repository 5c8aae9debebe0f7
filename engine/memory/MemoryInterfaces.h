#pragma once

// What a rule asks of its memories; the rule finds them in its slots.

#include <QString>

class TRuleFileInfo;

// File memory: handled files are not handled twice.
class IRuleFileMemory {
public:
    virtual ~IRuleFileMemory() = default;
    virtual bool Active() const = 0;
    virtual bool DelOldDbFiles() const = 0;
    virtual void PurgeOldRecords() = 0;
    virtual QString MaxRecordsInfo() const = 0;  // insert counter " >= " maximum
    virtual void TrimToMaxRecords() = 0;
    // Remembers a delivered file (key built by the memory's own match mode).
    virtual void AddFile(const TRuleFileInfo& file) = 0;
};

// Destination memory: destinations already reached per file.
class IRuleDestMemory {
public:
    virtual ~IRuleDestMemory() = default;
    virtual bool Active() const = 0;
    virtual bool DelAtStartup() const = 0;
    virtual void ClearMemory() = 0;
    virtual void TrimToMaxRecords() = 0;
    // Empties the memory and its insert count (after a cycle without files).
    virtual void DeleteMemory() = 0;
};

// Load balancing: recount the destinations on the next choice.
class IRuleLoadBalancing {
public:
    virtual ~IRuleLoadBalancing() = default;
    virtual void ResetRecount() = 0;
};
