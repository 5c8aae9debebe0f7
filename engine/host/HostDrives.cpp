/*
 * Brings the network drives up from the stored settings. The mount commands are put together and
 * set first, then the drives are created and read, and only then started. When creating or reading
 * them fails, the function returns without starting anything or writing to the log.
 */
#include "HostDrives.h"

#include "AppStorage.h"
#include "GlobalProgram.h"
#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "StringList.h"

namespace {

// An argv template stored as a comma text; empty keeps the built-in one.
void ReadTemplate(TJvCustomAppStorage& settings, const QString& key, QStringList& argv)
{
    const QString text = settings.ReadString(key).trimmed();
    if (text.isEmpty()) return;
    TStringList list;
    list.SetCommaText(text);
    // argv arrives holding the built-in command and is replaced as a whole, never merged.
    if (list.Count() > 0) argv = list.ToQStringList();
}

}  // namespace

void HostStartNetworkDrives(TJvCustomAppStorage& settings, const QString& recordFile,
                            const std::function<void(const QString&)>& log)
{
    TMountCommands commands;
    ReadTemplate(settings, QStringLiteral("Quillorex\\Options\\NetworkMountCommand"), commands.Mount);
    ReadTemplate(settings, QStringLiteral("Quillorex\\Options\\NetworkUnmountCommand"), commands.Unmount);
    const QString table =
        settings.ReadString(QStringLiteral("Quillorex\\Options\\NetworkMountTable")).trimmed();
    if (!table.isEmpty()) commands.MountTable = table;
    commands.CredentialsFolder = PrivateTempFolder();
    SetMountCommands(commands);

    if (!CreateDmNetworkDrive(true)) return;
    TDmNetworkDrive* drives = DmNetworkDrive();
    if (!drives || !ReadDmNetworkDrive(settings)) return;
    // The log and the record file are handed over before StartAll, so both are in place when
    // mounting begins.
    drives->SetProgramLog(log);
    drives->SetMountRecordFile(recordFile);
    drives->StartAll();
}
