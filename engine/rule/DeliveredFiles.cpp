/*
 * Maps each rule's address to its record of delivered files in one process-wide table; a mutex
 * guards reads and writes, and a reader gets its own shared pointer, so a record in use outlives
 * its removal.
 */
#include "DeliveredFiles.h"

#include <map>
#include <mutex>

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<const TDmRule*, std::shared_ptr<IDeliveredFiles>>& Records()
{
    static std::map<const TDmRule*, std::shared_ptr<IDeliveredFiles>> records;
    return records;
}

}  // namespace

void SetDeliveredFiles(const TDmRule& rule, std::shared_ptr<IDeliveredFiles> record)
{
    std::lock_guard lock(Lock());
    if (record)
        Records()[&rule] = std::move(record);
    else
        Records().erase(&rule);
}

std::shared_ptr<IDeliveredFiles> DeliveredFiles(const TDmRule& rule)
{
    std::lock_guard lock(Lock());
    const auto it = Records().find(&rule);
    return it == Records().end() ? nullptr : it->second;
}
