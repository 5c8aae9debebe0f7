#pragma once

// One delivery to a remote destination, the same for every kind that
// sends over a session: output name, session check, sub-folder (renamed,
// checked, reached or made), existing file, encryption step, attempts
// (temporary name, file time), checksum check, outcome with events and
// commands, statistics line, work-file removal and the session's close.
// A kind gives only its protocol calls and its own texts, through
// TRemoteDeliveryKind; RunRemoteDelivery runs the steps in their order.

#include "DeliverySettings.h"
#include "DestStage.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

class TRegExTable;
class TThreadStringList;

// The parts of a worker module the flow reads and sets.
struct TRemoteModule {
    TDmRemoteDelivery* Settings = nullptr;
    // The existing-file, temporary-name and file-time settings; null for a
    // kind that keeps no folder tree (it sends requests).
    TDmRemoteFileDelivery* Files = nullptr;
    TThreadStringList* CtrlInfo = nullptr;
    TRegExTable* FileRenames = nullptr;
    TRegExTable* FolderRenames = nullptr;
    std::function<void(int level, const QString& text)>* OnLog = nullptr;
};

// From a worker module of the connector shape (CtrlInfo, the two rename
// tables, OnLog).
template <class M>
TRemoteModule RemoteModuleOf(M& m)
{
    TRemoteModule r;
    r.Settings = &m;
    if constexpr (std::is_base_of_v<TDmRemoteFileDelivery, M>) r.Files = &m;
    r.CtrlInfo = &m.CtrlInfo;
    r.FileRenames = &m.cdsRegexFile;
    r.FolderRenames = &m.cdsRegexDir;
    r.OnLog = &m.OnLog;
    return r;
}

// The kind's texts: what its lines and events say of it.
struct TRemoteTexts {
    QString Tag;               // "[FTPPUT]"
    QString ModuleTag;         // the module's own lines: "[FTP]"
    int EventId = 0;
    QString ConnectWritePath;  // the connect-error event's write path
    QString ChangeDir;         // "FTP Change Dir to "
    int AttemptLevel = 2;      // of the "Move "/"Copy " line of an attempt
    QString Moved = QStringLiteral("Moved ");
    QString Copied = QStringLiteral("Copied ");
};

// What one attempt sends.
struct TRemoteSend {
    QString Folder;     // as the kind reached it
    QString Name;       // the final remote name
    QString Temp;       // the temporary name, empty: straight to the final name
    bool Append = false;
    QDateTime MTime;    // the time to give the remote file; invalid: none
    QString LocalFile;  // the file sent (the work file of the encryption step, else the source)
    // The file to send, opened: the source through the delivery's handle (what
    // the scan saw), a work file by its name. Throws when it cannot be read.
    struct TOpened {
        int Fd = -1;
        qint64 Size = 0;
        bool Own = false;
        TOpened() = default;
        TOpened(TOpened&& o) noexcept : Fd(o.Fd), Size(o.Size), Own(o.Own) { o.Own = false; }
        TOpened(const TOpened&) = delete;
        ~TOpened();
    };
    std::function<TOpened()> Open;
};

class TRemoteDeliveryKind {
public:
    enum class TReach { Reached, Missing, NoSession };

    TRemoteDeliveryKind(TDestCall& call, const TRemoteModule& module, TRemoteTexts texts)
        : Module(module), Texts(std::move(texts)), Call(call)
    {
    }
    virtual ~TRemoteDeliveryKind() = default;

    const TRemoteModule Module;
    const TRemoteTexts Texts;

    // The session made or checked; error: why not (logged once by the flow).
    virtual bool Connect(QString& error) = 0;
    // A session taken on trust is checked before a command other than the
    // upload itself; false: it could not be made (error: why).
    virtual bool SessionReady(QString& /*error*/) { return true; }
    // The configured place, as the lines show it (a refused sub-folder).
    virtual QString Root() const = 0;
    // Whether one level of a sub-folder, or the remote name, may be used.
    virtual bool SafeName(const QString& name) const = 0;
    // Whether the sub-folder exists as it is before its rename.
    virtual bool SubFolderExists(const QString& sub) = 0;
    // Reaches root + sub (sub empty: the root), making what is missing of
    // it; folder: as the lines, events and the kind's calls name it.
    virtual TReach ReachFolder(const QString& sub, QString& folder, QString& error) = 0;
    // The text after the source in the attempt and outcome lines.
    virtual QString Target(const QString& folder, const QString& name) const = 0;
    // The existing-file calls for a name in the folder reached.
    virtual TDestCall::TExistingFile Existing(const QString& /*folder*/, const QString& /*name*/) { return {}; }
    // Whether the kind appends to the remote file (never through a temporary name).
    virtual bool Appends() const { return false; }
    // Before each attempt's line.
    virtual void BeginAttempt() {}
    // One attempt's protocol calls: the upload to the temporary or final
    // name, the rename, the file time, the check that the server holds the
    // whole file under its final name. False or an exception: the attempt failed.
    virtual bool Send(const TRemoteSend& send) = 0;
    // After the last attempt.
    virtual void AfterAttempts(const TRemoteSend& /*send*/, bool /*ok*/) {}
    // The checksum check after an upload, for a kind that has one.
    virtual bool Verifies() const { return false; }
    virtual bool Verify(const QString& /*local*/, const QString& /*remote*/, QString& /*sourceSum*/,
                        QString& /*destSum*/)
    {
        return true;
    }
    // The end of the destination once its session was made; delivered:
    // the file is there (and passed its check).
    virtual void Close(bool delivered) = 0;

protected:
    void Log(int level, const QString& text) const { Call.Log(level, Texts.Tag, text); }

    TDestCall& Call;
};

void RunRemoteDelivery(TDestCall& call, TRemoteDeliveryKind& kind);

// The stage's block of a kind: its adapter A made over the destination's
// module of class M, then the one delivery.
template <class A, class M>
TKindBlock RemoteKindBlock()
{
    return [](TDestCall& call) {
        auto* m = qobject_cast<M*>(call.Module);
        if (!m) return;
        A kind(call, *m);
        RunRemoteDelivery(call, kind);
    };
}
