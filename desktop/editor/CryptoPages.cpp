/*
 * Builds the Crypto and PGP tabs inside a dialog's tab widget and carries their values between the
 * controls and a TDmCrypto. The selected cipher steers both tabs: with PGP chosen the PGP page is
 * enabled and the plain passphrase and its hash are disabled, otherwise the reverse. LoadFrom
 * fills the controls and applies that rule, Fault names the first setting that cannot work, and
 * SaveTo writes everything back without checking, so Fault belongs before it. Combo boxes are read
 * and written as stored indexes, which makes the order of their items part of the stored settings.
 */
#include "CryptoPages.h"

#include "Crypto.h"
#include "EditorPrompt.h"
#include "FilterParts.h"
#include "GlobalProgram.h"
#include "PGP.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The position in this list is the stored cipher number, counted from 0: Blowfish is 0 and PGP is
// 19. Inserting or moving an entry would change the meaning of setups already saved.
const QStringList& Ciphers()
{
    static const QStringList items = {"Blowfish", "Cast 128", "Cast 256", "DES",
                                      "3DES",     "Ice",      "Thin Ice", "Ice2",
                                      "IDEA",     "Mars",     "Misty1",   "RC2",
                                      "RC4",      "RC5",      "RC6",      "Rijndael (the new AES)",
                                      "Serpent",  "Tea",      "Twofish",  "PGP (Pretty Good Privacy)"};
    return items;
}

// The stored index is what the file encryption reads: 9 is Haval, and every
// index above it is SHA1, so the labels say so.
const QStringList& PassphraseHashes()
{
    static const QStringList items = {"SHA1",
                                      "SHA256",
                                      "SHA384",
                                      "SHA512",
                                      "MD4",
                                      "MD5",
                                      "Tiger",
                                      "RipeMD-128",
                                      "RipeMD-160",
                                      "Haval",
                                      "SHA1 (as SHA1 above)"};
    return items;
}

// Index of the PGP entry, the last one in Ciphers(). Fault also uses it as the highest valid
// cipher, so it has to move along when the list grows.
constexpr int kPGPCipher = 19;

QToolButton* Tool(QWidget* parent, const char* name, const QString& caption, const QString& hint)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(caption);
    b->setToolTip(hint);
    return b;
}

// Splits a list of key files at ";" and drops blank parts, so "a.asc; b.asc;" gives "a.asc" and
// "b.asc" without an empty third entry for the closing semicolon.
QStringList TrimmedItems(const QString& text)
{
    QStringList out;
    for (const QString& p : text.split(QLatin1Char(';'))) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

}  // namespace

TCryptoPages::TCryptoPages(QTabWidget* tabs, const TCryptoPagesSetup& setup)
    : QObject(tabs), FTabs(tabs), FSetup(setup)
{
    // --- Crypto
    shtCrypto = Named(new QWidget(tabs), "shtCrypto");
    // A negative InsertAt appends. The position is fixed before the first insertion because the
    // PGP tab goes to at + 1: with three tabs and -1, Crypto lands at 3 and PGP at 4.
    const int at = setup.InsertAt < 0 ? tabs->count() : setup.InsertAt;
    tabs->insertTab(at, shtCrypto, QStringLiteral("Crypto"));
    {
        auto* l = new QFormLayout(shtCrypto);
        cbxCryptoActive = MakeCheck(shtCrypto, "cbxCryptoActive", "Enable Encrypt - Decrypt");
        rgpCryptoEncDec =
            Named(new QGroupBox(QStringLiteral(" Encrypt - Decrypt "), shtCrypto), "rgpCryptoEncDec");
        auto* el = new QHBoxLayout(rgpCryptoEncDec);
        // Both buttons have the group box as parent, which makes them exclusive: checking one
        // unchecks the other, and LoadFrom relies on this by setting just one.
        rbEncrypt = Named(new QRadioButton(QStringLiteral("Encrypt Files"), rgpCryptoEncDec), "rbEncrypt");
        rbDecrypt = Named(new QRadioButton(QStringLiteral("Decrypt Files"), rgpCryptoEncDec), "rbDecrypt");
        el->addWidget(rbEncrypt);
        el->addWidget(rbDecrypt);
        edtCryptoPassphrase = MakeEdit(shtCrypto, "edtCryptoPassphrase", true);
        cmbCryptoHashAlg = MakeCombo(shtCrypto, "cmbCryptoHashAlg", PassphraseHashes());
        cmbCryptoCipherAlg = MakeCombo(shtCrypto, "cmbCryptoCipherAlg", Ciphers());
        cmbCipherMode = MakeCombo(shtCrypto, "cmbCipherMode", {"CBC", "CFB8bit", "CFBblock", "OFB", "CTR"});
        edtCryptoEncExt = MakeEdit(shtCrypto, "edtCryptoEncExt");
        l->addRow(cbxCryptoActive);
        l->addRow(rgpCryptoEncDec);
        l->addRow(QStringLiteral("Encryption Algorithm"), cmbCryptoCipherAlg);
        l->addRow(QStringLiteral("Cipher Mode"), cmbCipherMode);
        l->addRow(QStringLiteral("Passphrase Hash Algorithm"), cmbCryptoHashAlg);
        l->addRow(QStringLiteral("Passphrase"), edtCryptoPassphrase);
        l->addRow(QStringLiteral("Add Encryption Extention"), edtCryptoEncExt);
        // Stays null in dialogs that do not ask for the box, so LoadFrom and SaveTo test the
        // pointer before using it.
        cbxCryptoContinueOnError = nullptr;
        if (setup.ContinueOnErrorBox) {
            cbxCryptoContinueOnError = MakeCheck(shtCrypto, "cbxCryptoContinueOnError",
                                                 "Continue without when Encrypt/Decrypt Fails (WIN)");
            l->addRow(cbxCryptoContinueOnError);
        }
    }

    // --- PGP
    shtPGP = Named(new QWidget(tabs), "shtPGP");
    tabs->insertTab(at + 1, shtPGP, QStringLiteral("PGP"));
    {
        auto* l = new QGridLayout(shtPGP);
        edtPGPPublicKeyFile = MakeEdit(shtPGP, "edtPGPPublicKeyFile");
        edtPGPPublicKeyFile->setReadOnly(true);
        btnAddPGPPublicKeyFile = Tool(shtPGP, "btnAddPGPPublicKeyFile", QStringLiteral("..."),
                                      QStringLiteral("Select Public Key File(s)"));
        btnDelPGPPublicKeyFile =
            Tool(shtPGP, "btnDelPGPPublicKeyFile", QStringLiteral("X"), QStringLiteral("Clear"));
        edtPGPPrivateKeyFile = MakeEdit(shtPGP, "edtPGPPrivateKeyFile");
        edtPGPPrivateKeyFile->setReadOnly(true);
        btnAddPGPPrivateKeyFile = Tool(shtPGP, "btnAddPGPPrivateKeyFile", QStringLiteral("..."),
                                       QStringLiteral("Select Private Key File"));
        btnDelPGPPrivateKeyFile =
            Tool(shtPGP, "btnDelPGPPrivateKeyFile", QStringLiteral("X"), QStringLiteral("Clear"));
        edtPGPKeyPassphrase = MakeEdit(shtPGP, "edtPGPKeyPassphrase", true);
        cmbPGPEncryptionType =
            MakeCombo(shtPGP, "cmbPGPEncryptionType", {"Both", "Passphrase", "Public Key"});
        edtPGPDataPassphrase = MakeEdit(shtPGP, "edtPGPDataPassphrase", true);
        cmbPGPHash = MakeCombo(shtPGP, "cmbPGPHash",
                               {"AUTO", "MD5", "SHA1", "RIPEMD160", "SHA256", "SHA384", "SHA512", "SHA224"});
        cmbPGPSymmetric = MakeCombo(
            shtPGP, "cmbPGPSymmetric",
            {"PLAINTEXT", "IDEA", "3DES", "CAST5", "BLOWFISH", "AES128", "AES192", "AES256", "TWOFISH256"});
        cbxPGPCompress = MakeCheck(shtPGP, "cbxPGPCompress", "Compress");
        cbxPGPTextCompatibilityMode =
            MakeCheck(shtPGP, "cbxPGPTextCompatibilityMode", "Text Compatibility Mode");
        cbxPGPUseNewFeatures = MakeCheck(shtPGP, "cbxPGPUseNewFeatures", "Use New Features");
        cbxPGPUseOldPackets = MakeCheck(shtPGP, "cbxPGPUseOldPackets", "Use Old Packets");
        cbxPGPInputIsText = Named(new QCheckBox(setup.InputIsTextCaption, shtPGP), "cbxPGPInputIsText");
        cbxPGPUseArmor = MakeCheck(shtPGP, "cbxPGPUseArmor", "Armor");
        int r = 0;
        // Adds one line to the grid and advances r, which is captured by reference. After the
        // seven calls below r is 7, the row where the switches go, and row 8 takes the spare
        // height.
        auto row = [&](const QString& label, QWidget* w, QWidget* b1 = nullptr, QWidget* b2 = nullptr) {
            l->addWidget(new QLabel(label, shtPGP), r, 0);
            l->addWidget(w, r, 1);
            if (b1) l->addWidget(b1, r, 2);
            if (b2) l->addWidget(b2, r, 3);
            ++r;
        };
        row(QStringLiteral("Public Key File (Encryption)"), edtPGPPublicKeyFile, btnAddPGPPublicKeyFile,
            btnDelPGPPublicKeyFile);
        row(QStringLiteral("Private Key File (Decryption)"), edtPGPPrivateKeyFile, btnAddPGPPrivateKeyFile,
            btnDelPGPPrivateKeyFile);
        row(QStringLiteral("Private Key Passphrase (Decryption)"), edtPGPKeyPassphrase);
        row(QStringLiteral("Encryption Type"), cmbPGPEncryptionType);
        row(QStringLiteral("Passphrase"), edtPGPDataPassphrase);
        row(QStringLiteral("Hash Algorithm"), cmbPGPHash);
        row(QStringLiteral("Symmetric Key Algorithm"), cmbPGPSymmetric);
        auto* switches = new QGridLayout;
        QCheckBox* boxes[] = {cbxPGPCompress,      cbxPGPTextCompatibilityMode, cbxPGPUseNewFeatures,
                              cbxPGPUseOldPackets, cbxPGPInputIsText,           cbxPGPUseArmor};
        for (int i = 0; i < 6; ++i) switches->addWidget(boxes[i], i / 3, i % 3);
        l->addLayout(switches, r, 0, 1, 4);
        l->setRowStretch(r + 1, 1);
    }

    // Connected after the combo was filled, so adding the items does not run the rule. Until
    // LoadFrom or a change of cipher runs it, the PGP page keeps its initial enabled state.
    connect(cmbCryptoCipherAlg, &QComboBox::currentIndexChanged, this,
            [this] { cmbCryptoCipherAlgChange(); });
    // The rule looks at the cipher alone, so a change of mode merely applies the same state again.
    if (setup.CipherModeRunsRule)
        connect(cmbCipherMode, &QComboBox::currentIndexChanged, this, [this] { cmbCryptoCipherAlgChange(); });
    // Also connected late: the insertions above may change the current tab, and the notice must
    // not come up while the pages are being built.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int i) {
        if (FTabs->widget(i) == shtPGP) GuardedSlot("shtPGPShow", [this] { shtPGPShow(); });
    });
    connect(btnAddPGPPublicKeyFile, &QToolButton::clicked, this, [this] {
        GuardedSlot("btnAddPGPPublicKeyFileClick", [this] { btnAddPGPPublicKeyFileClick(); });
    });
    connect(btnDelPGPPublicKeyFile, &QToolButton::clicked, edtPGPPublicKeyFile, &QLineEdit::clear);
    connect(btnAddPGPPrivateKeyFile, &QToolButton::clicked, this, [this] {
        GuardedSlot("btnAddPGPPrivateKeyFileClick", [this] { btnAddPGPPrivateKeyFileClick(); });
    });
    connect(btnDelPGPPrivateKeyFile, &QToolButton::clicked, edtPGPPrivateKeyFile, &QLineEdit::clear);
}

// Copies the settings into the controls. FLoading is set for the whole time so that shtPGPShow
// stays quiet, and it must be cleared again at the end or the notice would never appear.
void TCryptoPages::LoadFrom(const TDmCrypto& c)
{
    FLoading = true;
    cbxCryptoActive->setChecked(c.Active());
    (c.EncDec() == 1 ? rbDecrypt : rbEncrypt)->setChecked(true);
    edtCryptoPassphrase->setText(c.GetDecPassphrase());
    SetStoredIndex(cmbCryptoHashAlg, c.HashAlg());
    SetStoredIndex(cmbCryptoCipherAlg, c.CipherAlg());
    SetStoredIndex(cmbCipherMode, c.CipherMode());
    edtCryptoEncExt->setText(c.Extention());
    if (cbxCryptoContinueOnError) cbxCryptoContinueOnError->setChecked(c.ContinueOnError());
    edtPGPPublicKeyFile->setText(c.PGPPublicKeyFile());
    edtPGPPrivateKeyFile->setText(c.PGPPrivateKeyFile());
    edtPGPKeyPassphrase->setText(c.GetDecPGPKeyPassphrase());
    SetStoredIndex(cmbPGPEncryptionType, c.PGPEncryptionType());
    edtPGPDataPassphrase->setText(c.GetDecPGPDataPassphrase());
    SetStoredIndex(cmbPGPHash, c.PGPHashAlgorithm());
    SetStoredIndex(cmbPGPSymmetric, c.PGPSymKeyAlgorithm());
    cbxPGPCompress->setChecked(c.PGPCompress());
    cbxPGPTextCompatibilityMode->setChecked(c.PGPTextCompatibilityMode());
    cbxPGPUseNewFeatures->setChecked(c.PGPUseNewFeatures());
    cbxPGPUseOldPackets->setChecked(c.PGPUseOldPackets());
    cbxPGPInputIsText->setChecked(c.PGPInputIsText());
    cbxPGPUseArmor->setChecked(c.PGPUseArmor());
    // Called directly because a combo box sends no signal when its index does not change. Loading
    // cipher 0 into a fresh page, which already shows entry 0, would otherwise leave the PGP page
    // enabled.
    cmbCryptoCipherAlgChange();
    FLoading = false;
}

// Writes all controls, including those the cipher rule has disabled, so PGP settings survive while
// another cipher is selected. The passphrase edits hold plain text and go through the SetEnc
// setters, the counterparts of the GetDec getters in LoadFrom.
void TCryptoPages::SaveTo(TDmCrypto& c) const
{
    // Released before the setters run, so what it held does not outlive the settings being
    // replaced.
    c.DmPGP.reset();
    c.SetPGPPublicKeyFile(edtPGPPublicKeyFile->text());
    c.SetPGPPrivateKeyFile(edtPGPPrivateKeyFile->text());
    c.SetEncPGPKeyPassphrase(edtPGPKeyPassphrase->text());
    c.SetPGPHashAlgorithm(StoredIndex(cmbPGPHash));
    c.SetPGPSymKeyAlgorithm(StoredIndex(cmbPGPSymmetric));
    c.SetPGPEncryptionType(StoredIndex(cmbPGPEncryptionType));
    c.SetEncPGPDataPassphrase(edtPGPDataPassphrase->text());
    c.SetPGPCompress(cbxPGPCompress->isChecked());
    c.SetPGPTextCompatibilityMode(cbxPGPTextCompatibilityMode->isChecked());
    c.SetPGPUseNewFeatures(cbxPGPUseNewFeatures->isChecked());
    c.SetPGPUseOldPackets(cbxPGPUseOldPackets->isChecked());
    c.SetPGPInputIsText(cbxPGPInputIsText->isChecked());
    c.SetPGPUseArmor(cbxPGPUseArmor->isChecked());
    c.SetActive(cbxCryptoActive->isChecked());
    // Only 0 and 1 are written. LoadFrom shows any value other than 1 as encryption, so such a
    // value becomes 0 on saving.
    c.SetEncDec(rbDecrypt->isChecked() ? 1 : 0);
    c.SetEncPassphrase(edtCryptoPassphrase->text());
    c.SetHashAlg(StoredIndex(cmbCryptoHashAlg));
    c.SetCipherAlg(StoredIndex(cmbCryptoCipherAlg));
    c.SetExtention(edtCryptoEncExt->text());
    c.SetCipherMode(StoredIndex(cmbCipherMode));
    if (cbxCryptoContinueOnError) c.SetContinueOnError(cbxCryptoContinueOnError->isChecked());
}

// Returns the first problem as message, page and the control to go to, or an empty result when
// nothing is wrong. With encryption switched off nothing is checked, so incomplete settings can
// still be kept.
TPageFault TCryptoPages::Fault() const
{
    if (!cbxCryptoActive->isChecked()) return {};
    const int cipher = StoredIndex(cmbCryptoCipherAlg);
    // This comes first because the checks below divide the ciphers into PGP and all others, and an
    // unknown number would pass as one of the others.
    if (cipher < 0 || cipher > kPGPCipher)
        return {QStringLiteral("Encryption is enabled but the stored encryption algorithm is not one this "
                               "program knows: choose one"),
                shtCrypto, cmbCryptoCipherAlg};
    const bool pgp = cipher == kPGPCipher;
    const bool encrypt = rbEncrypt->isChecked();
    if (!pgp && edtCryptoPassphrase->text().isEmpty())
        return {QStringLiteral("Encryption is enabled but the passphrase is empty"), shtCrypto,
                edtCryptoPassphrase};
    // For cipher 19 while encrypting, type 0 needs both a key file and a passphrase, type 1 skips
    // the key check and type 2 skips the passphrase check.
    const int type = StoredIndex(cmbPGPEncryptionType);  // 0 both, 1 passphrase, 2 public key
    // The key file edits are read-only, so the fault points to the button that chooses a file and
    // not to the edit.
    if (pgp && encrypt && type != 1 && edtPGPPublicKeyFile->text().trimmed().isEmpty())
        return {QStringLiteral("PGP encryption needs a public key file (PGP tab)"), shtPGP,
                btnAddPGPPublicKeyFile};
    if (pgp && encrypt && type != 2 && edtPGPDataPassphrase->text().isEmpty())
        return {QStringLiteral("PGP encryption with a passphrase needs the passphrase (PGP tab)"), shtPGP,
                edtPGPDataPassphrase};
    // For decryption either one is enough, so only the lack of both is a fault. The encryption
    // type plays no part here.
    if (pgp && !encrypt && edtPGPPrivateKeyFile->text().trimmed().isEmpty() &&
        edtPGPDataPassphrase->text().isEmpty())
        return {QStringLiteral("PGP decryption needs a private key file or a passphrase (PGP tab)"), shtPGP,
                btnAddPGPPrivateKeyFile};
    return {};
}

// Disables the page and not its tab, so the user can still open the PGP tab and be told by
// shtPGPShow why it is greyed out. Cipher mode and extension are left alone for all ciphers.
void TCryptoPages::cmbCryptoCipherAlgChange()
{
    const bool pgp = StoredIndex(cmbCryptoCipherAlg) == kPGPCipher;
    shtPGP->setEnabled(pgp);
    cmbCryptoHashAlg->setEnabled(!pgp);
    edtCryptoPassphrase->setEnabled(!pgp);
}

void TCryptoPages::shtPGPShow()
{
    // The notice needs a dialog that asked for it, a finished load, a disabled page and no earlier
    // showing.
    if (!FSetup.PGPNotice || FLoading || shtPGP->isEnabled() || PGPInfo) return;
    // Set before the message opens, so that a further tab change while it is up cannot bring a
    // second one.
    PGPInfo = true;
    EditorPrompt().Inform(
        TQuestionKind::Information, ProgramBaseName(),
        QStringLiteral("To enable PGP you need to set the Encryption Algorithm to PGP (Check the "
                       "Crypto Tab)."));
}

// The choice replaces the current list and does not add to it, and cancelling leaves it as it was.
// The file dialog starts from the first file of the list: "a.asc" for "a.asc;b.asc;".
void TCryptoPages::btnAddPGPPublicKeyFileClick()
{
    const QString start = edtPGPPublicKeyFile->text().section(QLatin1Char(';'), 0, 0);
    QStringList files;
    // Each returned string may itself be a list with semicolons, so it is split and trimmed before
    // the files are counted.
    for (const QString& chosen : EditorPrompt().ChooseOpenFiles(shtPGP, QStringLiteral("Public Key File"), start,
                                                                QStringLiteral("Key File (*)")))
        files << TrimmedItems(chosen);
    if (files.isEmpty()) return;
    // Several files each followed by ";".
    if (files.size() == 1)
        edtPGPPublicKeyFile->setText(files.first());
    else
        edtPGPPublicKeyFile->setText(files.join(QLatin1Char(';')) + QLatin1Char(';'));
}

void TCryptoPages::btnAddPGPPrivateKeyFileClick()
{
    const QString chosen =
        EditorPrompt().ChooseOpenFile(shtPGP, QStringLiteral("Private Key File"),
                                      edtPGPPrivateKeyFile->text(), QStringLiteral("Key File (*)"));
    // One private key only: from "k1.asc;k2.asc" the first is kept. value(0) gives an empty string
    // when the choice holds nothing but blanks and semicolons, where first() would need an entry
    // to exist.
    if (!chosen.isEmpty()) edtPGPPrivateKeyFile->setText(TrimmedItems(chosen).value(0));
}
