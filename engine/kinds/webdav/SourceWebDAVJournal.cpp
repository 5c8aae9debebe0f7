// The journal of a WebDAV source's moves and the boot marker of its
// download folder (SourceWebDAVJournal.h).

#include "SourceWebDAVJournal.h"

#include "DownloadBoot.h"
#include "FileNameBytes.h"
#include "RuleObject.h"
#include "SourceRemote.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[WebDAVGET]");

QString BootMarkerFile(const QString& tempRoot)
{
    return DownloadBootMarker(tempRoot, QStringLiteral(".webdavboot"));
}

}  // namespace

// The moves whose server documents wait for their delivery (or for a
// delete that failed), one line each beside the download folder: after a
// restart the copies left in the download folder are delivered again and
// their server documents then go, instead of being fetched a second time.
QString WebDAVJournalFile(const QString& tempRoot)
{
    return QDir::cleanPath(tempRoot) + QStringLiteral(".webdavmoves");
}

// The copies in the download folder and the journal are not flushed (see
// HandleDocument in SourceWebDAV.cpp); a power cut may leave them empty or
// cut short: DownloadBoot.h.
void CheckWebDAVDownloadBoot(TDmRule& rule, TDmWebDAV& m, const QString& tempRoot, const QString& journal,
                             bool keepCopies)
{
    if (m.DownloadBootMarked) return;
    bool cleared = false;
    m.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, BootMarkerFile(tempRoot), journal, keepCopies, cleared);
    if (cleared) m.PendingRemovals.clear();
}
