/*
 * Builds the "Security" tab of a mail server setup and the group of connection tabs around it, and
 * holds the small rules behind them: which TLS methods are listed, when a login deserves a
 * warning, and how the SASL boxes become one number. Fields bound through FBinding travel to and
 * from the module by property name, while the SASL boxes share one property and are converted
 * separately in Load and Store. Fault inspects only what the widgets show, and neither Store nor
 * SaveTo calls it, so a dialog has to ask for it before saving.
 */
#include "MailConnectionPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

// An entry's position is the number kept in SSLVersions, so labels may change but entries must not
// be moved, inserted or removed: 6 has to remain "TLS12 and later". The flag is true for the
// entries labelled as not supported, and Fault passes the list on to LegacyTlsFault.
const std::vector<TTlsChoice>& SmtpTlsChoices()
{
    // Our client never offers SSL 2 or 3; with TLS 1.2 in the set it asks for
    // TLS 1.2 and newer.
    static const std::vector<TTlsChoice> choices = {
        {"Secure Sockets Layer SSL2 (not supported)", true},
        {"Secure Sockets Layer SSL2 - SSL3 (not supported)", true},
        {"Secure Sockets Layer SSL3 (not supported)", true},
        {"Transport Layer Security TLS1 (TLS 1.0 only)", false},
        {"Automatically (TLS 1.0 only, no SSL2 - SSL3)", false},
        {"Transport Layer Security TLS11 (TLS 1.1 only)", false},
        {"Transport Layer Security TLS12 and later", false},
        {"Automatically (TLS 1.2 and later)", false},
    };
    return choices;
}

QString ClearAuthWarning(int sslMode, bool allowAuth, bool allowClear, const QString& user)
{
    // A user name made only of blanks counts as no login, so neither warning appears for it.
    if (!allowAuth || user.trimmed().isEmpty()) return QString();
    // Without TLS the two tests split on allowClear: off means the login is refused, on means it
    // travels in clear. Swapping the texts would tell the user the opposite of what happens.
    if (sslMode == 0 && !allowClear)
        return QStringLiteral(
            "\"No TLS/SSL Support\" with \"Allow Authentication\" and a user name: the SMTP client "
            "refuses to send the login in clear, so no mail would leave. Choose \"Use Explicit "
            "TLS/SSL Support\" (STARTTLS) or implicit TLS on the Security tab, or tick \"Allow Login "
            "without TLS/SSL\" for a relay that has no TLS.");
    // Mode 2 is STARTTLS when offered, so the session can still end up unencrypted. Modes 1 and 3
    // insist on TLS and give no warning even with allowClear on.
    if (allowClear && (sslMode == 0 || sslMode == 2))
        return QStringLiteral(
            "\"Allow Login without TLS/SSL\": the user name and password may travel in clear text, "
            "readable by anyone on the network path to the mail server. Use it only for a relay "
            "that cannot do TLS, on a network you trust.");
    return QString();
}

int SaslBits(const QCheckBox* digestMd5, const QCheckBox* cramMd5, const QCheckBox* ntlm)
{
    int bits = 0;
    if (digestMd5->isChecked()) bits |= 1;
    if (cramMd5->isChecked()) bits |= 2;
    if (ntlm->isChecked()) bits |= 4;
    return bits;
}

// Bits 5 (1 + 4) tick DIGEST-MD5 and NTLM and clear CRAM-MD5. Bits above 4 have no box, so they
// are gone once SaslBits reads the boxes back.
void SetSaslBoxes(int bits, QCheckBox* digestMd5, QCheckBox* cramMd5, QCheckBox* ntlm)
{
    const std::pair<QCheckBox*, int> boxes[] = {{digestMd5, 1}, {cramMd5, 2}, {ntlm, 4}};
    for (const auto& [box, bit] : boxes) {
        // Keeps slots connected to the box from taking a load for a click by the user.
        const QSignalBlocker block(box);
        box->setChecked(bits & bit);
    }
}

TMailSecurityPage::TMailSecurityPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtSecurity"));
    auto* form = new QFormLayout(this);
    // The order carries meaning: ClearAuthWarning treats 0 as no TLS and 2 as optional STARTTLS,
    // and cbxSecTypeChange takes everything above 0 as TLS.
    cbxSecType = MakeCombo(
        this, "cbxSecType",
        {QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use Implicit TLS/SSL Support"),
         QStringLiteral("Use Explicit TLS/SSL Support"), QStringLiteral("Require Explicit TLS/SSL Support")});
    cbxSecType->setToolTip(QStringLiteral(
        "Implicit: TLS from the first byte (port 465). Explicit: STARTTLS on the plain port (25 or 587); "
        "\"Require\" refuses to go on when the server does not offer it."));
    cbxSecMethod = Named(new QComboBox(this), "cbxSecMethod");
    FillTlsChoices(cbxSecMethod, SmtpTlsChoices());
    edtEHLODomain = MakeEdit(this, "edtEHLODomain");
    auto* sasl = Named(new QGroupBox(QStringLiteral(" SASL Mechanism "), this), "gbxSASL");
    auto* sl = new QVBoxLayout(sasl);
    cbxSASLDIGESTMD5 = MakeCheck(sasl, "cbxSASLDIGESTMD5", "DIGEST-MD5");
    cbxSASLCRAMMD5 = MakeCheck(sasl, "cbxSASLCRAMMD5", "CRAM-MD5");
    cbxSASLNTLM = MakeCheck(sasl, "cbxSASLNTLM", "NTLM");
    sl->addWidget(cbxSASLDIGESTMD5);
    sl->addWidget(cbxSASLCRAMMD5);
    sl->addWidget(cbxSASLNTLM);
    cbxAllowAuth = MakeCheck(this, "cbxAllowAuth", "Allow Authentication");
    cbxAllowAuthWithoutTLS = MakeCheck(this, "cbxAllowAuthWithoutTLS", "Allow Login without TLS/SSL");
    cbxAllowAuthWithoutTLS->setToolTip(
        QStringLiteral("Sends the user name and password even when the session is not encrypted."));
    form->addRow(QStringLiteral("Security Type"), cbxSecType);
    form->addRow(QStringLiteral("Security Method"), cbxSecMethod);
    form->addRow(QStringLiteral("HELO / EHLO Domain"), edtEHLODomain);
    form->addRow(sasl);
    form->addRow(cbxAllowAuth);
    form->addRow(cbxAllowAuthWithoutTLS);
    FBinding.Bind(cbxSecType, "SSLMode");
    FBinding.Bind(cbxSecMethod, "SSLVersions");
    FBinding.Bind(edtEHLODomain, "EHLODomain");
    FBinding.Bind(cbxAllowAuth, "AllowAuth");
    FBinding.Bind(cbxAllowAuthWithoutTLS, "AllowAuthWithoutTLS");
    connect(cbxSecType, &QComboBox::currentIndexChanged, this, [this] { cbxSecTypeChange(); });
}

void TMailSecurityPage::Load(const QObject* module)
{
    FBinding.Load(module);
    SetSaslBoxes(module->property("SASLMechanism").toInt(), cbxSASLDIGESTMD5, cbxSASLCRAMMD5, cbxSASLNTLM);
    // currentIndexChanged stays silent when the loaded index equals the current one, so the
    // enabled state is refreshed here by hand.
    cbxSecTypeChange();
}

void TMailSecurityPage::Store(QObject* module) const
{
    FBinding.Store(module);
    module->setProperty("SASLMechanism", SASLMechanism());
}

int TMailSecurityPage::SASLMechanism() const
{
    return SaslBits(cbxSASLDIGESTMD5, cbxSASLCRAMMD5, cbxSASLNTLM);
}

void TMailSecurityPage::cbxSecTypeChange()
{
    cbxSecMethod->setEnabled(StoredIndex(cbxSecType) > 0);
}

TMailConnectionPages::TMailConnectionPages(QTabWidget* tabs) : QObject(tabs)
{
    Security = new TMailSecurityPage(tabs);
    tabs->addTab(Security, QStringLiteral("Security"));
    Socks = new TSocksPage(tabs);
    tabs->addTab(Socks, QStringLiteral("Socks"));
    WebTunnel = new TWebTunnelPage(tabs);
    tabs->addTab(WebTunnel, QStringLiteral("Web Tunnel"));
    // The outer page is not kept in a member; Fault finds it again as the parent of pclPortKnock,
    // so that widget must stay a direct child of it.
    auto* knock = Named(new QWidget(tabs), "shtPortKnockTab");
    auto* kl = new QVBoxLayout(knock);
    kl->setContentsMargins(0, 0, 0, 0);
    pclPortKnock = Named(new QTabWidget(knock), "pclPortKnock");
    PortKnock = new TPortKnockPage(pclPortKnock);
    pclPortKnock->addTab(PortKnock, QStringLiteral("Setup"));
    kl->addWidget(pclPortKnock);
    tabs->addTab(knock, QStringLiteral("Port Knock"));
}

// Reports the first fault found, TLS before port knock, as the message, the tab to bring forward
// and the field to correct. An empty result means neither check objected.
TPageFault TMailConnectionPages::Fault() const
{
    const QString tls = LegacyTlsFault(SmtpTlsChoices(), StoredIndex(Security->cbxSecType) > 0,
                                       StoredIndex(Security->cbxSecMethod));
    if (!tls.isEmpty()) return {tls, Security, Security->cbxSecMethod};
    const QString knock = PortKnock->Fault();
    if (!knock.isEmpty()) return {knock, pclPortKnock->parentWidget(), PortKnock->edtPortKnockBCSequence};
    return {};
}
