/*
 * Opens, probes and closes FTP sessions, and resolves, enters and creates folders on them.
 * CheckFTPSConnected drives the rest: it probes an open session or opens a new one, logs in,
 * learns the login folder and turns the configured folder into the server's own path for it.
 * Folders are tested by changing into them, so the working folder moves with nearly each call and
 * later steps use absolute paths. Client exceptions end here as return values, error texts and
 * trace lines.
 */
#include "FtpSession.h"

#include "GlobalDebug.h"
#include "GlobalPaths.h"

#include <exception>

namespace {

QString Message(const std::exception& e)
{
    return QString::fromUtf8(e.what()).trimmed();
}

void Trace(const QString& prefix, bool debug, const QString& text)
{
    DebugLog(debug, prefix + text);
}

// errorText is replaced only when the close itself fails; otherwise the reason that led to the
// close stays in it for the caller.
void CloseSession(const QString& prefix, bool debug, TElSimpleFTPSClient& client, QString& errorText,
                  const QString& failText)
{
    Trace(prefix, debug, QStringLiteral("CheckFTPSConnected, Disconnect Server"));
    try {
        client.Close(false);
    } catch (const std::exception& e) {
        errorText = failText + Message(e);
        Trace(prefix, debug, errorText);
    }
}

// An absolute folder for a configured one: a relative path lies below the
// login folder.
QString AbsoluteBelow(const QString& loginPath, const QString& path)
{
    const QString p = QString(path).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/'))) return p;
    // With login folder /home/u/, "./in\new" becomes /home/u/in/new and "." becomes /home/u/. A
    // ".." is kept, for the server to resolve.
    QString rel = p;
    while (rel.startsWith(QLatin1String("./"))) rel = rel.mid(2);
    if (rel == QLatin1String(".")) rel.clear();
    return RemotePathSingleSlashes(RemotePathWithTrailingSlash(loginPath) + rel);
}

}  // namespace

// Returns whether the session is usable. One that answers the probe keeps currentPath and
// loginPath untouched; they are written only after a new connection was opened. With reconnect
// false a dead session is closed and reported, not reopened.
bool CheckFTPSConnected(const QString& prefix, bool debug, TElSimpleFTPSClient& client, bool reconnect,
                        QString& errorText, const QString& path, QString& currentPath, QString* loginPath,
                        bool createPath)
{
    errorText.clear();
    bool connected = false;
    if (client.Active()) {
        Trace(prefix, debug, QStringLiteral("CheckFTPSConnected, Check Server Connected"));
        try {
            // Active alone can still be true after the server has dropped the connection; the
            // round trip of a NOOP brings that to light. A failed probe closes the client, so that
            // Open below starts from a closed one.
            client.NOOP();
            connected = client.Active();
        } catch (const std::exception& e) {
            errorText = QStringLiteral("CheckFTPSConnected, Connected Exception Error: ") + Message(e);
            Trace(prefix, debug, errorText);
            CloseSession(prefix, debug, client, errorText, QStringLiteral("CheckFTPSConnected, Disconnect Exception Error: "));
        }
    }
    if (!connected && reconnect) {
        // The client builds its TLS context and checks the certificate afresh on each open.
        Trace(prefix, debug, QStringLiteral("CheckFTPSConnected, Clear Certificate"));
        Trace(prefix, debug, QStringLiteral("CheckFTPSConnected, Connecting Server.."));
        try {
            client.Open();
            connected = client.Active();
        } catch (const std::exception& e) {
            errorText = QStringLiteral("CheckFTPSConnected, Connect Exception Error ") + Message(e);
            Trace(prefix, debug, errorText);
            CloseSession(prefix, debug, client, errorText, QStringLiteral("CheckFTPSConnected, Disconnect Exception Error: "));
            connected = false;
        }
        if (connected) {
            Trace(prefix, debug, QStringLiteral("CheckFTPSConnected, Server Login"));
            try {
                client.Login();
            } catch (const std::exception& e) {
                connected = false;
                errorText = QStringLiteral("CheckFTPSConnected, Login Exception Error ") + Message(e);
                Trace(prefix, debug, errorText);
            }
            // The charset changes only once the server has accepted the option, so that both sides
            // encode names alike. A refusal is not fatal: connected stays true while errorText is
            // filled, so callers must go by the return value and not by the text.
            if (connected && client.ExtOPTSUTF8Supported) {
                try {
                    client.SendCmd(QStringLiteral("OPTS UTF8 ON"), {200, 202});
                    client.SetRemoteCharset(QStringLiteral("utf-8"));
                } catch (const std::exception& e) {
                    errorText = QStringLiteral("CheckFTPSConnected, SendCmd 'OPTS UTF8 ON' Exception Error ") + Message(e);
                    Trace(prefix, debug, errorText);
                }
            }
            if (connected) {
                // Every relative folder is taken below the login folder, once:
                // later working-folder moves must not change what it names.
                QString login;
                try {
                    login = RemotePathWithTrailingSlash(RemotePathSingleSlashes(client.GetCurrentDir()));
                } catch (const std::exception& e) {
                    errorText = QStringLiteral("CheckFTPSConnected, Login Folder Exception Error ") + Message(e);
                    Trace(prefix, debug, errorText);
                }
                bool ok = !login.isEmpty();
                QString resolved;
                if (ok) {
                    // Handed out before the configured folder is resolved, so the caller has the
                    // login folder even when that folder turns out to be missing.
                    if (loginPath) *loginPath = login;
                    const QString wanted = AbsoluteBelow(login, path);
                    resolved = FTPRetrieveCurrentPath(prefix, debug, client, wanted, &ok);
                    // After creating the folder it is resolved a second time, because currentPath
                    // is to hold the path the server reports, not the one that was asked for.
                    if (!ok && createPath && FTPMakeDir(prefix, debug, client, wanted, login))
                        resolved = FTPRetrieveCurrentPath(prefix, debug, client, wanted, &ok);
                    if (!ok)
                        errorText = QStringLiteral("CheckFTPSConnected, Folder cannot be resolved: ") +
                                    AbsoluteBelow(login, path);
                }
                if (ok) {
                    currentPath = resolved;
                } else {
                    connected = false;
                    Trace(prefix, debug, errorText);
                }
            }
            // A login without a usable folder counts as no connection. currentPath falls back to
            // the configured path, or "/" when that is empty, and the session is closed so the
            // next call opens a new one.
            if (!connected) {
                currentPath = RemotePathWithTrailingSlash(path);
                if (currentPath.isEmpty()) currentPath = QStringLiteral("/");
                CloseSession(prefix, debug, client, errorText, QStringLiteral("CheckFTPSConnected, Disconnect Exception Error "));
            }
        }
    }
    Trace(prefix, debug,
          connected ? QStringLiteral("CheckFTPSConnected, Server Connected") : QStringLiteral("CheckFTPSConnected, Server Not Connected"));
    return connected;
}

// rootPath is cleared only when the close succeeded; after a failed close it keeps its old value
// and errorText tells why.
void DisconnectFTP(const QString& prefix, bool debug, TElSimpleFTPSClient& client, QString& errorText,
                   QString& rootPath)
{
    errorText.clear();
    Trace(prefix, debug, QStringLiteral("Disconnect FTP Connection"));
    try {
        client.Close(false);
        rootPath.clear();
    } catch (const std::exception& e) {
        errorText = prefix + QStringLiteral("Disconnect FTP Exception Error ") + Message(e);
        DebugLog(debug, errorText);
    }
}

// Changes into path and returns what the server then reports as its working folder, with a
// trailing slash. On failure the given path comes back instead, so only ok tells a resolved folder
// from an unresolved one.
QString FTPRetrieveCurrentPath(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                               bool* ok)
{
    if (ok) *ok = true;
    QString p = QString(path).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "in" is sent as "./in", while "/in", "../in" and ".in" go out as they are. An empty path
    // skips the folder change and asks only where the session stands.
    if (!p.isEmpty() && !p.startsWith(QLatin1Char('/')) && !p.startsWith(QLatin1Char('.'))) p.prepend(QStringLiteral("./"));
    try {
        if (!p.isEmpty()) {
            Trace(prefix, debug, QStringLiteral("FTP Retrieve Current Path ") + p);
            client.Cwd(p);
        }
        p = RemotePathSingleSlashes(client.GetCurrentDir());
    } catch (const std::exception& e) {
        Trace(prefix, debug, QStringLiteral("FTP Retrieve Current Path Exception Error ") + Message(e));
        p = path;
        if (ok) *ok = false;
    }
    QString result = RemotePathWithTrailingSlash(p);
    if (result.isEmpty()) result = QStringLiteral("/");
    Trace(prefix, debug, QStringLiteral("FTP Retrieve Path Result ") + result);
    return result;
}

// Serves as the existence test for folders, but success also moves the working folder. False
// covers any failure, a lost session as well as a missing folder.
bool FTPChangePath(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path)
{
    const QString p = RemotePathNoTrailingSlash(path);
    Trace(prefix, debug, QStringLiteral("FTPChangePath, Open ") + p);
    try {
        client.Cwd(p);
        Trace(prefix, debug, QStringLiteral("FTPChangePath, Successful"));
        return true;
    } catch (const std::exception& e) {
        Trace(prefix, debug, QStringLiteral("FTPChangeDir, Exception: ") + Message(e));
        return false;
    }
}

// True means that the folder exists and is now the working folder, whether it was found or made. A
// relative path needs loginPath, since the current working folder says nothing reliable about
// where it belongs.
bool FTPMakeDir(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                const QString& loginPath)
{
    QString p = RemotePathStripTrailingSlashes(path);
    if (p.isEmpty()) return false;
    if (!p.startsWith(QLatin1Char('/'))) {
        if (loginPath.isEmpty()) {
            Trace(prefix, debug, QStringLiteral("FTPMakeDir, relative path without a login folder: ") + p);
            return false;
        }
        p = RemotePathStripTrailingSlashes(AbsoluteBelow(loginPath, p));
        // Nothing is left after stripping when the path comes down to the root, which needs no
        // creating.
        if (p.isEmpty()) return FTPChangePath(prefix, debug, client, QStringLiteral("/"));
    }
    if (FTPChangePath(prefix, debug, client, p)) return true;
    // A refused MKD is only traced, because the folder may exist already; the folder change that
    // follows each call decides.
    auto make = [&](const QString& dir) {
        Trace(prefix, debug, QStringLiteral("FTPMakeDir, Make ") + dir);
        try {
            client.MakeDir(dir);
        } catch (const std::exception& e) {
            Trace(prefix, debug, QStringLiteral("FTPMakeDir, Exception: ") + Message(e));
        }
    };
    // One attempt at the full path comes first, which is enough when only the last level is
    // missing.
    make(p);
    bool result = FTPChangePath(prefix, debug, client, p);
    if (result) return true;
    try {
        // Level by level, each absolute, so the working folder that a failed
        // step left does not change where the next one lands.
        const QStringList items = RemotePathNoLeadingSlash(p).split(QLatin1Char('/'));
        // For /a/b/c the loop tries /a, /a/b and /a/b/c, making each level that cannot be entered.
        // It stops at the first one that still cannot be entered, as nothing below it could be
        // made; result therefore speaks for the full path once the loop has run through.
        QString candidate;
        for (const QString& item : items) {
            candidate += QLatin1Char('/') + item;
            if (FTPChangePath(prefix, debug, client, candidate)) {
                result = true;
                continue;
            }
            make(candidate);
            result = FTPChangePath(prefix, debug, client, candidate);
            if (!result) break;
        }
    } catch (const std::exception& e) {
        Trace(prefix, debug, QStringLiteral("FTPMakeDir, Exception : ") + Message(e));
        result = false;
    }
    return result;
}
