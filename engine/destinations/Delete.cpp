#include "Delete.h"
#include "FileNameBytes.h"

#include "DeliveryHandle.h"
#include "DestStage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "GlobalSystem.h"
#include "GlobalText.h"
#include "Trash.h"
#include "UniqueFd.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The file to delete as the scan saw it: every look and the removal go
// through its folder's descriptor, so a file renamed over it (or a folder
// swapped for a link) since the scan is never removed.
class TDeleteTarget {
public:
    TDeleteTarget(const TDeliveryRequest& r, const QString& inputFile) : FText(inputFile)
    {
        FHandle = r.Handle;
        if (!FHandle.Valid() && !MakeDeliveryHandle(r.ReadSubPath, NameToBytes(r.FileName), FHandle)) return;
        QString error;
        if (!OpenHandleFolder(FHandle, FFolder, error)) FFolder.Reset();
    }
    // Whether the scanned file is still there; other (set) when its name
    // holds another file now.
    bool Present(bool& other) const
    {
        other = false;
        struct stat st {};
        if (FFolder.Get() < 0) return ::lstat(NameToBytes(FText).constData(), &st) == 0;
        if (::fstatat(FFolder.Get(), FHandle.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        other = FHandle.Identity.Valid() && !FHandle.Identity.SameFile(TFileIdentity::Of(st));
        return !other;
    }
    bool Delete(int method, QString& why) const
    {
        if (FFolder.Get() < 0) {
            why = QStringLiteral("cannot open the folder of ") + FText;
            return false;
        }
        if (method == 4) {
            if (MoveToTrashAt(FFolder.Get(), FHandle.Name, FText, &why)) return true;
            why = QStringLiteral("Move to the trash failed: ") + why;
            return false;
        }
        if (method >= 1 && method <= 3) {
            // The erasers take a name: the entry of the open folder.
            const QString viaFolder = QStringLiteral("/proc/self/fd/") + QString::number(FFolder.Get()) +
                                      QLatin1Char('/') + NameFromBytes(FHandle.Name);
            struct stat st {};
            if (::lstat(NameToBytes(viaFolder).constData(), &st) != 0) {
                why = QStringLiteral("cannot reach ") + FText + QStringLiteral(" through its folder");
                return false;
            }
            return DeleteFileByMethod(true, viaFolder, method, &why);
        }
        if (::unlinkat(FFolder.Get(), FHandle.Name.constData(), 0) == 0) return true;
        why = SysErrorText(errno);
        return false;
    }

private:
    QString FText;
    TDeliveryHandle FHandle;
    TUniqueFd FFolder;
};

}  // namespace

void RunDeleteFunction(TDestCall& call)
{
    const QString tag = QStringLiteral("[DELETE]");
    const TDeliveryRequest& r = call.Request;
    auto* settings = qobject_cast<TDmDelete*>(call.Rule.Slot(QStringLiteral("DmDelete")));
    const int retries = settings ? settings->Retries() : 0;
    const int retriesTime = settings ? settings->RetriesTime() : 0;
    const QString sizeText = QStringLiteral(";") + QString::number(r.FileSize);

    // An overwriting method must complete: an erase that stopped part way
    // has removed a damaged file, but it has not erased it as asked.
    const int method = call.DeleteType();
    const bool erase = method >= 1 && method <= 3;
    int attempt = 0;
    int remaining = retries;
    bool deleted = false;
    bool eraseFailed = false;
    bool first = true;
    QString error;
    const TDeleteTarget target(r, call.InputFile);
    bool other = false;
    for (;;) {
        if (!first) --remaining;
        first = false;
        if (!target.Present(other)) {
            // Gone before this attempt: deleted, unless an erase of it failed;
            // another file under its name now is not deleted.
            deleted = !eraseFailed && !other;
            if (other) error = call.InputFile + QStringLiteral(" is not the file that was scanned: kept");
            break;
        }
        QString why;
        const bool ok = target.Delete(method, why);
        if (!why.isEmpty()) error = why;
        if (ok) {
            deleted = true;
            break;
        }
        if (erase) {
            eraseFailed = true;
        } else if (!target.Present(other) && !other) {
            deleted = true;  // gone meanwhile, by whatever hand
            break;
        }
        if (!target.Present(other) || remaining <= 0 || call.Terminated()) break;
        ++attempt;
        call.Log(1, tag,
                 QStringLiteral("Delete Error, retry ") + QString::number(attempt) +
                     QStringLiteral(" after ") + QString::number(retriesTime) + QStringLiteral(" seconds"));
        call.WaitRetry(retriesTime);
        if (call.Terminated()) break;
    }

    TDmEventOptions* evt = call.Rule.DmEvtOptions();
    TDmCMDOptions* cmd = call.Rule.DmCMDOptions();
    const QString prefix = call.Prefix(tag);
    if (!deleted) {
        call.OverallResult = false;
        if (call.Rule.DmRuleOptions->UseErrorCheck()) call.Rule.RuleError.store(true);
        call.Log(1, tag, QStringLiteral("Delete Error ") + call.InputFile + sizeText);
        if (!error.isEmpty()) call.Log(1, tag, error);
        call.RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, 55, 2, QString(),
                        QString());
        call.RunCommand(QStringLiteral("DmCMDAfterError"), cmd && cmd->UseAfterError(), tag,
                        QStringLiteral("Execute Command after Move/Copy/Delete Error"), prefix,
                        call.BaseOutputName, QString());
        return;
    }
    call.OverallResult = true;
    call.DeliveredHere = true;
    call.Log(1, tag, QStringLiteral("Deleted ") + call.InputFile + sizeText);
    call.RaiseEvent(QStringLiteral("DmEvtOnSuccess"), evt && evt->UseOnSuccess(), true, 55, 1, QString(),
                    QString());
    call.RunCommand(QStringLiteral("DmCMDAfterSuccess"), cmd && cmd->UseAfterSuccess(), tag,
                    QStringLiteral("Execute Command after Move/Copy/Delete Success"), prefix,
                    call.BaseOutputName, QString());
    call.Rule.MRFilesCounter.fetch_add(1);
}
