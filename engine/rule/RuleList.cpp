/*
 * Keeps the rules in two views under one mutex: a vector that gives the order and a hash from
 * folded id to rule. Both hold shared pointers made by Own, whose deleter stops the rule and,
 * while an application exists, deletes it on the main thread. Remove and Clear call Retire with
 * the mutex free, so a rule's threads can still read the list while they are being stopped. Adding
 * and removing must change both views together.
 */
#include "RuleList.h"

#include <algorithm>

#include "EventOptions.h"

#include "RuleObject.h"

#include <QCoreApplication>
#include <QThread>

TRuleList& TRuleList::Global()
{
    static TRuleList list;
    return list;
}

TRuleList::~TRuleList()
{
    Clear();
}

std::shared_ptr<TDmRule> TRuleList::Own(TDmRule* rule)
{
    // Remove and Clear have already retired the rule, so Retire runs again here and must bear
    // repetition; for a rule that Add refuses it is the first call.
    return std::shared_ptr<TDmRule>(rule, [](TDmRule* r) {
        r->Retire();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == r->thread()) {
            delete r;
        } else {
            // The last user was another thread: the rule's QObjects (timer)
            // belong to the main thread, so it is deleted there.
            QMetaObject::invokeMethod(
                app, [r] { delete r; }, Qt::QueuedConnection);
        }
    });
}

QString TRuleList::Folded(const QString& ruleId)
{
    return ruleId.toCaseFolded();
}

bool TRuleList::Add(TDmRule* rule)
{
    if (!rule) return false;
    const QString id = QString::number(rule->RuleID);
    // Declared before the lock, so for a duplicate id the lock goes first and the deleter then
    // retires the rule with the mutex free.
    std::shared_ptr<TDmRule> owned = Own(rule);
    std::lock_guard lock(FLock);
    const QString key = Folded(id);
    if (FIndex.contains(key)) return false;
    FIndex.insert(key, owned);
    FEntries.emplace_back(id, std::move(owned));
    // A rule new to the list gets its status code from the next pass.
    RuleStatusInputChanged();
    return true;
}

bool TRuleList::Remove(const QString& ruleId)
{
    std::shared_ptr<TDmRule> rule = Find(ruleId);
    if (!rule) return false;
    rule->Retire();
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        // Compared by pointer: while the rule was being retired without the lock, another caller
        // may have removed it, and then the result is false.
        if (it->second == rule) {
            FIndex.remove(Folded(it->first));
            FEntries.erase(it);
            return true;
        }
    }
    return false;
}

void TRuleList::Clear()
{
    std::vector<TEntry> entries;
    {
        std::lock_guard lock(FLock);
        entries = FEntries;
    }
    for (auto& e : entries) e.second->Retire();
    {
        std::lock_guard lock(FLock);
        FEntries.clear();
        FIndex.clear();
    }
    entries.clear();
}

std::vector<TRuleList::TEntry> TRuleList::Snapshot() const
{
    std::lock_guard lock(FLock);
    return FEntries;
}

std::shared_ptr<TDmRule> TRuleList::Find(const QString& ruleId) const
{
    std::lock_guard lock(FLock);
    return FIndex.value(Folded(ruleId));
}

int TRuleList::Count() const
{
    std::lock_guard lock(FLock);
    return int(FEntries.size());
}

// The event modules' mail modules expose the flag through this property;
// events without a mail module simply lack it.
void MarkRulesSMTPSetupUpdate()
{
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        for (const TDmEventKind& kind : kDmEventKinds) {
            QObject* evt = entry.second->Slot(QString::fromLatin1(kind.Slot));
            if (evt && evt->metaObject()->indexOfMethod("MarkSMTPSetupUpdate()") >= 0)
                QMetaObject::invokeMethod(evt, "MarkSMTPSetupUpdate", Qt::DirectConnection);
        }
    }
}

void TRuleList::Sort(const std::function<bool(const TDmRule&, const TDmRule&)>& less)
{
    std::lock_guard lock(FLock);
    // FIndex holds rules, not positions, so it stays valid; entries that compare equal keep their
    // present order.
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [&](const TEntry& a, const TEntry& b) { return less(*a.second, *b.second); });
}
