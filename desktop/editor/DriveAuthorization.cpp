/*
 * Builds the parts of an OAuth sign-in and turns the code it yields into a refresh token. A caller
 * makes one TDrivePkce, sends its challenge and state out in the consent URL, and keeps the
 * verifier for the exchange. The exchange needs the verifier and redirect URI that belong to that
 * URL, because the service compares both. The functions keep nothing between calls, so the caller
 * carries the values from step to step.
 */
#include "DriveAuthorization.h"

#include "DmDrive.h"
#include "DriveJson.h"
#include "HttpClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

QString Base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray RandomBytes(int n)
{
    // system() draws from the operating system's generator, not a seeded sequence; the verifier
    // and the state must not be predictable. bounded(256) gives 0 to 255, so every byte value can
    // occur.
    QByteArray out(n, '\0');
    QRandomGenerator* g = QRandomGenerator::system();
    for (char& c : out) c = char(g->bounded(256));
    return out;
}

QString Form(const QString& value)
{
    // Escapes everything outside the unreserved set as UTF-8, so "&", "=" or "+" inside a value
    // cannot split or change a form body.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

QString DrivePkceChallenge(const QString& verifier)
{
    // Latin-1 loses nothing here, as a base64url verifier is plain ASCII. The 32-byte digest
    // becomes 43 characters.
    return Base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

TDrivePkce TDrivePkce::Make()
{
    TDrivePkce p;
    // 48 random bytes give 64 characters of [A-Za-z0-9_-].
    p.Verifier = Base64Url(RandomBytes(48));
    p.Challenge = DrivePkceChallenge(p.Verifier);
    p.State = Base64Url(RandomBytes(32));
    return p;
}

QString DriveAuthorizationEndpoint(const QString& rootUrl, bool useSSL)
{
    const TDriveEndpoints e = DriveEndpointsFor(rootUrl, useSSL);
    if (e.Token.startsWith(QLatin1String("https://oauth2.googleapis.com/")))
        return QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QString token = e.Token;
    return token.left(token.size() - int(qstrlen("/token"))) + QStringLiteral("/auth");
}

QUrl DriveAuthorizationUrl(const QString& endpoint, const QString& clientId, const QString& redirectUri,
                           const TDrivePkce& pkce)
{
    QUrl url(endpoint);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // QUrlQuery leaves "+" as it is, so free values are escaped beforehand. State and challenge
    // are base64url and need no escaping.
    q.addQueryItem(QStringLiteral("client_id"), Form(clientId));
    q.addQueryItem(QStringLiteral("redirect_uri"), Form(redirectUri));
    q.addQueryItem(QStringLiteral("scope"), Form(QStringLiteral("https://www.googleapis.com/auth/drive")));
    q.addQueryItem(QStringLiteral("state"), pkce.State);
    q.addQueryItem(QStringLiteral("code_challenge"), pkce.Challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // A refresh token is handed out only for offline access with consent.
    q.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    q.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    url.setQuery(q);
    return url;
}

bool ExchangeDriveCode(THttpSession& http, const QString& tokenUrl, const QString& clientId,
                       const QString& clientSecret, const QString& code, const QString& verifier,
                       const QString& redirectUri, QString& refreshToken, QString& error, QString& oauthError)
{
    // Cleared first, so a failed exchange never leaves an old token behind. The error text is
    // written only on failure.
    refreshToken.clear();
    oauthError.clear();
    THttpRequest r;
    r.Method = "POST";
    r.Url = tokenUrl.toStdString();
    r.Headers = {"Content-Type: application/x-www-form-urlencoded"};
    r.Body = (QStringLiteral("grant_type=authorization_code&client_id=") + Form(clientId) +
              QStringLiteral("&client_secret=") + Form(clientSecret) + QStringLiteral("&code=") + Form(code) +
              QStringLiteral("&redirect_uri=") + Form(redirectUri) + QStringLiteral("&code_verifier=") +
              Form(verifier))
                 .toStdString();
    r.MaxBody = 65536;
    try {
        const THttpResponse a = http.Perform(r);
        const QByteArray body = QByteArray::fromStdString(a.Body);
        if (a.Code != 200) {
            QString message;
            ReadDriveError(body, oauthError, message);
            error = QStringLiteral("the code was refused, HTTP status ") + QString::number(a.Code);
            return false;
        }
        // A body that is not a JSON object yields an undefined value here, so it ends in the same
        // error as a missing token.
        const QJsonValue token = QJsonDocument::fromJson(body).object().value(QLatin1String("refresh_token"));
        if (!token.isString() || token.toString().isEmpty()) {
            error = QStringLiteral("the service handed out no refresh token");
            return false;
        }
        refreshToken = token.toString();
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what()).trimmed();
        return false;
    }
}
