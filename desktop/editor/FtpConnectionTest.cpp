/*
 * Runs a live FTP test and turns what the client does into lines for the caller. The client's
 * events are bound first, then the test opens, logs in and queries the server, sharing one outcome
 * record and one cancel flag. A failed open or login ends the test, while a failure in a later
 * step only adds a line. After a full run the connection stays open, and the separate disconnect
 * function closes it; on failure or cancel the test closes it itself.
 */
#include "FtpConnectionTest.h"

#include "ConnectionTrust.h"
#include "Connector.h"
#include "FtpSession.h"
#include "FtpsClient.h"
#include "UnitFTP.h"

#include <QRegularExpression>

#include <exception>

namespace {

// Exception text can carry a server's reply, so it is read as UTF-8, trimmed and passed through
// ServerText like other server output.
QString Message(const std::exception& e)
{
    return ServerText(QString::fromUtf8(e.what()).trimmed());
}

// Gives the prefix for one line of the directory listing; an entry type without a case of its own
// becomes "Unknown: ".
const char* KindText(TSBFileEntryType t)
{
    switch (t) {
    case TSBFileEntryType::fetDirectory: return "Directory: ";
    case TSBFileEntryType::fetFile: return "File: ";
    case TSBFileEntryType::fetSymlink: return "Symlink: ";
    case TSBFileEntryType::fetSpecial: return "Special: ";
    case TSBFileEntryType::fetCurrentDirectory: return "CurrentDirectory: ";
    case TSBFileEntryType::fetParentDirectory: return "ParentDirectory: ";
    default: return "Unknown: ";
    }
}

// Used on the failure and cancel paths, where a second exception from closing must not replace the
// outcome already recorded, so it becomes a line instead.
void Close(TElSimpleFTPSClient& c, const TTestLines& out)
{
    try {
        c.Close(true);
    } catch (const std::exception& e) {
        out.Info(QStringLiteral("Disconnect Exception Error ") + Message(e));
    }
}

}  // namespace

TFtpTestOutcome RunFtpConnectTest(TElSimpleFTPSClient& c, const TFtpTestInput& in, const TTestLines& out,
                                  const std::atomic<bool>& cancel)
{
    TFtpTestOutcome r;
    // Copied, as is out in the handlers below, because those handlers stay bound to the client
    // after this call returns and must not refer to its arguments.
    const QStringList secrets = in.Secrets;
    c.OnControlSendAsString = [out, secrets](const QString& line) { out.Control(MaskedControlLine(line, secrets)); };
    c.OnControlReceiveAsString = [out](const QString& text) {
        // One reply may hold several lines: "220-Hello\r\n220 Ready" gives two Control lines, and
        // blank ones are dropped.
        for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts))
            out.Control(ServerText(line));
    };
    c.OnTextDataLineAsString = [out](const QString& line) { out.Info(ServerText(line)); };
    c.OnSSLError = [out](int code, bool fatal, bool remote) {
        out.Info(QStringLiteral("SSL ") + TransportErrorLine(code, fatal, remote));
    };
    c.OnLog = [out](int level, const QString& text) {
        if (level <= 1) out.Info(ServerText(text));
    };
    QStringList pins = in.StoredPins;
    // The fingerprint trusted in this setup counts as a further pin for this run only;
    // in.StoredPins itself stays unchanged, which TrustChanged relies on below.
    if (!in.TrustedForTest.isEmpty()) pins << in.TrustedForTest;
    // Returning true lets the connection go on. A refusal is always told with its reason and
    // fingerprint, and may also ask for the person's decision through r.
    c.OnCertificateValidate = [&r, &in, pins, out](TSBCertificateValidity v, const net::TCertCheck& check) {
        const QString sha = QString::fromStdString(check.Sha256);
        if (FtpCertificateAccepted(in.VerifyMode, v, sha, NormalisedFingerprints(pins.join(QLatin1Char(' ')))))
            return true;
        out.Info(QStringLiteral("Server certificate refused: ") +
                 ServerText(QString::fromStdString(check.Reason.empty() ? "not trusted" : check.Reason)) +
                 QStringLiteral(" (SHA-256 ") + ColonFingerprint(sha) + QLatin1Char(')'));
        // Only "Self signed certificate allowed" alone lets the person decide.
        if (v == TSBCertificateValidity::cvSelfSigned && (in.VerifyMode & 2) && !(in.VerifyMode & 1) && !r.TrustNeeded) {
            // With VerifyMode 2 a self-signed certificate gets here; with 3 it is just refused,
            // because bit 1 is set too. Only the first such certificate is kept, so a later
            // refusal cannot replace the one the person is asked about.
            r.TrustNeeded = true;
            r.TrustChanged = !in.StoredPins.isEmpty();
            r.Certificate = check;
        }
        return false;
    };
    // The handler holds this call's state: nothing validates with it later.
    struct TReset {
        TElSimpleFTPSClient& C;
        ~TReset()
        {
            // A refusing handler is put in rather than none, so a certificate checked after this
            // call is turned down without touching r or in. The destructor does this on every
            // return path.
            C.OnCertificateValidate = [](TSBCertificateValidity, const net::TCertCheck&) { return false; };
            C.OnSSLError = nullptr;
        }
    } reset{c};

    // The tunnel's answer to the control connection is told after the open,
    // whether it succeeded or not; the data connections' answers are not.
    const TTunnelReplyLines tunnel;
    tunnel.Arm(c.NetProxy);
    // The catch below does not return, because the tunnel's answer has to be told after a failed
    // open as well; this flag carries the result past that.
    bool opened = false;
    try {
        c.Open();
        opened = true;
    } catch (const std::exception& e) {
        r.Error = QStringLiteral("Connect Exception Error ") + Message(e);
        out.Info(r.Error);
        Close(c, out);
    }
    c.NetProxy.OnTunnelReply = nullptr;
    tunnel.Tell(out);
    if (!opened) {
        // An interrupted open also ends in the exception above, so the flag tells a cancel from a
        // real failure. Error stays filled in either case.
        r.Cancelled = cancel;
        return r;
    }
    if (cancel) {
        Close(c, out);
        r.Cancelled = true;
        return r;
    }
    bool loggedIn = false;
    out.Info(QStringLiteral("Login"));
    try {
        c.Login();
        loggedIn = true;
    } catch (const std::exception& e) {
        r.Error = QStringLiteral("Login Exception Error ") + Message(e);
        out.Info(r.Error);
    }
    if (loggedIn && c.ExtOPTSUTF8Supported) {
        try {
            // The charset changes only once the command has gone through. If SendCmd throws, the
            // old charset stays, the failure is told and the login still counts.
            c.SendCmd(QStringLiteral("OPTS UTF8 ON"), {200, 202});
            c.SetRemoteCharset(QStringLiteral("utf-8"));
        } catch (const std::exception& e) {
            out.Info(QStringLiteral("SendCmd 'OPTS UTF8 ON' Exception Error ") + Message(e));
        }
    }
    // Failed login and cancel share this exit. LoggedIn is set only after it, so a cancel right
    // after a good login still reports false.
    if (!loggedIn || cancel) {
        out.Info(QStringLiteral("Disconnect"));
        Close(c, out);
        r.Cancelled = cancel;
        return r;
    }
    r.LoggedIn = true;

    // Each later query runs through this: it is skipped once cancel is set or the client is no
    // longer active, and an exception becomes a line without stopping the next step. Such failures
    // leave r.Error empty and LoggedIn true.
    auto step = [&](const std::function<void()>& run) {
        if (cancel || !c.Active()) return;
        try {
            run();
        } catch (const std::exception& e) {
            out.Info(Message(e));
        }
    };
    if (in.UseIPv6 && !c.UsingIPv6()) out.Info(QStringLiteral("Not Using IPv6"));
    step([&] {
        const QString name = c.GetServerSystem().trimmed();
        if (!name.isEmpty()) out.Info(QStringLiteral("Server Software Name: ") + ServerText(name));
    });
    step([&] { out.Info(QStringLiteral("Request Path after Login: ") + ServerText(c.GetCurrentDir())); });
    // Kept outside the steps because the extended listing reuses it; it stays empty if resolving
    // the folder throws.
    QString path;
    step([&] {
        path = FTPRetrieveCurrentPath(QString(), false, c, in.Directory);
        out.Info(QStringLiteral("Request Path before Change Path: ") + ServerText(path));
        out.Info(FTPChangePath(QString(), false, c, path) ? QStringLiteral("Change Path Succes")
                                                          : QStringLiteral("Change Path Error"));
    });
    step([&] { out.Info(QStringLiteral("Request Path after Change Path: ") + ServerText(c.GetCurrentDir())); });
    if (in.ExtendedLogging) {
        step([&] {
            out.Info(QStringLiteral("List Directory: ") + ServerText(path));
            TElFTPFileInfoList listing;
            c.ListDirectory(path, listing, QStringLiteral("*"), false, true, true);
            for (const TElFTPFileInfo& e : listing)
                out.Info(QString::fromLatin1(KindText(e.FileType)) + ServerText(e.Name));
        });
        step([&] {
            out.Info(QStringLiteral("Get File List: ") + ServerText(path));
            QStringList lines;
            c.GetFileList(lines);  // its lines arrive through OnTextDataLineAsString
        });
    }
    // A cancel during the steps merely skips the rest, so the open connection is closed here and
    // the login withdrawn. Without a cancel the client is returned still connected.
    if (cancel) {
        Close(c, out);
        r.LoggedIn = false;
        r.Cancelled = true;
    }
    return r;
}

// "Disconnected" is told only when closing returned normally; an exception is told in its place
// and does not reach the caller.
void RunFtpDisconnect(TElSimpleFTPSClient& c, const TTestLines& out)
{
    out.Info(QStringLiteral("Disconnecting from ") + c.Address());
    try {
        c.Close(false);
        out.Info(QStringLiteral("Disconnected"));
    } catch (const std::exception& e) {
        out.Info(QStringLiteral("Disconnect Exception Error ") + Message(e));
    }
}
