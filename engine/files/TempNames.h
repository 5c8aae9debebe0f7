#pragma once

// The folder destination's visible temporary names (name + ".tmp"). A user's
// file may bear such a name, even the source of the same move, so a delivery
// keeps track of the ones it made.
//
// In this process, a name is listed from its O_EXCL create until it gets its
// final name or is removed. No file is placed under a listed name (that
// would replace another delivery's temporary file, whose final name then
// got the wrong bytes): the placement is refused as busy and tried again
// later. A listed file is renamed or removed only while the name still
// holds the file that was made (device and inode), so a file put in its
// place by anyone else is never renamed into a final name nor removed.
//
// On the disk, each name made is written to its rule's record in the data
// folder (as the append record is) before any data goes into the file, and
// marked done once renamed or removed. The first time a rule makes such a
// name after a start, the names its record holds of writers that are gone
// (DestFoldersTemp.h) are removed, each only while the file there is still
// the one made (device, inode and birth time); then the name can be taken
// again. What cannot be proved ours is left alone. A kill leaves the record
// in the page cache; only a power cut in the moment after the create can
// lose it, and then the file stays as any unknown file does.

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/types.h>

class TOwnTempName {
public:
    // Creates name (O_EXCL, no link followed, mode) for rule ruleId (0: no
    // record on the disk); fd gets the descriptor, or -1 with errno set
    // (EEXIST too when a delivery of this process lists the name).
    static std::shared_ptr<TOwnTempName> Create(const QByteArray& name, mode_t mode, int ruleId, int& fd);
    // Unlisted; a name neither renamed nor removed stays recorded (a leftover).
    ~TOwnTempName();
    TOwnTempName(const TOwnTempName&) = delete;
    TOwnTempName& operator=(const TOwnTempName&) = delete;

    // Renames the file to target, replacing a file there or not; 0 or an
    // errno value: EBUSY when target is listed, ESTALE when the name no
    // longer holds the file made.
    int RenameTo(const QByteArray& target, bool replace);
    // Removes the file while the name still holds it.
    void Remove();
    const QByteArray& Name() const { return FName; }

private:
    TOwnTempName() = default;
    bool StillOursLocked() const;
    void DoneLocked();

    QByteArray FName;
    int FRuleId = 0;
    quint64 FDev = 0, FIno = 0;
    qint64 FBirthNs = 0;
    bool FDone = false;
};

// Whether name is a temporary name a delivery of this process is writing.
bool TempNameBusy(const QByteArray& name);
// Runs place (a rename or link onto name; 0 or an errno value) unless name
// is listed, EBUSY then; names that cannot be temporary ones go straight on.
int PlaceUnlessBusy(const QByteArray& name, const std::function<int()>& place);

// Once per rule in this process: removes the leftovers its record names of
// writers that are gone; the names removed.
QStringList RemoveRecordedTempLeftovers(int ruleId);
// The record of a rule (for tests).
QString TempNameRecordFile(int ruleId);
