/*
 * Tests an SFTP setup by connecting, resolving the configured folder and looking it up, and tells
 * each step as a line. RunSftpConnectTest first puts a filter on the client's own messages;
 * failures of the steps after it end up in the outcome instead of reaching the caller. A session
 * that comes up stays open for RunSftpDisconnect, unless the test was cancelled. The cipher
 * functions stand apart: one lists item names, the other turns SSH cipher names into ticks at the
 * same positions.
 */
#include "SftpConnectionTest.h"

#include "Connector.h"

#include <QRegularExpression>
#include <QStringList>

#include <exception>
#include <map>
#include <memory>

namespace {

QString Message(const std::exception& e)
{
    return ServerText(QString::fromUtf8(e.what()).trimmed());
}

// The server's absolute form of the configured folder (trailing "/").
QString RetrievePath(TSftpClient& c, const QString& directory)
{
    // A blank folder becomes ".", "a\b" becomes "./a/b", while "/x" and "../x" stay as they are.
    // The server resolves the result, so "/home/u" comes back as "/home/u/".
    QString p = QString(directory).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.isEmpty()) p = QStringLiteral(".");
    if (!p.startsWith(QLatin1Char('/')) && !p.startsWith(QLatin1Char('.'))) p.prepend(QStringLiteral("./"));
    QString resolved = c.RealPath(p);
    if (!resolved.endsWith(QLatin1Char('/'))) resolved += QLatin1Char('/');
    return resolved;
}

}  // namespace

TSftpTestOutcome RunSftpConnectTest(TSftpClient& c, const TSftpOptions& o, const QString& directory,
                                    const TTestLines& out, const std::atomic<bool>& cancel)
{
    TSftpTestOutcome r;
    static const QRegularExpression md5Line(QStringLiteral("^Server Key \\[[0-9a-f]{32}\\] received$"));
    const QString softwareKey = QStringLiteral("Server Software Name = ");
    const QString authsKey = QStringLiteral("Supported Auths = ");
    // Shared, because the handler stays on the client after this function has returned and must
    // still have a string to write to.
    auto software = std::make_shared<QString>();
    // The MD5 form of the key says nothing the SHA-256 line does not; the
    // software name is told once the session is up.
    c.OnInfo = [out, software, softwareKey, authsKey](const QString& line) {
        if (md5Line.match(line).hasMatch()) return;
        if (line.startsWith(softwareKey)) {
            *software = line.mid(softwareKey.size()).trimmed();
            return;
        }
        // "Supported Auths = password" is told as "SupportedAuths = password".
        if (line.startsWith(authsKey)) {
            out.Info(QStringLiteral("SupportedAuths = ") + line.mid(authsKey.size()));
            return;
        }
        out.Info(line);
    };
    auto errorCode = [&c, &out] { out.Info(QStringLiteral("ErrorCode (%1)").arg(c.LastErrorCode())); };
    // Arm gets the proxy of this copy, so the caller's options stay as they were.
    TSftpOptions options = o;
    const TTunnelReplyLines tunnel;
    tunnel.Arm(options.Proxy);
    try {
        c.Connect(options);
        // Looked at once Connect has returned. Throwing sends a cancel down the path of a failed
        // connect, which also disconnects.
        if (cancel) throw ESftpError(ESftpError::Connect, "cancelled");
        if (o.UseIPv6 && !c.OverIPv6()) out.Info(QStringLiteral("Not Using IPv6"));
        if (!software->isEmpty()) out.Info(QStringLiteral("Server Software Name: ") + ServerText(*software));
        out.Info(QStringLiteral("Request Path after Login: ") + ServerText(c.RealPath(QStringLiteral("."))));
        const QString path = RetrievePath(c, directory);
        out.Info(QStringLiteral("Request Path after RetrievePath: ") + ServerText(path));
        TSftpEntry entry;
        // A missing folder, or a plain file of that name, is only told as a line: the test still
        // counts as connected.
        if (c.Stat(path, entry) && entry.Directory) {
            out.Info(QStringLiteral("Request Path after ChangePath: ") + ServerText(path));
            out.Info(QStringLiteral("ChangePath Successful"));
        } else {
            out.Info(QStringLiteral("Change Path Error"));
        }
        r.Connected = c.Connected();
    } catch (const ESftpError& e) {
        // The error code and the host key are read before Disconnect, while the client still has
        // those of the failed attempt.
        errorCode();
        r.Error = Message(e);
        // Both kinds need the user's trust; TrustChanged tells a key that differs from the stored
        // one from a key not seen before.
        if (e.Kind == ESftpError::HostKeyUnknown || e.Kind == ESftpError::HostKeyChanged) {
            r.TrustNeeded = true;
            r.TrustChanged = e.Kind == ESftpError::HostKeyChanged;
            r.KeyText = c.HostKeyText();
            r.KeySha256 = c.HostKeySha256();
            r.KeyEntry = c.HostKeyEntry();
        }
        out.Info(r.Error);
        c.Disconnect();
    } catch (const std::exception& e) {
        errorCode();
        r.Error = Message(e);
        out.Info(r.Error);
        c.Disconnect();
    }
    // After the try block, so the tunnel's lines are told on success and failure alike.
    tunnel.Tell(out);
    r.Cancelled = cancel;
    // A cancel can also come after the check above, with the session already up. The outcome is
    // never both cancelled and connected.
    if (r.Cancelled && r.Connected) {
        c.Disconnect();
        r.Connected = false;
    }
    return r;
}

// A failing disconnect becomes a line in the report and does not reach the caller.
void RunSftpDisconnect(TSftpClient& c, const QString& address, const TTestLines& out)
{
    out.Info(QStringLiteral("Disconnecting from ") + address);
    try {
        c.Disconnect();
        out.Info(QStringLiteral("Disconnected"));
    } catch (const std::exception& e) {
        out.Info(QStringLiteral("Disconnect Exception Error ") + Message(e));
    }
}

const std::vector<const char*>& SftpCipherItems()
{
    // The position is what counts: SftpTickedCipherItems refers to these items by index, so none
    // may be moved or taken out. AES128_GCM and AES256_GCM stand here twice, at 31 and 32 and
    // again at 33 and 34; only the first pair can be ticked.
    static const std::vector<const char*> items = {
        "3DES",         "BLOWFISH",       "TWOFISH256",     "TWOFISH192",     "TWOFISH128",   "AES256",
        "AES192",       "AES128",         "SERPENT256",     "SERPENT192",     "SERPENT128",   "ARCFOUR",
        "IDEA",         "CAST128",        "NONE",           "DES",            "AES128_CTR",   "AES192_CTR",
        "AES256_CTR",   "3DES_CTR",       "BLOWFISH_CTR",   "TWOFISH128_CTR", "TWOFISH192_CTR", "TWOFISH256_CTR",
        "SERPENT128_CTR", "SERPENT192_CTR", "SERPENT256_CTR", "IDEA_CTR",     "CAST128_CTR",  "ARCFOUR128",
        "ARCFOUR256",   "AES128_GCM",     "AES256_GCM",     "AES128_GCM",     "AES256_GCM",   "CHACHA20"};
    return items;
}

std::vector<bool> SftpTickedCipherItems(const std::string& sshCiphers)
{
    // The SSH names of the ciphers the connector can offer, by item.
    static const std::map<std::string, int> items = {
        {"3des-cbc", 0},        {"aes256-cbc", 5},      {"aes192-cbc", 6},      {"aes128-cbc", 7},
        {"aes128-ctr", 16},     {"aes192-ctr", 17},     {"aes256-ctr", 18},     {"3des-ctr", 19},
        {"blowfish-ctr", 20},   {"twofish128-ctr", 21}, {"twofish192-ctr", 22}, {"twofish256-ctr", 23},
        {"serpent128-ctr", 24}, {"serpent192-ctr", 25}, {"serpent256-ctr", 26}, {"idea-ctr", 27},
        {"cast128-ctr", 28},    {"aes128-gcm@openssh.com", 31}, {"aes256-gcm@openssh.com", 32},
        {"chacha20-poly1305@openssh.com", 35}};
    // One flag for each item. "aes256-ctr, foo" ticks item 18 and passes over the unknown name; an
    // empty string ticks nothing. The map's highest index, 35, is the last of the 36 items.
    std::vector<bool> ticked(SftpCipherItems().size(), false);
    for (const QString& name : QString::fromStdString(sshCiphers).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto it = items.find(name.trimmed().toStdString());
        if (it != items.end()) ticked[size_t(it->second)] = true;
    }
    return ticked;
}
