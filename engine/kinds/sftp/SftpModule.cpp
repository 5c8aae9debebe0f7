/*
 * Turns the stored settings into client options, opens and checks the SFTP session, and does the
 * folder, name, scan and flush work on it. CheckSFTPConnected is the way in: it goes through
 * DoConnect and BuildOptions and then sets RootPath, which is empty while no start folder is
 * resolved. Scans add to SubPaths without clearing it. An upload is named to FlushLater first and
 * asked for with FlushWaiting later; in between, its path is with the second session's flusher, in
 * FWaitingFlush or, once answered, in FFlushed. DoDisconnect takes undone paths back from the
 * flusher, so they outlive the session.
 */
#include "SftpModule.h"
#include "DSiWin32.h"

#include "Cipher.h"
#include "Crypto.h"
#include "UnitTypesSmall.h"

#include <algorithm>
#include <mutex>

namespace {

// Guards gKnownHosts. The getter returns a copy made under the lock, so no reader holds the string
// while another thread assigns it.
std::mutex gKnownLock;
QString gKnownHosts;

// An empty stored value means no password and succeeds without decoding. A failed decode shows in
// the result only, so an empty plain text alone does not prove failure.
bool Unscramble(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

bool Scramble(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    // Written only on success: a failed encoding leaves the password stored before in place.
    if (ok) stored = s;
    return ok;
}

// Callers join names by plain concatenation and rely on the one slash at the end: "in" becomes
// "in/", "in/" stays, and an empty path becomes "/", the root.
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

}  // namespace

void SetSftpKnownHostsFile(const QString& path)
{
    std::lock_guard lock(gKnownLock);
    gKnownHosts = path;
}

QString SftpKnownHostsFile()
{
    std::lock_guard lock(gKnownLock);
    return gKnownHosts;
}

bool SafeRemoteName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // Checks each UTF-16 unit, so ".profile", "..." and names with spaces pass, while a tab (0x09)
    // is refused.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    return true;
}

TDmSFTP::TDmSFTP(QObject* parent)
    : TDmRemoteFileDelivery(parent), TConnectionKnock(this)
{
    FStayConnected = false;
    setObjectName(QStringLiteral("DmSFTP"));
    Client.OnInfo = [this](const QString& line) {
        // Key and error lines always reach the log; the others with UseCtrlInfo.
        const bool always = line.startsWith(QLatin1String("Error"));
        AddCtrlInfo(line, always || UseCtrlInfo);
    };
}

TDmSFTP::~TDmSFTP()
{
    // Taken off first, so that nothing the client reports while closing runs the lambda on a
    // module being taken down.
    Client.OnInfo = nullptr;
    // Unlike StopFlusher, this collects no undone paths: nobody is left to ask for them.
    FFlusher.reset();
    Client.Disconnect();
}

void TDmSFTP::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, text);
}

QString TDmSFTP::GetDecUserPassword() const
{
    QString p;
    Unscramble(Password, p);
    return p;
}
bool TDmSFTP::SetEncUserPassword(const QString& plain, QString* error)
{
    return Scramble(plain, Password, error);
}
QString TDmSFTP::GetDecPrivateKeyPassword() const
{
    QString p;
    Unscramble(PrivateKeyPassword, p);
    return p;
}
bool TDmSFTP::SetEncPrivateKeyPassword(const QString& plain, QString* error)
{
    return Scramble(plain, PrivateKeyPassword, error);
}
bool TDmSFTP::BuildOptions(TSftpOptions& o, QString& error) const
{
    QString password, keyPassword, socks, tunnel;
    // All four secrets are decoded before the options are touched, also those of a proxy that is
    // switched off, so one unreadable value stops the connection.
    if (!Unscramble(Password, password) || !Unscramble(PrivateKeyPassword, keyPassword) ||
        !Unscramble(SocksPassword, socks) || !Unscramble(WebTunnelPassword, tunnel)) {
        error = QStringLiteral("a stored password cannot be read");
        return false;
    }
    o = TSftpOptions();
    o.Host = Address.trimmed().toStdString();
    o.Port = Port;
    o.User = Username.toStdString();
    o.Password = password.toStdString();
    o.PrivateKeyFile = PrivateKey.trimmed().toStdString();
    o.PrivateKeyPassword = keyPassword.toStdString();
    o.AuthTypes = AuthTypes;
    o.SftpVersions = SSHVersions;
    o.RestrictAlgo = RestrictAlgo;
    o.CipherMode = CipherMode;
    o.SocketTimeoutMs = SocketTimeout;
    o.CommandTimeoutMs = CommandTimeout;
    // Stored in seconds, handed on in milliseconds: 30 gives 30000, while zero or a negative value
    // gives 0.
    o.KeepAliveMs = KeepAlivePeriod > 0 ? KeepAlivePeriod * 1000 : 0;
    o.UseIPv6 = UseIPv6;
    // Widened before the multiplication: a limit of 3000000 gives 3072000000, which is past the
    // range of a 32-bit int.
    o.InBytesPerSecond = qint64(IncomingSpeedLimit) * 1024;
    o.OutBytesPerSecond = qint64(OutgoingSpeedLimit) * 1024;
    // Capped at 256, with 32 for a setting of zero or below: 500 gives 256, 100 stays 100, -1
    // gives 32.
    o.PipelineLength = PipelineLength > 0 ? std::min(PipelineLength, 256) : 32;
    o.KnownHostsFile = SftpKnownHostsFile().toStdString();
    // The web tunnel wins when both are on.
    if (UseWebTunneling) {
        o.Proxy.Kind = net::TProxyKind::HttpConnect;
        o.Proxy.Host = WebTunnelAddress.trimmed().toStdString();
        o.Proxy.Port = WebTunnelPort;
        o.Proxy.User = WebTunnelUserId.toStdString();
        o.Proxy.Password = tunnel.toStdString();
        o.Proxy.TunnelAuth = WebTunnelAuthentication == 1   ? net::TTunnelAuth::Basic
                             : WebTunnelAuthentication == 2 ? net::TTunnelAuth::Digest
                             : WebTunnelAuthentication == 3 ? net::TTunnelAuth::Ntlm
                                                            : net::TTunnelAuth::None;
        for (int i = 0; i < FHeaders->Count(); ++i) o.Proxy.TunnelHeaders.push_back(FHeaders->Get(i).toStdString());
    } else if (UseSocks) {
        // Only 0 selects SOCKS4; each other value means SOCKS5.
        o.Proxy.Kind = SocksVersion == 0 ? net::TProxyKind::Socks4 : net::TProxyKind::Socks5;
        o.Proxy.Host = SocksHost.trimmed().toStdString();
        o.Proxy.Port = SocksPort;
        o.Proxy.User = SocksUserCode.toStdString();
        // SOCKS4 sends a user id but has no password step, so the login flag and the password are
        // set for SOCKS5 only. The user name is passed for both.
        o.Proxy.SocksLogin = SocksAuthentication == 1 && o.Proxy.Kind == net::TProxyKind::Socks5;
        if (o.Proxy.SocksLogin) o.Proxy.Password = socks.toStdString();
        o.Proxy.RemoteResolve = SocksUseResolveAddres;
        o.Proxy.ProxyIPv6 = SocksUseIPv6;
    }
    if (UsePortKnock) {
        std::vector<net::TKnock> parsed;
        std::string e;
        // Parsed only as a check: parsed is not read afterwards. A rule text with an error ends
        // here, before any connection is tried, and o is then already partly filled, so callers
        // may use it only after true.
        for (const QString* rules : {&FKnockKnock->BeforeConnectRules, &FKnockKnock->AfterDisconnectRules})
            if (!net::ParseKnockSequence(rules->toStdString(), parsed, &e)) {
                error = QStringLiteral("port knock sequence: ") + QString::fromStdString(e);
                return false;
            }
        auto knock = std::make_shared<TPortKnock>();
        knock->PerKnockMs = 1000;
        if (!FKnockKnock->AssignSetup(*knock)) {
            error = QStringLiteral("the port knock settings cannot be used: a stored password cannot be read");
            return false;
        }
        o.Knock = std::move(knock);
    }
    return true;
}

void TDmSFTP::DoConnect()
{
    TSftpOptions o;
    QString error;
    // Unusable settings are raised as the client's own exception type, so CheckSFTPConnected
    // handles them and a failed connect in the same catch blocks.
    if (!BuildOptions(o, error)) throw ESftpError(ESftpError::General, error.toStdString());
    Client.Connect(o);
}

bool TDmSFTP::DoDisconnect()
{
    // Paths not yet flushed move to FWaitingFlush, from where FlushWaiting can reconnect and flush
    // them. Clearing FFlusherRefused next lets a new connection try a second session again.
    StopFlusher();
    FFlusherRefused = false;
    Client.Disconnect();
    RootPath.clear();
    return true;
}

bool TDmSFTP::CheckSFTPConnected(QString& errorText)
{
    errorText.clear();
    // An empty RootPath means the set-up never finished, so the session is rebuilt even if it
    // answers. A live session keeps its RootPath: a changed Directory counts from the next
    // connect.
    if (Client.Connected() && Client.Alive() && !RootPath.isEmpty()) return true;
    Client.Disconnect();
    RootPath.clear();
    CtrlInfo.Clear();
    try {
        DoConnect();
        // A relative start folder is taken below the login folder, once.
        const QString start = Directory.trimmed().isEmpty() ? QStringLiteral(".") : Directory.trimmed();
        // Registration sets DirectionId to 1 for a source, so there a missing start folder is not
        // made and ends as an error.
        TSftpEntry e;
        // A destination makes its configured folder when it is missing,
        // each missing level (a server may resolve no missing path).
        if (DirectionId == 2 && !(Client.Stat(start, e) && e.Directory)) {
            // With login folder /home/u and Directory in/new this gives /home/u/in/new, and
            // SFTPMakeDir checks or makes each level from the root down.
            const QString absolute = start.startsWith(QLatin1Char('/'))
                                         ? start
                                         : WithSlash(Client.RealPath(QStringLiteral("."))) + start;
            QString why;
            if (!SFTPMakeDir(absolute, why))
                throw ESftpError(ESftpError::NotFound,
                                 "start folder " + absolute.toStdString() + " cannot be made: " + why.toStdString());
        }
        // A server may resolve a path that does not exist, so the result is looked up once more
        // before the session counts as ready. Both catch blocks clear RootPath again.
        RootPath = WithSlash(Client.RealPath(start));
        if (!Client.Stat(RootPath, e) || !e.Directory)
            throw ESftpError(ESftpError::NotFound, "start folder " + RootPath.toStdString() + " not found");
        return true;
    } catch (const ESftpError& e) {
        errorText = ServerText(QByteArray(e.what()).trimmed());
        // A changed key is never routine: it stands out in the log whatever the level.
        if (e.Kind == ESftpError::HostKeyChanged) Log(1, QStringLiteral("WARNING: ") + errorText);
        Client.Disconnect();
        RootPath.clear();
        return false;
    } catch (const std::exception& e) {
        errorText = ServerText(QByteArray(e.what()).trimmed());
        Client.Disconnect();
        RootPath.clear();
        return false;
    }
}

// Changes nothing in the session: it only asks whether folder exists and is a folder. A failed
// request counts as no.
bool TDmSFTP::SFTPChangePath(const QString& folder)
{
    try {
        TSftpEntry e;
        return Client.Stat(folder, e) && e.Directory;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDmSFTP::SFTPMakeDir(const QString& folder, QString& errorText)
{
    errorText.clear();
    // Empty parts are dropped, so "/in//new/" gives the levels in and new. The leading slash is
    // put back below; without one the path stays relative.
    const QStringList levels = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = folder.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    try {
        for (const QString& level : levels) {
            // Found only when the walk gets there, so levels before it may already have been made.
            if (level == QLatin1String("..") || level == QLatin1String(".")) {
                errorText = QStringLiteral("folder ") + folder + QStringLiteral(" refused");
                return false;
            }
            path += level + QLatin1Char('/');
            TSftpEntry e;
            if (Client.Stat(path, e)) {
                if (!e.Directory) {
                    errorText = path + QStringLiteral(" is not a folder");
                    return false;
                }
                continue;
            }
            try {
                Client.MakeDir(path);
            } catch (const ESftpError&) {
                // Made meanwhile by someone else is fine.
                if (!Client.Stat(path, e) || !e.Directory) throw;
            }
        }
        return true;
    } catch (const std::exception& e) {
        errorText = ServerText(QByteArray(e.what()).trimmed());
        return false;
    }
}

// An entry of any type takes the name, a folder too. A failed request is reported as Failed, so
// that it is not mistaken for a free name.
TExistProbe TDmSFTP::SFTPFileExist(const QString& folder, const QString& name)
{
    try {
        TSftpEntry e;
        return Client.Stat(WithSlash(folder) + name, e) ? TExistProbe::Taken : TExistProbe::Free;
    } catch (const std::exception&) {
        return TExistProbe::Failed;
    }
}

bool TDmSFTP::SFTPFilenameIfExist(int option, const QString& name, const QString& folder, QString& result,
                                  QString& error)
{
    // The shared FilenameIfExist gets the server probe as a callback. The probe reserves nothing,
    // so another client can still take the name before the upload.
    return FilenameIfExist(
        option, name, [&](const QString& candidate) { return SFTPFileExist(folder, candidate); }, result, error);
}

QString TDmSFTP::DisconnectSFTP()
{
    QString text;
    Disconnect(text);
    return text;
}

QString TDmSFTP::DisconnectSession(const QString& stepText, bool debug)
{
    (void)stepText;
    (void)debug;
    return DisconnectSFTP();
}

void TDmSFTP::ScanPath(const QString& folder, const TScanRules& rules)
{
    // Lives for one scan, shared by all levels. The start folder itself is not added to SubPaths,
    // only folders found below it.
    QSet<QString> seen;
    ScanLevel(WithSlash(folder.isEmpty() ? QStringLiteral("/") : QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))), 0,
              rules, seen);
}

void TDmSFTP::ScanLevel(const QString& folder, int depth, const TScanRules& rules, QSet<QString>& seen)
{
    // A MaxDepth of 3 stays 3; 0 and 100 both give 64. With 1 only the start folder is listed: its
    // sub-folders are recorded, but the call for depth 1 returns at once.
    const int limit = rules.MaxDepth > 0 ? std::min(rules.MaxDepth, kMaxScanDepth) : kMaxScanDepth;
    if (depth >= limit) return;
    // A folder reached twice (through a link) is searched once.
    QString real;
    try {
        real = Client.RealPath(folder);
    } catch (const std::exception&) {
        // An unresolved folder is remembered by the path it was reached by; a loop of links is
        // then ended by the depth limit.
        real = folder;
    }
    if (seen.contains(real)) return;
    seen.insert(real);
    std::vector<TSftpEntry> entries;
    try {
        // Listed without its trailing slash: "/in/" is asked for as "/in", while the root stays
        // "/".
        entries = Client.List(folder.size() > 1 ? folder.left(folder.size() - 1) : folder);
    } catch (const std::exception& e) {
        Log(10, QStringLiteral("ScanPath ListDirectory Exception: ") + ServerText(QByteArray(e.what()).trimmed()));
        // Ends this branch only; the caller goes on with the next folder.
        return;
    }
    for (TSftpEntry& e : entries) {
        if (e.Name == QLatin1String(".") || e.Name == QLatin1String("..")) continue;
        // A link's own entry does not tell what it leads to, so the target decides. A link whose
        // target is missing or cannot be read is skipped.
        if (e.Link) {
            TSftpEntry target;
            try {
                if (!Client.Stat(folder + e.Name, target)) continue;
            } catch (const std::exception&) {
                continue;
            }
            e.Directory = target.Directory;
        }
        if (!e.Directory) continue;
        // The name becomes part of the paths given to the callbacks and SubPaths, so it is checked
        // before full is built.
        if (!SafeRemoteName(e.Name)) {
            Log(1, QStringLiteral("ScanPath, folder name refused: ") + ServerText(e.Name));
            continue;
        }
        const QString full = folder + e.Name + QLatin1Char('/');
        const bool kept = !rules.Keep || rules.Keep(full, e.Name, depth + 1);
        if (kept) {
            if (rules.Kept) rules.Kept(full);
            // Kept has been called by now, so it hears of removed folders too. The check comes
            // before the search below, so a folder holding just an empty sub-folder is not removed
            // in this pass.
            if (rules.DeleteEmpty && RemovedWhenEmpty(full)) continue;
            SubPaths.Add(full);
        }
        // A folder that was not kept can still be searched, which lets a matching folder deeper
        // down be found.
        if (!rules.Descend || rules.Descend(full, depth + 1, kept)) ScanLevel(full, depth + 1, rules, seen);
    }
}

bool TDmSFTP::RemovedWhenEmpty(const QString& folder)
{
    const QString tag = QStringLiteral("[SFTPSCANPATH] ");
    const QString path = folder.size() > 1 ? folder.left(folder.size() - 1) : folder;
    int count = 0;
    try {
        for (const TSftpEntry& e : Client.List(path))
            if (e.Name != QLatin1String(".") && e.Name != QLatin1String("..")) ++count;
    } catch (const std::exception& e) {
        Log(1, tag + QStringLiteral("RemoveDir ListDirectory Exception: ") + ServerText(QByteArray(e.what()).trimmed()));
        // A folder that cannot be listed is not known to be empty, so it stays and the caller adds
        // it to SubPaths.
        return false;
    }
    if (count > 0) {
        Log(10, tag + QStringLiteral("RemoveDir: ") + path + QStringLiteral(" not empty; ") + QString::number(count));
        return false;
    }
    Log(2, tag + QStringLiteral("RemoveDir: ") + path);
    // The server refuses to remove a folder that got an entry meanwhile.
    try {
        Client.RemoveDir(path);
    } catch (const std::exception& e) {
        Log(1, tag + QStringLiteral("RemoveDir Exception: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
    Log(1, tag + QStringLiteral("RemoveDir : ") + path + QStringLiteral(" successful"));
    return true;
}

void TDmSFTP::FlushLater(const QString& path)
{
    // Drops the result of an earlier upload to the same path; otherwise FlushWaiting would answer
    // with it and the new upload would go unflushed.
    FFlushed.erase(path);
    // The second session starts with the first path that needs it, using the options and host key
    // of the live one. Without it the path waits for FlushWaiting.
    if (!FFlusher && !FFlusherRefused && Client.Connected() && Client.HasFsync())
        FFlusher = std::make_unique<TSftpFlusher>(Client.Options(), Client.HostKeySha256());
    if (FFlusher) {
        FFlusher->Add(path);
        return;
    }
    FWaitingFlush.push_back(path);
}

void TDmSFTP::StopFlusher()
{
    if (!FFlusher) return;
    std::map<QString, std::string> done;
    std::vector<QString> undone;
    FFlusher->Stop(done, undone);
    FFlusher.reset();
    // An empty text here means flushed. Undone paths join those already waiting and get their
    // result from the batch in FlushWaiting.
    for (const auto& [path, text] : done) FFlushed[path] = ServerText(QByteArray::fromStdString(text));
    FWaitingFlush.insert(FWaitingFlush.end(), undone.begin(), undone.end());
}

bool TDmSFTP::FlushWaiting(const QString& path, QString& error)
{
    // The flusher is asked only for a path that has no result yet and does not wait on this
    // session.
    if (FFlusher && !FFlushed.count(path) &&
        std::find(FWaitingFlush.begin(), FWaitingFlush.end(), path) == FWaitingFlush.end()) {
        std::string text;
        switch (FFlusher->Wait(path, text)) {
            case TSftpFlusher::Flushed:
                error.clear();
                return true;
            case TSftpFlusher::Failed:
                error = ServerText(QByteArray::fromStdString(text));
                return false;
            case TSftpFlusher::Undone:
                // The second session is gone: the rest is flushed on this one.
                Log(2, QStringLiteral("Flushing on the transfer session: ") +
                           ServerText(QByteArray::fromStdString(FFlusher->DownReason())));
                // Moves the undone paths to FWaitingFlush, where the block below picks them up.
                // FFlusherRefused then keeps FlushLater from starting another flusher until
                // DoDisconnect.
                StopFlusher();
                FFlusherRefused = true;
                break;
        }
    }
    // The first caller pays for all: with a, b and c waiting and b asked for, all three are
    // flushed, b is answered now, and a and c are later answered from FFlushed without the server.
    if (!FFlushed.count(path) && !FWaitingFlush.empty()) {
        std::vector<QString> paths;
        // Empties the list before the work, so each path is tried once, whatever the outcome.
        paths.swap(FWaitingFlush);
        QString connectError;
        if (!Client.Connected() && !CheckSFTPConnected(connectError)) {
            // If no session can be had, each waiting path gets the connect error as its result.
            for (const QString& p : paths) FFlushed[p] = connectError;
        } else {
            // Results are matched to paths by position.
            const std::vector<std::string> errors = Client.FlushFiles(paths);
            for (size_t i = 0; i < paths.size(); ++i)
                FFlushed[paths[i]] = ServerText(QByteArray::fromStdString(errors[i]));
        }
    }
    const auto at = FFlushed.find(path);
    if (at == FFlushed.end()) {
        error = QStringLiteral("no flush waits for ") + path;
        return false;
    }
    error = at->second;
    // A result is handed out once: asking again without a new FlushLater ends in the error above.
    FFlushed.erase(at);
    return error.isEmpty();
}

void TDmSFTP::LoadCdsFileRegexFromData()
{
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}
void TDmSFTP::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}
void TDmSFTP::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}
void TDmSFTP::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}

bool TDmSFTP::CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error)
{
    count = 0;
    // Read before the check below, which may connect; it decides whether the session is closed at
    // the end.
    const bool wasConnected = Client.Connected();
    if (!CheckSFTPConnected(error)) return false;
    const QString m = mask.toLower();
    QSet<QString> seen;
    // A std::function, because the lambda has to call itself by name for the sub-folders.
    std::function<void(const QString&, int)> walk = [&](const QString& folder, int depth) {
        if (depth >= kMaxScanDepth || seen.contains(folder)) return;
        seen.insert(folder);
        std::vector<TSftpEntry> entries;
        try {
            entries = Client.List(folder.size() > 1 ? folder.left(folder.size() - 1) : folder);
        } catch (const std::exception&) {
            return;  // a folder that cannot be listed counts nothing
        }
        for (const TSftpEntry& e : entries) {
            if (e.Name == QLatin1String(".") || e.Name == QLatin1String("..")) continue;
            if (e.Directory) {
                // Links to folders are not followed, unlike in ScanLevel, so paths are compared as
                // they are, without asking the server to resolve them.
                if (incSubDir && !e.Link) walk(folder + e.Name + QLatin1Char('/'), depth + 1);
            } else if (MatchesFileMask(e.Name.toLower(), m)) {
                ++count;
            }
        }
    };
    walk(RootPath, 0);
    if (!wasConnected) DisconnectSFTP();
    return true;
}
