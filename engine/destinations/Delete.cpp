#include "Delete.h"
#include "FileNameBytes.h"

#include "DestStage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "SecureDelete.h"
#include "Trash.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const QString& fileName)
{
    struct stat st {};
    return ::lstat(NameToBytes(fileName).constData(), &st) == 0;
}

bool SetError(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

}  // namespace

bool DeleteFileByMethodEx(bool enabled, const QString& fileName, int method, QString* error)
{
    if (!enabled) return true;
    if (fileName.trimmed().isEmpty()) return SetError(error, QStringLiteral("No file name"));
    try {
        std::unique_ptr<TSDBaseObject> eraser;
        switch (method) {
            case 1:
                eraser = std::make_unique<TSDZeroErase>(fileName);
                break;
            case 2:
                eraser = std::make_unique<TSDDodErase>(fileName);
                break;
            case 3:
                eraser = std::make_unique<TSDGutmannErase>(fileName);
                break;
            case 4: {
                QString why;
                if (MoveToTrash(fileName, &why)) return true;
                return SetError(error, QStringLiteral("Move to the trash failed: ") + why);
            }
            default: {
                if (::unlink(NameToBytes(fileName).constData()) == 0) return true;
                return SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        if (eraser->EraseFile()) return true;
        return SetError(error, eraser->LastError());
    } catch (const std::exception& e) {
        return SetError(error, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return SetError(error, QStringLiteral("Unknown error"));
    }
}

void RunDeleteFunction(TDestCall& call)
{
    const QString tag = QStringLiteral("[DELETE]");
    const TDeliveryRequest& r = call.Request;
    auto* settings = qobject_cast<TDmDelete*>(call.Rule.Slot(QStringLiteral("DmDelete")));
    const int retries = settings ? settings->Retries() : 0;
    const int retriesTime = settings ? settings->RetriesTime() : 0;
    const QString sizeText = QStringLiteral(";") + QString::number(r.FileSize);

    int attempt = 0;
    int remaining = retries;
    bool gone = false;
    bool first = true;
    QString error;
    for (;;) {
        if (!first) --remaining;
        first = false;
        error.clear();
        call.DeleteByMethod(call.InputFile, &error);
        // Whatever the method answered, only a file that is gone counts.
        gone = !Exists(call.InputFile);
        if (gone || remaining <= 0 || call.Terminated()) break;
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
    if (!gone) {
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
