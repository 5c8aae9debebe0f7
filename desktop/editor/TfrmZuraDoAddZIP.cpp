/*
 * Builds and runs the settings dialog for a ZIP or UNZIP destination. The constructor creates the
 * tabs, ties plain controls to settings through FBinding, connects the handlers and then loads a
 * default TDmZIP. LoadFrom and SaveTo carry values between a TDmZIP and the controls, copying by
 * hand what needs a certain order or conversion, such as the folder, the dependent lists and the
 * passwords. The Save button runs CheckBeforeSave and, if that passes, only sets azpSaveSetup and
 * ends the dialog; settings reach a TDmZIP through SaveTo alone. FLoading and azpFirstShow keep
 * questions from appearing while the controls are being filled or before the dialog is shown.
 */
#include "TfrmZuraDoAddZIP.h"

#include "DestinationParts.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitZIP.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// These two are positions in the cbEncryptionType list, where None is 0 and Zip (weak) is 1.
// Reordering that list without changing them would fill the algorithm list for the wrong type.
constexpr int kWinZipAES = 2;
constexpr int kPKWareStrong = 3;
// Position in the cbCompressionAlgorithm list: Stored 0, Deflate 1, Deflate64 2, BZip2 3.
constexpr int kBZip2 = 3;

// What the archive writer makes of each stored index.
const QStringList& WinZipAlgorithms()
{
    // The position is what gets stored, so the texts may be reworded but entries must not be moved
    // or removed.
    static const QStringList items = {"AES-128 (written as AES-256)", "AES-192", "AES-256"};
    return items;
}
const QStringList& StrongAlgorithms()
{
    // Position matters here too: cbEncryptionTypeChange preselects entry 5, and an entry inserted
    // earlier would shift that choice along with the meaning of every stored number after it.
    static const QStringList items = {"RC2",     "RC4",     "DES",     "3DES-112", "3DES-168",
                                      "AES-128", "AES-192", "AES-256", "Blowfish", "Twofish"};
    return items;
}

// The parent owns the button, so no caller deletes it. Captions are as short as "%" or "X", which
// leaves the hint to tell the user what the button does.
QToolButton* Tool(QWidget* parent, const char* name, const QString& caption, const QString& hint)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(caption);
    b->setToolTip(hint);
    return b;
}

}  // namespace

// The order of the sections counts: controls must exist before they are bound or connected, and
// the load at the end needs all of them, the Rename page included.
TfrmZuraDoAddZIP::TfrmZuraDoAddZIP(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddZIP"));
    setWindowTitle(QStringLiteral(" Add/Upd ZIP"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");
    layout->addWidget(pclSetup, 1);

    // --- Setup
    shtSetup = AddNamedPage(pclSetup, "shtSetup", QStringLiteral("Setup"));
    shtSetup->setAcceptDrops(true);
    {
        auto* v = new QVBoxLayout(shtSetup);
        QGroupBox* function = nullptr;
        // The call returns the button group and hands back the surrounding box through the last
        // argument; the box is what goes into the layout. Id 1 is the second entry, UNZIP, which
        // CheckBeforeSave tests for.
        rgpFunction = MakeRadioGroup(shtSetup, QStringLiteral("rgpFunction"), QStringLiteral(" Function "),
                                     {QStringLiteral("ZIP"), QStringLiteral("UNZIP")}, &function);
        auto* row = new QHBoxLayout;
        edtDirectory = MakeEdit(shtSetup, "edtDirectory");
        edtDirectory->setToolTip(QStringLiteral("Destination Directory, you can use Drag & Drop"));
        btnDirectory =
            Tool(shtSetup, "btnDirectory", QStringLiteral("..."), QStringLiteral("Add/Upd Directory"));
        row->addWidget(edtDirectory, 1);
        row->addWidget(btnDirectory);
        auto* sub = new QHBoxLayout;
        cbxSubDir = MakeCheck(shtSetup, "cbxSubDir", "Create Subdir, opt.");
        edtSubdirSetup = MakeEdit(shtSetup, "edtSubdirSetup");
        btnSubdirSetup =
            Tool(shtSetup, "btnSubdirSetup", QStringLiteral("%"), QStringLiteral("Subdirectory Parameters"));
        sub->addWidget(cbxSubDir);
        sub->addWidget(edtSubdirSetup, 1);
        sub->addWidget(btnSubdirSetup);
        v->addWidget(function);
        v->addWidget(new QLabel(QStringLiteral("Destination Directory:"), shtSetup));
        v->addLayout(row);
        v->addLayout(sub);
        v->addStretch(1);
    }
    TmrChckDir = Named(new QTimer(this), "TmrChckDir");
    // Every change of the folder or extension text restarts the timer, so the folder is looked at
    // once typing pauses. With keys at 0, 200 and 400 ms there is a single check at 900 ms.
    TmrChckDir->setSingleShot(true);
    TmrChckDir->setInterval(500);

    // --- ZIP
    shtZIP = AddNamedPage(pclSetup, "shtZIP", QStringLiteral("ZIP"));
    {
        auto* g = new QGridLayout(shtZIP);
        cbxChangeExtension = MakeCheck(shtZIP, "cbxChangeExtension", "Change Archive Extension");
        edtExtention = MakeEdit(shtZIP, "edtExtention");
        mmArchiveComment = Named(new QPlainTextEdit(shtZIP), "mmArchiveComment");
        mmArchiveComment->setMaximumHeight(80);
        cmbZIPFileOption = MakeCombo(
            shtZIP, "cmbZIPFileOption",
            {"Overwrite if file exists", "Only Newer Files", "Skip if file exists", "Fail if file exists",
             "Add version number suffix if file exists", "Add version number (pre-ext) suffix if file exists",
             "Add version number prefix if file exists", "Add date time sufffix if file exists",
             "Add date time (pre-ext) suffix if file exists", "Add date time prefix if file exists",
             "Add to archive if exists"});
        QGroupBox* toFile = nullptr;
        rgpZipToFile =
            MakeRadioGroup(shtZIP, QStringLiteral("rgpZipToFile"), QStringLiteral(" Destination Option "),
                           {QStringLiteral("Zip all files found during scan to seperate destination files"),
                            QStringLiteral("Zip all files found during scan to a single destination file")},
                           &toFile);
        edtZipToSingleFilename = MakeEdit(shtZIP, "edtZipToSingleFilename");
        btnZipToSingleFilename = Tool(shtZIP, "btnZipToSingleFilename", QStringLiteral("%"),
                                      QStringLiteral("Filename Parameters"));
        g->addWidget(cbxChangeExtension, 0, 0, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("Archive Extention"), shtZIP), 1, 0);
        g->addWidget(edtExtention, 1, 1, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("Archive Comment:"), shtZIP), 2, 0, Qt::AlignTop);
        g->addWidget(mmArchiveComment, 2, 1, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("File Option"), shtZIP), 3, 0);
        g->addWidget(cmbZIPFileOption, 3, 1, 1, 2);
        g->addWidget(toFile, 4, 0, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("Single destination zip filename"), shtZIP), 5, 0);
        g->addWidget(edtZipToSingleFilename, 5, 1);
        g->addWidget(btnZipToSingleFilename, 5, 2);
        g->setRowStretch(6, 1);
    }

    // --- UNZIP
    shtUNZIP = AddNamedPage(pclSetup, "shtUNZIP", QStringLiteral("UNZIP"));
    {
        auto* f = new QFormLayout(shtUNZIP);
        cmbUNZIPFileOption = MakeCombo(
            shtUNZIP, "cmbUNZIPFileOption",
            {"Overwrite if file exists", "Only Newer Files", "Skip if file exists", "Fail if file exists"});
        cbxIgnoreArchiveErrors = MakeCheck(shtUNZIP, "cbxIgnoreArchiveErrors", "Ignore Archive Errors");
        cbxIgnorePasswordCheck = MakeCheck(shtUNZIP, "cbxIgnorePasswordCheck", "Ignore Password Check");
        f->addRow(QStringLiteral("File Option"), cmbUNZIPFileOption);
        f->addRow(cbxIgnoreArchiveErrors);
        f->addRow(cbxIgnorePasswordCheck);
    }

    // --- Rename
    TRenamePageSetup renameSetup;
    // The setup has to be filled in before the page is constructed from it. The page's own values
    // do not go through FBinding; LoadFrom and SaveTo hand the module to the page instead.
    renameSetup.DelBoxes = false;
    renameSetup.SubDirNames = true;
    Rename = new TRenamePage(renameSetup, pclSetup);
    pclSetup->addTab(Rename, QStringLiteral("Rename"));

    // --- Common
    shtCommon = AddNamedPage(pclSetup, "shtCommon", QStringLiteral("Common"));
    {
        auto* f = new QFormLayout(shtCommon);
        cbxModFileDateTime =
            MakeCheck(shtCommon, "cbxModFileDateTime", "Reset Zip File DateTime to Source File DateTime");
        cbxUseUTF8Filenames = MakeCheck(shtCommon, "cbxUseUTF8Filenames", "Use UTF8 Filenames");
        cbxAddDirectoryToEntry = MakeCheck(shtCommon, "cbxAddDirectoryToEntry",
                                           "Add directory to entry when using single destination file");
        f->addRow(cbxModFileDateTime);
        f->addRow(cbxUseUTF8Filenames);
        f->addRow(cbxAddDirectoryToEntry);
    }

    // --- Encryption
    shtEncryption = AddNamedPage(pclSetup, "shtEncryption", QStringLiteral("Encryption"));
    {
        auto* g = new QGridLayout(shtEncryption);
        cbEncryptionType =
            MakeCombo(shtEncryption, "cbEncryptionType",
                      {"None", "Zip (weak)", "WinZip AES", "PKWare Strong Encryption (cannot be written)"});
        lblEncryptionAlgorithm =
            Named(new QLabel(QStringLiteral("Algorithm:"), shtEncryption), "lblEncryptionAlgorithm");
        // Starts empty, because its entries depend on the encryption type; FillAlgorithms supplies
        // them.
        cbEncryptionAlgorithm = Named(new QComboBox(shtEncryption), "cbEncryptionAlgorithm");
        edtEncryptionPassword = MakeEdit(shtEncryption, "edtEncryptionPassword", true);
        cbxUseTrippleDES = MakeCheck(shtEncryption, "cbxUseTrippleDES", "Use 3DES");
        edtCertFile = MakeEdit(shtEncryption, "edtCertFile");
        // The path cannot be typed: it comes from the file chooser, from a loaded module, or is
        // emptied with the "X" button. The private key file below follows the same rule.
        edtCertFile->setReadOnly(true);
        btnCertFile =
            Tool(shtEncryption, "btnCertFile", QStringLiteral("..."), QStringLiteral("Certificate File"));
        btnDelCertFile = Tool(shtEncryption, "btnDelCertFile", QStringLiteral("X"), QStringLiteral("Clear"));
        edtCertFilePassword = MakeEdit(shtEncryption, "edtCertFilePassword", true);
        edtPrivateKeyFile = MakeEdit(shtEncryption, "edtPrivateKeyFile");
        edtPrivateKeyFile->setReadOnly(true);
        btnKeyFile =
            Tool(shtEncryption, "btnKeyFile", QStringLiteral("..."), QStringLiteral("Private Key File"));
        btnDelKeyFile = Tool(shtEncryption, "btnDelKeyFile", QStringLiteral("X"), QStringLiteral("Clear"));
        edtPrivateKeyPassword = MakeEdit(shtEncryption, "edtPrivateKeyPassword", true);
        int r = 0;
        // Places one line of the grid and moves r on, so calls must stand in the order the lines
        // should appear. r is captured by reference, which lets the lambda and the direct use of r
        // further down share one count.
        auto row = [&](QWidget* label, QWidget* w, QWidget* b1 = nullptr, QWidget* b2 = nullptr) {
            g->addWidget(label, r, 0);
            g->addWidget(w, r, 1);
            if (b1) g->addWidget(b1, r, 2);
            if (b2) g->addWidget(b2, r, 3);
            ++r;
        };
        auto label = [&](const char* text) { return new QLabel(QString::fromLatin1(text), shtEncryption); };
        row(label("Encryption:"), cbEncryptionType);
        row(lblEncryptionAlgorithm, cbEncryptionAlgorithm);
        row(label("Password:"), edtEncryptionPassword);
        // The check box has no label and goes in without the helper, so it must advance r itself,
        // otherwise the certificate line would land in the same cell. It takes row 3, and after
        // the last line r is 8, the empty row that receives the stretch.
        g->addWidget(cbxUseTrippleDES, r++, 1);
        row(label("Certificate File"), edtCertFile, btnCertFile, btnDelCertFile);
        row(label("Certificate File Password"), edtCertFilePassword);
        row(label("Private Key File"), edtPrivateKeyFile, btnKeyFile, btnDelKeyFile);
        row(label("Private Key Password"), edtPrivateKeyPassword);
        g->setRowStretch(r, 1);
    }

    // --- Compression
    shtCompression = AddNamedPage(pclSetup, "shtCompression", QStringLiteral("Compression"));
    {
        auto* g = new QGridLayout(shtCompression);
        cbCompressionAlgorithm = MakeCombo(shtCompression, "cbCompressionAlgorithm",
                                           {"Stored", "Deflate", "Deflate64 (cannot be written)", "BZip2"});
        lblCompressionLevel =
            Named(new QLabel(QStringLiteral("Compression level:"), shtCompression), "lblCompressionLevel");
        // Left empty here as well; cbCompressionAlgorithmChange fills it with levels or dictionary
        // sizes to suit the algorithm.
        cbCompressionLevel = Named(new QComboBox(shtCompression), "cbCompressionLevel");
        g->addWidget(new QLabel(QStringLiteral("Algorithm:"), shtCompression), 0, 0);
        g->addWidget(cbCompressionAlgorithm, 0, 1);
        g->addWidget(lblCompressionLevel, 1, 0);
        g->addWidget(cbCompressionLevel, 1, 1);
        g->setRowStretch(2, 1);
        g->setColumnStretch(1, 1);
    }

    // --- Advanced
    shtAdvanced = AddNamedPage(pclSetup, "shtAdvanced", QStringLiteral("Advanced"));
    {
        auto* v = new QVBoxLayout(shtAdvanced);
        QGroupBox* box = nullptr;
        rgpZipRenameId =
            MakeRadioGroup(shtAdvanced, QStringLiteral("rgpZipRenameId"), QStringLiteral(" Rename Function "),
                           {QStringLiteral("Use File and Dir renaming for destination file(s)"),
                            QStringLiteral("Use File and Dir renaming for zipped file(s)")},
                           &box);
        v->addWidget(box);
        v->addStretch(1);
    }

    // Sets btnSave and btnClose, so it has to run before their clicks are connected.
    layout->addLayout(SaveCloseBar(this, btnSave, btnClose));
    setAcceptDrops(true);

    // The names are plain strings that the compiler does not check against TDmZIP, so a renamed
    // setting must be changed here by hand. A control missing from this list has to be handled in
    // both LoadFrom and SaveTo, or its value is lost.
    FBinding.Bind(rgpFunction, "FunctionId");
    FBinding.Bind(cbxSubDir, "SubDir");
    FBinding.Bind(edtSubdirSetup, "DestDirSetup");
    FBinding.Bind(cbxChangeExtension, "ChangeExtension");
    FBinding.Bind(edtExtention, "Extension");
    FBinding.Bind(cmbZIPFileOption, "FailIfExistId");
    FBinding.Bind(rgpZipToFile, "ZipToFileId");
    FBinding.Bind(edtZipToSingleFilename, "ZipToSingleFilename");
    FBinding.Bind(cmbUNZIPFileOption, "FailIfExistUId");
    FBinding.Bind(cbxIgnoreArchiveErrors, "IgnoreArchiveErrors");
    FBinding.Bind(cbxIgnorePasswordCheck, "IgnorePasswordCheck");
    FBinding.Bind(cbxModFileDateTime, "ModFileDateTime");
    FBinding.Bind(cbxUseUTF8Filenames, "UseUTF8Filenames");
    FBinding.Bind(cbxAddDirectoryToEntry, "AddDirectoryToEntry");
    FBinding.Bind(cbxUseTrippleDES, "UseTripleDES");
    FBinding.Bind(edtCertFile, "CertFile");
    FBinding.Bind(edtPrivateKeyFile, "PrivateKeyFile");
    FBinding.Bind(rgpZipRenameId, "ZipRenameId");

    ConnectGuarded(this, btnSave, &QPushButton::clicked, "btnSaveClick", [this] { btnSaveClick(); });
    ConnectGuarded(this, btnClose, &QPushButton::clicked, "btnCloseClick", [this] { btnCloseClick(); });
    ConnectGuarded(this, btnDirectory, &QToolButton::clicked, "btnDirectoryClick",
                   [this] { btnDirectoryClick(); });
    connect(edtDirectory, &QLineEdit::textChanged, this, [this] { TmrChckDir->start(); });
    connect(edtExtention, &QLineEdit::textChanged, this, [this] { TmrChckDir->start(); });
    ConnectGuarded(this, TmrChckDir, &QTimer::timeout, "TmrChckDirTimer", [this] { TmrChckDirTimer(); });
    ConnectGuarded(this, btnSubdirSetup, &QToolButton::clicked, "btnSubdirSetupClick",
                   [this] { btnSubdirSetupClick(); });
    ConnectGuarded(this, btnZipToSingleFilename, &QToolButton::clicked, "btnZipToSingleFilenameClick",
                   [this] { btnZipToSingleFilenameClick(); });
    // idClicked reports clicks and not setChecked, so selecting a button from code does not raise
    // the question.
    ConnectGuarded(this, rgpZipToFile, &QButtonGroup::idClicked, "rgpZipToFileClick",
                   [this] { rgpZipToFileClick(); });
    // Unlike a click, currentIndexChanged also reports changes made by code. LoadFrom therefore
    // sets the type first and the stored algorithm after it, so that the preset chosen by the
    // handler does not survive.
    connect(cbEncryptionType, &QComboBox::currentIndexChanged, this, [this] { cbEncryptionTypeChange(); });
    connect(cbCompressionAlgorithm, &QComboBox::currentIndexChanged, this,
            [this] { cbCompressionAlgorithmChange(); });
    ConnectGuarded(this, btnCertFile, &QToolButton::clicked, "btnCertFileClick",
                   [this] { btnCertFileClick(); });
    connect(btnDelCertFile, &QToolButton::clicked, edtCertFile, &QLineEdit::clear);
    ConnectGuarded(this, btnKeyFile, &QToolButton::clicked, "btnKeyFileClick", [this] { btnKeyFileClick(); });
    connect(btnDelKeyFile, &QToolButton::clicked, edtPrivateKeyFile, &QLineEdit::clear);

    // Loading a default module gives the dependent lists their entries and visibility, so the
    // dialog is consistent even if it is shown without another LoadFrom.
    TDmZIP defaults;
    LoadFrom(defaults);
    pclSetup->setCurrentIndex(0);
    resize(640, 480);
    KeepPlacement(*this);
}

// Can be called repeatedly on the same dialog; each call replaces the contents of the controls.
// FLoading is on for the whole run and must be cleared at the end, or rgpZipToFileClick would stay
// silent for good.
void TfrmZuraDoAddZIP::LoadFrom(const TDmZIP& m)
{
    FLoading = true;
    FBinding.Load(&m);
    {
        // Keeps the new text from starting the folder check. The extension field, filled through
        // FBinding, is not blocked, which is why the timer is stopped further down.
        const QSignalBlocker block(edtDirectory);
        edtDirectory->setText(m.Path());
    }
    mmArchiveComment->setPlainText(m.ArchiveComment());
    SetStoredIndex(cbEncryptionType, m.EncryptionType());
    // An entry can only be selected once the list holds it, so the order is type, list, algorithm.
    // For type 3 and algorithm 5 the ten strong algorithms are filled in first and then AES-128 is
    // selected.
    FillAlgorithms(StoredIndex(cbEncryptionType));
    SetStoredIndex(cbEncryptionAlgorithm, m.EncryptionAlgorithm());
    // Set here as well as in cbEncryptionTypeChange, since that handler does not run when the
    // loaded type equals the one already selected.
    cbxUseTrippleDES->setEnabled(StoredIndex(cbEncryptionType) == kPKWareStrong);
    edtEncryptionPassword->setText(m.GetDecEncryptionPassword());
    edtCertFilePassword->setText(m.GetDecCertFilePassword());
    edtPrivateKeyPassword->setText(m.GetDecPrivateKeyFilePassword());
    SetStoredIndex(cbCompressionAlgorithm, m.CompressionAlgorithm());
    // Called directly because loading the same algorithm again sends no change signal. It must
    // come before the level is set, as it rebuilds the list the level is chosen from.
    cbCompressionAlgorithmChange();
    SetStoredIndex(cbCompressionLevel, m.CompressionLevel());
    Rename->LoadFrom(m);
    // Drops a check started by the texts just loaded, so the folder is not looked at merely
    // because a module was opened.
    TmrChckDir->stop();
    FLoading = false;
}

// Writes all plain settings before the passwords, so m is already changed when the result is
// false. The passwords are stored in turn and the first failure ends the chain: if the certificate
// password fails, the private key password is not written, and error is what the failing call was
// given to fill.
bool TfrmZuraDoAddZIP::SaveTo(TDmZIP& m, QString& error) const
{
    FBinding.Store(&m);
    const QString folder = edtDirectory->text().trimmed();
    // A field holding only blanks counts as empty and becomes the temporary folder. Any other text
    // loses its outer blanks before it is turned into a local path.
    m.SetPath(folder.isEmpty() ? GetTempFolder() : LocalPathWithTrailingDelimiter(folder));
    m.SetArchiveComment(mmArchiveComment->toPlainText());
    m.SetEncryptionType(StoredIndex(cbEncryptionType));
    m.SetEncryptionAlgorithm(StoredIndex(cbEncryptionAlgorithm));
    m.SetCompressionAlgorithm(StoredIndex(cbCompressionAlgorithm));
    m.SetCompressionLevel(StoredIndex(cbCompressionLevel));
    Rename->SaveTo(m);
    return m.SetEncEncryptionPassword(edtEncryptionPassword->text(), &error) &&
           m.SetEncCertFilePassword(edtCertFilePassword->text(), &error) &&
           m.SetEncPrivateKeyFilePassword(edtPrivateKeyPassword->text(), &error);
}

// Reads only the module, not the controls. The prefix is the same for ZIP and UNZIP, as in
// "[ZIP]/data/out/".
QString TfrmZuraDoAddZIP::Summary(const TDmZIP& m)
{
    return QStringLiteral("[ZIP]") + m.Path();
}

// Rebuilds the list for the given type without sending change signals. Types 0 and 1 have no
// choice of algorithm, so the list stays empty and is hidden with its label. Choosing the entry is
// left to the caller.
void TfrmZuraDoAddZIP::FillAlgorithms(int type)
{
    const QSignalBlocker block(cbEncryptionAlgorithm);
    cbEncryptionAlgorithm->clear();
    const bool listed = type == kWinZipAES || type == kPKWareStrong;
    if (listed) cbEncryptionAlgorithm->addItems(type == kWinZipAES ? WinZipAlgorithms() : StrongAlgorithms());
    lblEncryptionAlgorithm->setVisible(listed);
    cbEncryptionAlgorithm->setVisible(listed);
}

// Presets an algorithm for the new type, because a position does not carry over between the lists:
// 2 is AES-256 for WinZip AES but DES among the strong algorithms.
void TfrmZuraDoAddZIP::cbEncryptionTypeChange()
{
    const int type = StoredIndex(cbEncryptionType);
    FillAlgorithms(type);
    if (type == kWinZipAES) SetStoredIndex(cbEncryptionAlgorithm, 0);
    if (type == kPKWareStrong) SetStoredIndex(cbEncryptionAlgorithm, 5);  // AES-128
    cbxUseTrippleDES->setEnabled(type == kPKWareStrong);
}

// Swaps the entries of the level list to fit the algorithm while keeping the selected position.
void TfrmZuraDoAddZIP::cbCompressionAlgorithmChange()
{
    const int algorithm = cbCompressionAlgorithm->currentIndex();
    // Qt gives -1 when nothing is selected; the level controls then stay as they were.
    if (algorithm < 0) return;
    const bool levels = algorithm != 0;
    lblCompressionLevel->setVisible(levels);
    cbCompressionLevel->setVisible(levels);
    // Stored has no level. The list is hidden but not emptied, so the earlier choice is still
    // there when the user goes back to Deflate.
    if (!levels) return;
    // Has to be read before the list is cleared. Both lists have four entries, so a position
    // always fits: "High" at 3 turns into "900KB" at 3 and back again.
    const int kept = StoredIndex(cbCompressionLevel);
    const QSignalBlocker block(cbCompressionLevel);
    cbCompressionLevel->clear();
    if (algorithm == kBZip2) {
        lblCompressionLevel->setText(QStringLiteral("Dictionary size:"));
        cbCompressionLevel->addItems({"100KB", "300KB", "600KB", "900KB"});
    } else {
        lblCompressionLevel->setText(QStringLiteral("Compression level:"));
        cbCompressionLevel->addItems({"Fastest", "Low", "Normal", "High"});
    }
    SetStoredIndex(cbCompressionLevel, kept);
}

// Works in two stages. Faults that rule out saving come first, and the first one found ends the
// check at its page and field. After them come doubts the user may overrule by answering a
// question.
bool TfrmZuraDoAddZIP::CheckBeforeSave()
{
    auto refuse = [this](const QString& text, QWidget* page, QWidget* focus) {
        return RefuseSave(pclSetup, text, page, focus);
    };
    // A blank folder is the temporary folder (SaveTo).
    const QString folderFault =
        edtDirectory->text().trimmed().isEmpty()
            ? QString()
            : DestinationFolderFault(edtDirectory->text(), QStringLiteral("Destination Directory:"));
    // The blank case is settled beforehand because DestinationFolderFault demands a full path and
    // would object to an empty text.
    if (!folderFault.isEmpty()) return refuse(folderFault, shtSetup, edtDirectory);
    // The template counts only while the sub-folder box is ticked, so an unknown "%" parameter in
    // an unused template does not hold up saving.
    const QString macroFault = SubDirSetupFault(edtSubdirSetup->text());
    if (cbxSubDir->isChecked() && !macroFault.isEmpty()) return refuse(macroFault, shtSetup, edtSubdirSetup);
    // Applies to types 1 to 3, for ZIP and UNZIP alike, and also when a certificate file is set.
    if (StoredIndex(cbEncryptionType) > 0 && edtEncryptionPassword->text().isEmpty())
        return refuse(QStringLiteral("Encryption is chosen but the password is empty (Encryption tab)"),
                      shtEncryption, edtEncryptionPassword);
    // What the archive writer would refuse: asked, since a stored choice may
    // be kept on purpose for a later change.
    TDmZIP probe;
    QString error;
    // Fills a throwaway module from the controls, so the module's own tests can judge the settings
    // before they are saved and without touching the one being edited.
    SaveTo(probe, error);
    QStringList refused;
    // Id 1 is UNZIP, which writes no archive, so the writer's limits are left out of the question
    // there. The certificate is tested for both functions.
    if (rgpFunction->checkedId() != 1 && !probe.WriterSettingsError().isEmpty())
        refused << probe.WriterSettingsError();
    if (!probe.CertificateError().isEmpty()) refused << QStringLiteral("The ") + probe.CertificateError();
    // All objections are put in one question, a line each. The preset answer is No, and anything
    // but Yes keeps the dialog open.
    if (!refused.isEmpty() &&
        EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           refused.join(QLatin1Char('\n')) +
                               QStringLiteral("\n\nThis destination would deliver nothing. Save anyway?"),
                           qbYes | qbNo, qbNo) != qbYes) {
        // The page is picked by searching the message text, so rewording the Deflate64 message in
        // TDmZIP would lead the user to the Encryption tab instead of Compression.
        pclSetup->setCurrentWidget(probe.WriterSettingsError().contains(QLatin1String("Deflate64"))
                                       ? shtCompression
                                       : shtEncryption);
        return false;
    }
    // Asked last, once the folder text itself has passed. An example is a source reading /data
    // with its sub-folders and a destination of /data/zip, where the archives would become source
    // files.
    if (!ConfirmFolderFeedsSource(edtDirectory->text(), SourceFolders, SourceSubFolders)) {
        pclSetup->setCurrentWidget(shtSetup);
        return false;
    }
    return true;
}

// The flag is set before done, so whoever resumes when the dialog ends already finds it. A failed
// check leaves both the dialog and the flag as they are.
void TfrmZuraDoAddZIP::btnSaveClick()
{
    if (!CheckBeforeSave()) return;
    azpSaveSetup = true;
    done(QDialog::Accepted);
}

// done does not pass through reject, so the flag has to be cleared here too.
void TfrmZuraDoAddZIP::btnCloseClick()
{
    azpSaveSetup = false;
    done(QDialog::Rejected);
}

// Qt comes here for Escape and for the window's close button, which makes both count as closing
// without saving.
void TfrmZuraDoAddZIP::reject()
{
    azpSaveSetup = false;
    QDialog::reject();
}

// Set at the first show and never cleared in these handlers; until then rgpZipToFileClick asks
// nothing.
void TfrmZuraDoAddZIP::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    azpFirstShow = true;
}

void TfrmZuraDoAddZIP::btnDirectoryClick()
{
    const QString chosen =
        ChooseDestinationFolder(this, QStringLiteral("Destination Directory"), edtDirectory->text());
    // An empty answer leaves the field alone. Otherwise setText sends textChanged, so a chosen
    // folder gets the same delayed check as a typed one.
    if (!chosen.isEmpty()) edtDirectory->setText(chosen);
}

// Takes one folder out of the dropped names; when FirstFolder finds none, the field keeps its
// text.
void TfrmZuraDoAddZIP::DragDropDirDrop(const QStringList& names)
{
    const QString folder = FirstFolder(names);
    if (!folder.isEmpty()) edtDirectory->setText(folder);
}

void TfrmZuraDoAddZIP::dragEnterEvent(QDragEnterEvent* event)
{
    // Drops are taken only while the Setup tab is in front. Qt delivers no drop without an
    // accepted enter, so dropEvent need not test the tab again.
    if (pclSetup->currentWidget() == shtSetup && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmZuraDoAddZIP::dropEvent(QDropEvent* event)
{
    const QStringList names = DroppedLocalNames(event->mimeData());
    // The lambda holds names by reference, so it has to run before dropEvent returns and must not
    // be queued for later.
    GuardedSlot("DragDropDirDrop", [&] { DragDropDirDrop(names); });
    event->acceptProposedAction();
}

// The stop matters when this is called directly, as it cancels a check still waiting. With
// UseWinValidation off, neither the field's colour nor DirectoryColour changes.
void TfrmZuraDoAddZIP::TmrChckDirTimer()
{
    TmrChckDir->stop();
    if (UseWinValidation) DirectoryColour = ColourFolderField(edtDirectory);
}

void TfrmZuraDoAddZIP::btnSubdirSetupClick()
{
    PickSubDirParameter(this, edtSubdirSetup);
}

void TfrmZuraDoAddZIP::btnZipToSingleFilenameClick()
{
    // The picker edits a local copy of the text, and the field is set only if PickParameter
    // reports success, so cancelling changes nothing.
    TfrmOutputDirSetup picker(this);
    QString text = edtZipToSingleFilename->text();
    if (PickParameter(picker, MacroListRename(), text)) edtZipToSingleFilename->setText(text);
}

// Asks only after a real choice by the user: not while loading, not before the first show, and
// only if the single file option (id 1) is selected while sub-folders are on. Yes clears the box
// on the Setup tab; No keeps both options.
void TfrmZuraDoAddZIP::rgpZipToFileClick()
{
    if (FLoading || !azpFirstShow || rgpZipToFile->checkedId() != 1 || !cbxSubDir->isChecked()) return;
    if (EditorPrompt().Ask(
            TQuestionKind::Confirmation, ProgramBaseName(),
            QStringLiteral("Our advice is to disable the 'Create SubDir' option (Setup Tab) when using "
                           "a single destination file. Should we disable the subdirectory option?"),
            qbYes | qbNo, qbYes) == qbYes)
        cbxSubDir->setChecked(false);
}

void TfrmZuraDoAddZIP::btnCertFileClick()
{
    const QString chosen = EditorPrompt().ChooseOpenFile(
        this, QStringLiteral("Certificate File"), edtCertFile->text(), QStringLiteral("All Files (*)"));
    // Only the first name is kept if several come back joined by ";": "/a/one.pfx;/b/two.pfx"
    // gives "/a/one.pfx". An empty answer keeps the present path.
    if (!chosen.isEmpty()) edtCertFile->setText(chosen.section(QLatin1Char(';'), 0, 0).trimmed());
}

void TfrmZuraDoAddZIP::btnKeyFileClick()
{
    const QString chosen = EditorPrompt().ChooseOpenFile(
        this, QStringLiteral("Private Key File"), edtPrivateKeyFile->text(), QStringLiteral("All Files (*)"));
    // Cut at the first ";" just like the certificate path. Only the path is taken over; the key
    // file is not opened here.
    if (!chosen.isEmpty()) edtPrivateKeyFile->setText(chosen.section(QLatin1Char(';'), 0, 0).trimmed());
}
