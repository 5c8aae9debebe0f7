#pragma once

#include <QDialog>

#include <functional>
#include <vector>

struct TTlsChoice;
// The "Security Method" entries of a mail server (stored indexes 0 to 7).
const std::vector<TTlsChoice>& MailServerTlsChoices();

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDmSMTP;
class TJvCustomAppStorage;
class TPortKnockPage;
class TSocksPage;
class TWebTunnelPage;

// " Mail Setup (SMTP)": a mail server's settings, for the program's common
// setup or an event's own mail module (the same property names on both).
// Passwords are shown masked, unscrambled; stored scrambled.
class TfrmMailServerSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMailServerSetup(QWidget* parent = nullptr);
    bool SaveMailServerSetup = false;
    // Runs on Save; false keeps the dialog open.
    std::function<bool()> OnSave;

    QTabWidget* pclMailServer;
    QLineEdit* EdtHost;
    QSpinBox* SedtPort;
    QLineEdit* EdtUsername;
    QLineEdit* EdtPassword;
    QComboBox* cbxSecType;
    QComboBox* cbxSecMethod;
    QLineEdit* edtEHLODomain;
    QCheckBox* cbxSASLDIGESTMD5;
    QCheckBox* cbxSASLCRAMMD5;
    QCheckBox* cbxSASLNTLM;
    QCheckBox* cbxAllowAuth;
    QCheckBox* cbxAllowAuthWithoutTLS;
    TSocksPage* Socks;
    TWebTunnelPage* WebTunnel;
    TPortKnockPage* PortKnock;
    QPushButton* btnSave;
    QPushButton* btnClose;

    // From a TDmSMTP or TDmSMTPSetup (their published settings), passwords plain.
    void Load(const QObject* module, const QString& password, const QString& socksPassword,
              const QString& tunnelPassword);
    // Into a TDmSMTP or TDmSMTPSetup; the passwords are the caller's to scramble.
    void Store(QObject* module) const;
    QString Fault() const;
    void cbxSecTypeChange();
};

// The program's common setup: the form on a copy; Save writes the copy to
// "Quillorex\Options\DmSMTPSetup" and only then gives it to the live setup
// under its lock, and marks every rule's event mails. True when saved.
bool EditCommonMailServer(QWidget* parent, TJvCustomAppStorage* settings);
// A mail module's own server settings (an event's copy); true when saved.
bool EditModuleMailServer(QWidget* parent, TDmSMTP& module);
