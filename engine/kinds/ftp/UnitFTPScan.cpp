/*
 * Walks a remote folder tree depth first, collects the sub-folders the filter accepts and, where
 * the filter asks for it, removes empty ones and notes folders to create. ScanPath picks the masks
 * once, then ScanLevel calls itself for each folder it may enter, sharing one TScanState. The
 * listings are of the client's current folder, so each level must change into its folder before
 * listing and return there after a deeper level.
 */
#include "FtpSession.h"
#include "UnitFTP.h"

#include "GlobalDebug.h"
#include "GlobalFilters.h"
#include "GlobalPaths.h"
#include "UnitFiltersDir.h"
#include "UnitTypesSmall.h"

#include <QSet>

#include <exception>

namespace {

QString Message(const std::exception& e)
{
    return QString::fromUtf8(e.what()).trimmed();
}

}  // namespace

// Lives for one ScanPath call. Incl and Excl may point at OwnIncl and OwnExcl of the same object,
// so it is passed by reference and must not be copied.
struct TdmFTP::TScanState {
    const TScanContext& Context;
    TMaskArray OwnIncl, OwnExcl;
    const TMaskArray* Incl;
    const TMaskArray* Excl;
    QSet<QString> Visited;
};

void TdmFTP::ScanPath(const QString& stepInfo, bool debug, const QString& scanPath, QStringList& subPaths,
                      int subDirScanDepthCnt, bool ignoreFilters, const TScanContext& context)
{
    if (!context.DirFilter) return;
    TScanState state{context, {}, {}, nullptr, nullptr, {}};
    TDmDirFilter& df = *context.DirFilter;
    // Masks not compiled by the caller come from the filter's texts ("*"
    // when it names none), as the folder search takes them.
    if (df.InclMasks().IsEmpty() && !df.InclMasks().HasInvalid()) {
        BuildMaskArray(df.InclName(), QStringLiteral("*"), state.OwnIncl);
        BuildMaskArray(df.ExclName(), QString(), state.OwnExcl);
        state.Incl = &state.OwnIncl;
        state.Excl = &state.OwnExcl;
    } else {
        // Also taken when the include set is empty but had invalid masks; the texts are then not
        // compiled again.
        state.Incl = &df.InclMasks();
        state.Excl = &df.ExclMasks();
    }
    ScanLevel(stepInfo, debug, scanPath, subPaths, subDirScanDepthCnt, ignoreFilters, state);
}

void TdmFTP::ScanLevel(const QString& stepInfo, bool debug, const QString& scanPath, QStringList& subPaths,
                       int depthCnt, bool ignoreFilters, TScanState& state)
{
    const TScanContext& context = state.Context;
    QSet<QString>& visited = state.Visited;
    TDmDirFilter& df = *context.DirFilter;
    auto trace = [&](const QString& text) { DebugLog(debug, stepInfo + text); };
    auto log = [&](int level, const QString& text) {
        if (OnLog) OnLog(level, QStringLiteral("[FTPSCANPATH] ") + text);
    };
    QString path = RemotePathWithTrailingSlash(scanPath);
    if (path.isEmpty()) path = QStringLiteral("/");
    trace(QStringLiteral("ScanPath, Search for SubPaths in: ") + path);
    // A folder that cannot be entered is left out of the walk, but its path stays in subPaths,
    // because the caller added it before descending.
    if (!FTPChangePath(stepInfo, debug, ElFTPS, path)) return;
    // The server's name for the folder: a link back up the tree that the
    // server resolves is met again here and not walked twice. Where the
    // server keeps link names, the depth limit ends the walk.
    try {
        // If /a/link leads back to /a, the server answers /a/ here, which is already in visited.
        // Without an answer a loop could not be recognised, so the level is given up.
        const QString real = RemotePathWithTrailingSlash(RemotePathSingleSlashes(ElFTPS.GetCurrentDir()));
        if (visited.contains(real)) {
            log(1, QStringLiteral("ScanPath, folder met again, not walked twice: ") + path);
            return;
        }
        visited.insert(real);
    } catch (const std::exception& e) {
        trace(QStringLiteral("ScanPath PWD Exception: ") + Message(e));
        return;
    }
    const QString listPath = RemotePathNoTrailingSlash(path);
    // A scan started with 0 works at depth 1 for the entries of its top folder.
    const int depth = depthCnt + 1;
    trace(QStringLiteral("ScanPath, ListDirectory ") + listPath);
    TElFTPFileInfoList listing;
    try {
        ElFTPS.ListDirectory(QString(), listing, QStringLiteral("*"), false, false, true);
    } catch (const std::exception& e) {
        trace(QStringLiteral("ScanPath ListDirectory Exception: ") + Message(e));
        // A failed listing counts as an empty one: this branch ends and the scan goes on with its
        // siblings.
        listing.clear();
    }
    trace(QStringLiteral("ScanPath, ListDirectory Count: ") + QString::number(listing.size()));
    for (const TElFTPFileInfo& entry : listing) {
        if (entry.FileType != TSBFileEntryType::fetDirectory || entry.Name == QLatin1String(".") ||
            entry.Name == QLatin1String(".."))
            continue;
        bool removed = false;
        bool accepted = true;
        trace(QStringLiteral("ScanPath, Found SubDir: ") + entry.Name);
        const QString full = path + entry.Name;
        if (!ignoreFilters) accepted = DirMatchesMasks(RootPath.isEmpty() ? path : RootPath, path, entry.Name, *state.Incl, *state.Excl);
        if (accepted) {
            // Decided before the folder's own children are walked. With a/b and b empty, a counts
            // 1 and is kept, then b is removed; a itself can go only in a later scan.
            if (df.DelEmptySub() && FTPChangePath(stepInfo, debug, ElFTPS, full)) {
                try {
                    TElFTPFileInfoList inner;
                    ElFTPS.ListDirectory(QString(), inner, QStringLiteral("*"), false, true, true);
                    int count = 0;
                    for (const TElFTPFileInfo& e : inner)
                        if (e.Name != QLatin1String(".") && e.Name != QLatin1String("..")) ++count;
                    // A listing that throws skips this test, so a folder that could not be read is
                    // not taken for empty.
                    if (count > 0) {
                        log(10, QStringLiteral("RemoveDir: ") + full + QStringLiteral(" not empty; ") + QString::number(count));
                    } else {
                        log(2, QStringLiteral("RemoveDir: ") + full);
                        try {
                            // Steps out of the folder before removing it, as a server may refuse
                            // to remove the current one. A failure here is logged and the removal
                            // still tried.
                            ElFTPS.Cwd(listPath);
                            log(2, QStringLiteral("RemoveDir CWD: ") + listPath + QStringLiteral(" successful"));
                        } catch (const std::exception& e) {
                            log(1, QStringLiteral("RemoveDir CWD Exception: ") + Message(e));
                        }
                        try {
                            ElFTPS.RemoveDir(full);
                            removed = true;
                            log(1, QStringLiteral("RemoveDir : ") + full + QStringLiteral(" successful"));
                        } catch (const std::exception& e) {
                            log(1, QStringLiteral("RemoveDir Exception: ") + Message(e));
                        }
                    }
                } catch (const std::exception& e) {
                    log(1, QStringLiteral("RemoveDir ListDirectory Exception: ") + Message(e));
                }
            }
            if (!removed) subPaths.append(RemotePathWithTrailingSlash(full));
            // Stands outside the test of removed, so a folder just deleted as empty is still noted
            // for creation. Delete rules (2) note nothing.
            if (df.IncSub() && df.InclEmptySub() && (context.DestRuleFunction == 0 || context.DestRuleFunction == 1)) {
                TStringList* paths = df.CreatePaths();
                int at = paths->IndexOf(full);
                // A path already in the list keeps its entry, which is then updated, so repeated
                // scans add no duplicates.
                if (at < 0) at = paths->AddObject(full, new TCreatePathInfo);
                if (auto* info = dynamic_cast<TCreatePathInfo*>(paths->Objects(at))) {
                    info->ReadPath = RootPath;
                    info->ReadSubPath = full;
                }
            }
        }
        if (removed) continue;
        const int scanDepth = df.SubScanDepth(), filterDepth = df.SubFilterDepth();
        // With a scan depth of 2, folders at depth 1 are entered and those at depth 2 only
        // collected. With a filter depth of 2, refused folders at depth 1 are still entered, but
        // from depth 2 on only accepted ones; 0 lifts either limit.
        const bool walk = (scanDepth == 0 || depth < scanDepth) && (filterDepth == 0 || depth < filterDepth || accepted);
        if (!walk) continue;
        if (depth >= kMaxScanDepth) {
            log(1, QStringLiteral("ScanPath, depth limit of %1 levels reached, not walked: %2").arg(kMaxScanDepth).arg(full));
            continue;
        }
        // Below a folder accepted at or beyond the filter depth the masks no longer apply:
        // accepted stays true there, so this stays true for all deeper levels.
        const bool nextIgnore = filterDepth != 0 && depth >= filterDepth && accepted;
        ScanLevel(stepInfo, debug, full, subPaths, depth, nextIgnore, state);
        // Back to this level for the next entry's relative steps.
        FTPChangePath(stepInfo, debug, ElFTPS, path);
    }
}
