/*
 * Orders the files of a hand-over list by name, full path or write time. SortRuleFileInfos sorts a
 * list of indexes through CompareRuleFileInfo, which fetches both records and leaves the decision
 * to CompareInfos, and then refills the list in the new order.
 */
#include "RuleFileInfo.h"

#include "StringList.h"

#include <algorithm>
#include <vector>

namespace {

// Case folding of A to Z only, as the name orders ask.
int CompareAsciiNoCase(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode(), cb = b[i].unicode();
        // Folding goes to upper case, which places "_" (95) after the letters: "ab" sorts before
        // "a_", because B is 66.
        if (ca >= u'a' && ca <= u'z') ca = char16_t(ca - 32);
        if (cb >= u'a' && cb <= u'z') cb = char16_t(cb - 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter text comes first: "AB" before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareInfos(int sortOrder, const TRuleFileInfo* a, const TRuleFileInfo* b)
{
    if (!a || !b) return 0;
    switch (sortOrder) {
        case 1:
            return CompareAsciiNoCase(a->FileName, b->FileName);
        case 2:
            // Swapping the arguments turns the order round.
            return CompareAsciiNoCase(b->FileName, a->FileName);
        case 3:
            return CompareAsciiNoCase(a->FilePath + a->FileName, b->FilePath + b->FileName);
        case 4:
            return CompareAsciiNoCase(b->FilePath + b->FileName, a->FilePath + a->FileName);
        case 5:
        case 6: {
            const qint64 ta = a->FileMTimeUTC.toMSecsSinceEpoch();
            const qint64 tb = b->FileMTimeUTC.toMSecsSinceEpoch();
            const int c = ta == tb ? 0 : (ta < tb ? -1 : 1);
            return sortOrder == 5 ? c : -c;
        }
        default:
            return 0;
    }
}

}  // namespace

int CompareRuleFileInfo(int sortOrder, const TStringList& list, int index1, int index2)
{
    // An object of another type casts to null and so compares equal.
    return CompareInfos(sortOrder, dynamic_cast<const TRuleFileInfo*>(list.Objects(index1)),
                        dynamic_cast<const TRuleFileInfo*>(list.Objects(index2)));
}

void SortRuleFileInfos(TStringList& list, int sortOrder)
{
    if (sortOrder < 1 || sortOrder > 6 || list.Count() < 2) return;
    // A stable sort on a permutation, then moved into place: same ownership,
    // no copies of the records, and equal entries keep registration order.
    std::vector<int> order(list.Count());
    for (int i = 0; i < list.Count(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return CompareRuleFileInfo(sortOrder, list, a, b) < 0; });
    // Keys and pointers are taken out before Clear, as the indexes in order refer to the old
    // positions.
    std::vector<std::pair<QString, TObject*>> items;
    items.reserve(order.size());
    for (int idx : order) items.emplace_back(list.Get(idx), list.Objects(idx));
    const bool owns = list.OwnsObjects();
    // Ownership is off while the list is emptied, so Clear does not free records that items still
    // points to.
    list.SetOwnsObjects(false);
    list.Clear();
    for (auto& it : items) list.AddObject(it.first, it.second);
    list.SetOwnsObjects(owns);
}
