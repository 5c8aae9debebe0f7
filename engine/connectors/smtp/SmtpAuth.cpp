/*
 * Logs an SMTP client in. FMechanisms holds the configured SASL choices as "name=priority"
 * strings; OrderedSASLMechanisms() ranks them and keeps those the server announced in FExt, so
 * FExt has to be filled before Login() runs. Login() narrows the result to what CanServe() accepts
 * and takes one route: a SASL exchange, else PLAIN, else LOGIN. Each route calls
 * CheckCredentialsMaySend() before its first command and passes a masked text along with any
 * command that carries credentials.
 */
#include "SmtpClient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

const QString kMasked = QStringLiteral("***");

QString NameOf(const QString& line)
{
    return line.section(QLatin1Char('='), 0, 0);
}

// "CRAM-MD5=10" gives 10. A missing or non-numeric value gives 0, the same rank a newly listed
// mechanism starts with.
int PriorityOf(const QString& line)
{
    bool ok = false;
    const int v = line.section(QLatin1Char('='), 1).toInt(&ok);
    return ok ? v : 0;
}

QString B64(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

// An MD5 digest is 16 bytes, so the result is 32 lower-case hex digits; the buffer has room for
// the longest digest OpenSSL produces.
QByteArray HmacMd5Hex(const QByteArray& key, const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_md5(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), md, &len);
    return QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex();
}

// The mechanisms this client can run besides PLAIN and LOGIN.
bool CanServe(const QString& name)
{
    return name == QLatin1String("CRAM-MD5");
}

}  // namespace

// Switching on a mechanism that is already listed changes nothing, so its priority survives.
// Switching off walks backwards, because removeAt() shifts the entries behind it, and drops every
// spelling that differs only in case.
void TElSMTPClient::SetSASLMechanism(const QString& name, bool value)
{
    const bool listed = GetSASLMechanism(name);
    if (value && !listed) FMechanisms << name + QStringLiteral("=0");
    if (!value && listed)
        for (int i = FMechanisms.size() - 1; i >= 0; --i)
            if (NameOf(FMechanisms[i]).compare(name, Qt::CaseInsensitive) == 0) FMechanisms.removeAt(i);
}

bool TElSMTPClient::GetSASLMechanism(const QString& name) const
{
    for (const QString& l : FMechanisms)
        if (NameOf(l).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// An unlisted name is ignored, so setting a priority never enables a mechanism. The entry is
// re-added at the end, which places it behind others of equal priority.
void TElSMTPClient::SetSASLMechanismPriority(const QString& name, int value)
{
    if (!GetSASLMechanism(name)) return;
    SetSASLMechanism(name, false);
    FMechanisms << name + QLatin1Char('=') + QString::number(value);
}

int TElSMTPClient::GetSASLMechanismPriority(const QString& name) const
{
    for (const QString& l : FMechanisms)
        if (NameOf(l).compare(name, Qt::CaseInsensitive) == 0) return PriorityOf(l);
    return 0;
}

QStringList TElSMTPClient::OrderedSASLMechanisms() const
{
    QStringList copy = FMechanisms, out;
    while (!copy.isEmpty()) {
        int best = 0;
        // The strict comparison lets the earlier entry win a tie: X=1, Y=3, Z=3 come out as Y, Z,
        // X.
        for (int i = 1; i < copy.size(); ++i)
            if (PriorityOf(copy[i]) > PriorityOf(copy[best])) best = i;
        const QString name = NameOf(copy.takeAt(best));
        for (const QString& announced : FExt.SASLMechanisms)
            if (announced.compare(name, Qt::CaseInsensitive) == 0) {
                // The server's own spelling goes out, not the configured one.
                out << announced;
                break;
            }
    }
    return out;
}

// Credentials never travel over a session that an eavesdropper can read,
// unless the setting asks for it.
void TElSMTPClient::CheckCredentialsMaySend(const QString& mechanism) const
{
    if (FState != TSBSMTPState::ssEncrypted && !AllowAuthWithoutTLS)
        throw EElSMTPError(QStringLiteral("Authentication (%1) refused: the session is not encrypted, the "
                                          "credentials would travel in clear text")
                               .arg(mechanism));
    for (QChar c : Username)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw EElSMTPError(QStringLiteral("The user name contains a control character"));
    // AuthPlain() separates its fields with NUL, so one inside the password would move the field
    // boundaries.
    if (Password.contains(QChar(0)))
        throw EElSMTPError(QStringLiteral("The password contains a NUL character"));
}

void TElSMTPClient::Login()
{
    if (!AllowAuthentication || Username.isEmpty()) return;
    QStringList mechanisms;
    for (const QString& m : OrderedSASLMechanisms())
        if (CanServe(m)) mechanisms << m;
    if (FExt.SASL && !mechanisms.isEmpty()) {
        AuthSASL(mechanisms);
    } else if (FExt.AuthPlain) {
        AuthPlain();
    } else if (FExt.AuthLogin) {
        AuthLogin();
    } else if (FExt.SASL) {
        throw EElSMTPError(QStringLiteral("No SASL mechanisms supported by both the client and the server"));
    }
}

void TElSMTPClient::AuthPlain()
{
    CheckCredentialsMaySend(QStringLiteral("PLAIN"));
    const QByteArray user = Username.toUtf8();
    // The user name fills both the authorization and the authentication identity: ann with
    // password pw becomes ann NUL ann NUL pw.
    const QByteArray value = user + '\0' + user + '\0' + Password.toUtf8();
    SendCommand(QStringLiteral("AUTH PLAIN ") + B64(value), {235}, QStringLiteral("AUTH PLAIN ") + kMasked);
}

void TElSMTPClient::AuthLogin()
{
    CheckCredentialsMaySend(QStringLiteral("LOGIN"));
    SendCommand(QStringLiteral("AUTH LOGIN"), {334});
    SendCommand(B64(Username.toUtf8()), {334}, kMasked);
    SendCommand(B64(Password.toUtf8()), {235}, kMasked);
}

// Only the first mechanism is tried, with no fallback to the next. The list must not be empty, and
// the response built here is always the CRAM-MD5 one; Login() ensures both through CanServe().
bool TElSMTPClient::AuthSASL(const QStringList& mechanisms)
{
    const QString name = mechanisms.first();
    CheckCredentialsMaySend(name);
    int code = SendCommandCode(QStringLiteral("AUTH ") + name, {334, 235});
    bool answered = false;
    for (int round = 0; code == 334; ++round) {
        // Rounds 0 to 7 are answered; a ninth 334 in a row raises the error, so a server cannot
        // keep the loop going forever.
        if (round >= 8)
            throw EElSMTPError(QStringLiteral("The server does not end the authentication"), code);
        QByteArray challenge;
        const QString line = FLastReply.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (line.startsWith(QLatin1String("334 ")) && line.size() > 4)
            challenge = QByteArray::fromBase64(line.mid(4).trimmed().toLatin1());
        QByteArray response;
        // The keyed answer is sent once; any further 334 gets an empty line.
        if (!answered) {
            // CRAM-MD5: the user, a blank, and the keyed MD5 of the challenge in hex.
            response = Username.toUtf8() + ' ' + HmacMd5Hex(Password.toUtf8(), challenge);
            answered = true;
        }
        code = SendCommandCode(B64(response), {334, 235}, kMasked);
    }
    return true;
}
