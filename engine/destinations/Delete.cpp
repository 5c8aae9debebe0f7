#include "Delete.h"
#include "FileNameBytes.h"

#include "DestStage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "GlobalSystem.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const QString& fileName)
{
    struct stat st {};
    return ::lstat(NameToBytes(fileName).constData(), &st) == 0;
}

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
    for (;;) {
        if (!first) --remaining;
        first = false;
        if (!Exists(call.InputFile)) {
            // Gone before this attempt: deleted, unless an erase of it failed.
            deleted = !eraseFailed;
            break;
        }
        QString why;
        const bool ok = call.DeleteByMethod(call.InputFile, &why);
        if (!why.isEmpty()) error = why;
        if (ok) {
            deleted = true;
            break;
        }
        if (erase) {
            eraseFailed = true;
        } else if (!Exists(call.InputFile)) {
            deleted = true;  // gone meanwhile, by whatever hand
            break;
        }
        if (!Exists(call.InputFile) || remaining <= 0 || call.Terminated()) break;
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
