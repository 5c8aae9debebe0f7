/*
 * Keeps one process-wide list of kinds and answers lookups by tag, by source slot or by leading
 * text. Each access to the list takes the same lock, but the pointers handed out are read after it
 * is released. That works because entries are only appended, never changed or removed.
 */
#include "KindRegistry.h"

#include "GlobalKinds.h"

TKindRegistry& TKindRegistry::Global()
{
    static TKindRegistry registry;
    return registry;
}

void TKindRegistry::Add(TKindInfo kind)
{
    std::lock_guard lock(FLock);
    for (const TKindInfo& k : FKinds)
        if (k.Tag == kind.Tag) return;
    FKinds.push_back(std::move(kind));
}

const TKindInfo* TKindRegistry::Find(const QString& tag) const
{
    std::lock_guard lock(FLock);
    for (const TKindInfo& k : FKinds)
        if (k.Tag == tag) return &k;
    return nullptr;
}

const TKindInfo* TKindRegistry::FindSourceSlot(const QString& slot) const
{
    std::lock_guard lock(FLock);
    for (const TKindInfo& k : FKinds)
        if (k.IsSource() && k.SourceSlot == slot) return &k;
    return nullptr;
}

const TKindInfo* TKindRegistry::Of(const QString& text) const
{
    std::lock_guard lock(FLock);
    // The first registered match wins, so registration order matters if two tags could fit the
    // same text.
    for (const TKindInfo& k : FKinds)
        if (HasKindTag(text, k.Tag)) return &k;
    return nullptr;
}

std::vector<const TKindInfo*> TKindRegistry::All() const
{
    std::lock_guard lock(FLock);
    std::vector<const TKindInfo*> all;
    for (const TKindInfo& k : FKinds) all.push_back(&k);
    return all;
}

QString LeadingKindTag(const QString& text)
{
    const int open = text.indexOf(QLatin1Char('['));
    if (open < 0) return QString();
    // The search starts at the opening bracket, so an earlier "]" is ignored.
    const int close = text.indexOf(QLatin1Char(']'), open);
    if (close < 0) return QString();
    return text.mid(open, close - open + 1);
}
