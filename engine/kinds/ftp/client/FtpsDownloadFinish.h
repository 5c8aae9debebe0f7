#pragma once

#include <QFile>
#include <QString>

#include <memory>

// The last step of a download once its data arrived in the partial file:
// the data on the disk, the size checked, the partial file given its name
// and that folder entry on the disk too. Touches no session, so it may run
// on another thread while the next file arrives. Dropped without Commit it
// leaves the partial file as a failed transfer does.
class TDownloadFinish {
public:
    TDownloadFinish(std::unique_ptr<QFile> part, const QString& localFileName, const QString& metaPath,
                    const QString& remoteFileName, qint64 sizeCheck, bool removeMeta)
        : FPart(std::move(part)), FLocal(localFileName), FMeta(metaPath), FRemote(remoteFileName),
          FSizeCheck(sizeCheck), FRemoveMeta(removeMeta)
    {
    }

    // Raises EElFTPSError; the file keeps its partial name then.
    void Commit();

private:
    std::unique_ptr<QFile> FPart;
    QString FLocal, FMeta, FRemote;
    qint64 FSizeCheck;
    bool FRemoveMeta;
};
