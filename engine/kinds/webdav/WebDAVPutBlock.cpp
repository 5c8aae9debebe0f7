// The WebDAV block of the destination stage: one file uploaded below the
// destination's base URL.
//
// What a delivery never does here: count as done before the server holds
// the whole file under its final name (its size asked for afterwards), nor
// remove an existing file of that name before the new one is complete (a
// temporary name is moved over it with Overwrite, or the old file is moved
// aside and deleted last), nor go on when it cannot tell whether a file of
// that name exists.

#include "DestStage.h"
#include "DmWebDAV.h"
#include "GlobalPaths.h"
#include "RemoteDelivery.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "WebDAVKind.h"
#include "WebDAVPut.h"

#include <QUrl>

namespace {

const QString kTag = QStringLiteral("[WebDAVPUT]");
constexpr int kEventId = 67;

// A slash inside the name is encoded as well, so a name stays one path segment: "a b/c" becomes
// "a%20b%2Fc". The result is plain ASCII, which Latin-1 keeps whole.
QString Encoded(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// The WebDAV side of a remote delivery.
class TWebDAVDelivery : public TRemoteDeliveryKind {
public:
    TWebDAVDelivery(TDestCall& call, TDmWebDAV& m)
        : TRemoteDeliveryKind(
              call, RemoteModuleOf(m),
              {kTag, QStringLiteral("[WebDAV]"), kEventId,
               kTag + m.BaseUrl + QStringLiteral(" , Connect Error"), QStringLiteral("Change Dir to ")}),
          M(m)
    {
    }

    bool Connect(QString& error) override
    {
        // The replace works on a copy, so M.BaseUrl keeps its spelling: "host\dir" turns into
        // "host/dir" before the trailing slash and the scheme are settled.
        const QString base = NormalizeUrlScheme(
            RemotePathWithTrailingSlash(QString(M.BaseUrl).replace(QLatin1Char('\\'), QLatin1Char('/'))), M.UseSSL);
        return M.ConnectWebDAV(base, error);
    }
    QString Root() const override { return M.RootUrl; }
    bool SafeName(const QString& name) const override { return DavSafeName(name); }
    bool SubFolderExists(const QString& sub) override
    {
        return M.PathExistsWebDAV(M.RootUrl + DavEncodePath(sub) + QLatin1Char('/'));
    }
    TReach ReachFolder(const QString& sub, QString& folder, QString& error) override
    {
        folder = M.RootUrl;
        if (!sub.isEmpty()) {
            folder = M.RootUrl + DavEncodePath(sub) + QLatin1Char('/');
            // The probe after the attempt decides, not AddPathWebDAV's result: a folder that
            // another client made in the meantime counts as reached, and a failed creation by
            // itself just leaves a log line.
            if (!M.PathExistsWebDAV(folder) && !M.AddPathWebDAV(M.RootUrl, sub, error)) Log(1, error);
        }
        return M.PathExistsWebDAV(folder) ? TReach::Reached : TReach::Missing;
    }
    QString Target(const QString& folder, const QString& name) const override
    {
        return QStringLiteral(" to WebDAV ") + folder + name;
    }
    // The callbacks hold the caller's strings by reference, so the returned object must be used up
    // while folder and name still exist.
    TDestCall::TExistingFile Existing(const QString& folder, const QString& name) override
    {
        TDestCall::TExistingFile e;
        e.Probe = [this, &folder, &name] { return Known(M.FileExistsWebDAV(folder + Encoded(name))); };
        e.FreeName = [this, &folder](int id, const QString& n, QString& free, QString& why) {
            return M.FilenameIfExistWebDAV(id, n, folder, free, why);
        };
        return e;
    }
    // Uploads to the temporary name if there is one, else straight to the final one. After a
    // temporary upload it renames and compares the size; the file time comes last. False means
    // that this attempt did not deliver.
    bool Send(const TRemoteSend& send) override
    {
        TDmRule& rule = Call.Rule;
        const TRemoteSend::TOpened file = send.Open();
        const QString finalUrl = send.Folder + Encoded(send.Name);
        const QString target = send.Temp.isEmpty() ? finalUrl : send.Folder + Encoded(send.Temp);
        // Both callbacks belong to this one upload and are taken off right after it, whatever its
        // outcome, so the rename, probe and time requests below run without them.
        M.Http.OnProgress = [&rule](int64_t done, int64_t total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        M.Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
        QString why;
        const bool sent = M.UploadFileWebDAV(file.Fd, file.Size, target, why);
        M.Http.OnProgress = nullptr;
        M.Http.ShouldCancel = nullptr;
        if (!sent) {
            Log(1, QStringLiteral("Upload ") + send.LocalFile + QStringLiteral(" to ") + target +
                       QStringLiteral(" Exception: ") + why);
            return false;
        }
        if (!send.Temp.isEmpty()) {
            if (!M.RenameFileWebDAV(target, finalUrl)) return false;
            // Complete on the server, under its final name.
            TDavEntry after;
            // The size must match the opened file's: with 1000 bytes sent and 600 reported, the
            // attempt fails even though the rename went through. Any answer but File fails it as
            // well.
            if (M.Probe(finalUrl, &after, &why) != TDavKind::File || after.Size != file.Size) {
                Log(1, finalUrl + QStringLiteral(" is not complete on the server ") + why);
                return false;
            }
        }
        // The content is in place by now, so a server that refuses the time costs a log line, not
        // the delivery. Fractions of a second are dropped.
        if (send.MTime.isValid() && !M.SetLastModifiedWebDAV(finalUrl, send.MTime.toUTC().toSecsSinceEpoch(), why))
            Log(1, QStringLiteral("Adjust File Times Exception Error ") + why);
        return true;
    }
    void AfterAttempts(const TRemoteSend&, bool) override { M.Http.OnProgress = nullptr; }
    void Close(bool) override
    {
        if (!M.StayConnected()) M.DisconnectWebDAV();
    }

private:
    TDmWebDAV& M;
};

}  // namespace

void RegisterWebDAVKindBlock(TDestStage& stage)
{
    // RegisterWebDAVKind and RegisterDestinationWebDAVModules add the same description, so Add has
    // to accept repeats. In return, none of them depends on another having run first.
    TKindRegistry::Global().Add(WebDAVKindInfo());
    stage.RegisterKindBlock(dkWebDAV, RemoteKindBlock<TWebDAVDelivery, TDmWebDAV>());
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
                // The module starts without a session. An error text from the disconnect is
                // logged, yet the wiring goes on and the success line still follows.
                const QString text = m->DisconnectWebDAV();
                if (!text.isEmpty())
                    rule.UpdateLogging(0, 1, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Exception: ") + text);
                rule.UpdateLogging(0, 10, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Successful"));
            };
            return InitDestinationModule(rule, m, init);
        });
}
