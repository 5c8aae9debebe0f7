/*
 * Brings a fresh control connection to the logged-in state and settles what the session may use.
 * Login reads the greeting, sets up explicit TLS before any name or password is sent, and logs in
 * directly or through the chosen proxy scheme. ApplyDataProtection and ReadServerFeatures then run
 * on the same connection, the latter setting the support flags from the FEAT reply.
 */
#include "FtpsClient.h"

QString TElSimpleFTPSClient::Login()
{
    int code = ReadReply();
    // 120 announces a delay; the real greeting follows as a second reply.
    if (code == 120) code = ReadReply();
    if (code != 220) throw EElFTPSUnacceptedReplyError(code, QStringLiteral("Invalid server reply"));
    // Kept now because later commands overwrite FLastReply.
    const QString greeting = FLastReply;

    if (UseSSL && SSLMode == TSBSSLMode::smExplicit) EstablishSSLSession();
    if (ExtHOSTSupported && !VirtualHostName.isEmpty())
        SendCmd(QStringLiteral("HOST ") + QuoteParameter(VirtualHostName), {200, 220});

    const QString target = Port == 21 ? FAddress : FAddress + QLatin1Char(':') + QString::number(Port);
    int lastPass = 0;
    // USER answered with 230 needs no password, so PASS is sent only after 331.
    auto login = [&](const QString& user, const QString& pass) {
        if (SendCmd(QStringLiteral("USER ") + user, {230, 331}) == 331)
            lastPass = SendCmd(QStringLiteral("PASS ") + pass, {230, 332});
    };
    auto proxyLogin = [&] {
        if (!ProxySettings.Username.isEmpty()) login(ProxySettings.Username, ProxySettings.Password);
    };
    switch (ProxySettings.ProxyType) {
    case TSBFTPProxyType::ptNone:
        login(Username, Password);
        break;
    case TSBFTPProxyType::ptUserSite:
        proxyLogin();
        login(Username + QLatin1Char('@') + target, Password);
        break;
    case TSBFTPProxyType::ptSite:
        proxyLogin();
        SendCmd(QStringLiteral("SITE ") + target, {220});
        login(Username, Password);
        break;
    case TSBFTPProxyType::ptOpen:
        proxyLogin();
        SendCmd(QStringLiteral("OPEN ") + target, {220});
        login(Username, Password);
        break;
    case TSBFTPProxyType::ptUserPass:
        // Both logins travel in one: user "joe", proxy user "gw" and port 2121 give
        // "joe@gw@host:2121", with the two passwords joined by "@" in the same order.
        login(Username + QLatin1Char('@') + ProxySettings.Username + QLatin1Char('@') + target,
              ProxySettings.Password.isEmpty() ? Password : Password + QLatin1Char('@') + ProxySettings.Password);
        break;
    case TSBFTPProxyType::ptTransparent:
        proxyLogin();
        login(Username, Password);
        break;
    }
    // 332: the server wants an account; without one the login is not complete.
    if (lastPass == 332) {
        if (AccountInfo.isEmpty()) throw EElFTPSError(QStringLiteral("Account required"), 332);
        Acct(AccountInfo);
    }
    if (UseSSL) ApplyDataProtection();
    if (UseFEATCmd) ReadServerFeatures();
    // Must follow ReadServerFeatures, which sets ModeZSupported. The state changes last, so an
    // exception in any step above leaves it as it was.
    if (ModeZ && ModeZSupported) ApplyModeZ(true);
    FFTPState = TSBFTPState::fsLoggedIn;
    return greeting;
}

void TElSimpleFTPSClient::ApplyDataProtection()
{
    bool pbszOk = false, protOk = false;
    // A refused reply only yields false, to be weighed below; another EElFTPSError ends the login
    // with its code kept.
    auto attempt = [](const std::function<void()>& f) {
        try {
            f();
            return true;
        } catch (const EElFTPSUnacceptedReplyError&) {
            return false;
        } catch (const EElFTPSError& e) {
            throw EElFTPSError(QStringLiteral("Error occured while enabling SSL/TLS on command channel"), e.ErrorCode());
        }
    };
    pbszOk = attempt([this] { SendCmd(QStringLiteral("PBSZ 0"), {200, 235}); });
    protOk = attempt([this] {
        SendCmd(EncryptDataChannel ? QStringLiteral("PROT P") : QStringLiteral("PROT C"), {200, 220});
    });
    bool inForce;
    // When both commands are refused, foSmartSSLSetup takes the data channel as already protected.
    // Otherwise a refused PROT counts as clear, which fails only if EncryptDataChannel asked for
    // protection.
    if (!pbszOk && !protOk && (Options & foSmartSSLSetup))
        inForce = true;
    else if (protOk)
        inForce = EncryptDataChannel;
    else
        inForce = false;
    if (inForce != EncryptDataChannel)
        throw EElFTPSError(QStringLiteral("Server does not support requested data channel protection mode"));
}

void TElSimpleFTPSClient::ReadServerFeatures()
{
    int code;
    try {
        // The 5xx codes are listed so that a server without FEAT is a normal outcome; the flags
        // then keep their values.
        code = SendCmd(QStringLiteral("FEAT"), {211, 221, 500, 502, 550});
    } catch (const EElFTPSUnacceptedReplyError&) {
        return;
    }
    if (code != 211 && code != 221) return;
    QStringList lines = FLastReply.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    // Skips the opening and closing lines: of "211-Features:", " SIZE", " MDTM", "211 End" only
    // indexes 1 and 2 are read.
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QString l = lines[i].trimmed();
        auto is = [&](const char* s) { return l.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
        auto starts = [&](const char* s) { return l.startsWith(QLatin1String(s), Qt::CaseInsensitive); };
        if (is("MLST") || starts("MLST ")) ExtMLSTSupported = true;
        else if (is("MDTM")) ExtMDTMSupported = true;
        else if (is("MFMT")) ExtMFMTSupported = true;
        else if (starts("XCRC")) ExtXCRCSupported = true;
        else if (starts("XMD5")) ExtXMD5Supported = true;
        else if (starts("XSHA1")) ExtXSHA1Supported = true;
        else if (starts("HASH ")) ExtHASHAlgorithms = l.mid(5).trimmed();
        else if (is("SIZE")) ExtSIZESupported = true;
        else if (starts("MODE Z")) ModeZSupported = true;
        else if (is("HOST")) ExtHOSTSupported = true;
        else if (is("REST")) ExtRESTSupported = true;
        else if (is("UTF8")) ExtOPTSUTF8Supported = true;
        else if (is("RANG STREAM")) ExtRANGSupported = true;
    }
}
