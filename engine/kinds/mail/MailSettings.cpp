/*
 * Moves mail settings from the objects that store them into the SMTP client. TDmSMTPSetup::Values
 * takes a plain copy with the password decoded, and ApplyMailServerValues writes such a copy into
 * a client. The program's common setup sits behind a shared pointer. GSetupLock guards that
 * pointer alone; the fields are guarded by the setup's own lock, which callers of Values must
 * hold.
 */
#include "MailSettings.h"

#include "Cipher.h"
#include "SmtpClient.h"
#include "SmtpData.h"

#include <mutex>

// ------------------------------------------------------------ TDmMailData

TDmMailData::TDmMailData(QObject* parent) : TPersistent(parent) {}
TDmMailData::~TDmMailData() = default;

void TDmMailData::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TDmMailData*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    From = other->From;
    Too = other->Too;
    Cc = other->Cc;
    Bcc = other->Bcc;
    Subject = other->Subject;
    // The text goes into the list this object already owns, so pointers handed out by Body() stay
    // valid.
    FBody->Assign(*other->FBody);
    Attachment = other->Attachment;
    MaxAttachment = other->MaxAttachment;
}

// ------------------------------------------------------------ client values

void ApplyMailServerValues(const TMailServerValues& v, TElSMTPClient& c, TPortKnock* knock)
{
    c.Domain = v.EHLODomain;
    c.AllowAuthentication = v.AllowAuth;
    c.AllowAuthWithoutTLS = v.AllowAuthWithoutTLS;
    c.Address = v.Address;
    c.Port = v.Port;
    c.Username = v.Username.trimmed();
    c.Password = v.Password.trimmed();
    // Mode 1 starts TLS at once; 2 and 3 upgrade a plain connection and differ only in RequireTLS.
    // Another number leaves the client's three TLS fields as they were.
    switch (v.SSLMode) {
        case 0:
            c.UseSSL = false;
            c.RequireTLS = false;
            break;
        case 1:
            c.UseSSL = true;
            c.SSLMode = TSBSSLMode::smImplicit;
            c.RequireTLS = false;
            break;
        case 2:
            c.UseSSL = true;
            c.SSLMode = TSBSSLMode::smExplicit;
            c.RequireTLS = false;
            break;
        case 3:
            c.UseSSL = true;
            c.SSLMode = TSBSSLMode::smExplicit;
            c.RequireTLS = true;
            break;
        default:
            break;
    }
    c.Versions = SMTPVersionsForIndex(v.SSLVersions);

    c.NetProxy = v.Proxy;

    // The handler stores the raw pointer, so knock must live as long as the client may connect. In
    // the other case it is cleared, since a reused client could still hold one from earlier
    // settings.
    if (v.UsePortKnock && v.KnockApplied && knock) {
        TPortKnock* k = knock;
        c.OnPortKnock = [k](bool before, const std::string& server, const net::TDeadline& deadline) {
            if (before)
                k->KnockBefore(server, deadline);
            else
                k->KnockAfter(server, deadline);
        };
    } else {
        c.OnPortKnock = nullptr;
    }

    // Each mechanism is set on or off, so nothing remains from an earlier choice: 7 allows all
    // three, 5 allows DIGEST-MD5 and NTLM but not CRAM-MD5.
    c.SetSASLMechanism(QStringLiteral("DIGEST-MD5"), (v.SASLMechanism & 1) != 0);
    c.SetSASLMechanism(QStringLiteral("CRAM-MD5"), (v.SASLMechanism & 2) != 0);
    c.SetSASLMechanism(QStringLiteral("NTLM"), (v.SASLMechanism & 4) != 0);
}

// ------------------------------------------------------------ TDmSMTPSetup

TDmSMTPSetup::TDmSMTPSetup(QObject* parent)
    : TPersistent(parent), TMailServerLogin(25, kDefaultMailSSLVersions), TConnectionKnock(this)
{
}

TDmSMTPSetup::~TDmSMTPSetup() = default;

void TDmSMTPSetup::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TDmSMTPSetup*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Locks this setup only, so the caller must keep the source from changing. The mutex is
    // recursive, so a thread already inside LockCS may call this.
    std::lock_guard lock(FLock);
    Address = other->Address;
    Port = other->Port;
    Username = other->Username;
    Password = other->Password;
    SSLMode = other->SSLMode;
    SSLVersions = other->SSLVersions;
}

TMailServerValues TDmSMTPSetup::Values(TPortKnock* knock) const
{
    TMailServerValues v;
    v.Address = Address;
    v.Port = Port;
    v.Username = Username;
    v.Password = GetDecUserPassword();
    v.SSLMode = SSLMode;
    v.SSLVersions = SSLVersions;
    v.EHLODomain = EHLODomain;
    v.AllowAuth = AllowAuth;
    v.AllowAuthWithoutTLS = AllowAuthWithoutTLS;
    v.Proxy = Proxy();
    v.UsePortKnock = UsePortKnock;
    v.SASLMechanism = SASLMechanism;
    // If the knock settings are refused, KnockApplied stays false and ApplyMailServerValues
    // installs no knock handler.
    if (UsePortKnock && knock) v.KnockApplied = FKnockKnock->AssignSetup(*knock);
    return v;
}

// ------------------------------------------------------------ the common setup

namespace {

std::mutex GSetupLock;
std::shared_ptr<TDmSMTPSetup> GSetup;

}  // namespace

bool CreateDmSMTPSetup(bool create)
{
    try {
        // Declared before the lock guard and so destroyed after it: when this was the last
        // reference, the setup is freed with GSetupLock already released.
        std::shared_ptr<TDmSMTPSetup> gone;
        std::lock_guard lock(GSetupLock);
        if (create) {
            if (!GSetup) GSetup = std::make_shared<TDmSMTPSetup>();
            return bool(GSetup);
        }
        // The reference is cleared first; a holder keeps its copy alive.
        gone.swap(GSetup);
        return true;
    } catch (...) {
        return false;
    }
}

// The answer can be out of date as soon as the lock is released. Code that goes on to use the
// setup should take the pointer from DmSMTPSetup() and test that.
bool DmSMTPSetupAssigned()
{
    std::lock_guard lock(GSetupLock);
    return bool(GSetup);
}

std::shared_ptr<TDmSMTPSetup> DmSMTPSetup()
{
    std::lock_guard lock(GSetupLock);
    return GSetup;
}
