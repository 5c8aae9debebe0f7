#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TDmRule;

// The global rule list: rule id texts with their rules, in load order. The
// list owns the rules. Readers on other threads (servers, preconditions,
// scripts) work on a snapshot, which keeps each rule alive while it is used;
// a rule leaves the list only after both its threads are joined, and is
// deleted on the main thread.
class TRuleList {
public:
    using TEntry = std::pair<QString, std::shared_ptr<TDmRule>>;

    static TRuleList& Global();

    TRuleList() = default;
    ~TRuleList();
    TRuleList(const TRuleList&) = delete;
    TRuleList& operator=(const TRuleList&) = delete;

    // Takes ownership; false (and the rule is freed) when the id is taken.
    bool Add(TDmRule* rule);
    // Stops the rule's threads, then drops it from the list.
    bool Remove(const QString& ruleId);
    // Stops every rule's threads, then empties the list.
    void Clear();
    std::vector<TEntry> Snapshot() const;
    // Reorders the list under its lock: readers on other threads see it
    // before or after, never half sorted. less must not call into the list.
    void Sort(const std::function<bool(const TDmRule&, const TDmRule&)>& less);
    // Calls visit for each entry in list order, under the list's lock and
    // without copying the list: for short reads of every rule (the status
    // pass). visit must not call back into the list.
    template <class F>
    void ForEach(F&& visit) const
    {
        std::lock_guard lock(FLock);
        for (const TEntry& e : FEntries) visit(e);
    }
    // Looked up without regard to letter case.
    std::shared_ptr<TDmRule> Find(const QString& ruleId) const;
    int Count() const;

private:
    static std::shared_ptr<TDmRule> Own(TDmRule* rule);
    static QString Folded(const QString& ruleId);
    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
    // Folded id -> rule: adding and finding never walk the list.
    QHash<QString, std::shared_ptr<TDmRule>> FIndex;
};

// Marks every rule's event mail modules to take the common mail setup again.
void MarkRulesSMTPSetupUpdate();
