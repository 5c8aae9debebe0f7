/*
 * Picks the destination for the next file from cached file counts, lowest first.
 * GetLBIntelligentId refills FCounts once RecountMem reaches FRecount, through FCounter if one is
 * set and CountEntry otherwise; in between it works on the cached numbers and raises them itself.
 * InitdmLBI and ResetRecount put RecountMem at the limit, so that the next choice counts anew.
 * CloseDB drops the counts and lets the next recount ignore the previous choice.
 */
#include "LoadBalance.h"

#include "GlobalScans.h"
#include "KindRegistry.h"
#include "StringList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

TDmLBI::TDmLBI(QObject* parent) : TPersistent(parent)
{
    setObjectName(QStringLiteral("DmLBI"));
}

TDmLBI::~TDmLBI()
{
    CloseDB();
}

void TDmLBI::InitdmLBI(const TMemoryLog& log)
{
    if (FRecount < 1) FRecount = 1;
    // The next choice adds one before it compares, so starting at the limit forces a recount.
    RecountMem = FRecount;
    if (log) log(10, QStringLiteral("[LBI]"), QStringLiteral("InitdmLBI Successful"));
}

bool TDmLBI::CloseDB()
{
    FCounts.clear();
    FTableOpen = false;
    return true;
}

// The kind registered for the entry decides how it is counted; an unknown kind or a null module
// makes it not countable.
bool TDmLBI::CountEntry(const QString& entry, TObject* module, int& count) const
{
    const TKindInfo* info = TKindRegistry::Global().Of(entry);
    const TKindInfo::TCount kind = info ? info->LoadBalance : TKindInfo::CountNone;
    if (kind == TKindInfo::CountNone || !module) return false;
    if (kind == TKindInfo::CountFolder) {
        auto* object = dynamic_cast<QObject*>(module);
        if (!object) return false;
        const QString path = object->property("Path").toString();
        const QFileInfo info(path);
        // A folder that is missing or cannot be listed is not an empty one.
        if (path.isEmpty() || !info.isDir() || !info.isReadable() || !info.isExecutable()) return false;
        count = 0;
        CountFiles(QString(), false, count, path, FFilenameFilter, FIncSubDir);
        return true;
    }
    auto* counter = dynamic_cast<IDestinationFileCount*>(module);
    if (!counter) return false;
    QString error;
    count = 0;
    return counter->CountDestinationFiles(FFilenameFilter, FIncSubDir, count, error);
}

void TDmLBI::GetLBIntelligentId(int& lbId, TStringList& dirList)
{
    try {
        ++RecountMem;
        bool appended = false;
        bool createdNow = false;
        // With FRecount 3 a recount sets 0, the next two choices use the cached counts (1, 2), and
        // the third reaches 3 and recounts.
        if (RecountMem >= FRecount) {
            RecountMem = 0;
            if (!FTableOpen) {
                FTableOpen = true;
                createdNow = true;
            }
            // Every recount starts afresh: a destination that cannot be
            // counted now has no row, so it cannot be chosen until it can.
            FCounts.clear();
            for (int i = 0; i < dirList.Count(); ++i) {
                try {
                    int count = 0;
                    const bool ok = FCounter ? FCounter(i, dirList.Get(i), dirList.Objects(i), count)
                                             : CountEntry(dirList.Get(i), dirList.Objects(i), count);
                    if (!ok) continue;
                    // The list position is stored with the count, because skipped destinations
                    // make row index and position differ.
                    FCounts.emplace_back(i, count);
                    appended = true;
                } catch (...) {
                }
            }
        }
        if (!(appended || FRecount > 1) || !FTableOpen || FCounts.empty()) return;
        // Fewest files first; equal counts keep the list order.
        std::vector<size_t> order(FCounts.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](size_t a, size_t b) { return FCounts[a].second < FCounts[b].second; });
        const int previous = lbId;
        size_t chosen = order.front();
        const int lowest = FCounts[chosen].second;
        // Among equal lowest counts the first position after the previous choice wins, else the
        // first of them. Counts 5, 2, 2 with previous 1 give 2; with previous 2 they wrap round to
        // 1.
        if (!createdNow) {
            for (size_t idx : order) {
                if (FCounts[idx].second != lowest) break;
                if (FCounts[idx].first > previous) {
                    chosen = idx;
                    break;
                }
            }
        }
        lbId = FCounts[chosen].first;
        // Between recounts the file about to go there counts as one more.
        if (FRecount > 1) ++FCounts[chosen].second;
    } catch (...) {
    }
}
