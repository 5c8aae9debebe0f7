#pragma once

#include <QString>
#include <QUrl>

class THttpSession;

// The Drive sign-in of the setup dialog: OAuth 2.0 with the system
// browser and a loopback redirect, PKCE (S256) and a random state.

struct TDrivePkce {
    QString Verifier;   // 64 characters of the unreserved set
    QString Challenge;  // base64url(SHA-256(Verifier)), no padding
    QString State;      // 32 random bytes, base64url
    static TDrivePkce Make();
};
QString DrivePkceChallenge(const QString& verifier);

// Where the consent page is: the service's own for the public API, else
// "/auth" on the host of RootURL (a private or test service).
QString DriveAuthorizationEndpoint(const QString& rootUrl, bool useSSL);
QUrl DriveAuthorizationUrl(const QString& endpoint, const QString& clientId, const QString& redirectUri,
                           const TDrivePkce& pkce);

// The code exchanged for the tokens at tokenUrl; on success refreshToken
// holds the new refresh token. oauthError: the service's OAuth error code
// ("invalid_grant") when it answered with one. Nothing of the answer is
// written anywhere.
bool ExchangeDriveCode(THttpSession& http, const QString& tokenUrl, const QString& clientId,
                       const QString& clientSecret, const QString& code, const QString& verifier,
                       const QString& redirectUri, QString& refreshToken, QString& error, QString& oauthError);
