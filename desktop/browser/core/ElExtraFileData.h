#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

struct TElFTPFileInfo;
struct TSftpEntry;

// One entry of a remote listing, as the list view keeps it.
class TElExtraFileData {
public:
    int ImageIndex = -1;
    QString LocalFileName;  // the name as listed, no path
    qint64 SizeInBytes = 0;
    bool IsFolder = false;
    bool IsLink = false;
    QString LinkTarget;
    QDateTime FileDate;

    bool IsParentDir() const { return IsFolder && LocalFileName == QLatin1String(".."); }
    bool IsSubDir() const
    {
        return IsFolder && LocalFileName != QLatin1String(".") && LocalFileName != QLatin1String("..");
    }
    bool CanDelete() const { return !IsParentDir(); }
    bool CanRename() const { return !IsParentDir(); }
    qint64 SizeInKB() const { return SizeInBytes <= 0 ? 0 : (SizeInBytes + 1023) / 1024; }

    // A new name, and the icon that goes with it.
    void SetName(const QString& name);
    void LookUpImage();

    static TElExtraFileData FromFtp(const TElFTPFileInfo& entry);
    static TElExtraFileData FromSftp(const TSftpEntry& entry);

    // The views' icon look-up by name and kind (no file is touched); unset:
    // no icon.
    static std::function<int(const QString& name, bool folder)>& ImageLookup();
};

using TElSExtraFileData = TElExtraFileData;

// Whether a listed name can stand as one component of a local path and of a
// remote path built from it: not empty, no "/", no NUL, not "." nor "..".
bool IsSafeEntryName(const QString& name);
