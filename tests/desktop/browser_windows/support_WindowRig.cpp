/*
 * Drives real browser windows against a local FTP or SFTP peer and gathers what they log. A rig's
 * constructor points Module at its running peer, Open copies that into a fresh window, and Connect
 * clicks the window's button and waits for the result. Open has to come first, since the other
 * window methods dereference Window, which is null until then.
 */
#include "support_WindowRig.h"

#include "ElFtpOperations.h"
#include "ElSFtpOperations.h"
#include "FtpsClient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>

TWindowPrompt::TWindowPrompt()
{
    SetEditorPrompt(this);
}

// Passes null, not an earlier prompt, so nested instances do not restore each other.
TWindowPrompt::~TWindowPrompt()
{
    SetEditorPrompt(nullptr);
}

bool TWindowPrompt::WasAsked(const QString& part) const
{
    for (const QString& t : Table.Asked)
        if (t.contains(part)) return true;
    return false;
}

TLevelLines::TLevelLines(TElLogger* logger)
{
    // The logger is the connection's context, so the link ends with the logger, not with this
    // object. The lambda writes through this, so these lines must outlive the logger.
    QObject::connect(logger, &TElLogger::OnLog, logger,
                     [this](QObject*, TElLogLevel level, const QString& text) { Lines.append({level, text}); });
}

// A negative level matches every level, and an empty part matches every line.
bool TLevelLines::Has(const QString& part, int level) const
{
    for (const auto& l : Lines)
        if (l.second.contains(part) && (level < 0 || int(l.first) == level)) return true;
    return false;
}

QString TLevelLines::Text() const
{
    QStringList out;
    for (const auto& l : Lines) out << QString::number(int(l.first)) + QStringLiteral(" ") + l.second;
    return out.join(QLatin1Char('\n'));
}

bool WaitOperation(TElBrowserOperations& ops, const QString& operation, const std::function<void()>& start, bool* ok)
{
    bool done = false, result = false;
    // Connected before start() runs, so a Finished emitted inside start() is caught too. Other
    // operations' signals are ignored.
    const auto c = QObject::connect(&ops, &TElBrowserOperations::Finished, [&](const QString& op, bool good) {
        if (op != operation) return;
        done = true;
        result = good;
    });
    start();
    WaitFor([&] { return done; }, std::chrono::seconds(60));
    // The lambda refers to locals of this call; after a timeout, a late Finished would otherwise
    // write to a dead stack frame.
    QObject::disconnect(c);
    if (ok) *ok = result;
    // Tells only that the operation finished; success goes to ok, which is false after a timeout.
    return done;
}

QString CertificateSha256(const QString& pemFile)
{
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray pem = f.readAll();
    const int from = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const int to = pem.indexOf("-----END CERTIFICATE-----");
    if (from < 0 || to < 0) return {};
    // 27 is the length of the BEGIN marker. Only the first certificate in the file is hashed.
    const QByteArray body = pem.mid(from + 27, to - from - 27);
    const QByteArray der = QByteArray::fromBase64(body.simplified().replace(' ', ""));
    // Bytes 0x0a 0xff would read "0A:FF"; the 32-byte digest gives 95 characters.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':')).toUpper();
}

TFtpWindowRig::TFtpWindowRig(const QStringList& extra) : Peer(TFtpPeer::TKind::Proftpd, QStringLiteral("explicit"), extra)
{
    Module.Address = QStringLiteral("localhost");
    Module.Port = Peer.Port();
    Module.Username = QStringLiteral("cx");
    Module.SetEncUserPassword(QStringLiteral("secret"));
    Module.SSLMode = 2;
    // The peer wants the data connections to resume the control session.
    Module.SSLUseSessionResumption = true;
    Module.VerifyMode = 1;
    Module.PassiveMode = true;
    Module.Directory = QStringLiteral("/");
    Module.ConnectTimeout = 30000;
    Module.TransferTimeOut = 30000;
}

bool TFtpWindowRig::Open(bool trustPeerCertificate)
{
    // The old window goes before its log, because it still logs while being destroyed.
    Window.reset();
    Log.reset();
    Window = std::make_unique<TfrmVisualFTP>();
    Log = std::make_unique<TLevelLines>(Window->ElVisualFTP->FtpLogger());
    const bool ok = InitFTP(nullptr, Module, *Window, InitError);
    // Set on the window's own client after InitFTP, so Module stays unchanged.
    if (trustPeerCertificate) Window->ElVisualFTP->GetFtp().CAFile = Peer.CertFile();
    Window->ElVisualFTP->OnGetLocalFile = [this](const QString& name) { return Local.File(name); };
    Window->ElVisualFTP->OnChooseTargetFolder = [this] { return Local.Path(); };
    Window->show();
    return ok;
}

bool TFtpWindowRig::Connect()
{
    bool ok = false;
    if (!WaitOperation(Window->ElVisualFTP->Ops(), QStringLiteral("Connect"), [&] { Window->btnConnect->click(); }, &ok))
        return false;
    return ok;
}

// Replaces the selection. An unknown name returns false at once, leaving the names before it
// selected.
bool TFtpWindowRig::Select(const QStringList& names)
{
    TElFtpListView* v = Window->ElVisualFTP->ListView;
    v->Selection()->clearSelection();
    for (const QString& n : names) {
        const int row = v->Model()->RowOfName(n);
        if (row < 0) return false;
        v->Selection()->select(v->Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

// Triggers the action without waiting for the transfer to end.
void TFtpWindowRig::StartGet(const QString& name)
{
    Select({name});
    Window->ElVisualFTP->DefaultAction->trigger();
}

// StoreFile is built from Local, so Local must stay declared before it.
TSftpWindowRig::TSftpWindowRig() : StoreFile(Local.File(QStringLiteral("known_hosts")))
{
    SetSftpKnownHostsFile(StoreFile);
    Module.Address = QStringLiteral("127.0.0.1");
    Module.Port = Peer.Port();
    Module.Username = Peer.User();
    Module.PrivateKey = Peer.ClientKey();
    Module.AuthTypes = 0;
    Module.SocketTimeout = 30000;
    Module.CommandTimeout = 30000;
    Module.Directory = Peer.Root();
}

bool TSftpWindowRig::Open()
{
    Window.reset();
    Log.reset();
    Window = std::make_unique<TfrmVisualSFTP>();
    Log = std::make_unique<TLevelLines>(Window->ElVisualSFTP->FtpLogger());
    QString error;
    const bool ok = InitSFTP(nullptr, Module, *Window, error);
    Window->show();
    return ok;
}

bool TSftpWindowRig::Connect()
{
    bool ok = false;
    if (!WaitOperation(Window->ElVisualSFTP->Ops(), QStringLiteral("Connect"), [&] { Window->btnConnect->click(); },
                       &ok))
        return false;
    return ok;
}
