// The HTTP block of the destination stage: one request per attempt (a POST
// of a text or of the file, a multipart form with the file, or a PUT),
// judged by the module's success-code rule.

#include "DateUtils.h"
#include "DestStage.h"
#include "DmHTTP.h"
#include "GlobalMacros.h"
#include "HttpKind.h"
#include "HTTPPut.h"
#include "RemoteDelivery.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"

namespace {

// The prefix of this block's connect error text and the tag handed to the destination init; the
// client's own lines carry "[HTTP]" instead.
const QString kTag = QStringLiteral("[HTTPPUT]");
constexpr int kEventId = 22;

// A number beyond 0, 1 and 2 gives an empty word; Send makes no request for such a number.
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

// Built once, in the THttpDelivery constructor, so the connect error names BaseUrl with its macros
// unexpanded. A BaseUrl of X gives "[HTTPPUT]X , Connect Error".
TRemoteTexts HttpTexts(const TDmHTTP& m)
{
    // No folder to change to: the request names its URL.
    TRemoteTexts t{kTag, QStringLiteral("[HTTP]"), kEventId, kTag + m.BaseUrl + QStringLiteral(" , Connect Error"),
                   QString()};
    t.AttemptLevel = 1;
    t.Moved = QStringLiteral("Move Successful ");
    t.Copied = QStringLiteral("Copy Successful ");
    return t;
}

// The HTTP side of a remote delivery: one request per attempt, no folder
// tree (the expanded folder is only the events' write path and the
// commands' folder), nothing to find or rename on the server.
class THttpDelivery : public TRemoteDeliveryKind {
public:
    // M is kept as a reference, so the module must outlive the delivery. FUrl starts as the
    // unexpanded BaseUrl, which gives Target a URL to name before the first BeginAttempt.
    THttpDelivery(TDestCall& call, TDmHTTP& m)
        : TRemoteDeliveryKind(call, RemoteModuleOf(m), HttpTexts(m)), M(m), FUrl(m.BaseUrl)
    {
    }

    bool Connect(QString& error) override { return M.ConnectHTTP(error); }
    QString Root() const override { return M.BaseUrl; }
    bool SafeName(const QString&) const override { return true; }
    bool SubFolderExists(const QString&) override { return false; }
    // Reports success without a request and leaves both output strings untouched.
    TReach ReachFolder(const QString&, QString&, QString&) override { return TReach::Reached; }
    QString Target(const QString&, const QString&) const override
    {
        return QStringLiteral(", HTTP ") + MethodWord(M.RequestType) + QStringLiteral(" to ") + FUrl;
    }
    // Every attempt expands the URL anew (its line names it).
    void BeginAttempt() override { FUrl = Expand(M.BaseUrl); }
    bool Send(const TRemoteSend& send) override
    {
        // The pair "%SFP%SFN" is replaced as a whole before Expand runs, because Expand works with
        // the request's ReadPath and FileName, not with the file that is really sent. With a
        // LocalFile of /tmp/a.txt the text "%SFP%SFN" becomes "/tmp/a.txt".
        auto withFile = [&](QString text) {
            text.replace(QStringLiteral("%SFP%SFN"), send.LocalFile, Qt::CaseInsensitive);
            return Expand(text);
        };
        // Lets a stop of the destination thread break off a running transfer. The callback holds a
        // pointer to the rule, so it is taken off again below; the switch therefore has no early
        // return.
        M.Http.ShouldCancel = [owner = &Call.Rule] { return owner->DestinationThread.Terminated(); };
        bool sent = false;
        switch (M.RequestType) {
            case 0:
                sent = M.PostHTTP(FUrl, Expand(M.ContentText), withFile(M.ContentFile));
                break;
            case 1: {
                QStringList fields;
                // Each field is expanded on its own, so a macro's value stays inside its field
                // whatever characters it holds.
                for (int i = 0; i < M.WebFrmFields()->Count(); ++i) fields << Expand(M.WebFrmFields()->Get(i));
                sent = M.PostHTTPWebFrm(FUrl, fields, Expand(M.WebFrmFileField), Expand(M.WebFrmFilename),
                                        withFile(M.WebFrmFile), Expand(M.WebFrmContentType));
                break;
            }
            case 2:
                sent = M.PutHTTP(FUrl, Expand(M.ContentText), withFile(M.ContentFile));
                break;
            // An unknown request type sends nothing and counts as a failed attempt, since sent is
            // still false.
            default:
                break;
        }
        M.Http.ShouldCancel = nullptr;
        return sent;
    }
    void Close(bool) override
    {
        // With StayConnected the session stays open for the next delivery, whatever the argument
        // says.
        if (!M.StayConnected()) M.DisconnectHTTP();
    }

private:
    // Reads the call's output name and script variables at the time of use, so a later attempt
    // sees their current values.
    QString Expand(const QString& text) const
    {
        const TDeliveryRequest& r = Call.Request;
        return ExpandDestMacros(text, r.ReadPath, r.ReadSubPath, r.FileName, Call.OutputName, QDateTimeToDateTime(r.MTime),
                                Call.ScriptVars());
    }

    TDmHTTP& M;
    QString FUrl;
};

}  // namespace

void RegisterHttpKindBlock(TDestStage& stage)
{
    // The same kind is added here, in RegisterDestinationHttpModules and in RegisterHttpKind, so
    // Add has to accept a kind it already knows.
    TKindRegistry::Global().Add(HttpKindInfo());
    stage.RegisterKindBlock(dkHTTP, RemoteKindBlock<THttpDelivery, TDmHTTP>());
}

void RegisterDestinationHttpModules()
{
    TKindRegistry::Global().Add(HttpKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmHTTPPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            // The cast gives null for a null module as well as for one of another class; both end
            // the init with the error text.
            auto* m = qobject_cast<TDmHTTP*>(module);
            if (!m) {
                error = QStringLiteral("not an HTTP destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmHTTPPut");
            init.Tag = kTag;
            init.SetsDirection = true;
            // OnLog is set before the disconnect, so lines written while closing already reach
            // this rule's log. A disconnect error is only logged: the wiring has no result through
            // which it could stop the init.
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
