/*
 * Builds the tabbed setup dialog of a destination folder, checks the entries and copies them
 * between the controls and a TDmWINPut. LoadFrom fills the controls with FLoading set, so handlers
 * that would ask or inform stay quiet; SaveTo writes them back. Save runs CheckBeforeSave and then
 * just sets awiSaveSetup and closes, leaving the call of SaveTo to the dialog's user. The two
 * directory filter pages share one set of methods: the semicolon text is the master, and the list,
 * the masks and the colour of the check folder are derived from it on each change.
 */
#include "TfrmZuraDoAddWin.h"

#include "Crypto.h"
#include "CryptoPages.h"
#include "DestinationParts.h"
#include "EditorPrompt.h"
#include "GlobalChecksums.h"
#include "GlobalFilters.h"
#include "GlobalLists.h"
#include "GlobalMacros.h"
#include "GlobalMacrosLists.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"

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
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The position in this table is the value stored as FailIfExistId, and cmbxOutputWin32OptionChange
// tests for position 14. Reordering or inserting entries would change the meaning of stored rules,
// so a new option belongs at the end.
const char* const kFileOptions[] = {
    "Overwrite if file exists",
    "Only Newer Files",
    "Skip if file exists",
    "Fail if file exists",
    "Add version number suffix if file exists",
    "Add version number (pre-ext) suffix if file exists",
    "Add version number prefix if file exists",
    "Add date time sufffix if file exists",
    "Add date time (pre-ext) suffix if file exists",
    "Add date time prefix if file exists",
    "Append if file exists (Text files only)",
    "Add underscore version number (pre-ext) suffix if file exists",
    "Add dot version number (pre-ext) suffix if file exists",
    "Delete destination file if exists (before copy/move)",
    "Rename destination file if exists (before copy/move)",
};
// As with the file options, the position is the stored value. The eleven entries have indexes 0 to
// 10, and the upper bound in LoadFrom has to follow when one is added.
const char* const kChecksums[] = {"SHA1",  "SHA256",     "SHA384",     "SHA512", "MD4",  "MD5",
                                  "Tiger", "RipeMD-128", "RipeMD-160", "CRC32",  "Haval"};

QCheckBox* Check(QWidget* parent, const char* name, const char* caption)
{
    auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    for (const char* i : items) c->addItem(QString::fromUtf8(i));
    return c;
}

// Takes the tables above by reference, so N is deduced from the array; a plain array does not
// convert to the initializer_list of the other overload.
template <size_t N>
QComboBox* Combo(QWidget* parent, const char* name, const char* const (&items)[N])
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    for (const char* i : items) c->addItem(QString::fromUtf8(i));
    return c;
}

// The range also limits what LoadFrom can show: with 0 to 65535 a stored 70000 appears as 65535,
// and SaveTo would then write 65535.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(low, high);
    return s;
}

QLineEdit* Edit(QWidget* parent, const char* name, bool masked = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
}

QToolButton* Tool(QWidget* parent, const char* name, const QString& caption, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    return b;
}

QString Green() { return QStringLiteral("QLineEdit { color: #008000; }"); }
QString Red() { return QStringLiteral("QLineEdit { color: #d00000; }"); }

// Closes the name with a slash so that a prefix test compares whole folder names: "/data2/" does
// not begin with "/data/", while "/data2" does begin with "/data". An empty name becomes "/".
QString WithSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

}  // namespace

// Returns an empty text when the folder is acceptable, otherwise a message led by the field's
// caption if one is given. It looks at the trimmed text alone and never at the disk, so a folder
// that does not exist passes. " /srv/out " and "%VSA/out" pass, "out" and "~/out" are refused.
QString DestinationFolderFault(const QString& text, const QString& field)
{
    const QString t = text.trimmed();
    const QString lead = field.isEmpty() ? QString() : field + QLatin1Char(' ');
    const QString where = QStringLiteral(" (the files would be written below the program's working folder)");
    if (t.isEmpty()) return lead + QStringLiteral("No folder given: choose the folder to deliver to") + where;
    // Tested ahead of the leading "%", which would otherwise let "%VSA;/srv/out" through.
    if (t.contains(QLatin1Char(';')))
        return lead + QStringLiteral("A destination is one folder, \";\" cannot be part of it: ") + t;
    // A parameter in front ("%VSA", "%VSA/out") gives the whole path at run time.
    if (t.startsWith(QLatin1Char('%'))) return QString();
    // The next test would refuse "~" as well; this one exists to give the more helpful reason.
    if (t.startsWith(QLatin1Char('~')))
        return lead + QStringLiteral("\"~\" is not expanded here, write the full path: ") + t + where;
    if (!t.startsWith(QLatin1Char('/')))
        return lead + QStringLiteral("The folder must be a full path (beginning with \"/\"): ") + t + where;
    return QString();
}

// Looks at each "%" followed by three letters or digits and lists the ones that are no path macro,
// each once and in order of appearance. A longer run is cut after three characters, so "%ABCD" is
// looked up as "%ABC". A "%" with fewer than three such characters behind it is taken as plain
// text.
QString SubDirSetupFault(const QString& text)
{
    static const QRegularExpression token(QStringLiteral("%[A-Za-z0-9]{3}"));
    QStringList unknown;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QString t = it.next().captured(0);
        if (!IsPathMacroCode(t) && !unknown.contains(t)) unknown << t;
    }
    if (unknown.isEmpty()) return QString();
    return QStringLiteral("Unknown parameter(s) in the subdirectory setup: ") + unknown.join(QStringLiteral(", "));
}

// Tells whether files delivered to folder would turn up in one of the source folders again. With
// source "/data/in", the folder "/data/in/" matches in any case, "/data/in/done" matches if
// subfolders are read too, and "/data/inbox" does not match.
bool FolderFeedsSource(const QString& folder, const QStringList& sourceFolders, bool sourceSubFolders)
{
    const QString dest = WithSlash(folder.trimmed());
    for (const QString& s : sourceFolders) {
        const QString source = WithSlash(s.trimmed());
        // An entry that is empty or just "/" has length 1 here and is passed over; as a prefix it
        // would match every full path.
        if (source.size() <= 1) continue;
        // Exactly: on this system two folders differing in case are two folders.
        if (dest == source) return true;
        if (sourceSubFolders && dest.startsWith(source)) return true;
    }
    return false;
}

// The order matters: the controls are built page by page, then the signals are connected, and the
// default module is loaded last. LoadFrom touches controls of all pages, and the list and masks of
// the filter pages follow from signals that must be connected by then.
TfrmZuraDoAddWin::TfrmZuraDoAddWin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddWin"));
    setWindowTitle(QStringLiteral(" Add/Upd Directory (Drag & Drop)"));
    setSizeGripEnabled(true);
    setMinimumWidth(700);
    auto* layout = new QVBoxLayout(this);
    pclSetup = new QTabWidget(this);
    pclSetup->setObjectName(QStringLiteral("pclSetup"));
    layout->addWidget(pclSetup, 1);

    // --- Setup
    shtSetup = AddNamedPage(pclSetup, "shtSetup", QStringLiteral("Setup"));
    shtSetup->setAcceptDrops(true);
    {
        auto* l = new QVBoxLayout(shtSetup);
        auto* label = new QLabel(QStringLiteral("Select Directory:"), shtSetup);
        label->setObjectName(QStringLiteral("lblSelect"));
        auto* row = new QHBoxLayout;
        edtDirectory = Edit(shtSetup, "edtDirectory");
        edtDirectory->setToolTip(QStringLiteral("Destination Directory, you can use Drag & Drop"));
        btnDirectory = Tool(shtSetup, "btnDirectory", QStringLiteral("..."), QStringLiteral("Add/Upd Directory"));
        row->addWidget(edtDirectory, 1);
        row->addWidget(btnDirectory);
        l->addWidget(label);
        l->addLayout(row);
        l->addStretch(1);
    }
    // Each change of the directory field restarts this single-shot timer, so the folder is
    // examined once typing has paused for half a second. Keys at 0, 200 and 400 ms lead to one
    // check at 900 ms.
    TmrChckDir = new QTimer(this);
    TmrChckDir->setObjectName(QStringLiteral("TmrChckDir"));
    TmrChckDir->setSingleShot(true);
    TmrChckDir->setInterval(500);

    // --- File & Directory
    shtFileDir = AddNamedPage(pclSetup, "shtFileDir", QStringLiteral("File && Directory"));
    {
        auto* l = new QVBoxLayout(shtFileDir);
        auto* dir = new QGroupBox(QStringLiteral(" Directory "), shtFileDir);
        auto* dl = new QGridLayout(dir);
        cbxOutputWin32SubDir = Check(dir, "cbxOutputWin32SubDir", "Create Subdir, opt.");
        edtOutputWin32SubdirSetup = Edit(dir, "edtOutputWin32SubdirSetup");
        btnOutputWin32SubdirSetup = Tool(dir, "btnOutputWin32SubdirSetup", QStringLiteral("%"),
                                         QStringLiteral("Subdirectory Parameters"));
        cbxOutputWin32NTFSDirSec = Check(dir, "cbxOutputWin32NTFSDirSec", "Copy NTFS Security from Source Directory");
        cbxOutputWin32Attr = Check(dir, "cbxOutputWin32Attr", "Copy Attributes from Source Directory");
        dl->addWidget(cbxOutputWin32SubDir, 0, 0);
        dl->addWidget(edtOutputWin32SubdirSetup, 0, 1);
        dl->addWidget(btnOutputWin32SubdirSetup, 0, 2);
        dl->addWidget(cbxOutputWin32NTFSDirSec, 1, 0, 1, 3);
        dl->addWidget(cbxOutputWin32Attr, 2, 0, 1, 3);
        auto* file = new QGroupBox(QStringLiteral(" File "), shtFileDir);
        auto* fl = new QGridLayout(file);
        auto* optLabel = new QLabel(QStringLiteral("File Option"), file);
        cmbxOutputWin32Option = Combo(file, "cmbxOutputWin32Option", kFileOptions);
        cmbxOutputWin32Option->setToolTip(QStringLiteral(
            "Examples: filename.txt.1, filename1.txt, 1.filename.txt, filename.txt.20131116114801, "
            "filename.20131116114801.txt, 20131116114801.filename.txt, filename_1.txt, filename.1.txt "
            "(date time format YYYYMMDDHHNNSS)"));
        cbxOutputWin32NTFSFileSec = Check(file, "cbxOutputWin32NTFSFileSec", "Copy NTFS Security from Source File");
        cbxResetSourceArchiveBit =
            Check(file, "cbxResetSourceArchiveBit", "Reset Source File Archive Bit On Success (WIN as Source)");
        cbxOutputWin32FileAttr = Check(file, "cbxOutputWin32FileAttr", "Copy Attributes from Source File");
        cbxResetFileDate = Check(file, "cbxResetFileDate", "Reset File DateTime to current DateTime");
        fl->addWidget(optLabel, 0, 0);
        fl->addWidget(cmbxOutputWin32Option, 0, 1);
        fl->addWidget(cbxOutputWin32NTFSFileSec, 1, 0, 1, 2);
        fl->addWidget(cbxResetSourceArchiveBit, 2, 0, 1, 2);
        fl->addWidget(cbxOutputWin32FileAttr, 3, 0, 1, 2);
        fl->addWidget(cbxResetFileDate, 4, 0, 1, 2);
        gbxDestExists = new QGroupBox(QStringLiteral("Rename Destination File If Exists options "), shtFileDir);
        gbxDestExists->setObjectName(QStringLiteral("gbxDestExists"));
        auto* gl = new QFormLayout(gbxDestExists);
        edtDestExistsSuffix = Edit(gbxDestExists, "edtDestExistsSuffix");
        gl->addRow(QStringLiteral("Suffix"), edtDestExistsSuffix);
        l->addWidget(dir);
        l->addWidget(file);
        l->addWidget(gbxDestExists);
        l->addStretch(1);
    }

    // --- Rename
    RenamePage = new TRenamePage({}, pclSetup);
    shtRename = RenamePage;
    pclSetup->addTab(shtRename, QStringLiteral("Rename"));
    // From here on these pointers are second names for controls that RenamePage created; loading
    // and storing them is left to the page's own LoadFrom and SaveTo.
    rgpFilenameCase = RenamePage->rgpFilenameCase;
    cbxRenameFiles = RenamePage->cbxRenameFiles;
    cbxDelExtention = RenamePage->cbxDelExtention;
    cbxDelPrefix = RenamePage->cbxDelPrefix;
    cbxRenameDirs = RenamePage->cbxRenameDirs;
    cbxRenameDirsIfExist = RenamePage->cbxRenameDirsIfExist;
    btnRenameFileFilterSetup = RenamePage->btnRenameFileFilterSetup;
    btnRenameDirFilterSetup = RenamePage->btnRenameDirFilterSetup;

    // --- Common
    shtCommon = AddNamedPage(pclSetup, "shtCommon", QStringLiteral("Common"));
    {
        auto* l = new QFormLayout(shtCommon);
        edtOutputRetries = Spin(shtCommon, "edtOutputRetries", 0, 65535);
        edtOutputRetriesTime = Spin(shtCommon, "edtOutputRetriesTime", 0, 65535);
        // The index is the stored value: 0 is "Windows", 1 is "Chunks". LoadFrom clamps to these
        // two, and cmbCopyFileFunctionChange compares with 1.
        cmbCopyFileFunction = Combo(shtCommon, "cmbCopyFileFunction", {"Windows", "Chunks"});
        // The lower limit of 1 rules out an empty buffer; the upper one, 1048576 Kbytes, is 1 GiB.
        edtCopyFileBufSize = Spin(shtCommon, "edtCopyFileBufSize", 1, 1048576);
        edtChunkSleep = Spin(shtCommon, "edtChunkSleep", 0, 10000);
        cbxUseMoveFile = Check(shtCommon, "cbxUseMoveFile", "Use MoveFile instead of CopyFile && DeleteFile");
        cbxUseTmpExt = Check(shtCommon, "cbxUseTmpExt", "Use .tmp extention during copy/move");
        cbxMoveFileNTFSSec = Check(shtCommon, "cbxMoveFileNTFSSec",
                                   "Copy NTFS Security from Destination Folder (Use MoveFile must be enabled)");
        l->addRow(QStringLiteral("Retries after failure"), edtOutputRetries);
        l->addRow(QStringLiteral("Seconds between each retry"), edtOutputRetriesTime);
        l->addRow(QStringLiteral("CopyFile Function"), cmbCopyFileFunction);
        l->addRow(QStringLiteral("Buffer Size (Kbytes)"), edtCopyFileBufSize);
        l->addRow(QStringLiteral("Sleep between chunks (ms)"), edtChunkSleep);
        l->addRow(cbxUseMoveFile);
        l->addRow(cbxUseTmpExt);
        l->addRow(cbxMoveFileNTFSSec);
    }

    // --- Crypto, PGP
    CryptoPages = new TCryptoPages(pclSetup);
    // As on the rename page, these are second names for controls that CryptoPages created and also
    // loads, stores and checks.
    shtCrypto = CryptoPages->shtCrypto;
    shtPGP = CryptoPages->shtPGP;
    cbxCryptoActive = CryptoPages->cbxCryptoActive;
    rbEncrypt = CryptoPages->rbEncrypt;
    rbDecrypt = CryptoPages->rbDecrypt;
    edtCryptoPassphrase = CryptoPages->edtCryptoPassphrase;
    cmbCryptoHashAlg = CryptoPages->cmbCryptoHashAlg;
    cmbCryptoCipherAlg = CryptoPages->cmbCryptoCipherAlg;
    cmbCipherMode = CryptoPages->cmbCipherMode;
    edtCryptoEncExt = CryptoPages->edtCryptoEncExt;
    cbxCryptoContinueOnError = CryptoPages->cbxCryptoContinueOnError;
    edtPGPPublicKeyFile = CryptoPages->edtPGPPublicKeyFile;
    edtPGPPrivateKeyFile = CryptoPages->edtPGPPrivateKeyFile;
    edtPGPDataPassphrase = CryptoPages->edtPGPDataPassphrase;
    cmbPGPEncryptionType = CryptoPages->cmbPGPEncryptionType;

    // --- Verify
    shtVerify = AddNamedPage(pclSetup, "shtVerify", QStringLiteral("Verify"));
    {
        auto* l = new QFormLayout(shtVerify);
        cbxVerifyActive = Check(shtVerify, "cbxVerifyActive", "Verify File after Copy / Move");
        cmbVerifyAlgorithm = Combo(shtVerify, "cmbVerifyAlgorithm", kChecksums);
        cbxVerifyLogCRC = Check(shtVerify, "cbxVerifyLogCRC", "Write Verification Result to Log");
        cbxVerifyDestCRCFile = Check(shtVerify, "cbxVerifyDestCRCFile", "Create Verification File in Destination");
        edtVerifyDestCRCFileEOL = Edit(shtVerify, "edtVerifyDestCRCFileEOL");
        edtVerifyDestCRCFileEOL->setToolTip(QStringLiteral(
            "Info will be added after the actual checksum. Add %CWS*%DFN for original unix interchange."));
        cbxVerifyReadCRCFile = Check(shtVerify, "cbxVerifyReadCRCFile", "Verification File as Source Checksum");
        cbxVerifyDeleteIfFail = Check(shtVerify, "cbxVerifyDeleteIfFail", "Delete Destination File if Verify Fails");
        cbxVerifyReplaceFileExt = Check(shtVerify, "cbxVerifyReplaceFileExt", "Replace File Extension");
        cbxVerifyUseLowerCase = Check(shtVerify, "cbxVerifyUseLowerCase", "Use Lower Case Checksum");
        l->addRow(cbxVerifyActive);
        l->addRow(QStringLiteral("Checksum Algorithm"), cmbVerifyAlgorithm);
        l->addRow(cbxVerifyLogCRC);
        l->addRow(cbxVerifyDestCRCFile);
        l->addRow(QStringLiteral("Checksum End of Line"), edtVerifyDestCRCFileEOL);
        l->addRow(cbxVerifyReadCRCFile);
        l->addRow(cbxVerifyDeleteIfFail);
        l->addRow(cbxVerifyReplaceFileExt);
        l->addRow(cbxVerifyUseLowerCase);
    }

    // --- Advanced
    shtAdvanced = AddNamedPage(pclSetup, "shtAdvanced", QStringLiteral("Advanced"));
    {
        auto* l = new QVBoxLayout(shtAdvanced);
        cbxOutputInclSubDirectories = Check(shtAdvanced, "cbxOutputInclSubDirectories",
                                            "Output source files to all subdirectories of destination");
        // Has to exist before BuildFilterPage runs, which makes it the parent of each page and
        // adds the tab to it.
        pclDirFilter = new QTabWidget(shtAdvanced);
        pclDirFilter->setObjectName(QStringLiteral("pclDirFilter"));
        // The last argument is the default mask that DNFilterChange hands to BuildMaskArray along
        // with the filter text: "*" for the include page, nothing for the exclude page.
        BuildFilterPage(Incl, QStringLiteral("Incl"), QStringLiteral("*"));
        BuildFilterPage(Excl, QStringLiteral("Excl"), QString());
        l->addWidget(cbxOutputInclSubDirectories);
        l->addWidget(pclDirFilter, 1);
    }

    layout->addLayout(SaveCloseBar(this, btnSave, btnClose));
    // The dialog itself handles drops, whichever tab is in front; dragEnterEvent then limits them
    // to the Setup page.
    setAcceptDrops(true);

    ConnectGuarded(this, btnSave, &QPushButton::clicked, "btnSaveClick", [this] { btnSaveClick(); });
    ConnectGuarded(this, btnClose, &QPushButton::clicked, "btnCloseClick", [this] { btnCloseClick(); });
    ConnectGuarded(this, btnDirectory, &QToolButton::clicked, "btnDirectoryClick",
                   [this] { btnDirectoryClick(); });
    connect(edtDirectory, &QLineEdit::textChanged, this, [this] { TmrChckDir->start(); });
    ConnectGuarded(this, TmrChckDir, &QTimer::timeout, "TmrChckDirTimer", [this] { TmrChckDirTimer(); });
    ConnectGuarded(this, btnOutputWin32SubdirSetup, &QToolButton::clicked, "btnOutputWin32SubdirSetupClick",
                   [this] { btnOutputWin32SubdirSetupClick(); });
    connect(cmbxOutputWin32Option, &QComboBox::currentIndexChanged, this, [this] { cmbxOutputWin32OptionChange(); });
    connect(cmbCopyFileFunction, &QComboBox::currentIndexChanged, this, [this] { cmbCopyFileFunctionChange(); });
    // The three boxes share one handler, which looks at cbxVerifyReadCRCFile whichever was
    // clicked. It hangs on clicked and not on toggled, so setChecked in LoadFrom or in the handler
    // itself does not trigger it.
    for (QCheckBox* c : {cbxVerifyReadCRCFile, cbxVerifyReplaceFileExt, cbxVerifyUseLowerCase})
        ConnectGuarded(this, c, &QCheckBox::clicked, "cbxVerifyReadCRCFileClick",
                       [this] { cbxVerifyReadCRCFileClick(); });
    // toggled also fires when code changes the box. LoadFrom and the handler therefore block the
    // signal around their own setChecked calls.
    connect(cbxOutputInclSubDirectories, &QCheckBox::toggled, this,
            [this] { GuardedSlot("cbxOutputInclSubDirectoriesClick", [this] { cbxOutputInclSubDirectoriesClick(); }); });

    // A new module's state until LoadFrom runs.
    TDmWINPut defaults;
    LoadFrom(defaults);
    pclSetup->setCurrentIndex(0);
    pclDirFilter->setCurrentIndex(0);
    KeepPlacement(*this);
}

// The widgets are deleted through their Qt parents, but the mask arrays filled by BuildMaskArray
// must be freed by hand.
TfrmZuraDoAddWin::~TfrmZuraDoAddWin()
{
    FreeMaskArray(Incl.Masks);
    FreeMaskArray(Excl.Masks);
}

// Builds the include or the exclude page from the same code. Object names are put together from
// name, so "Incl" gives "edtInclDNFilter" and "btnInclDNAdd". Any name other than "Incl" gets the
// caption "Exclude".
void TfrmZuraDoAddWin::BuildFilterPage(TDirFilterPage& page, const QString& name, const QString& defaultMask)
{
    page.DefaultMask = defaultMask;
    page.Page = new QWidget(pclDirFilter);
    page.Page->setObjectName(QStringLiteral("sht") + name + QStringLiteral("DN"));
    pclDirFilter->addTab(page.Page, name == QLatin1String("Incl") ? QStringLiteral("Include") : QStringLiteral("Exclude"));
    auto* l = new QGridLayout(page.Page);
    auto named = [&](QWidget* w, const char* suffix) {
        w->setObjectName(QStringLiteral("edt") + name + QString::fromLatin1(suffix));
    };
    page.edtDNFilter = new QLineEdit(page.Page);
    named(page.edtDNFilter, "DNFilter");
    page.LBDNFilter = new QListWidget(page.Page);
    page.LBDNFilter->setObjectName(QStringLiteral("LB") + name + QStringLiteral("DNFilter"));
    page.edtDNNewFilter = new QLineEdit(page.Page);
    named(page.edtDNNewFilter, "DNNewFilter");
    page.edtDNNewFilter->setPlaceholderText(QStringLiteral("Enter new Filter here"));
    page.edtDNCheckDir = new QLineEdit(page.Page);
    named(page.edtDNCheckDir, "DNCheckDir");
    auto tool = [&](const char* what, const QString& caption) {
        auto* b = new QToolButton(page.Page);
        b->setObjectName(QStringLiteral("btn") + name + QString::fromLatin1(what));
        b->setText(caption);
        return b;
    };
    page.btnDNAdd = tool("DNAdd", QStringLiteral("Add"));
    page.btnDNDel = tool("DNDel", QStringLiteral("Del"));
    page.btnDNUpd = tool("DNUpd", QStringLiteral("Upd"));
    page.btnDNReplOptions = tool("DNReplOptions", QStringLiteral("%"));
    page.btnDNUp = tool("DNUp", QStringLiteral("Up"));
    page.btnDNDown = tool("DNDown", QStringLiteral("Down"));
    l->addWidget(new QLabel(QStringLiteral("Directory Filter as String"), page.Page), 0, 0);
    l->addWidget(page.edtDNFilter, 0, 1, 1, 6);
    l->addWidget(page.LBDNFilter, 1, 0, 1, 7);
    l->addWidget(page.edtDNNewFilter, 2, 0, 1, 1);
    l->addWidget(page.btnDNReplOptions, 2, 1);
    l->addWidget(page.btnDNAdd, 2, 2);
    l->addWidget(page.btnDNDel, 2, 3);
    l->addWidget(page.btnDNUpd, 2, 4);
    l->addWidget(page.btnDNUp, 2, 5);
    l->addWidget(page.btnDNDown, 2, 6);
    l->addWidget(new QLabel(QStringLiteral("Check Directory"), page.Page), 3, 0);
    l->addWidget(page.edtDNCheckDir, 3, 1, 1, 6);
    // The lambdas keep this pointer after the method has returned, so page must live as long as
    // its controls. Incl and Excl do, being members of the dialog; a local page would not.
    TDirFilterPage* p = &page;
    connect(page.edtDNFilter, &QLineEdit::textChanged, this, [this, p] { DNFilterChange(*p); });
    connect(page.edtDNCheckDir, &QLineEdit::textChanged, this, [this, p] { DNCheckDirChange(*p); });
    connect(page.btnDNAdd, &QToolButton::clicked, this, [this, p] { DNAddClick(*p); });
    connect(page.btnDNDel, &QToolButton::clicked, this, [this, p] { DNDelClick(*p); });
    connect(page.btnDNUpd, &QToolButton::clicked, this, [this, p] { DNUpdClick(*p); });
    connect(page.btnDNUp, &QToolButton::clicked, this, [this, p] { DNMove(*p, -1); });
    connect(page.btnDNDown, &QToolButton::clicked, this, [this, p] { DNMove(*p, 1); });
    connect(page.btnDNReplOptions, &QToolButton::clicked, this,
            [this, p] { GuardedSlot("btnDNReplOptionsClick", [this, p] { DNReplOptionsClick(*p); }); });
    connect(page.LBDNFilter, &QListWidget::itemClicked, this, [this, p] { LBDNFilterClick(*p); });
    // Called by hand because no textChanged has come yet; it fills Masks from the empty text and
    // the default mask before the first folder is checked.
    DNFilterChange(page);
}

// Shows the module's values in the controls. Most of them are set with signals active, so
// dependent parts such as the filter lists follow by themselves; the steps at the end cover what
// the signals don't reach.
void TfrmZuraDoAddWin::LoadFrom(const TDmWINPut& m)
{
    // Filling the controls asks nothing and shows no notice.
    FLoading = true;
    RenamePage->LoadFrom(m);
    CryptoPages->LoadFrom(*m.Crypto());
    const TDmVerify& v = *m.Verify();
    edtDirectory->setText(m.Path());
    edtOutputWin32SubdirSetup->setText(m.DestDirSetup);
    cbxOutputWin32SubDir->setChecked(m.SubDir);
    cbxOutputWin32NTFSDirSec->setChecked(m.SubDirNTFSSec());
    cbxOutputWin32Attr->setChecked(m.SubDirAttr());
    // Clamped, since an index outside the list would leave the box with no selection or be
    // ignored: with 15 entries a stored 20 becomes 14 and -1 becomes 0.
    cmbxOutputWin32Option->setCurrentIndex(qBound(0, m.FailIfExistId(), cmbxOutputWin32Option->count() - 1));
    cbxOutputWin32NTFSFileSec->setChecked(m.WinFileNTFSSec());
    cbxResetSourceArchiveBit->setChecked(m.ResetSourceArchiveBit);
    cbxOutputWin32FileAttr->setChecked(m.FileAttr());
    cbxResetFileDate->setChecked(m.ResetFileDateTime());
    edtDestExistsSuffix->setText(m.DestExistsSuffix());
    edtOutputRetries->setValue(m.Retries);
    edtOutputRetriesTime->setValue(m.RetriesTime);
    cmbCopyFileFunction->setCurrentIndex(qBound(0, m.CopyFileFunction(), 1));
    edtCopyFileBufSize->setValue(m.CopyFileBufSize());
    edtChunkSleep->setValue(m.ChunkSleep());
    cbxUseMoveFile->setChecked(m.UseMoveFile());
    cbxUseTmpExt->setChecked(m.UseTmpExtention());
    cbxMoveFileNTFSSec->setChecked(m.MoveFileNTFSSec());
    cbxVerifyActive->setChecked(v.Active());
    // 10 is the index of "Haval", the last entry of kChecksums.
    cmbVerifyAlgorithm->setCurrentIndex(qBound(0, v.Algorithm(), 10));
    cbxVerifyLogCRC->setChecked(v.LogCRC());
    cbxVerifyDestCRCFile->setChecked(v.DestCRCFile());
    edtVerifyDestCRCFileEOL->setText(v.DestCRCFileEOL());
    cbxVerifyReadCRCFile->setChecked(v.ReadCRCFile());
    cbxVerifyDeleteIfFail->setChecked(v.DeleteIfFail());
    cbxVerifyReplaceFileExt->setChecked(v.ReplaceFileExt());
    cbxVerifyUseLowerCase->setChecked(v.UseLowerCaseCrc());
    {
        // Without the block the toggled handler would run in the middle of loading. As it is
        // skipped, the filter tabs are enabled or disabled by hand below.
        const QSignalBlocker block(cbxOutputInclSubDirectories);
        cbxOutputInclSubDirectories->setChecked(m.DestIncSubDir());
    }
    pclDirFilter->setEnabled(m.DestIncSubDir());
    // A changed text runs DNFilterChange through textChanged, which refills the list and rebuilds
    // the masks. The check folder set next is therefore coloured by the new masks.
    Incl.edtDNFilter->setText(m.DestInclDirMask());
    Incl.edtDNCheckDir->setText(m.DestInclCheckDir());
    Excl.edtDNFilter->setText(m.DestExclDirMask());
    Excl.edtDNCheckDir->setText(m.DestExclCheckDir());
    // currentIndexChanged is not sent when the loaded index equals the one already shown, so both
    // handlers are called here to bring the dependent fields in line.
    cmbxOutputWin32OptionChange();
    cmbCopyFileFunctionChange();
    // Setting the directory text above has started the timer; stopping it keeps a mere load from
    // setting off the folder check. The next change of the text starts it again.
    TmrChckDir->stop();
    FLoading = false;
}

// Writes the screen to the module without checking anything; CheckBeforeSave is the place for
// refusals. Fields that are disabled at the moment are stored as well, so the chunk settings
// survive while "Windows" is the copy function.
void TfrmZuraDoAddWin::SaveTo(TDmWINPut& m) const
{
    m.SubDir = cbxOutputWin32SubDir->isChecked();
    m.DestDirSetup = edtOutputWin32SubdirSetup->text();
    m.SetSubDirNTFSSec(cbxOutputWin32NTFSDirSec->isChecked());
    m.SetSubDirAttr(cbxOutputWin32Attr->isChecked());
    m.SetFailIfExistId(cmbxOutputWin32Option->currentIndex());
    m.SetDestExistsSuffix(edtDestExistsSuffix->text());
    m.SetWinFileNTFSSec(cbxOutputWin32NTFSFileSec->isChecked());
    m.ResetSourceArchiveBit = cbxResetSourceArchiveBit->isChecked();
    m.SetFileAttr(cbxOutputWin32FileAttr->isChecked());
    m.SetResetFileDateTime(cbxResetFileDate->isChecked());
    m.SetUseTmpExtention(cbxUseTmpExt->isChecked());
    CryptoPages->SaveTo(*m.Crypto());
    TDmVerify& v = *m.Verify();
    v.SetActive(cbxVerifyActive->isChecked());
    v.SetAlgorithm(cmbVerifyAlgorithm->currentIndex());
    v.SetLogCRC(cbxVerifyLogCRC->isChecked());
    v.SetDestCRCFile(cbxVerifyDestCRCFile->isChecked());
    v.SetDestCRCFileEOL(edtVerifyDestCRCFileEOL->text());
    v.SetReadCRCFile(cbxVerifyReadCRCFile->isChecked());
    v.SetDeleteIfFail(cbxVerifyDeleteIfFail->isChecked());
    v.SetReplaceFileExt(cbxVerifyReplaceFileExt->isChecked());
    v.SetUseLowerCaseCrc(cbxVerifyUseLowerCase->isChecked());
    m.SetDestIncSubDir(cbxOutputInclSubDirectories->isChecked());
    m.SetDestInclDirMask(Incl.edtDNFilter->text().trimmed());
    m.SetDestInclCheckDir(Incl.edtDNCheckDir->text());
    m.SetDestExclDirMask(Excl.edtDNFilter->text().trimmed());
    m.SetDestExclCheckDir(Excl.edtDNCheckDir->text());
    m.Retries = edtOutputRetries->value();
    m.RetriesTime = edtOutputRetriesTime->value();
    // Trimmed like the text that DestinationFolderFault examined, so the path stored is the one
    // that was checked.
    m.SetPath(LocalPathWithTrailingDelimiter(edtDirectory->text().trimmed()));
    RenamePage->SaveTo(m);
    m.SetUseMoveFile(cbxUseMoveFile->isChecked());
    m.SetMoveFileNTFSSec(cbxMoveFileNTFSSec->isChecked());
    m.SetCopyFileFunction(cmbCopyFileFunction->currentIndex());
    m.SetCopyFileBufSize(edtCopyFileBufSize->value());
    m.SetChunkSleep(edtChunkSleep->value());
}

// Runs from the plain faults to the question: folder, subdirectory parameters, directory filters,
// crypto settings, then the confirmation. The first fault ends the check with its page and field
// passed to RefuseSave, so the user is asked to confirm only once nothing else stands in the way.
bool TfrmZuraDoAddWin::CheckBeforeSave()
{
    auto refuse = [this](const QString& text, QWidget* page, QWidget* focus) {
        return RefuseSave(pclSetup, text, page, focus);
    };
    const QString folderFault =
        DestinationFolderFault(edtDirectory->text(), QStringLiteral("Select Directory:"));
    if (!folderFault.isEmpty()) return refuse(folderFault, shtSetup, edtDirectory);
    const QString macroFault = SubDirSetupFault(edtOutputWin32SubdirSetup->text());
    // Counts only while the subdirectory option is ticked; an unknown parameter in the unused
    // field does not stop the save.
    if (cbxOutputWin32SubDir->isChecked() && !macroFault.isEmpty())
        return refuse(macroFault, shtFileDir, edtOutputWin32SubdirSetup);
    // Both pages are checked, but only when files go to all subdirectories, since the filter tabs
    // are disabled otherwise.
    for (TDirFilterPage* page : {&Incl, &Excl}) {
        QString why;
        if (cbxOutputInclSubDirectories->isChecked() && !MaskTextIsValid(page->edtDNFilter->text(), &why))
            return refuse(QStringLiteral("The directory filter cannot be used: ") + why, shtAdvanced,
                          page->edtDNFilter);
    }
    const TPageFault crypto = CryptoPages->Fault();
    if (!crypto.Text.isEmpty()) return refuse(crypto.Text, crypto.Page, crypto.Focus);
    // Asked with the folder as typed and the source folders the dialog was given. Declining brings
    // the Setup page to the front, keeps the dialog open and leaves awiSaveSetup unchanged.
    if (!ConfirmFolderFeedsSource(edtDirectory->text(), SourceFolders, SourceSubFolders)) {
        pclSetup->setCurrentWidget(shtSetup);
        return false;
    }
    return true;
}

// On a fault the dialog stays open. Otherwise the flag is set before done closes the dialog, so
// whoever waits for the result finds it in place.
void TfrmZuraDoAddWin::btnSaveClick()
{
    if (!CheckBeforeSave()) return;
    awiSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmZuraDoAddWin::btnCloseClick()
{
    awiSaveSetup = false;
    done(QDialog::Rejected);
}

// Esc and the window's close button end here and not in btnCloseClick, so the flag has to be
// cleared in both. done called from btnCloseClick does not pass through this method.
void TfrmZuraDoAddWin::reject()
{
    awiSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAddWin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Despite its name, awiFirstShow is true once the dialog has been shown.
    // cbxOutputInclSubDirectoriesClick relies on that and asks its question only afterwards.
    if (awiFirstShow) return;
    awiFirstShow = true;
    cmbxOutputWin32OptionChange();
}

void TfrmZuraDoAddWin::btnDirectoryClick()
{
    const QString chosen = ChooseDestinationFolder(this, QStringLiteral("Select Directory"), edtDirectory->text());
    // An empty result leaves the field alone. A new folder goes in through setText, which starts
    // the delayed folder check just as typing does.
    if (!chosen.isEmpty()) edtDirectory->setText(chosen);
}

// One folder is taken from the dropped names; when FirstFolder finds none, the directory field
// keeps its text.
void TfrmZuraDoAddWin::DragDropDirDrop(const QStringList& names)
{
    const QString folder = FirstFolder(names);
    if (!folder.isEmpty()) edtDirectory->setText(folder);
}

void TfrmZuraDoAddWin::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers no drop to a widget that has not accepted the drag, so this test is also what
    // keeps dropEvent from running while another page is in front.
    if (pclSetup->currentWidget() == shtSetup && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmZuraDoAddWin::dropEvent(QDropEvent* event)
{
    const QStringList names = DroppedLocalNames(event->mimeData());
    GuardedSlot("DragDropDirDrop", [&] { DragDropDirDrop(names); });
    event->acceptProposedAction();
}

// With UseWinValidation off the field keeps the look it has. Otherwise the colour is applied to
// the field and its code kept in DirectoryColour.
void TfrmZuraDoAddWin::TmrChckDirTimer()
{
    TmrChckDir->stop();
    if (UseWinValidation) DirectoryColour = ColourFolderField(edtDirectory);
}

void TfrmZuraDoAddWin::btnOutputWin32SubdirSetupClick()
{
    PickSubDirParameter(this, edtOutputWin32SubdirSetup);
}

void TfrmZuraDoAddWin::cmbxOutputWin32OptionChange()
{
    // 14 is "Rename destination file if exists (before copy/move)" in kFileOptions, the one option
    // the suffix belongs to.
    gbxDestExists->setEnabled(cmbxOutputWin32Option->currentIndex() == 14);
}

void TfrmZuraDoAddWin::cmbCopyFileFunctionChange()
{
    const bool chunks = cmbCopyFileFunction->currentIndex() == 1;
    edtCopyFileBufSize->setEnabled(chunks);
    edtChunkSleep->setEnabled(chunks);
}





// Lets the option stay ticked when GetChecksumFileMask accepts the source's exclude filter for the
// chosen algorithm. Otherwise the notice names the mask to add and the box is unticked. Nothing
// happens while loading or when the box is off.
void TfrmZuraDoAddWin::cbxVerifyReadCRCFileClick()
{
    if (FLoading || !cbxVerifyReadCRCFile->isChecked()) return;
    QString mask;
    if (GetChecksumFileMask(SourceExclName, cmbVerifyAlgorithm->currentIndex(), mask)) return;
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          QStringLiteral("You need to add  ") + mask +
                              QStringLiteral("  to the Source Exclude Filename Filter. Otherwise this option will "
                                             "not work."));
    cbxVerifyReadCRCFile->setChecked(false);
}

// Ticking the box has to be confirmed, with No as the default answer. Unticking it, loading a
// module and changes before the first show go without a question.
void TfrmZuraDoAddWin::cbxOutputInclSubDirectoriesClick()
{
    if (!FLoading && awiFirstShow && cbxOutputInclSubDirectories->isChecked()) {
        if (EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(), QStringLiteral("Are you sure ?"),
                               qbYes | qbNo, qbNo) != qbYes) {
            // Blocked so that taking the tick back does not enter this handler again.
            const QSignalBlocker block(cbxOutputInclSubDirectories);
            cbxOutputInclSubDirectories->setChecked(false);
        }
    }
    // Reads the box again after the question, so the filter tabs follow the answer and not the
    // click.
    pclDirFilter->setEnabled(cbxOutputInclSubDirectories->isChecked());
}


// Carries a change of the list into the text. setText then triggers DNFilterChange, which rebuilds
// the list and the masks from that text; as DNFilterChange never writes the text, the round ends
// there. The Add, Del, Upd, Up and Down buttons all finish with this call.
void TfrmZuraDoAddWin::WriteFilterText(TDirFilterPage& page)
{
    TStringList lines;
    for (int i = 0; i < page.LBDNFilter->count(); ++i) lines.Add(page.LBDNFilter->item(i)->text());
    page.edtDNFilter->setText(StringsToSemicolonText(lines));
}

void TfrmZuraDoAddWin::DNFilterChange(TDirFilterPage& page)
{
    TStringList lines;
    SemicolonTextToStrings(page.edtDNFilter->text(), &lines);
    // Read before clear, which resets the current row to -1. The row is selected again below if
    // the new list still reaches that far: row 2 is restored in a list of three, but not in a list
    // of two.
    const int row = page.LBDNFilter->currentRow();
    page.LBDNFilter->clear();
    for (int i = 0; i < lines.Count(); ++i) page.LBDNFilter->addItem(lines.Get(i));
    if (row >= 0 && row < page.LBDNFilter->count()) page.LBDNFilter->setCurrentRow(row);
    // The masks are built from the text and not from the list, so they match what SaveTo will
    // store. The check folder is then tested again, because its colour depends on them.
    BuildMaskArray(page.edtDNFilter->text(), page.DefaultMask, page.Masks);
    DNCheckDirChange(page);
}

// Colours the check folder by the page's masks and keeps the outcome in CheckColour: 0 for an
// empty field, 1 for a match, 2 for none. It runs when the folder is edited and again after each
// change of the filter.
void TfrmZuraDoAddWin::DNCheckDirChange(TDirFilterPage& page)
{
    // Only NUL cannot be part of a folder name here; ":" and the like are
    // ordinary characters of it.
    QString text = page.edtDNCheckDir->text();
    if (text.contains(QChar(0))) {
        text.remove(QChar(0));
        // Putting the cleaned text back would send textChanged and enter this method a second
        // time; the block prevents that, and the work goes on with the cleaned text.
        const QSignalBlocker block(page.edtDNCheckDir);
        page.edtDNCheckDir->setText(text);
    }
    if (text.isEmpty()) {
        page.CheckColour = 0;
        page.edtDNCheckDir->setStyleSheet(QString());
        return;
    }
    // Green when the page's own masks take the folder (the exclude page:
    // when its masks would keep the folder out).
    const TMaskArray none;
    // The last part that is not empty, so a slash at the end does no harm: "/data/in/" and
    // "/data/in" both give "in". The empty array passed with it leaves the decision to the page's
    // own masks.
    const QString name = text.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    const bool match = DirMatchesMasks(QString(), text, name, page.Masks, none);
    page.CheckColour = match ? 1 : 2;
    page.edtDNCheckDir->setStyleSheet(match ? Green() : Red());
}

// Appends the trimmed entry at the end of the list. Blank text and an exact duplicate are ignored;
// the comparison is case-sensitive, so "Temp" and "temp" can stand side by side.
void TfrmZuraDoAddWin::DNAddClick(TDirFilterPage& page)
{
    const QString text = page.edtDNNewFilter->text().trimmed();
    if (text.isEmpty()) return;
    for (int i = 0; i < page.LBDNFilter->count(); ++i)
        if (page.LBDNFilter->item(i)->text() == text) return;
    page.LBDNFilter->addItem(text);
    WriteFilterText(page);
}

void TfrmZuraDoAddWin::DNDelClick(TDirFilterPage& page)
{
    const int row = page.LBDNFilter->currentRow();
    if (row < 0) return;
    // takeItem removes the row but leaves the item to the caller, so it must be deleted here.
    delete page.LBDNFilter->takeItem(row);
    WriteFilterText(page);
}

void TfrmZuraDoAddWin::DNUpdClick(TDirFilterPage& page)
{
    const int row = page.LBDNFilter->currentRow();
    // Needs both a selected row and an entry that is not blank; otherwise neither the list nor the
    // text is touched.
    if (row < 0 || page.edtDNNewFilter->text().trimmed().isEmpty()) return;
    page.LBDNFilter->item(row)->setText(page.edtDNNewFilter->text());
    WriteFilterText(page);
}

// by is -1 for up and 1 for down. Without a selection, or at the end of the list in that
// direction, no row moves: row 0 moved up would give -1.
void TfrmZuraDoAddWin::DNMove(TDirFilterPage& page, int by)
{
    const int row = page.LBDNFilter->currentRow();
    const int to = row + by;
    if (row >= 0 && to >= 0 && to < page.LBDNFilter->count()) {
        QListWidgetItem* item = page.LBDNFilter->takeItem(row);
        // to counts positions after the removal, which is what insertItem expects here: in A, B,
        // C, moving A down takes it out, leaves B, C, and inserting at 1 gives B, A, C.
        page.LBDNFilter->insertItem(to, item);
        // Selected before the text is written, because DNFilterChange rebuilds the list and
        // restores the row it finds current. Repeated clicks thus keep moving the same entry.
        page.LBDNFilter->setCurrentRow(to);
    }
    WriteFilterText(page);
}

// Offers the directory filter macros for the entry field, with text of nothing but blanks passed
// on as empty. The field changes only when PickParameter returns true, and the list stays as it is
// until Add or Upd is pressed.
void TfrmZuraDoAddWin::DNReplOptionsClick(TDirFilterPage& page)
{
    TfrmOutputDirSetup picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = page.edtDNNewFilter->text();
    if (text.trimmed().isEmpty()) text.clear();
    if (PickParameter(picker, MacroListDirFilter(), text)) page.edtDNNewFilter->setText(text);
}

// Copies the clicked filter to the entry field, where it can be edited and put back into the same
// row with Upd.
void TfrmZuraDoAddWin::LBDNFilterClick(TDirFilterPage& page)
{
    if (QListWidgetItem* item = page.LBDNFilter->currentItem()) page.edtDNNewFilter->setText(item->text());
}
