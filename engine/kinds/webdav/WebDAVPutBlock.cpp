// The WebDAV block of the destination stage: one file uploaded below the
// destination's base URL.
//
// What a delivery never does here: count as done before the server holds
// the whole file under its final name (its size asked for afterwards), nor
// remove an existing file of that name before the new one is complete (a
// temporary name is moved over it with Overwrite, or the old file is moved
// aside and deleted last), nor go on when it cannot tell whether a file of
// that name exists.

#include "Crypto.h"
#include "DateUtils.h"
#include "DestStage.h"
#include "DmWebDAV.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"
#include "WebDAVKind.h"
#include "WebDAVPut.h"

#include <QElapsedTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[WebDAVPUT]");
constexpr int kEventId = 67;

QString Encoded(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

bool SafeSubFolder(const QString& sub)
{
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!DavSafeName(level)) return false;
    return true;
}

void WebDAVKindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TDmWebDAV*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, QStringLiteral("[WebDAV]"));
    m->CtrlInfo.Clear();
    const QString prefix = call.Prefix(kTag);
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);

    // 1.
    const QString outputName = call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId,
                                                     m->DelExtention, m->DelPrefix);
    // 2.
    const QString base = NormalizeUrlScheme(
        RemotePathWithTrailingSlash(QString(m->BaseUrl).replace(QLatin1Char('\\'), QLatin1Char('/'))), m->UseSSL);
    QString error;
    if (!m->ConnectWebDAV(base, error)) {
        call.ConnectFailure(kTag, kEventId, error, kTag + m->BaseUrl + QStringLiteral(" , Connect Error"));
        return;
    }
    auto closeAtEnd = [&] {
        if (!m->StayConnected()) m->DisconnectWebDAV();
    };
    // 3.
    QString sub = RemotePathWithTrailingSlash(ExpandPathMacros(m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath,
                                                               r.FileName, outputName, mtime, call.ScriptVars()));
    if (sub == QLatin1String("/")) sub.clear();
    while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
    QString folderUrl = m->RootUrl;
    if (!sub.isEmpty()) {
        bool rename = m->RegExDir;
        if (rename && m->RegExDirIfExist) rename = m->PathExistsWebDAV(m->RootUrl + DavEncodePath(sub) + QLatin1Char('/'));
        UnxRenamePath(prefix, call.Debug(), rename, m->cdsRegexDir, sub, r.ReadPath, r.ReadSubPath, r.FileName, mtime,
                      call.ScriptVars(), log);
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        if (!SafeSubFolder(sub)) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + m->RootUrl + sub);
            call.FailureOutcome(kTag, kEventId, r.FileName, m->RootUrl, m->CtrlInfo.GetText());
            closeAtEnd();
            return;
        }
        folderUrl = m->RootUrl + DavEncodePath(sub) + QLatin1Char('/');
        if (!m->PathExistsWebDAV(folderUrl) && !m->AddPathWebDAV(m->RootUrl, sub, error)) log(1, error);
    }
    if (!m->PathExistsWebDAV(folderUrl)) {
        call.ChangeDirFailure(kTag, kEventId, QStringLiteral("Change Dir to "), folderUrl, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    // 4.
    TDmCrypto* crypto = m->Crypto();
    const bool encrypt = TDestCall::Encrypts(crypto);
    QString remoteName = outputName + (encrypt ? crypto->Extention() : QString());
    auto outcomeText = [&] { return call.InputFile + QStringLiteral(" to WebDAV ") + folderUrl + remoteName; };
    if (!DavSafeName(remoteName)) {
        log(1, QStringLiteral("Destination name refused: ") + remoteName);
        call.FailureOutcome(kTag, kEventId, outcomeText(), folderUrl, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    // 5.
    TDestCall::TExistingFile existing;
    existing.Probe = [&] { return Known(m->FileExistsWebDAV(folderUrl + Encoded(remoteName))); };
    existing.FreeName = [&](int id, const QString& name, QString& free, QString& why) {
        return m->FilenameIfExistWebDAV(id, name, folderUrl, free, why);
    };
    const TDestCall::TBeforeSend before{kTag, kEventId, folderUrl, outcomeText,
                                        m->CtrlInfo.GetText(), m->FailIfExistId, existing, crypto};
    QString workFile;
    if (!call.BeforeSend(before, remoteName, workFile)) {
        closeAtEnd();
        return;
    }
    const QString input = workFile.isEmpty() ? call.InputFile : workFile;
    // 7.
    qint64 elapsed = 0;
    const QString finalUrl = folderUrl + Encoded(remoteName);
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        const QString text = (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(2, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        // The file the scan saw, through its handle; a work file by its name.
        int fd = -1;
        bool own = false;
        if (workFile.isEmpty() && call.Durable && call.Durable->SourceFd() >= 0) {
            fd = call.Durable->SourceFd();
        } else {
            fd = ::open(NameToBytes(input).constData(), O_RDONLY | O_CLOEXEC);
            own = true;
        }
        if (fd < 0) throw std::runtime_error("cannot open " + input.toStdString());
        struct TFd {
            int Fd;
            bool Own;
            ~TFd()
            {
                if (Own) ::close(Fd);
            }
        } guard{fd, own};
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + input.toStdString());
        const QString target = m->UseTempExt ? finalUrl + QStringLiteral(".tmp") : finalUrl;
        m->Http.OnProgress = [&rule](int64_t done, int64_t total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        m->Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
        QElapsedTimer timer;
        timer.start();
        QString why;
        const bool sent = m->UploadFileWebDAV(fd, qint64(st.st_size), target, why);
        m->Http.OnProgress = nullptr;
        m->Http.ShouldCancel = nullptr;
        if (!sent) {
            log(1, QStringLiteral("Upload ") + input + QStringLiteral(" to ") + target + QStringLiteral(" Exception: ") +
                       why);
            return false;
        }
        if (m->UseTempExt && !m->RenameFileWebDAV(target, finalUrl)) return false;
        elapsed = timer.elapsed();
        if (m->UseTempExt) {
            // Complete on the server, under its final name.
            TDavEntry after;
            if (m->Probe(finalUrl, &after, &why) != TDavKind::File || after.Size != qint64(st.st_size)) {
                log(1, finalUrl + QStringLiteral(" is not complete on the server ") + why);
                return false;
            }
        }
        if (m->AdjustFileTimes && r.MTime.isValid()) {
            if (!m->SetLastModifiedWebDAV(finalUrl, r.MTime.toUTC().toSecsSinceEpoch(), why))
                log(1, QStringLiteral("Adjust File Times Exception Error ") + why);
        }
        return true;
    });
    m->Http.OnProgress = nullptr;
    rule.DestinationRuleProgress.store(0);
    call.RemoteOutcome(ok, {kTag, kEventId, outcomeText(), folderUrl, m->CtrlInfo.GetText(), m->ResetSourceArchiveBit,
                            m->UseCtrlInfo, elapsed, workFile});
    closeAtEnd();
}

}  // namespace

void RegisterWebDAVKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(WebDAVKindInfo());
    stage.RegisterKindBlock(dkWebDAV, WebDAVKindBlock);
}

void RegisterDestinationWebDAVModules()
{
    TKindRegistry::Global().Add(WebDAVKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmWebDAVPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmWebDAV*>(module);
            if (!m) {
                error = QStringLiteral("not a WebDAV destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmWebDAVPut");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, QStringLiteral("[WebDAV]"));
                const QString text = m->DisconnectWebDAV();
                if (!text.isEmpty())
                    rule.UpdateLogging(0, 1, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Exception: ") + text);
                rule.UpdateLogging(0, 10, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Successful"));
            };
            return InitDestinationModule(rule, m, init);
        });
}
