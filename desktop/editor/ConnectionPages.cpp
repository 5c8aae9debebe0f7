/*
 * Builds the Socks, web tunnel and port-knock pages of the connection dialogs and moves their
 * values to and from a module object. Each constructor creates the controls, lays them out and
 * binds them by property name. Load and Store then run those bindings, so a control without a Bind
 * call has to be moved by hand. The two proxy passwords are such a case: Load is handed the plain
 * text and Store leaves them out, so the dialog has to read those edits itself. The port-knock
 * page adds Fault, with which a caller can check both sequences before storing them.
 */
#include "ConnectionPages.h"

#include "PortKnock.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

TSocksPage::TSocksPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtSocks"));
    auto* form = new QFormLayout(this);
    cbxSFtpUseSocks = Named(new QCheckBox(QStringLiteral("Enable Socks"), this), "cbxSFtpUseSocks");
    edtSFtpSocksHost = Named(new QLineEdit(this), "edtSFtpSocksHost");
    // Port 0 is outside the range, and a spin box pulls a value to the nearest end, so a 0 would
    // show as 1.
    edtSFtpSocksPort = MakeSpin(this, QStringLiteral("edtSFtpSocksPort"), 1, 65535);
    cbxSFtpSocksVersion =
        MakeCombo(this, "cbxSFtpSocksVersion", {QStringLiteral("version 4"), QStringLiteral("version 5")});
    cbxSFtpSocksAuthentication = MakeCombo(this, "cbxSFtpSocksAuthentication",
                                           {QStringLiteral("No Authentication"), QStringLiteral("Usercode")});
    edtSFtpSocksUserCode = Named(new QLineEdit(this), "edtSFtpSocksUserCode");
    edtSFtpSocksPassword = MakeEdit(this, "edtSFtpSocksPassword", true);
    cbxSFtpSocksUseResolveAddress =
        Named(new QCheckBox(QStringLiteral("Resolve Address"), this), "cbxSFtpSocksUseResolveAddress");
    cbxSFtpSocksUseIPv6 = Named(new QCheckBox(QStringLiteral("Use IPv6"), this), "cbxSFtpSocksUseIPv6");
    form->addRow(cbxSFtpUseSocks);
    form->addRow(QStringLiteral("Host:"), edtSFtpSocksHost);
    form->addRow(QStringLiteral("Port:"), edtSFtpSocksPort);
    form->addRow(QStringLiteral("Version:"), cbxSFtpSocksVersion);
    form->addRow(QStringLiteral("Authentication:"), cbxSFtpSocksAuthentication);
    form->addRow(QStringLiteral("Usercode:"), edtSFtpSocksUserCode);
    form->addRow(QStringLiteral("Password:"), edtSFtpSocksPassword);
    form->addRow(cbxSFtpSocksUseResolveAddress);
    form->addRow(cbxSFtpSocksUseIPv6);
    FBinding.Bind(cbxSFtpUseSocks, "UseSocks");
    FBinding.Bind(edtSFtpSocksHost, "SocksHost");
    FBinding.Bind(edtSFtpSocksPort, "SocksPort");
    FBinding.Bind(cbxSFtpSocksVersion, "SocksVersion");
    FBinding.Bind(cbxSFtpSocksAuthentication, "SocksAuthentication");
    FBinding.Bind(edtSFtpSocksUserCode, "SocksUserCode");
    // The string has to match the module's property letter for letter, with its single "s" at the
    // end, although the control's name is spelled differently.
    FBinding.Bind(cbxSFtpSocksUseResolveAddress, "SocksUseResolveAddres");
    FBinding.Bind(cbxSFtpSocksUseIPv6, "SocksUseIPv6");
}

// The password is set apart from the binding because its edit has no Bind call. An empty
// plainPassword clears whatever an earlier load left there.
void TSocksPage::Load(const QObject* module, const QString& plainPassword)
{
    FBinding.Load(module);
    edtSFtpSocksPassword->setText(plainPassword);
}

// Writes the bound controls only. A caller that saves the page must also take the text of
// edtSFtpSocksPassword, or a changed password is lost.
void TSocksPage::Store(QObject* module) const
{
    FBinding.Store(module);
}

TWebTunnelPage::TWebTunnelPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtWebTunnel"));
    auto* form = new QFormLayout(this);
    cbxUseWebTunnel = Named(new QCheckBox(QStringLiteral("Enable Web Tunneling"), this), "cbxUseWebTunnel");
    edtWebTunnelHost = Named(new QLineEdit(this), "edtWebTunnelHost");
    edtWebTunnelPort = MakeSpin(this, QStringLiteral("edtWebTunnelPort"), 1, 65535);
    cmbWebTunnelAuthentication =
        MakeCombo(this, "cmbWebTunnelAuthentication",
                  {QStringLiteral("No Authentication"), QStringLiteral("Basic Authentication"),
                   QStringLiteral("Digest Authentication"), QStringLiteral("NTLM Authentication")});
    edtWebTunnelUsername = Named(new QLineEdit(this), "edtWebTunnelUsername");
    edtWebTunnelPassword = MakeEdit(this, "edtWebTunnelPassword", true);
    mmWebTunnelRequestHeaders = Named(new QPlainTextEdit(this), "mmWebTunnelRequestHeaders");
    mmWebTunnelRequestHeaders->setToolTip(QStringLiteral("One request header per line"));
    mmWebTunnelRequestHeaders->setMaximumHeight(90);
    form->addRow(cbxUseWebTunnel);
    form->addRow(QStringLiteral("Host:"), edtWebTunnelHost);
    form->addRow(QStringLiteral("Port:"), edtWebTunnelPort);
    form->addRow(QStringLiteral("Authentication:"), cmbWebTunnelAuthentication);
    form->addRow(QStringLiteral("Username:"), edtWebTunnelUsername);
    form->addRow(QStringLiteral("Password:"), edtWebTunnelPassword);
    form->addRow(QStringLiteral("Request Headers:"), mmWebTunnelRequestHeaders);
    // Two controls stay unbound: the password, which Load receives as plain text, and the request
    // headers, which live in a string list that Load and Store handle themselves.
    FBinding.Bind(cbxUseWebTunnel, "UseWebTunneling");
    FBinding.Bind(edtWebTunnelHost, "WebTunnelAddress");
    FBinding.Bind(edtWebTunnelPort, "WebTunnelPort");
    FBinding.Bind(cmbWebTunnelAuthentication, "WebTunnelAuthentication");
    FBinding.Bind(edtWebTunnelUsername, "WebTunnelUserId");
}

void TWebTunnelPage::Load(const QObject* module, const QString& plainPassword)
{
    FBinding.Load(module);
    edtWebTunnelPassword->setText(plainPassword);
    // The property holds a pointer to the list. It comes back null when the module has no such
    // property, and the box is then emptied so that no headers from an earlier load remain.
    const auto* headers = module->property("WebTunnelRequestHeaders").value<TStringList*>();
    mmWebTunnelRequestHeaders->setPlainText(headers ? headers->Text() : QString());
}

void TWebTunnelPage::Store(QObject* module) const
{
    FBinding.Store(module);
    // The module's own list object is changed in place and the property itself is not set again; a
    // null pointer skips the step.
    if (auto* headers = module->property("WebTunnelRequestHeaders").value<TStringList*>())
        headers->SetText(mmWebTunnelRequestHeaders->toPlainText());
}

TPortKnockPage::TPortKnockPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtPortKnock"));
    auto* form = new QFormLayout(this);
    cbxUsePortKnock = Named(new QCheckBox(QStringLiteral("Enable Port Knock"), this), "cbxUsePortKnock");
    edtPortKnockHost = Named(new QLineEdit(this), "edtPortKnockHost");
    edtPortKnockBCSequence = Named(new QLineEdit(this), "edtPortKnockBCSequence");
    edtPortKnockADSequence = Named(new QLineEdit(this), "edtPortKnockADSequence");
    cbxPortKnockUseIPv6 = Named(new QCheckBox(QStringLiteral("Use IPv6"), this), "cbxPortKnockUseIPv6");
    mmPortKnockSyntax = Named(new QPlainTextEdit(this), "mmPortKnockSyntax");
    // Help text only: it is bound to nothing, so neither Load nor Store touches it.
    mmPortKnockSyntax->setReadOnly(true);
    mmPortKnockSyntax->setPlainText(QStringLiteral(
        "Sequence = <port1>[:<tcp|udp>][,<port2>[:<tcp|udp>] ...]\n\nExample #1:     9000,8000,7000 "
        "\nExample #2:     2222:udp,3333:tcp,4444:udp"));
    mmPortKnockSyntax->setMaximumHeight(80);
    form->addRow(cbxUsePortKnock);
    form->addRow(QStringLiteral("Host:"), edtPortKnockHost);
    form->addRow(QStringLiteral("Before Connect Sequence:"), edtPortKnockBCSequence);
    form->addRow(QStringLiteral("After Disconnect Sequence:"), edtPortKnockADSequence);
    form->addRow(cbxPortKnockUseIPv6);
    form->addRow(mmPortKnockSyntax);
    FBinding.Bind(cbxUsePortKnock, "UsePortKnock");
    // From here on the values belong to the knock object and not to the module, which is why there
    // is a second binding. Only the enabling switch above is the module's.
    FKnockBinding.Bind(edtPortKnockHost, "Address");
    FKnockBinding.Bind(edtPortKnockBCSequence, "BeforeConnectRules");
    FKnockBinding.Bind(edtPortKnockADSequence, "AfterDisconnectRules");
    FKnockBinding.Bind(cbxPortKnockUseIPv6, "UseIPv6");
}

// With a null knock only the enabling box is refreshed; host, sequences and the IPv6 box keep what
// they showed before.
void TPortKnockPage::Load(const QObject* module, const QObject* knock)
{
    FBinding.Load(module);
    if (knock) FKnockBinding.Load(knock);
}

// Stores the sequences without parsing them, so a caller that wants only usable ones has to ask
// Fault first.
void TPortKnockPage::Store(QObject* module, QObject* knock) const
{
    FBinding.Store(module);
    if (knock) FKnockBinding.Store(knock);
}

// A bad sequence does not count while knocking is switched off. The Before Connect sequence is
// tested first and the first failure returns, so two bad sequences give one message.
QString TPortKnockPage::Fault() const
{
    if (!cbxUsePortKnock->isChecked()) return QString();
    const std::pair<QLineEdit*, const char*> sequences[] = {
        {edtPortKnockBCSequence, "Before Connect Sequence"},
        {edtPortKnockADSequence, "After Disconnect Sequence"}};
    for (const auto& [edit, caption] : sequences) {
        // The parsed knocks are thrown away; only success or the error text matters here.
        std::vector<net::TKnock> knocks;
        std::string error;
        // Outer blanks are dropped for the check alone: " 9000,8000 " is tested as "9000,8000"
        // while the edit keeps the text as typed.
        if (!net::ParseKnockSequence(edit->text().trimmed().toStdString(), knocks, &error))
            return QStringLiteral("Check the ") + QString::fromLatin1(caption) + QStringLiteral(": ") +
                   QString::fromStdString(error);
    }
    return QString();
}
