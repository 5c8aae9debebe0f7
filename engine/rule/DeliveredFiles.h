#pragma once

// Told of each fetched file of a rule (not of the rule's own folders) whose
// delivery is final: its copies flushed, the download copy gone. A source
// that removes its server's originals only later keeps its own record of
// delivered files by it, so that a restart between the two removes them
// instead of fetching them again.

#include <QString>

#include <memory>

class TDmRule;

class IDeliveredFiles {
public:
    virtual ~IDeliveredFiles() = default;
    virtual void Delivered(const QString& localPath) = 0;
};

// The rule's record (none: nullptr); set before the rule's threads run and
// dropped with the rule.
void SetDeliveredFiles(const TDmRule& rule, std::shared_ptr<IDeliveredFiles> record);
std::shared_ptr<IDeliveredFiles> DeliveredFiles(const TDmRule& rule);
