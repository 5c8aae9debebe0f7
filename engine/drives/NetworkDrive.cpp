/*
 * Keeps configured network folders mounted from one worker thread. StartAll copies the settings
 * and starts Execute, which calls ConnectingRun for each round and sleeps on a condition variable
 * in between; StopAll cancels, wakes and joins it. Mounts made here are written to a record, which
 * decides later what may be unmounted or replaced. FLock guards the stop flag, run count, thread
 * handle, log sink and record, and it is not recursive, so methods that take it must not be called
 * while it is held.
 */
#include "NetworkDrive.h"

#include "GlobalProgramLog.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "DSiWin32.h"
#include "GlobalSystem.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <exception>
#include <typeinfo>

TNetworkDriveEntry SplitNetworkDriveEntry(const QString& commaText)
{
    TStringList f;
    f.SetCommaText(commaText);
    TNetworkDriveEntry e;
    // True only for exactly four fields; a shorter entry is still split, with its missing fields
    // left empty.
    e.FourFields = f.Count() == 4;
    if (f.Count() > 0) e.Folder = f[0].trimmed();
    if (f.Count() > 1) e.User = f[1].trimmed();
    if (f.Count() > 2) e.Password = f[2];  // a scrambled byte may be a blank: never trimmed
    if (f.Count() > 3) e.MountPoint = f[3].trimmed();
    return e;
}

QString MakeNetworkDriveEntry(const QString& folder, const QString& user, const QString& plainPassword,
                              const QString& mountPoint, bool* ok)
{
    // Stays true for a blank password, which is stored as an empty field without scrambling. Only
    // a failed scrambling gives ok false and an empty entry.
    bool scrambled = true;
    const QString password = plainPassword.trimmed().isEmpty()
                                 ? QString()
                                 : EncodePassword(plainPassword.trimmed(), ScramblerKey(), &scrambled);
    if (ok) *ok = scrambled;
    if (!scrambled) return QString();
    TStringList f;
    f.Add(folder.trimmed());
    f.Add(user.trimmed());
    f.Add(password);
    f.Add(mountPoint.trimmed());
    return f.CommaText();
}

QString NetworkDriveDisplayText(const QString& commaText)
{
    const TNetworkDriveEntry e = SplitNetworkDriveEntry(commaText);
    return e.Folder + QStringLiteral("  [User: ") + e.User + QStringLiteral(", Mount point: ") +
           e.MountPoint + QLatin1Char(']');
}

namespace {

bool SameResource(const QString& a, const QString& b)
{
    return NormalizeNetworkResource(a).compare(NormalizeNetworkResource(b), Qt::CaseInsensitive) == 0;
}

QString ConnectError(const QString& folder, const QString& mountPoint, int code)
{
    return QStringLiteral("Error connecting to network resource: ") + folder + QStringLiteral(" [DriveLetter: ") +
           mountPoint + QStringLiteral(", Error: ") + QString::number(code) + QLatin1Char(']');
}

QString DisconnectError(const QString& folder, const QString& mountPoint, int code)
{
    return QStringLiteral("Disconnecting from network resource: ") + folder + QStringLiteral(" [DriveLetter: ") +
           mountPoint + QStringLiteral(", Error: ") + QString::number(code) + QLatin1Char(']');
}

}  // namespace

TDmNetworkDrive::TDmNetworkDrive(QObject* parent)
    : TPersistent(parent), FNetworkDrives(std::make_unique<TThreadStringList>())
{
}

TDmNetworkDrive::~TDmNetworkDrive()
{
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // first.
    StopAll();
}

void TDmNetworkDrive::SetProgramLog(TLineSink sink)
{
    std::lock_guard<std::mutex> g(FLock);
    FLog = std::move(sink);
}

void TDmNetworkDrive::SetMountRecordFile(const QString& fileName)
{
    std::lock_guard<std::mutex> g(FLock);
    FRecordFile = fileName;
}

bool TDmNetworkDrive::Running() const
{
    std::lock_guard<std::mutex> g(FLock);
    // Stays true while the worker merely sleeps between runs, and turns false once StopAll has
    // taken the handle.
    return FWorker.joinable();
}

int TDmNetworkDrive::RunCount() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRuns;
}

void TDmNetworkDrive::StartAll()
{
    // The old worker must be gone before the list, the cancel object and the stop flag are reset,
    // since it uses all three.
    StopAll();
    FNetworkDrives->Clear();
    FNetworkDrives->AddStrings(FDrives);
    // Returns before the start-up flag is set, so starting with an empty list does not use up the
    // disconnect meant for the first real start.
    if (FDrives.IsEmpty()) return;
    FCancel.Reset();
    const bool startup = !FOnceAtStartup;
    FOnceAtStartup = true;
    std::lock_guard<std::mutex> g(FLock);
    FTerminate = false;
    // The worker gets the settings as they are now; the setters belong to the main thread.
    const auto interval = FMinute * qMax(0, FTimerValue);
    const bool disconnect = startup && FDisconnectAtStartup;
    FWorker = std::thread([this, disconnect, interval] { Execute(disconnect, interval); });
}

void TDmNetworkDrive::StopAll()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(FLock);
        // Set under the lock so that the worker cannot miss the wake-up between testing the flag
        // and going to sleep. The handle is moved out because joining under FLock would block a
        // worker that needs the lock to finish. A second call finds no thread and does nothing.
        // The worker's log sink must not call this, as a thread cannot join itself.
        FTerminate = true;
        worker = std::move(FWorker);
    }
    FCancel.Cancel();
    FWake.notify_all();
    if (worker.joinable()) worker.join();
}

void TDmNetworkDrive::UnmountOwn(const TMountCancel* cancel)
{
    QStringList ours;  // "mount point|folder" of the configured drives
    for (const QString& line : FNetworkDrives->Snapshot()) {
        const TNetworkDriveEntry e = SplitNetworkDriveEntry(line);
        ours.append(QDir::cleanPath(e.MountPoint) + QLatin1Char('|') +
                    NormalizeNetworkResource(e.Folder).toLower());
    }
    for (const TOwnMount& own : Recorded()) {
        const QString& mp = own.MountPoint;
        // Recorded once, but what is mounted there now may be another program's.
        const QString mounted = MountedResource(mp);
        const QString now = NormalizeNetworkResource(mounted).toLower();
        // The record is dropped and the mount left alone when nothing is mounted there, when the
        // pair is not in the list, or when another resource than the recorded one is found.
        // Records without a resource skip the last test.
        if (now.isEmpty() || !ours.contains(QDir::cleanPath(mp) + QLatin1Char('|') + now) ||
            (!own.Resource.isEmpty() && !SameResource(own.Resource, mounted))) {
            Record(mp, QString(), false);
            continue;
        }
        const int rc = UnmountNetworkResource(mp, cancel);
        // Not being connected any more is as good as unmounted. After other errors the record
        // stays, so a later call can try again.
        if (rc == 0 || rc == kMountErrNotConnected)
            Record(mp, QString(), false);
        else
            Log(DisconnectError(mounted, mp, rc));
    }
}

void TDmNetworkDrive::Log(const QString& line)
{
    // The sink is copied and called without the lock, so it may itself use methods such as
    // RunCount that take FLock.
    TLineSink sink;
    {
        std::lock_guard<std::mutex> g(FLock);
        sink = FLog;
    }
    if (sink)
        sink(line);
    else
        ProgramLogLine(line);
}

void TDmNetworkDrive::Execute(bool disconnect, std::chrono::milliseconds interval)
{
    for (;;) {
        // An exception that left the thread function would end the program. Here it costs only the
        // rest of this run; it is logged, and the next run comes as usual.
        try {
            ConnectingRun(disconnect);
        } catch (const std::exception& e) {
            Log(QStringLiteral("NetworkDrive Thread Exception Message: ") +
                QString::fromLocal8Bit(e.what()).trimmed() + QStringLiteral(", Class Name: ") +
                QString::fromLatin1(typeid(e).name()).trimmed() + QLatin1Char(';') + GetAppFileVersion());
        } catch (...) {
            Log(QStringLiteral("NetworkDrive Thread Exception Message: unknown, Class Name: unknown;") +
                GetAppFileVersion());
        }
        // Only the first run after a start may disconnect; later ones would otherwise tear down
        // working mounts.
        disconnect = false;
        std::unique_lock<std::mutex> g(FLock);
        ++FRuns;
        if (interval.count() <= 0) {
            FWake.wait(g, [this] { return FTerminate; });
            return;
        }
        // True means a stop was asked for; a timeout gives false and starts the next run. The
        // predicate also covers spurious wake-ups.
        if (FWake.wait_for(g, interval, [this] { return FTerminate; })) return;
    }
}

void TDmNetworkDrive::ConnectingRun(bool disconnect)
{
    for (const QString& line : FNetworkDrives->Snapshot()) {
        const TNetworkDriveEntry e = SplitNetworkDriveEntry(line);
        if (e.Folder.isEmpty()) continue;
        const QString password = DecodePassword(e.Password, ScramblerKey()).trimmed();
        // Without a mount point (or with a drive letter) the share gets its
        // folder below the data folder.
        const QString mountPoint = NetworkMountPoint(e.Folder, e.MountPoint);
        if (disconnect) {
            // Starts as "not connected", so a folder without a mount of ours logs nothing. The
            // first failed unmount ends the loop and is the one reported.
            int code = kMountErrNotConnected;
            const QStringList own = RecordedMountPoints();
            for (const QString& mp : MountPointsOf(e.Folder)) {
                if (!own.contains(QDir::cleanPath(mp))) continue;
                const int rc = UnmountNetworkResource(mp, &FCancel);
                if (rc == 0) Record(mp, QString(), false);
                code = rc;
                if (rc != 0) break;
            }
            if (code != 0 && code != kMountErrNotConnected) Log(DisconnectError(e.Folder, mountPoint, code));
        }
        const QString current = MountedResource(mountPoint);
        bool wasMounted = !current.isEmpty();
        int code = 0;
        // Three cases: nothing mounted or the right share goes straight to connecting; a foreign
        // share recorded as ours is unmounted first; one that is not recorded sets an error code,
        // which skips the connect below.
        if (wasMounted && !SameResource(current, e.Folder)) {
            if (RecordedAs(mountPoint, current)) {
                // This host's own mount of a folder configured there before: replaced.
                code = UnmountNetworkResource(mountPoint, &FCancel);
                if (code == 0) {
                    Record(mountPoint, QString(), false);
                    wasMounted = false;
                } else {
                    Log(DisconnectError(current, mountPoint, code));
                }
            } else {
                code = kMountErrAlreadyAssigned;
                Log(ConnectError(e.Folder, mountPoint, code) + QStringLiteral(" Mount point busy: ") + current +
                    QStringLiteral(" is mounted there and is left as it is"));
            }
        }
        if (code == 0) {
            code = DSiConnectToNetworkResourceEx(e.Folder, mountPoint, e.User, password, &FCancel);
            // A command that reports success is believed only when the mount shows up.
            if (code == 0 && !SameResource(MountedResource(mountPoint), e.Folder)) code = kMountErrNotConnected;
            // A mount that was already there is not recorded, so another program's mount of the
            // same folder is never claimed as our own.
            if (code == 0 && !wasMounted) Record(mountPoint, e.Folder, true);
            if (code != 0) Log(ConnectError(e.Folder, mountPoint, code));
        }
        // Checked after each drive, so a stop does not have to wait for the rest of the list.
        std::lock_guard<std::mutex> g(FLock);
        if (FTerminate) return;
    }
}

QList<TDmNetworkDrive::TOwnMount> TDmNetworkDrive::Recorded()
{
    std::lock_guard<std::mutex> g(FLock);
    // Takes FLock itself, so callers must not hold it. Without a file name the list lives in
    // memory; a file that cannot be opened counts as an empty record.
    if (FRecordFile.isEmpty()) return FRecordMemory;
    QFile f(FRecordFile);
    QList<TOwnMount> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& l : f.readAll().split('\n')) {
        // "mount point<TAB>resource"; older records hold the mount point alone.
        const QList<QByteArray> fields = l.trimmed().split('\t');
        const QString mp = QString::fromUtf8(fields.value(0).trimmed());
        if (mp.isEmpty()) continue;
        out.append({QDir::cleanPath(mp), NormalizeNetworkResource(QString::fromUtf8(fields.value(1)))});
    }
    return out;
}

QStringList TDmNetworkDrive::RecordedMountPoints()
{
    QStringList out;
    for (const TOwnMount& own : Recorded()) out.append(own.MountPoint);
    return out;
}

bool TDmNetworkDrive::RecordedAs(const QString& mountPoint, const QString& resource)
{
    const QString mp = QDir::cleanPath(mountPoint.trimmed());
    // A record without a resource proves nothing about what was mounted, so it never matches and
    // the mount counts as busy instead of being replaced.
    for (const TOwnMount& own : Recorded())
        if (own.MountPoint == mp && !own.Resource.isEmpty() && SameResource(own.Resource, resource)) return true;
    return false;
}

void TDmNetworkDrive::Record(const QString& mountPoint, const QString& resource, bool add)
{
    const QString mp = QDir::cleanPath(mountPoint.trimmed());
    QList<TOwnMount> list = Recorded();
    // Removing first keeps one line for each mount point: adding replaces the old resource, and
    // with add false this is the whole change. The lock is taken only afterwards because Recorded
    // needs it too.
    list.removeIf([&](const TOwnMount& own) { return own.MountPoint == mp; });
    if (add) list.append({mp, NormalizeNetworkResource(resource)});
    std::lock_guard<std::mutex> g(FLock);
    if (FRecordFile.isEmpty()) {
        FRecordMemory = list;
        return;
    }
    QByteArray text;
    for (const TOwnMount& own : list) text += own.MountPoint.toUtf8() + '\t' + own.Resource.toUtf8() + '\n';
    // QSaveFile writes beside the record and swaps it in at commit, so a crash in between leaves
    // the old record whole.
    QSaveFile f(FRecordFile);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(text);
    f.commit();
}

namespace {
std::unique_ptr<TDmNetworkDrive> gNetworkDrive;
}

bool CreateDmNetworkDrive(bool create)
{
    try {
        if (create) {
            if (!gNetworkDrive) gNetworkDrive = std::make_unique<TDmNetworkDrive>();
            return true;
        }
        // Moved out first, so DmNetworkDrive already returns null while the destructor waits for
        // the worker.
        std::unique_ptr<TDmNetworkDrive> old = std::move(gNetworkDrive);
        old.reset();
        return true;
    } catch (...) {
        return false;
    }
}

// The result says whether an instance exists. What was read takes effect with the next StartAll,
// because the worker uses its own copy.
bool ReadDmNetworkDrive(TJvCustomAppStorage& store)
{
    if (!gNetworkDrive) return false;
    try {
        store.ReadPersistent(QStringLiteral("Quillorex\\DmNetworkDrive"), gNetworkDrive.get());
    } catch (...) {
    }
    return true;
}

// The pointer stays owned here and must not be used after CreateDmNetworkDrive(false).
TDmNetworkDrive* DmNetworkDrive()
{
    return gNetworkDrive.get();
}
