// The HTTP block of the destination stage: one request per attempt (a POST
// of a text or of the file, a multipart form with the file, or a PUT),
// judged by the module's success-code rule.

#include "Crypto.h"
#include "DateUtils.h"
#include "DestStage.h"
#include "DmHTTP.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "HttpKind.h"
#include "HTTPPut.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>

namespace {

const QString kTag = QStringLiteral("[HTTPPUT]");
constexpr int kEventId = 22;

QString MethodWord(int type)
{
    switch (type) {
        case 0:
            return QStringLiteral("POST");
        case 1:
            return QStringLiteral("POST WebForm");
        case 2:
            return QStringLiteral("PUT");
        default:
            return QString();
    }
}

void HttpKindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TDmHTTP*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, QStringLiteral("[HTTP]"));
    m->CtrlInfo.Clear();
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);
    const QString outputName = call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId,
                                                     m->DelExtention, m->DelPrefix);
    QString error;
    if (!m->ConnectHTTP(error)) {
        call.ConnectFailure(kTag, kEventId, error, kTag + m->BaseUrl + QStringLiteral(" , Connect Error"));
        return;
    }
    const QString folder = RemotePathWithTrailingSlash(ExpandPathMacros(
        m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath, r.FileName, outputName, mtime, call.ScriptVars()));
    const QString word = MethodWord(m->RequestType);
    QString url = m->BaseUrl;
    auto parts = [&] { return call.InputFile + QStringLiteral(", HTTP ") + word + QStringLiteral(" to ") + url; };
    QString workFile;
    if (!call.RemoteCryptoStep(m->Crypto(), kTag, workFile)) {
        call.FailureOutcome(kTag, kEventId, parts(), folder, m->CtrlInfo.GetText());
        if (!m->StayConnected()) m->DisconnectHTTP();
        return;
    }
    const QString input = workFile.isEmpty() ? call.InputFile : workFile;
    qint64 elapsed = 0;
    auto expand = [&](const QString& text) {
        return ExpandDestMacros(text, r.ReadPath, r.ReadSubPath, r.FileName, outputName, mtime, call.ScriptVars());
    };
    auto withFile = [&](QString text) {
        text.replace(QStringLiteral("%SFP%SFN"), input, Qt::CaseInsensitive);
        return expand(text);
    };
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        url = expand(m->BaseUrl);
        const QString text = (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + parts();
        log(1, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        m->Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
        QElapsedTimer timer;
        timer.start();
        bool sent = false;
        switch (m->RequestType) {
            case 0:
                sent = m->PostHTTP(url, expand(m->ContentText), withFile(m->ContentFile));
                break;
            case 1: {
                QStringList fields;
                for (int i = 0; i < m->WebFrmFields()->Count(); ++i) fields << expand(m->WebFrmFields()->Get(i));
                sent = m->PostHTTPWebFrm(url, fields, expand(m->WebFrmFileField), expand(m->WebFrmFilename),
                                         withFile(m->WebFrmFile), expand(m->WebFrmContentType));
                break;
            }
            case 2:
                sent = m->PutHTTP(url, expand(m->ContentText), withFile(m->ContentFile));
                break;
            default:
                break;
        }
        m->Http.ShouldCancel = nullptr;
        elapsed = timer.elapsed();
        return sent;
    });
    if (!ok) {
        call.FailureOutcome(kTag, kEventId, parts(), folder, m->CtrlInfo.GetText());
    } else {
        const QString tail = parts() + QLatin1Char(';') + QString::number(r.FileSize);
        call.SuccessOutcome(kTag, kEventId,
                            (call.IsMove() ? QStringLiteral("Move Successful ") : QStringLiteral("Copy Successful ")) + tail,
                            folder, m->CtrlInfo.GetText(), m->ResetSourceArchiveBit);
        if (m->UseCtrlInfo) call.StatisticsLine(kTag, elapsed);
    }
    if (!workFile.isEmpty()) call.RemoveWorkFile(workFile, kTag);
    if (!m->StayConnected()) m->DisconnectHTTP();
}

}  // namespace

void RegisterHttpKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(HttpKindInfo());
    stage.RegisterKindBlock(dkHTTP, HttpKindBlock);
}

void RegisterDestinationHttpModules()
{
    TKindRegistry::Global().Add(HttpKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmHTTPPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmHTTP*>(module);
            if (!m) {
                error = QStringLiteral("not an HTTP destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmHTTPPut");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, QStringLiteral("[HTTP]"));
                const QString text = m->DisconnectHTTP();
                if (!text.isEmpty())
                    rule.UpdateLogging(0, 1, QStringLiteral("[HTTP]"), QStringLiteral("InitHTTP Exception: ") + text);
                rule.UpdateLogging(0, 10, QStringLiteral("[HTTP]"), QStringLiteral("InitHTTP Successful"));
            };
            return InitDestinationModule(rule, m, init);
        });
}
