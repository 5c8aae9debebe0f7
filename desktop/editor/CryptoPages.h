#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QWidget;
class TDmCrypto;

// What differs between the destination dialogs that carry the pages.
struct TCryptoPagesSetup {
    // "Continue without when Encrypt/Decrypt Fails (WIN)": only the folder
    // destination shows it; elsewhere ContinueOnError keeps its value.
    bool ContinueOnErrorBox = true;
    // A change of the cipher mode runs the enabling rule too.
    bool CipherModeRunsRule = true;
    // The notice when the PGP tab is shown while it is disabled.
    bool PGPNotice = true;
    QString InputIsTextCaption = QStringLiteral("Input Is Text");
    // Where the two tabs go in the page control (-1: at its end).
    int InsertAt = -1;
};

// Why a dialog's tab cannot be saved as it is; empty Text when it can. Page
// and Focus: where to send the person.
struct TPageFault {
    QString Text;
    QWidget* Page = nullptr;
    QWidget* Focus = nullptr;
};

// The "Crypto" and "PGP" tabs of the destination dialogs, editing the
// module's TDmCrypto. The constructor puts both tabs into the dialog's page
// control, side by side where the setup says.
// Passphrases are shown plain in masked fields and written back scrambled.
class TCryptoPages : public QObject {
    Q_OBJECT
public:
    TCryptoPages(QTabWidget* tabs, const TCryptoPagesSetup& setup = {});

    QWidget* shtCrypto;
    QWidget* shtPGP;
    // Crypto
    QCheckBox* cbxCryptoActive;
    QGroupBox* rgpCryptoEncDec;
    QRadioButton *rbEncrypt, *rbDecrypt;
    QLineEdit* edtCryptoPassphrase;
    QComboBox *cmbCryptoHashAlg, *cmbCryptoCipherAlg, *cmbCipherMode;
    QLineEdit* edtCryptoEncExt;
    QCheckBox* cbxCryptoContinueOnError;  // null without the box
    // PGP
    QLineEdit *edtPGPPublicKeyFile, *edtPGPPrivateKeyFile, *edtPGPKeyPassphrase, *edtPGPDataPassphrase;
    QToolButton *btnAddPGPPublicKeyFile, *btnDelPGPPublicKeyFile, *btnAddPGPPrivateKeyFile, *btnDelPGPPrivateKeyFile;
    QComboBox *cmbPGPEncryptionType, *cmbPGPHash, *cmbPGPSymmetric;
    QCheckBox *cbxPGPCompress, *cbxPGPTextCompatibilityMode, *cbxPGPUseNewFeatures, *cbxPGPUseOldPackets,
        *cbxPGPInputIsText, *cbxPGPUseArmor;

    // The PGP notice was shown in this dialog.
    bool PGPInfo = false;

    // Fills the controls (no notice while it does) and runs the enabling rule.
    void LoadFrom(const TDmCrypto& crypto);
    // Frees the prepared OpenPGP object first, so that the next delivery
    // builds it from the new keys.
    void SaveTo(TDmCrypto& crypto) const;
    // Why the encryption settings on screen would not work.
    TPageFault Fault() const;

    void cmbCryptoCipherAlgChange();
    void shtPGPShow();
    void btnAddPGPPublicKeyFileClick();
    void btnAddPGPPrivateKeyFileClick();

private:
    QTabWidget* FTabs;
    bool FLoading = false;
    TCryptoPagesSetup FSetup;
};
