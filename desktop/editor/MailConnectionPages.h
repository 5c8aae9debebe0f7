#pragma once

#include "ConnectionPages.h"
#include "CryptoPages.h"
#include "SourceSetupParts.h"

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTabWidget>
#include <QWidget>

class QCheckBox;
class QComboBox;

// The "Security Method" choices of a mail server as our SMTP client takes
// them: the stored index keeps its place, the label says what is offered.
const std::vector<TTlsChoice>& SmtpTlsChoices();

// The warning for a login (authentication allowed, a user name) that is
// either refused because it would travel in clear (no TLS, allowClear off)
// or may travel in clear (allowClear on without TLS or with a STARTTLS
// the server may leave out); empty when the login is protected or there
// is none.
QString ClearAuthWarning(int sslMode, bool allowAuth, bool allowClear, const QString& user);

// The SASL mechanism bits of a mail server's three boxes: 1 DIGEST-MD5,
// 2 CRAM-MD5, 4 NTLM.
int SaslBits(const QCheckBox* digestMd5, const QCheckBox* cramMd5, const QCheckBox* ntlm);
void SetSaslBoxes(int bits, QCheckBox* digestMd5, QCheckBox* cramMd5, QCheckBox* ntlm);

// "Security": SSLMode, SSLVersions, EHLODomain, SASLMechanism (bits 1
// DIGEST-MD5, 2 CRAM-MD5, 4 NTLM), AllowAuth and AllowAuthWithoutTLS of a
// mail module or of the common mail setup.
class TMailSecurityPage : public QWidget {
    Q_OBJECT
public:
    explicit TMailSecurityPage(QWidget* parent = nullptr);
    QComboBox* cbxSecType;
    QComboBox* cbxSecMethod;
    QLineEdit* edtEHLODomain;
    QCheckBox* cbxSASLDIGESTMD5;
    QCheckBox* cbxSASLCRAMMD5;
    QCheckBox* cbxSASLNTLM;
    QCheckBox* cbxAllowAuth;
    QCheckBox* cbxAllowAuthWithoutTLS;
    void Load(const QObject* module);
    void Store(QObject* module) const;
    // "Security Method" is enabled only while TLS is in use; its index is
    // kept and stored either way.
    void cbxSecTypeChange();
    int SASLMechanism() const;

private:
    TPropertyBinding FBinding;
};

// The connection tabs of a mail server, shared by the mail destination and
// the mail-server setup of the events: "Security", "Socks", "Web Tunnel" and
// "Port Knock" (its settings on the inner page "Setup"). The constructor
// appends them to the dialog's page control in that order. M is TDmSMTP or
// TDmSMTPSetup: the same property names and password accessors.
class TMailConnectionPages : public QObject {
    Q_OBJECT
public:
    explicit TMailConnectionPages(QTabWidget* tabs);
    TMailSecurityPage* Security;
    TSocksPage* Socks;
    TWebTunnelPage* WebTunnel;
    QTabWidget* pclPortKnock;
    TPortKnockPage* PortKnock;

    // Fills the four tabs (passwords shown plain in masked fields).
    template <class M>
    void LoadFrom(const M& m)
    {
        Security->Load(&m);
        Socks->Load(&m, m.GetDecSocksPassword());
        WebTunnel->Load(&m, m.GetDecWebTunnelPassword());
        PortKnock->Load(&m, m.KnockKnock());
        pclPortKnock->setCurrentIndex(0);
    }
    // Writes them back, the passwords scrambled; false with error when a
    // password could not be scrambled (the stored one is then kept).
    template <class M>
    bool SaveTo(M& m, QString* error) const
    {
        Security->Store(&m);
        Socks->Store(&m);
        WebTunnel->Store(&m);
        PortKnock->Store(&m, m.KnockKnock());
        return m.SetEncSocksPassword(Socks->edtSFtpSocksPassword->text(), error) &&
               m.SetEncWebTunnelPassword(WebTunnel->edtWebTunnelPassword->text(), error);
    }
    // A security method our client refuses while TLS is on; a port-knock
    // sequence that does not parse while knocking is on.
    TPageFault Fault() const;
};
