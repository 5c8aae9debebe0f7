#pragma once

// The model behind the network-drive setup form: the edited list (sorted,
// comma-text entries), the four edit fields and the form's actions. The list
// is shown through DisplayItems(): folder, user and mount point, never the
// scrambled password.

#include "StringList.h"

#include <QString>
#include <QStringList>

class TDmNetworkDrive;
class TJvCustomAppStorage;

class TNetworkDriveSetupModel {
public:
    QString NetworkFolder;
    QString Username;
    QString Password;  // plain, while edited
    QString MountPoint;
    int TimerValue = 0;  // 0 .. 1048576
    bool DisconnectAtStartup = false;

    // The entries, sorted; what the list box shows, index for index.
    const TStringList& Entries() const { return FEntries; }
    QStringList DisplayItems() const;
    int Selected() const { return FSelected; }

    void LoadFrom(const TDmNetworkDrive& module);
    // Selecting an entry of four fields fills the edit fields (password unscrambled).
    void Select(int index);
    // The Linux counterpart of the drive-letter field: a trimmed absolute
    // path, otherwise empty ("/" is never accepted).
    static QString NormalizeMountPoint(const QString& text);
    bool MountPointInUse(const QString& mountPoint, int exceptIndex = -1) const;

    bool Add();
    bool Update();
    bool Delete();
    // Connects the listed entries now without storing; the error pieces.
    QStringList Apply();
    // Stores the settings and only then copies them into module and
    // restarts it; false with the reason (module untouched) when the write failed.
    bool Save(TDmNetworkDrive& module, TJvCustomAppStorage& store, QString* error = nullptr);

private:
    QString BuildEntry(bool& ok) const;
    TStringList FEntries;
    int FSelected = -1;
};
