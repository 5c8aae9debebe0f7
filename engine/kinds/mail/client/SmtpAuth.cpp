#include "SmtpClient.h"

#include "SmtpSasl.h"


namespace {

const QString kMasked = QStringLiteral("***");

QString NameOf(const QString& line)
{
    return line.section(QLatin1Char('='), 0, 0);
}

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

// The mechanisms this client can run besides PLAIN and LOGIN.
bool CanServe(const QString& name)
{
    return name == QLatin1String("CRAM-MD5") || name == QLatin1String("DIGEST-MD5") || name == QLatin1String("NTLM");
}

// MD5 digests of the password and NTLM's keys: used only when the server
// offers nothing better, whatever their priorities.
bool IsWeak(const QString& name)
{
    return name == QLatin1String("DIGEST-MD5") || name == QLatin1String("NTLM");
}

}  // namespace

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
        for (int i = 1; i < copy.size(); ++i)
            if (PriorityOf(copy[i]) > PriorityOf(copy[best])) best = i;
        const QString name = NameOf(copy.takeAt(best));
        for (const QString& announced : FExt.SASLMechanisms)
            if (announced.compare(name, Qt::CaseInsensitive) == 0) {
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
    if (Password.contains(QChar(0)))
        throw EElSMTPError(QStringLiteral("The password contains a NUL character"));
}

void TElSMTPClient::Login()
{
    if (!AllowAuthentication || Username.isEmpty()) return;
    QStringList strong, weak;
    for (const QString& m : OrderedSASLMechanisms()) {
        const QString name = m.toUpper();
        if (CanServe(name)) (IsWeak(name) ? weak : strong) << name;
    }
    if (FExt.SASL && !strong.isEmpty()) {
        AuthSASL(strong);
    } else if (FExt.AuthPlain) {
        AuthPlain();
    } else if (FExt.AuthLogin) {
        AuthLogin();
    } else if (!weak.isEmpty()) {
        AuthSASL(weak);
    } else if (FExt.SASL) {
        throw EElSMTPError(QStringLiteral("No SASL mechanisms supported by both the client and the server"));
    }
}

void TElSMTPClient::AuthPlain()
{
    CheckCredentialsMaySend(QStringLiteral("PLAIN"));
    const QByteArray user = Username.toUtf8();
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

bool TElSMTPClient::AuthSASL(const QStringList& mechanisms)
{
    const QString name = mechanisms.first();
    CheckCredentialsMaySend(name);
    std::unique_ptr<TSaslMechanism> mech =
        MakeSaslMechanism(name, Username, Password, QStringLiteral("smtp/") + Address);
    const QByteArray initial = mech->Initial();
    const QString auth = QStringLiteral("AUTH ") + name;
    int code = initial.isEmpty() ? SendCommandCode(auth, {334, 235})
                                 : SendCommandCode(auth + QLatin1Char(' ') + B64(initial), {334, 235},
                                                   auth + QLatin1Char(' ') + kMasked);
    for (int round = 0; code == 334; ++round) {
        if (round >= 8)
            throw EElSMTPError(QStringLiteral("The server does not end the authentication"), code);
        QByteArray challenge;
        const QString line = FLastReply.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (line.startsWith(QLatin1String("334 ")) && line.size() > 4)
            challenge = QByteArray::fromBase64(line.mid(4).trimmed().toLatin1());
        QByteArray response;
        try {
            response = mech->Respond(challenge);
        } catch (const EElSMTPError&) {
            // "*" ends the exchange; the session stays usable.
            try {
                SendCommandCode(QStringLiteral("*"), {});
            } catch (const EElSSLCmdClientError&) {
            }
            throw;
        }
        code = SendCommandCode(B64(response), {334, 235}, kMasked);
    }
    return true;
}
