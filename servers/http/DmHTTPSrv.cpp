/*
 * Serves the web control page: a signed-in user sees the rules and a rule's log, and may clear
 * logs, hold, release or start a rule. InitServer copies the settings into a session that is not
 * changed once published, OpenServer starts the daemon with it, ApplySettings replaces it while
 * running, and CloseServer stops the daemon. The daemon calls IdHTTPSrvCommandGet for a request,
 * which takes the current session, checks the host name, may hand out a public file,
 * authenticates, checks the form token of a POST and lets BuildPage act and write the page. FLock
 * guards the editable settings and FSessionLock the session pointer.
 */
#include "DmHTTPSrv.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "FileNameBytes.h"
#include "GlobalDebug.h"
#include "GlobalProgram.h"
#include "GlobalText.h"
#include "HttpFiles.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>
#include <stdexcept>
#include <string>

// What the requests read: the settings as they stood at InitServer or the
// last ApplySettings, never changed afterwards.
struct TDmHTTPSrv::TSession {
    QString Address;
    quint16 Port = 0;
    // InitServer and ApplySettings put DefaultMaxCon here when the setting is zero or negative.
    int MaxCon = DefaultMaxCon;
    QString UserName, Password;  // the global web user, password in plain text
    QByteArray RootPath;         // bytes, no trailing "/"
    bool UseRootPath = false;
    bool UseDebug = false;
    QStringList Head, BodyTop, BodyBottom;
    // The names the Host header of a request is checked against.
    QStringList OwnNames;
    // Signs the forms of the page per user. InitServer starts a new set, while ApplySettings
    // copies the old one so that pages already open in a browser can still be submitted.
    std::shared_ptr<const TFormTokens> Tokens;
};

// The outcome of Authenticate. With Ok false, RetryAfterSeconds decides between the replies 429
// and 401. Global opens every rule that is looked up; otherwise User and Password are kept because
// BuildPage compares them again with the web user of each rule.
struct TDmHTTPSrv::TAuth {
    bool Ok = false;
    int RetryAfterSeconds = 0;  // > 0: too many failed attempts, not checked
    bool Global = false;
    QString User, Password;
};

namespace {

QString ProgramFileName()
{
    // applicationFilePath needs an application object, so without one the fixed program name is
    // used.
    if (QCoreApplication::instance()) {
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (!name.isEmpty()) return name;
    }
    return ProgramBaseName();
}

// Changes the list in place, so the caller must hold FLock. A template that was emptied comes back
// with its default text and cannot stay empty.
TStringList* RefilledIfEmpty(TStringList* list, const QString& commaText)
{
    if (list->Count() == 0) list->SetCommaText(commaText);
    return list;
}

// Sets status, type and body but leaves headers alone, so a caller can add its own afterwards, as
// the 429 reply does. It returns nothing, which lets void handlers write "return Refuse(...)".
void Refuse(THttpReply& reply, int status, const char* text)
{
    reply.Status = status;
    reply.ContentType = "text/plain; charset=utf-8";
    reply.Body = QByteArray(text) + '\n';
}

// "ruleid": missing or not a number counts as 0.
int RuleIdParam(const QByteArray& text, bool present)
{
    // ok stays false when the parameter is absent, so that case and text such as "abc" both end as
    // 0, while " 12 " gives 12.
    bool ok = false;
    const int v = present ? text.trimmed().toInt(&ok) : 0;
    return ok ? v : 0;
}

// "exe", "clear", "clearall": missing, not a number or below 1 counts as -1;
// "hold": missing or not a number counts as -1.
int ActionParam(const THttpFields& fields, const char* name, bool positive)
{
    // The value -1 matches no action. With positive set, "0" becomes -1 as well; "hold" passes
    // false because its 0 is a real value, the request to release.
    bool present = false;
    const QByteArray text = FieldValue(fields, name, &present);
    bool ok = false;
    const int v = present ? text.trimmed().toInt(&ok) : -1;
    if (!ok) return -1;
    return positive && v < 1 ? -1 : v;
}

// The year with two digits, month, day, hour, minute and second without
// leading zeros: the stamp of an action form, so a reload acts only once.
QString ActionTime(const QDateTime& now)
{
    // For 4 May 2031 at 9:05:02 the parts are 31, 5, 4, 9, 5 and 2, giving "3154952". Only the
    // year is padded, so 2007 gives "07". The stamp is compared for equality and never read back
    // as a time.
    const QDate d = now.date();
    const QTime t = now.time();
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(d.year() % 100, 2, 10, QLatin1Char('0'))
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

// The result can be null, and the callers check it before use.
TDmHTTPUser* WebUser(const TDmRule& rule)
{
    return rule.SlotAs<TDmHTTPUser>(QStringLiteral("DmHTTPUser"));
}

// Keeps an unset account from matching: a user with an empty name or an empty password cannot log
// in, even if the request sends the same empty values.
bool UserUsable(const QString& name, const QString& password)
{
    return !name.isEmpty() && !password.isEmpty();
}

// A rule user sees the rules whose web user has its name (any case) and
// exactly its password.
bool RuleVisibleTo(const TDmRule& rule, const QString& user, const QString& password)
{
    const TDmHTTPUser* web = WebUser(rule);
    if (!web) return false;
    const QString name = web->Username();
    const QString pass = web->GetDecUserPassword();
    if (!UserUsable(name, pass)) return false;
    // The passwords are compared as UTF-8 bytes in constant time, so the duration does not tell
    // how much of a guess was right.
    return SameUserName(name, user) && ConstantTimeEquals(pass.toUtf8(), password.toUtf8());
}

}  // namespace

TDmHTTPSrv::TDmHTTPSrv(QObject* parent)
    : TDmServerModule(parent),
      FBodyBottom(std::make_unique<TStringList>()),
      FBodyTop(std::make_unique<TStringList>()),
      FHead(std::make_unique<TStringList>())
{
    FBodyBottom->SetCommaText(DefaultHttpBodyBottom());
    FBodyTop->SetCommaText(DefaultHttpBodyTop(ProgramFileName()));
    FHead->SetCommaText(DefaultHttpHead());
    // The data folder's "www/" itself, never the data folder in its place:
    // without that folder nothing is handed out.
    const QString data = DataFolder();
    // Without a data folder the path is not set here, so no other folder takes its place.
    if (!data.isEmpty()) FRootPath = data + QStringLiteral("/www/");
    FFormat = TFormatSettings::Default();
    FFormat.DecimalSeparator = QLatin1Char('.');
    // Both callbacks hold a bare this pointer, so the daemon must be stopped before the members
    // they use go away; the destructor sees to that through CloseServer.
    FDaemon = std::make_unique<THttpDaemon>(
        [this](const THttpServerRequest& request, THttpReply& reply) { IdHTTPSrvCommandGet(request, reply); },
        [this](const QString& line) { Debug(QStringLiteral("HTTPSrv, ") + line); });
    // The page must not be framed by another site's page, and no reply is
    // read as another type than the one it names.
    FDaemon->SetCommonHeaders({qMakePair(QByteArray("X-Frame-Options"), QByteArray("DENY")),
                               qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff"))});
}

TDmHTTPSrv::~TDmHTTPSrv()
{
    // Must run while all members still exist, as a request in progress uses the throttle, the
    // session and the settings.
    CloseServer();
}

// ---- settings

QString TDmHTTPSrv::Address() const
{
    std::lock_guard lock(FLock);
    return FAddress;
}

void TDmHTTPSrv::SetAddress(const QString& value)
{
    std::lock_guard lock(FLock);
    FAddress = value;
}

TStringList* TDmHTTPSrv::BodyBottom() const
{
    // The lock covers the check and the refill, not what the caller does later with the returned
    // list.
    std::lock_guard lock(FLock);
    return RefilledIfEmpty(FBodyBottom.get(), DefaultHttpBodyBottom());
}

TStringList* TDmHTTPSrv::BodyTop() const
{
    std::lock_guard lock(FLock);
    return RefilledIfEmpty(FBodyTop.get(), DefaultHttpBodyTop(ProgramBaseName()));
}

TStringList* TDmHTTPSrv::Head() const
{
    std::lock_guard lock(FLock);
    return RefilledIfEmpty(FHead.get(), DefaultHttpHead());
}

int TDmHTTPSrv::MaxCon() const
{
    std::lock_guard lock(FLock);
    return FMaxCon;
}

void TDmHTTPSrv::SetMaxCon(int value)
{
    std::lock_guard lock(FLock);
    FMaxCon = value;
}

QString TDmHTTPSrv::Password() const
{
    std::lock_guard lock(FLock);
    return FPassword;
}

void TDmHTTPSrv::SetPassword(const QString& value)
{
    std::lock_guard lock(FLock);
    FPassword = value;
}

int TDmHTTPSrv::Port() const
{
    std::lock_guard lock(FLock);
    return FPort;
}

void TDmHTTPSrv::SetPort(int value)
{
    std::lock_guard lock(FLock);
    FPort = value;
}

QString TDmHTTPSrv::RootPath() const
{
    std::lock_guard lock(FLock);
    return FRootPath;
}

void TDmHTTPSrv::SetRootPath(const QString& value)
{
    std::lock_guard lock(FLock);
    FRootPath = value;
}

bool TDmHTTPSrv::UseDebug() const
{
    std::lock_guard lock(FLock);
    return FUseDebug;
}

void TDmHTTPSrv::SetUseDebug(bool value)
{
    std::lock_guard lock(FLock);
    FUseDebug = value;
}

QString TDmHTTPSrv::Username() const
{
    std::lock_guard lock(FLock);
    return FUsername;
}

void TDmHTTPSrv::SetUsername(const QString& value)
{
    std::lock_guard lock(FLock);
    FUsername = value;
}

bool TDmHTTPSrv::UseRootPath() const
{
    std::lock_guard lock(FLock);
    return FUseRootPath;
}

void TDmHTTPSrv::SetUseRootPath(bool value)
{
    std::lock_guard lock(FLock);
    FUseRootPath = value;
}

QString TDmHTTPSrv::GetDecUserPassword() const
{
    std::lock_guard lock(FLock);
    // FPassword holds the scrambled form, and so does what Password and SetPassword pass. Only
    // this getter and MakeSession turn it back into plain text.
    return DecodePassword(FPassword, ScramblerKey());
}

bool TDmHTTPSrv::SetEncUserPassword(const QString& value, QString* error)
{
    bool ok = false;
    // Encoding happens before the lock and before any change, so a failure leaves the old password
    // in place and the reason in error.
    const QString scrambled = EncodePassword(value, ScramblerKey(), &ok, error);
    if (!ok) return false;
    std::lock_guard lock(FLock);
    FPassword = scrambled;
    return true;
}

void TDmHTTPSrv::SetSettingsStore(TJvCustomAppStorage* store)
{
    // An atomic exchange of the pointer, since StoreHoldState reads it without FLock. The store is
    // not owned here and must outlive its use by requests.
    FStore.store(store);
}

void TDmHTTPSrv::SetLimits(const THttpLimits& limits)
{
    std::lock_guard lock(FLock);
    FLimits = limits;
}

THttpLimits TDmHTTPSrv::Limits() const
{
    std::lock_guard lock(FLock);
    return FLimits;
}

// ---- life

void TDmHTTPSrv::Debug(const QString& text) const
{
    // The session's flag wins over the setting, so switching debug output takes effect with
    // InitServer or ApplySettings. Before the first InitServer there is no session and the setting
    // itself is used.
    std::shared_ptr<const TSession> s = Session();
    DebugLog(s ? s->UseDebug : UseDebug(), text);
}

std::shared_ptr<const TDmHTTPSrv::TSession> TDmHTTPSrv::Session() const
{
    // Returns a counted reference. A request keeps its snapshot alive to the end, even if
    // ApplySettings replaces FSession meanwhile.
    std::lock_guard lock(FSessionLock);
    return FSession;
}

std::shared_ptr<const TDmHTTPSrv::TSession> TDmHTTPSrv::MakeSession(const TFormTokens* keepTokens) const
{
    auto s = std::make_shared<TSession>();
    // The getters refill an empty template.
    s->Head = Head()->ToQStringList();
    s->BodyTop = BodyTop()->ToQStringList();
    s->BodyBottom = BodyBottom()->ToQStringList();
    // Taken only now because the three getters above lock FLock themselves; calling them below
    // this line would lock it twice on one thread.
    std::lock_guard lock(FLock);
    s->Address = FAddress.trimmed();
    // Checked before the cast, which would otherwise wrap: 65537 would become port 1. Both callers
    // catch the exception, and no session is published then.
    if (FPort < 0 || FPort > 65535) throw std::runtime_error("port out of range: " + std::to_string(FPort));
    s->Port = quint16(FPort);
    s->MaxCon = FMaxCon > 0 ? FMaxCon : DefaultMaxCon;
    s->UserName = FUsername;
    s->Password = DecodePassword(FPassword, ScramblerKey());
    // Trailing slashes are cut but a single one is kept: "/srv/www//" becomes "/srv/www", while
    // "/" stays as it is.
    QByteArray root = NameToBytes(FRootPath.trimmed());
    while (root.size() > 1 && root.endsWith('/')) root.chop(1);
    s->RootPath = root;
    s->UseRootPath = FUseRootPath;
    s->UseDebug = FUseDebug;
    s->OwnNames = OwnHostNames();
    // The copy keeps the new session independent of the old one, which running requests may still
    // be using.
    s->Tokens = keepTokens ? std::make_shared<TFormTokens>(*keepTokens) : std::make_shared<TFormTokens>();
    return s;
}

bool TDmHTTPSrv::InitServer()
{
    // A running server is stopped first, so the address and port of a session never change under
    // an open listener. If it cannot be stopped, the old session stays.
    if (!CloseServer()) return false;
    const bool debug = UseDebug();
    DebugLog(debug, QStringLiteral("HTTPSrv, Init HTTP Server"));
    try {
        // Built outside FSessionLock, so decoding and copying do not hold up requests; only the
        // pointer exchange is locked.
        std::shared_ptr<const TSession> s = MakeSession(nullptr);
        std::lock_guard lock(FSessionLock);
        FSession = std::move(s);
    } catch (const std::exception& e) {
        DebugLog(debug, QStringLiteral("HTTPSrv, Init Server exception ") + QString::fromUtf8(e.what()));
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
    SetLastError(QString());
    return true;
}

void TDmHTTPSrv::ApplySettings()
{
    // Puts changed settings into use without closing connections. If building the session fails,
    // the previous one stays in force and only the log tells.
    std::shared_ptr<const TSession> old = Session();
    try {
        // The cast is allowed because MakeSession created the object as non-const and nobody else
        // holds it yet. After it is stored in FSession it must not be written any more.
        auto s = std::const_pointer_cast<TSession>(MakeSession(old ? old->Tokens.get() : nullptr));
        if (old) {
            // The listening socket keeps what it was opened with.
            s->Address = old->Address;
            s->Port = old->Port;
            s->MaxCon = old->MaxCon;
        }
        std::lock_guard lock(FSessionLock);
        FSession = std::move(s);
    } catch (const std::exception& e) {
        DebugLog(UseDebug(), QStringLiteral("HTTPSrv, Apply exception ") + QString::fromUtf8(e.what()));
    }
}

bool TDmHTTPSrv::OpenServer()
{
    // Opens with the session from InitServer, not with the current settings, so a port changed
    // since then has no effect here.
    std::shared_ptr<const TSession> s = Session();
    const bool debug = s ? s->UseDebug : UseDebug();
    DebugLog(debug, QStringLiteral("HTTPSrv, Open Server"));
    try {
        if (!s) throw std::runtime_error("the server was not initialised");
        if (FDaemon->Running()) return true;
        THttpLimits limits = Limits();
        // The connection limit of the session replaces the one in the general limits.
        limits.MaxConnections = unsigned(s->MaxCon);
        // CloseServer has aborted the throttle. The reset must come before Start, because requests
        // can arrive as soon as the daemon listens.
        FThrottle.Reset();
        QString error;
        if (!FDaemon->Start(s->Address, s->Port, limits, error)) throw std::runtime_error(error.toStdString());
        // The search only decides on a warning; a server without users still starts and refuses
        // its requests at login.
        bool anyUser = UserUsable(s->UserName, s->Password);
        for (const auto& e : TRuleList::Global().Snapshot()) {
            if (anyUser) break;
            if (const TDmHTTPUser* web = e.second ? WebUser(*e.second) : nullptr)
                anyUser = UserUsable(web->Username(), web->GetDecUserPassword());
        }
        // The port is asked from the daemon and not taken from the session, because with port 0
        // the system chooses one.
        const QString where = QStringLiteral("%1 port %2").arg(s->Address).arg(FDaemon->Port());
        if (!anyUser)
            DebugLog(true, QStringLiteral("HTTPSrv, no web user is set: every request on %1 is refused").arg(where));
        // Logged with true, so this warning appears even when debug output is off. The same holds
        // for the one about missing users.
        if (!IsLoopbackAddress(s->Address))
            DebugLog(true, QStringLiteral("HTTPSrv, serving on %1 without TLS: web users' passwords travel in clear")
                               .arg(where));
    } catch (const std::exception& e) {
        DebugLog(debug, QStringLiteral("HTTPSrv, Open Server exception ") + QString::fromUtf8(e.what()));
        SetLastError(QString::fromUtf8(e.what()));
        return false;
    }
    SetLastError(FDaemon->Running() ? QString() : QStringLiteral("the server is not running"));
    return FDaemon->Running();
}

bool TDmHTTPSrv::CloseServer()
{
    // The session is only read here and not cleared, so OpenServer can start the same settings
    // again without another InitServer.
    std::shared_ptr<const TSession> s = Session();
    DebugLog(s ? s->UseDebug : UseDebug(), QStringLiteral("HTTPSrv, Close Server"));
    try {
        // Requests waiting out a login delay give up first.
        FThrottle.Abort();
        FDaemon->Stop();
    } catch (const std::exception& e) {
        DebugLog(s ? s->UseDebug : UseDebug(), QStringLiteral("HTTPSrv, Close Server exception ") +
                                                   QString::fromUtf8(e.what()));
        return false;
    }
    return !FDaemon->Running();
}

bool TDmHTTPSrv::Active() const
{
    return FDaemon->Running();
}

quint16 TDmHTTPSrv::ListeningPort() const
{
    return FDaemon->Port();
}

// ---- requests

bool TDmHTTPSrv::Authenticate(const THttpServerRequest& request, const TSession& session, TAuth& auth)
{
    // Clears what the caller passed in, so an early return cannot leave an old success behind.
    auth = TAuth();
    // A request without credentials is not an attempt and does not touch the throttle. Browsers
    // send one first and add the credentials after the 401.
    if (!request.HasCredentials) return false;
    const QString& address = request.RemoteAddress;
    const QString user = QString::fromUtf8(request.User);
    const QString password = QString::fromUtf8(request.Password);
    // Each attempt of an address and user that failed before waits its
    // turn, also one with the right password: a client that gives up early
    // learns nothing sooner. Past a short wait it is not checked at all.
    const TLoginThrottle::TTurn turn = FThrottle.Admit(address, user);
    // Refused without looking at the password, so the caller can name the waiting time but not
    // whether the password was right.
    if (turn.Refused) {
        auth.RetryAfterSeconds = turn.RetryAfterSeconds;
        return false;
    }
    const bool waited = FThrottle.WaitUntil(turn.When);
    // The turn is given back whether or not the wait ran to its end; the entry in Admit and this
    // call belong together.
    FThrottle.Done(address, user, turn);
    // The wait was cut short, as CloseServer does through Abort. This is neither a success nor a
    // counted failure.
    if (!waited) return false;
    if (UserUsable(user, password)) {
        // The global user is tried first and sees all rules. If a rule's web user has the same
        // name but another password, that password still works through the loop below, with access
        // limited to matching rules.
        if (UserUsable(session.UserName, session.Password) && SameUserName(user, session.UserName) &&
            ConstantTimeEquals(request.Password, session.Password.toUtf8())) {
            auth.Ok = auth.Global = true;
        } else {
            for (const auto& e : TRuleList::Global().Snapshot())
                if (e.second && RuleVisibleTo(*e.second, user, password)) {
                    // One matching rule is enough to log in. Which rules are shown is decided
                    // again for each of them in BuildPage.
                    auth.Ok = true;
                    break;
                }
        }
    }
    if (!auth.Ok) {
        // Empty names and passwords end here too, so they slow down later attempts like wrong
        // ones.
        FThrottle.Failed(address, user);
        return false;
    }
    FThrottle.Succeeded(address, user);
    auth.User = user;
    auth.Password = password;
    return true;
}

void TDmHTTPSrv::StoreHoldState(TDmRule& rule, bool hold)
{
    rule.RuleSaveHoldState.store(true);
    // Only a hold ends the running source thread; a release does not start it again.
    if (hold) rule.SourceThread.Terminate();
    rule.SetHoldState(hold);
    // Stored at once: a crash before the host's stop must not lose it.
    if (TJvCustomAppStorage* store = FStore.load()) {
        // RuleIdPath has to end with its own separator, as the key is appended directly. If
        // storing fails, the hold state still applies in memory and the rule's log gets the
        // reason.
        if (!store->WriteBoolean(rule.RuleIdPath + QStringLiteral("DmRuleOptions\\HoldState"), hold))
            rule.UpdateLogging(0, 0, QStringLiteral("[HTTPSRV]"),
                               QStringLiteral("Hold state not stored: ") + store->LastError());
    }
}

void TDmHTTPSrv::IdHTTPSrvCommandGet(const THttpServerRequest& request, THttpReply& reply)
{
    // Taken once and used for the whole request, so settings applied meanwhile cannot mix old and
    // new values in one reply.
    const std::shared_ptr<const TSession> session = Session();
    if (!session) return Refuse(reply, 503, "Service Unavailable");
    const TSession& s = *session;

    // A page of another site that reaches us through a name it controls
    // (DNS rebinding) sends that name.
    bool hasHost = false;
    const QByteArray host = request.Header("Host", &hasHost);
    // A request without a Host header passes, as HTTP/1.0 clients may leave it out; browsers send
    // it.
    if (hasHost && !HostAllowed(host, s.OwnNames)) return Refuse(reply, 403, "Host not allowed");

    const bool reading = request.Method == "GET" || request.Method == "HEAD";
    // Brings the path into the relative form OpenFileBeneath expects: "/sub\page.html" becomes
    // "sub/page.html", and "//a" becomes "a".
    QString local = NameFromBytes(request.Path).trimmed();
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (local.startsWith(QLatin1Char('/'))) local.remove(0, 1);
    // Used only to recognise "log" and "login" in any case. The file is opened under the name as
    // it was sent, since file names here are case-sensitive.
    const QString lower = local.toLower();

    // Public files are the explicit opt-in UseRootPath.
    if (reading && s.UseRootPath && !local.isEmpty() && lower != QLatin1String("log")) {
        quint64 size = 0;
        const QByteArray name = NameToBytes(local);
        // Files are served before the login, so everything below the root path is public once
        // UseRootPath is on. If nothing can be opened, the request goes on to the login and gets
        // the control page instead of a 404.
        const int fd = OpenFileBeneath(s.RootPath, name, size);
        if (fd >= 0) {
            // The descriptor is handed to the reply and not closed here.
            reply.SetFile(fd, size);
            reply.ContentType = ContentTypeFor(name);
            // A served page or image runs on the control page's origin:
            // sandboxed, it has no scripts, forms or same-origin access.
            reply.Headers.append(qMakePair(QByteArray("Content-Security-Policy"), QByteArray("sandbox")));
            return;
        }
    }

    // When Toggle returns true, the answer is a 401 even for good credentials, which makes a
    // browser ask for the user again. When it returns false, the request continues to the normal
    // check, so the new credentials can get through.
    if (lower == QLatin1String("login") && FLoginList.Toggle(request.RemoteAddress)) {
        reply.Status = 401;
        reply.ChallengeRealm = ProgramBaseName().toUtf8();
        reply.ContentType = "text/plain; charset=utf-8";
        reply.Body = "Login\n";
        return;
    }

    TAuth auth;
    if (!Authenticate(request, s, auth)) {
        // A throttled attempt gets 429 and not 401, because its password was not checked and
        // asking the user for another one would be misleading.
        if (auth.RetryAfterSeconds > 0) {
            Refuse(reply, 429, "Too Many Requests");
            reply.Headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(auth.RetryAfterSeconds)));
            return;
        }
        reply.Status = 401;
        reply.ChallengeRealm = "AppName";
        reply.ContentType = "text/plain; charset=utf-8";
        reply.Body = "Unauthorized\n";
        return;
    }

    THttpFields form;
    // Stays null for anything but a POST, so following a link or reloading with GET changes
    // nothing.
    const THttpFields* acting = nullptr;
    if (request.Method == "POST") {
        bool hasOrigin = false;
        const QByteArray origin = request.Header("Origin", &hasOrigin);
        // A missing Origin is let through, since not every client sends it; the token check below
        // still applies.
        if (hasOrigin && !OriginMatches(origin, host)) return Refuse(reply, 403, "Origin not allowed");
        form = ParseFormBody(request.Body);
        // The token belongs to the logged-in user, so one taken from another user's page is
        // refused.
        if (!s.Tokens->Valid(auth.User, FieldValue(form, "token"))) return Refuse(reply, 403, "Form token not valid");
        acting = &form;
    }
    BuildPage(request, s, auth, acting, reply);
}

void TDmHTTPSrv::BuildPage(const THttpServerRequest& request, const TSession& s, const TAuth& auth,
                           const THttpFields* form, THttpReply& reply)
{
    // One copy of the list serves the whole page, so the selection, the rule links and "Clear All
    // Logs" work on the same rules, and its shared pointers keep them alive.
    const std::vector<TRuleList::TEntry> rules = TRuleList::Global().Snapshot();
    auto visible = [&](const TDmRule& rule) {
        return auth.Global || RuleVisibleTo(rule, auth.User, auth.Password);
    };
    bool hasRuleId = false;
    const QByteArray ruleIdText = request.QueryValue("ruleid", &hasRuleId);
    const int ruleIdParam = RuleIdParam(ruleIdText, hasRuleId);

    // Falls back to the first rule in the list. With ruleid=99 unknown and rule 7 first, rule 7 is
    // shown but ruleIdParam stays 99, so the actions checked through actsOn do not touch rule 7.
    std::shared_ptr<TDmRule> selected;
    for (const auto& e : rules)
        if (e.second && e.second->RuleID == ruleIdParam) {
            selected = e.second;
            break;
        }
    if (!selected)
        for (const auto& e : rules)
            if (e.second) {
                selected = e.second;
                break;
            }

    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = FormatDateTime(QStringLiteral("ddddd tt"), QDateTimeToDateTime(now), FFormat);
    // Ends the heading in all its variants, which is why each of them opens a font element and
    // none closes it.
    const QString rest = QStringLiteral(" &nbsp|&nbsp ") + PageText(stamp) + QStringLiteral("</font>");

    QStringList p;
    p << QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">") << QStringLiteral("<HTML>");
    p << s.Head;
    p << QStringLiteral("<BODY><CENTER>");
    p << s.BodyTop;

    TDmHTTPUser* selectedWeb = selected ? WebUser(*selected) : nullptr;
    const bool selectedVisible = selected && visible(*selected);
    if (selected) {
        const TDmRule& r = *selected;
        // A rule the user may not see gives the same words whatever its name or state. Otherwise
        // the colour tells the state: none when the thread is not running, orange when it was told
        // to end but still runs, green when it runs normally.
        if (!selectedVisible)
            p << QStringLiteral("<font size=\"3\">id not valid") + rest;
        else if (!r.SourceThread.Running())
            p << QStringLiteral("<font size=\"3\">") + PageText(r.DmRuleOptions->DisplayName()) + rest;
        else if (r.SourceThread.Terminated())
            p << QStringLiteral("<font color=\"#FF8000\" size=\"3\">") + PageText(r.DmRuleOptions->DisplayName()) + rest;
        else
            p << QStringLiteral("<font color=\"#00ff00\" size=\"3\">") + PageText(r.DmRuleOptions->DisplayName()) + rest;
    }

    p << QStringLiteral("<hr />")
      << QStringLiteral("<table border=\"0\" cellpadding=\"5\" cellspacing=\"5\" summary=\"\" width=\"100%\">")
      << QStringLiteral("<tr>") << QStringLiteral("<td valign=\"top\" width=\"15%\">");
    const QString selectedHref =
        selected ? QStringLiteral("log?ruleid=%1").arg(selected->RuleID) : QStringLiteral("log");
    p << QStringLiteral("<input type=\"button\" name=\"btn1\" onClick=\"location.href='") + selectedHref +
             QStringLiteral("'\" value=\"Refresh\"><br /><br />");
    for (const auto& e : rules) {
        if (!e.second) continue;
        const TDmRule& r = *e.second;
        const TDmHTTPUser* web = WebUser(r);
        // HideRule takes a rule off the list for the global user as well, while visible depends on
        // who is logged in.
        if ((web && web->HideRule()) || !visible(r)) continue;
        // The first match wins: an inactive rule shows D even if it is on hold, and a held one
        // shows H even while its thread still runs. E is left for active rules that are neither
        // held nor running.
        const char* marker = !r.DmRuleOptions->Active()      ? "|D|"
                             : r.DmRuleOptions->HoldState()  ? "|H|"
                             : r.SourceThread.Running()      ? "|R|"
                                                             : "|E|";
        p << QStringLiteral("<a href=\"log?ruleid=%1\" class=\"llink\">%2&nbsp ").arg(r.RuleID).arg(QLatin1String(marker)) +
                 PageText(r.DmRuleOptions->DisplayName()) + QStringLiteral("</a><br />");
    }
    p << QStringLiteral("</td>") << QStringLiteral("<td valign=\"top\">");

    const bool hidden = selectedWeb && selectedWeb->HideRule();
    // The log and the buttons need a visible rule that is not hidden and the path "/log" in any
    // case. On other paths the page has only the heading and the list, and a POST there does
    // nothing.
    if (selected && selectedVisible && !hidden && QString::fromUtf8(request.Path).toLower() == QLatin1String("/log")) {
        TDmRule& r = *selected;
        const QString ip = request.RemoteAddress;
        const QString tag = QStringLiteral("[HTTPSRV]");
        // "exe", "clear" and "clearall" act only when they name the rule the
        // request selected and that rule exists.
        auto actsOn = [&](int value) { return value > 0 && value == ruleIdParam && r.RuleID == ruleIdParam; };
        const QString time = form ? QString::fromUtf8(FieldValue(*form, "time")) : QString();
        const QString ruleIdValue = QString::number(ruleIdParam);
        const QString token = QString::fromLatin1(s.Tokens->Token(auth.User));
        // Shared start of the action forms. The rule goes into the address and the token into a
        // hidden field, which IdHTTPSrvCommandGet checks when the form comes back.
        const QString formStart = QStringLiteral("<form method=\"post\" action=\"log?ruleid=%1\" style=\"display:inline\">"
                                                 "<input type=\"hidden\" name=\"token\" value=\"%2\">")
                                      .arg(r.RuleID)
                                      .arg(token);
        // Goes into the forms of this reply, while time is the stamp that came with the submitted
        // form.
        const QString newTime = ActionTime(now);
        // The web user's switches decide which buttons exist, and each action sits inside its
        // switch, so a posted action without its permission is ignored.
        if (r.DmRuleOptions->Active() && selectedWeb) {
            TDmHTTPUser& web = *selectedWeb;
            bool any = false;
            if (web.EnaClearRTLog()) {
                any = true;
                // The stamp is stored with the first clearing. If the browser reloads and sends
                // the same form again, time equals the stored value and lines logged since then
                // are kept.
                if (form && actsOn(ActionParam(*form, "clear", true)) && time != web.ClearTimeRTLog()) {
                    web.SetClearTimeRTLog(time);
                    r.ResetRTlog();
                }
                p << formStart +
                         QStringLiteral("<input type=\"hidden\" name=\"clear\" value=\"%1\">"
                                        "<input type=\"hidden\" name=\"time\" value=\"%2\">"
                                        "<input type=\"submit\" name=\"btn5\" value=\"Clear Log\"></form>")
                             .arg(ruleIdValue, newTime);
            }
            if (web.EnaClearRTLogs()) {
                any = true;
                // Has a stamp of its own, so clearing one log does not block a pending "Clear All
                // Logs" form or the other way round.
                if (form && actsOn(ActionParam(*form, "clearall", true)) && time != web.ClearTimeRTLogs()) {
                    web.SetClearTimeRTLogs(time);
                    // Only the logs of rules this user can see.
                    for (const auto& e : rules) {
                        if (!e.second) continue;
                        const TDmHTTPUser* w = WebUser(*e.second);
                        if ((w && w->HideRule()) || !visible(*e.second)) continue;
                        e.second->ResetRTlog();
                    }
                }
                p << formStart +
                         QStringLiteral("<input type=\"hidden\" name=\"clearall\" value=\"%1\">"
                                        "<input type=\"hidden\" name=\"time\" value=\"%2\">"
                                        "<input type=\"submit\" name=\"btn6\" value=\"Clear All Logs\"></form>")
                             .arg(ruleIdValue, newTime);
            }
            if (web.EnaHold()) {
                any = true;
                bool onHold = r.DmRuleOptions->HoldState();
                const int hold = form ? ActionParam(*form, "hold", false) : -1;
                // Acts only on a change of state, so a repeated form has no effect and needs no
                // time stamp: with the rule already held, hold=1 matches neither branch.
                if (onHold && hold == 0) {
                    r.UpdateLogging(0, 0, tag, QStringLiteral("Remote Release request from ") + ip);
                    StoreHoldState(r, false);
                    onHold = false;
                } else if (!onHold && hold == 1) {
                    r.UpdateLogging(0, 0, tag, QStringLiteral("Remote Hold request from ") + ip);
                    StoreHoldState(r, true);
                    onHold = true;
                }
                // onHold is already updated, so the button offers the opposite of the state the
                // request has just set.
                p << formStart + (onHold ? QStringLiteral("<input type=\"hidden\" name=\"hold\" value=\"0\">"
                                                          "<input type=\"submit\" name=\"btn2\" value=\"Release Rule\"></form>")
                                         : QStringLiteral("<input type=\"hidden\" name=\"hold\" value=\"1\">"
                                                          "<input type=\"submit\" name=\"btn3\" value=\"Hold Rule\"></form>"));
            }
            if (web.EnaExecute()) {
                any = true;
                if (form && actsOn(ActionParam(*form, "exe", true))) {
                    // Written before the start, so the origin of the request stands in the log
                    // ahead of what the run itself reports.
                    r.UpdateLogging(0, 0, tag, QStringLiteral("Remote Execute request from ") + ip);
                    r.StartSourceThread();
                }
                p << formStart + QStringLiteral("<input type=\"hidden\" name=\"exe\" value=\"%1\">"
                                                "<input type=\"submit\" name=\"btn4\" value=\"Execute Rule\"></form>")
                                     .arg(ruleIdValue);
            }
            if (any) p << QStringLiteral("<br /><hr />");
        }
        // Read after the actions, so their effect on the log shows in the same reply. The lines
        // pass through PageText because they may contain characters with a meaning in HTML.
        if (auto* log = r.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger")))
            for (const QString& line : log->LogList()->Snapshot()) p << PageText(line) + QStringLiteral("<br />");
    }

    p << QStringLiteral("</td>") << QStringLiteral("</table>") << QStringLiteral("</tr>");
    p << s.BodyBottom;
    p << QStringLiteral("<a href=\"login\" class=\"llink\">Login</a> -- ");
    // Path and query come from the client and are echoed, so they too go through PageText.
    p << ProgramBaseName() + QStringLiteral(" v") + ProgramVersion() + QStringLiteral(" -- Requested: ") +
             PageText(NameFromBytes(request.Path)) + QStringLiteral(" Params: ") +
             PageText(QString::fromUtf8(request.RawQuery)) + QStringLiteral(" -- ");
    p << QStringLiteral("</CENTER></BODY>") << QStringLiteral("</html>");

    reply.Status = 200;
    reply.ContentType = "text/HTML; charset=utf-8";
    // Rule states, logs and form tokens are not for any cache.
    reply.Headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    // The lines are joined with CR LF and encoded as UTF-8, which must agree with the charset
    // named in ContentType.
    reply.Body = p.join(QStringLiteral("\r\n")).toUtf8();
}
