#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class QObject;
class TDestStage;

// One kind of source or destination as its own folder registers it. The
// rule, the stage, the memories and the hosts read these instead of keeping
// tables of tags, so a new kind is a new folder and one registration.
struct TKindInfo {
    QString Tag;  // "[FTP]", leading a source string or a destination entry

    // As a source; an empty SourceSlot: the kind is no source.
    QString SourceSlot;             // storage name of its module ("DmFTPGet")
    QString SourceClass;            // the module's class ("TdmFTP")
    QString SourceCreateLog;        // the rule's log line when it makes or frees it ("CreateFTPGet( ")
    QString SourceLogTag;           // the tag of that line ("[FTPGET]")
    QString CycleLine;              // logged before each cycle ("Cyclus [FTPGET]")
    QStringList FurtherSourceSlots;  // other modules the source also uses (a removable drive: the folder's)
    bool FolderScan = false;        // its cycle scans folders of this machine
    bool KeepsNames = true;         // its downloads carry the names of the files they are

    // As a destination; an empty DestClass: the kind is no destination.
    int DestKind = -1;          // the stage's number of the kind, also in events and logs
    QString DestClass;          // the module's class ("TdmFTP")
    QString DestPrefix;         // entry modules are named this plus the id ("DmFTPPut")
    bool SeveralLanes = false;  // its deliveries may run on several threads at once
    bool EndsSessionEachRun = false;  // its module's session ends with each destination run
    // How load balancing counts the files at a destination.
    enum TCount { CountNone, CountFolder, CountByModule } LoadBalance = CountNone;

    // Called on a destination's module once its settings are read.
    std::function<void(QObject* module)> DestinationLoaded;

    // When a rule loads: the positions of the source's and the destinations' steps.
    int SourceStep = 0;
    int DestStep = 0;

    // Puts the kind's delivery block (and its part of the sub-folder step) on a stage.
    std::function<void(TDestStage&)> RegisterBlock;

    bool IsSource() const { return !SourceSlot.isEmpty(); }
    bool IsDestination() const { return !DestClass.isEmpty(); }
};

class TKindRegistry {
public:
    static TKindRegistry& Global();

    // A kind already registered under the tag stays as it is.
    void Add(TKindInfo kind);
    // Null when no kind of that tag is registered.
    const TKindInfo* Find(const QString& tag) const;
    const TKindInfo* FindSourceSlot(const QString& slot) const;
    // The kind whose tag leads text (a source string, or an entry after its "IDn").
    const TKindInfo* Of(const QString& text) const;
    // Every kind, in the order they registered.
    std::vector<const TKindInfo*> All() const;

private:
    mutable std::mutex FLock;
    std::deque<TKindInfo> FKinds;  // a deque keeps the addresses handed out
};

// The leading bracketed tag of a source string or destination entry
// ("ID3[FTP]..." gives "[FTP]"), empty when there is none.
QString LeadingKindTag(const QString& text);
