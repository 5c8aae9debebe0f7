/*
 * Holds a working copy of the network drive list while it is edited, so the running module changes
 * when Save() succeeds and not before. LoadFrom() fills the copy, Select() splits one entry into
 * the edit fields, and Add() and Update() build an entry back from those fields. FSelected is an
 * index into the sorted list, so each change to the list has to set it anew. Apply() connects from
 * the working copy without touching the stored settings.
 */
#include "NetworkDriveSetup.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "GlobalSystem.h"
#include "NetworkDrive.h"
#include "ThreadStringList.h"

#include <QDir>

QStringList TNetworkDriveSetupModel::DisplayItems() const
{
    QStringList out;
    for (int i = 0; i < FEntries.Count(); ++i) out.append(NetworkDriveDisplayText(FEntries[i]));
    return out;
}

void TNetworkDriveSetupModel::LoadFrom(const TDmNetworkDrive& module)
{
    FEntries.Assign(*const_cast<TDmNetworkDrive&>(module).Drives());
    FEntries.Sort();
    TimerValue = module.TimerValue();
    DisconnectAtStartup = module.DisconnnectAtStartup();
    // An index kept from the previous list could point at a different entry here.
    FSelected = -1;
}

void TNetworkDriveSetupModel::Select(int index)
{
    FSelected = (index >= 0 && index < FEntries.Count()) ? index : -1;
    if (FSelected < 0) return;
    const TNetworkDriveEntry e = SplitNetworkDriveEntry(FEntries[FSelected]);
    // An entry without four fields stays selected, but the edit fields keep their previous
    // contents.
    if (!e.FourFields) return;
    NetworkFolder = e.Folder;
    Username = e.User;
    Password = DecodePassword(e.Password, ScramblerKey());
    MountPoint = e.MountPoint;
}

QString TNetworkDriveSetupModel::NormalizeMountPoint(const QString& text)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('/'))) return QString();
    // Cleaning comes before the root test, so a path that folds to the root is refused too:
    // "/mnt/.." becomes "/" and gives an empty string, while "/mnt//a/" becomes "/mnt/a".
    const QString clean = QDir::cleanPath(t);
    return clean == QLatin1String("/") ? QString() : clean;
}

bool TNetworkDriveSetupModel::MountPointInUse(const QString& mountPoint, int exceptIndex) const
{
    if (mountPoint.isEmpty()) return false;
    for (int i = 0; i < FEntries.Count(); ++i) {
        // Update() passes its own index here, so an entry can keep its mount point.
        if (i == exceptIndex) continue;
        const TNetworkDriveEntry e = SplitNetworkDriveEntry(FEntries[i]);
        // Paths are case-sensitive here: /mnt/A and /mnt/a are two mount points.
        if (e.FourFields && QDir::cleanPath(e.MountPoint) == QDir::cleanPath(mountPoint)) return true;
    }
    return false;
}

QString TNetworkDriveSetupModel::BuildEntry(bool& ok) const
{
    return MakeNetworkDriveEntry(NetworkFolder, Username, Password, NormalizeMountPoint(MountPoint), &ok);
}

bool TNetworkDriveSetupModel::Add()
{
    bool ok = false;
    const QString entry = BuildEntry(ok);
    if (!ok || NetworkFolder.trimmed().isEmpty()) return false;
    for (int i = 0; i < FEntries.Count(); ++i)
        if (FEntries[i].compare(entry, Qt::CaseInsensitive) == 0) return false;
    if (MountPointInUse(NormalizeMountPoint(MountPoint))) return false;
    FEntries.Add(entry);
    FEntries.Sort();
    // Sorting may have moved the new entry, so its index is looked up by its text.
    FSelected = FEntries.IndexOf(entry);
    return true;
}

bool TNetworkDriveSetupModel::Update()
{
    if (FSelected < 0 || FSelected >= FEntries.Count()) return false;
    bool ok = false;
    const QString entry = BuildEntry(ok);
    if (!ok || NetworkFolder.trimmed().isEmpty()) return false;
    if (MountPointInUse(NormalizeMountPoint(MountPoint), FSelected)) return false;
    FEntries.Put(FSelected, entry);
    FEntries.Sort();
    FSelected = FEntries.IndexOf(entry);
    return true;
}

bool TNetworkDriveSetupModel::Delete()
{
    if (FSelected < 0 || FSelected >= FEntries.Count()) return false;
    FEntries.Delete(FSelected);
    // The old index would now mean the entry that followed the deleted one.
    FSelected = -1;
    NetworkFolder.clear();
    Username.clear();
    Password.clear();
    MountPoint.clear();
    return true;
}

QStringList TNetworkDriveSetupModel::Apply()
{
    TThreadStringList drives;
    drives.AddStrings(FEntries);
    // No forced disconnect here: it would unmount every mount of a folder,
    // also those of the other host; a folder already mounted stays as it is.
    const QString report = ConnectNetworkDrives(drives, false);
    QStringList out;
    // One report can carry several errors separated by semicolons; blank pieces, such as the one
    // after a trailing semicolon, give no message.
    for (const QString& piece : report.split(QLatin1Char(';')))
        if (!piece.trimmed().isEmpty())
            out.append(QStringLiteral("Error connecting to network resource: ") + piece.trimmed());
    return out;
}

bool TNetworkDriveSetupModel::Save(TDmNetworkDrive& module, TJvCustomAppStorage& store, QString* error)
{
    // The stored form first, from a copy: a failed write leaves the running
    // module and its mounts as they were.
    TDmNetworkDrive stored;
    stored.Drives()->Assign(FEntries);
    // Clamped to the permitted range: -5 is stored as 0 and 2000000 as 1048576.
    stored.SetTimerValue(qBound(0, TimerValue, 1048576));
    stored.SetDisconnnectAtStartup(DisconnectAtStartup);
    if (!store.WritePersistent(QStringLiteral("Quillorex\\DmNetworkDrive"), &stored)) {
        if (error) *error = store.LastError();
        return false;
    }
    // Taken from the stored copy and not from the fields, so the module runs with the same clamped
    // timer value that was written. StartAll() comes last because it has to see the new settings.
    module.Drives()->Assign(*stored.Drives());
    module.SetTimerValue(stored.TimerValue());
    module.SetDisconnnectAtStartup(stored.DisconnnectAtStartup());
    module.StartAll();
    return true;
}
