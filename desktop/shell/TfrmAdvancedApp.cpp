/*
 * Shows the program options and the backup folder in a tabbed dialog and can back up the databases
 * at once. LoadFrom fills the controls and StoreTo reads them back; the Save button itself stores
 * nothing, it checks the path, sets uaaSaveSetup and accepts. A backup runs on FWorker, which
 * reaches the controls through calls queued to the dialog's thread. FDone tells whether that run
 * has ended, and the thread must be joined before another one starts or the dialog goes.
 */
#include "TfrmAdvancedApp.h"

#include "AdvancedApp.h"
#include "Config.h"
#include "DbBackupNow.h"
#include "EditorPrompt.h"
#include "FilterParts.h"
#include "FormStorage.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "RadioGroup.h"
#include "RuleFolders.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesSmall.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

// Adds to BackupPathFault a look at the disk. The path need not exist yet, so the nearest existing
// parent is tested in its place: for /data/a/b with just /data present, /data must be a folder
// that can be written.
QString BackupPathSaveFault(const QString& path)
{
    QString fault = BackupPathFault(path);
    if (!fault.isEmpty()) return fault;
    // The nearest folder that exists must take the new folders and files.
    QFileInfo at(QDir::cleanPath(path.trimmed()));
    while (!at.exists() && at.absoluteFilePath() != QLatin1String("/")) at = QFileInfo(at.absolutePath());
    // The walk also stops at a plain file in the middle of the path, and no folder can be made
    // below one.
    if (!at.isDir()) return QStringLiteral("The backup path is not a folder: ") + at.absoluteFilePath();
    // Making an entry in a folder needs both write and search permission on it.
    if (::access(QFile::encodeName(at.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The backup path cannot be written: ") + at.absoluteFilePath();
    return QString();
}

// FDone starts as true because no backup is under way, and the pointer is never null for
// BackupRunning.
TfrmAdvancedApp::TfrmAdvancedApp(QWidget* parent)
    : QDialog(parent, Qt::Tool), FDone(std::make_shared<std::atomic<bool>>(true))
{
    setObjectName(QStringLiteral("frmAdvancedApp"));
    setWindowTitle(QStringLiteral(" Application Options"));
    setSizeGripEnabled(true);
    auto* root = new QVBoxLayout(this);
    pclAdvancedApp = new QTabWidget(this);
    root->addWidget(pclAdvancedApp, 1);

    // The pages are made without a parent; addTab hands them to the tab widget, which then owns
    // them.
    shtApplication = new QWidget;
    auto* appLayout = new QVBoxLayout(shtApplication);
    auto* gbxApp = new QGroupBox(QStringLiteral(" Application Options "), shtApplication);
    auto* appBox = new QVBoxLayout(gbxApp);
    cbxRunAtStartup = new QCheckBox(QStringLiteral("Run @ Startup"), gbxApp);
    cbxRunInSystemTray = new QCheckBox(QStringLiteral("Run in System Tray"), gbxApp);
    cbxRunInSystemTray->setToolTip(QStringLiteral("Minimize to system tray at startup, minimize and close"));
    cbxSaveScanStatus = new QCheckBox(QStringLiteral("Save Scanning Status"), gbxApp);
    cbxExtServiceLogging = new QCheckBox(QStringLiteral("Extended Service Logging"), gbxApp);
    for (QCheckBox* c : {cbxRunAtStartup, cbxRunInSystemTray, cbxSaveScanStatus, cbxExtServiceLogging})
        appBox->addWidget(c);
    appLayout->addWidget(gbxApp);
    appLayout->addStretch(1);
    pclAdvancedApp->addTab(shtApplication, QStringLiteral(" Application"));

    shtDatabase = new QWidget;
    auto* dbLayout = new QVBoxLayout(shtDatabase);
    pclDatabase = new QTabWidget(shtDatabase);
    dbLayout->addWidget(pclDatabase);
    shtCommon = new QWidget;
    auto* common = new QVBoxLayout(shtCommon);
    rgpDriverId = new TRadioGroup(QStringLiteral(" Settings Database Setup "),
                                  {QStringLiteral("Use SQLite Database (default)"), QStringLiteral("Use MSSQL Database")},
                                  shtCommon);
    // The settings always live in SQLite here.
    const QList<QRadioButton*> drivers = rgpDriverId->findChildren<QRadioButton*>();
    // The index follows the order of the two captions above: entry 1 is the MSSQL choice. The size
    // check keeps the access in range.
    if (drivers.size() > 1) drivers[1]->setEnabled(false);
    common->addWidget(rgpDriverId);
    common->addStretch(1);
    pclDatabase->addTab(shtCommon, QStringLiteral("Common"));

    shtSQLite = new QWidget;
    auto* sqlite = new QVBoxLayout(shtSQLite);
    auto* gbxBackup = new QGroupBox(QStringLiteral(" SQLite Backup Options "), shtSQLite);
    auto* grid = new QGridLayout(gbxBackup);
    btnBackupDB = new QPushButton(QStringLiteral("Backup"), gbxBackup);
    btnBackupDB->setToolTip(QStringLiteral("Backup the settings database and the file memories now"));
    grid->addWidget(new QLabel(QStringLiteral("Backup Settings Database"), gbxBackup), 0, 0);
    grid->addWidget(btnBackupDB, 0, 1, Qt::AlignLeft);
    edtBackupPath = new QLineEdit(gbxBackup);
    edtBackupPath->setObjectName(QStringLiteral("edtBackupPath"));
    // Typing is shut off, so the user changes the path through the chooser button or the context
    // menu.
    edtBackupPath->setReadOnly(true);
    btnBackupPath = new QToolButton(gbxBackup);
    btnBackupPath->setText(QStringLiteral("..."));
    btnBackupPath->setToolTip(QStringLiteral("Choose the backup folder"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(edtBackupPath, 1);
    pathRow->addWidget(btnBackupPath);
    grid->addWidget(new QLabel(QStringLiteral("Backup Path"), gbxBackup), 1, 0);
    grid->addLayout(pathRow, 1, 1);
    mmBackupInfo = new QPlainTextEdit(gbxBackup);
    mmBackupInfo->setObjectName(QStringLiteral("mmBackupInfo"));
    mmBackupInfo->setReadOnly(true);
    mmBackupInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    grid->addWidget(new QLabel(QStringLiteral("Backup Info"), gbxBackup), 2, 0, Qt::AlignTop);
    grid->addWidget(mmBackupInfo, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    sqlite->addWidget(gbxBackup);
    pclDatabase->addTab(shtSQLite, QStringLiteral("SQLite"));

    shtMSSQL = new QWidget;
    auto* mssql = new QVBoxLayout(shtMSSQL);
    auto* gbxServer = new QGroupBox(QStringLiteral(" Server Settings  "), shtMSSQL);
    auto* form = new QGridLayout(gbxServer);
    edtDbcServer = new QLineEdit(gbxServer);
    edtDbcDatabase = new QLineEdit(gbxServer);
    edtDbcUsername = new QLineEdit(gbxServer);
    edtDbcPassword = new QLineEdit(gbxServer);
    edtDbcPassword->setEchoMode(QLineEdit::Password);
    const QString labels[] = {QStringLiteral("Server"), QStringLiteral("Database"), QStringLiteral("Username"),
                              QStringLiteral("Password")};
    QLineEdit* fields[] = {edtDbcServer, edtDbcDatabase, edtDbcUsername, edtDbcPassword};
    for (int i = 0; i < 4; ++i) {
        form->addWidget(new QLabel(labels[i], gbxServer), i, 0);
        form->addWidget(fields[i], i, 1);
    }
    rgpDbcAuthId = new TRadioGroup(QStringLiteral(" Authentication "),
                                   {QStringLiteral("SQL Server"), QStringLiteral("Windows")}, gbxServer);
    form->addWidget(rgpDbcAuthId, 4, 0, 1, 2);
    mssql->addWidget(gbxServer);
    mssql->addStretch(1);
    pclDatabase->addTab(shtMSSQL, QStringLiteral("MSSQL"));
    // Index 2 is the third page added to pclDatabase, so a page inserted before it would shift the
    // number. The hidden page keeps its controls, and LoadFrom and StoreTo still carry their
    // values through, so saving does not blank them.
    pclDatabase->setTabVisible(2, false);
    pclAdvancedApp->addTab(shtDatabase, QStringLiteral("Database"));

    pmnBackupPath = new QMenu(this);
    mniOpenTmpFolderID = pmnBackupPath->addAction(QStringLiteral("Open Folder"));
    pmnBackupPath->addSeparator();
    mniDefaultTmpFolder = pmnBackupPath->addAction(QStringLiteral("Set Default"));
    edtBackupPath->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in the field's own coordinates, while popup wants screen
    // coordinates.
    connect(edtBackupPath, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnBackupPath->popup(edtBackupPath->mapToGlobal(at)); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setToolTip(QStringLiteral("Save & Close Setup"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    root->addLayout(buttons);

    connect(btnSave, &QPushButton::clicked, this, &TfrmAdvancedApp::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmAdvancedApp::btnCloseClick);
    connect(btnBackupDB, &QPushButton::clicked, this, &TfrmAdvancedApp::btnBackupDBClick);
    connect(btnBackupPath, &QToolButton::clicked, this, &TfrmAdvancedApp::btnBackupPathClick);
    connect(mniDefaultTmpFolder, &QAction::triggered, this, &TfrmAdvancedApp::mniDefaultTmpFolderClick);
    connect(mniOpenTmpFolderID, &QAction::triggered, this, &TfrmAdvancedApp::mniOpenTmpFolderIDClick);

    // Both page controls open on their first page.
    pclAdvancedApp->setCurrentIndex(0);
    pclDatabase->setCurrentIndex(0);
    resize(520, 400);
}

// Blocks until a running backup has ended, because the worker holds a bare pointer to this dialog.
// The join comes before the members are destroyed, and destroying a std::thread that is still
// joinable would end the program.
TfrmAdvancedApp::~TfrmAdvancedApp()
{
    WaitForBackup();
}

// Does nothing when no thread was started or it is already joined. Otherwise it blocks the calling
// thread for as long as the backup still takes.
void TfrmAdvancedApp::WaitForBackup()
{
    if (FWorker.joinable()) FWorker.join();
}

void TfrmAdvancedApp::showEvent(QShowEvent* event)
{
    RestoreFormGeometry(*this);
    QDialog::showEvent(event);
}

// Accepting and rejecting both end in done, so the geometry is kept whether or not the options are
// saved.
void TfrmAdvancedApp::done(int result)
{
    SaveFormGeometry(*this);
    QDialog::done(result);
}

// The password field receives the decoded text, which StoreTo encodes again. The path goes through
// SetBackupPath so that its tooltip follows.
void TfrmAdvancedApp::LoadFrom(const TDmAdvancedApp& app, const TDmBackupDB& backup)
{
    cbxRunAtStartup->setChecked(app.RunAtStartup());
    cbxRunInSystemTray->setChecked(app.MinimizeToTray());
    cbxSaveScanStatus->setChecked(app.SaveScanning());
    cbxExtServiceLogging->setChecked(app.ExtServiceLogging());
    rgpDriverId->SetItemIndex(app.DriverId());
    const TDmDBConnection* dbc = app.DBC();
    edtDbcServer->setText(dbc->Server());
    edtDbcDatabase->setText(dbc->Database());
    edtDbcUsername->setText(dbc->Username());
    edtDbcPassword->setText(dbc->GetDecUserPassword());
    rgpDbcAuthId->SetItemIndex(dbc->AuthId());
    SetBackupPath(backup.bdbPath());
}

bool TfrmAdvancedApp::StoreTo(TDmAdvancedApp& app, TDmBackupDB& backup) const
{
    // The password goes first because it is the step that can fail: on false none of the setters
    // below has run, so the copies do not end up with half of the new options.
    TDmDBConnection* dbc = app.DBC();
    QString error;
    if (!dbc->SetEncUserPassword(edtDbcPassword->text(), &error)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The MSSQL password cannot be stored: ") + error);
        return false;
    }
    app.SetRunAtStartup(cbxRunAtStartup->isChecked());
    app.SetMinimizeToTray(cbxRunInSystemTray->isChecked());
    app.SetSaveScanning(cbxSaveScanStatus->isChecked());
    app.SetExtServiceLogging(cbxExtServiceLogging->isChecked());
    app.SetDriverId(rgpDriverId->ItemIndex());
    dbc->SetServer(edtDbcServer->text());
    dbc->SetDatabase(edtDbcDatabase->text());
    dbc->SetUsername(edtDbcUsername->text());
    dbc->SetAuthId(rgpDbcAuthId->ItemIndex());
    backup.SetbdbPath(edtBackupPath->text());
    return true;
}

void TfrmAdvancedApp::btnSaveClick()
{
    // The same text that StoreTo will read is tested here, while the dialog is still open and the
    // user can correct it.
    const QString fault = BackupPathSaveFault(edtBackupPath->text());
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        // Both tab levels are switched, outer then inner, so that the field with the bad path is
        // in view.
        pclAdvancedApp->setCurrentWidget(shtDatabase);
        pclDatabase->setCurrentWidget(shtSQLite);
        return;
    }
    // Set before accept, so the flag is already right for code that runs when the dialog finishes.
    uaaSaveSetup = true;
    accept();
}

void TfrmAdvancedApp::btnCloseClick()
{
    uaaSaveSetup = false;
    reject();
}

// Field and tooltip are set together; the tooltip shows the whole path when the field is too
// narrow for it.
void TfrmAdvancedApp::SetBackupPath(const QString& path)
{
    edtBackupPath->setText(path);
    edtBackupPath->setToolTip(path);
}

void TfrmAdvancedApp::btnBackupPathClick()
{
    const QString chosen = RunFolderChooser(this, edtBackupPath->text());
    // An empty answer from the chooser leaves the path as it was.
    if (chosen.isEmpty()) return;
    SetBackupPath(LocalPathWithTrailingDelimiter(chosen));
    // The chooser's existence colouring: green for a folder that is there.
    SetMatchColour(edtBackupPath, QFileInfo(chosen).isDir());
}

void TfrmAdvancedApp::mniDefaultTmpFolderClick()
{
    SetBackupPath(DefaultBackupPath);
}

void TfrmAdvancedApp::mniOpenTmpFolderIDClick()
{
    OpenFolderInShell(edtBackupPath->text());
}

void TfrmAdvancedApp::AddBackupLine(const QString& line)
{
    mmBackupInfo->appendPlainText(line);
}

// Checks and collects everything on the dialog's thread, then leaves the copying to a worker. The
// worker gets copies of the job list, target and reason, so later edits to the path do not touch a
// running backup.
void TfrmAdvancedApp::btnBackupDBClick()
{
    // A second run is refused while one is active, also when this is called by code and not by the
    // button.
    if (BackupRunning()) return;
    // A finished worker stays joinable until it is joined, and assigning a new thread over a
    // joinable one would end the program. The wait is short, since FDone is already set at this
    // point.
    WaitForBackup();
    const QString fault = BackupPathFault(edtBackupPath->text());
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        return;
    }
    QString why;
    // A reason in why does not stop the click here: it goes with the target into RunBackupJobs.
    const QString target = MakeBackupTargetFolder(edtBackupPath->text(), QDateTime::currentDateTime(), why);
    const QList<TDbBackupJob> jobs = CollectBackupJobs(SettingsDb, SettingsFile);
    btnBackupDB->setEnabled(false);
    // Each run gets its own flag, and the worker shares ownership of it through the captured copy.
    // It must be false before the thread starts, or a quick worker's true could be overwritten.
    FDone = std::make_shared<std::atomic<bool>>(false);
    // The dialog waits for the worker before it goes, so its queued lines
    // always find it.
    FWorker = std::thread([this, jobs, target, why, done = FDone] {
        RunBackupJobs(jobs, target, why, [this](const QString& line) {
            // Widgets may be used on the GUI thread alone, so the line is copied into a queued
            // call and added there.
            QMetaObject::invokeMethod(this, [this, line] { AddBackupLine(line); }, Qt::QueuedConnection);
        });
        // Set before the closing call is posted, so BackupRunning is already false when
        // BackupFinished is emitted.
        done->store(true);
        // Qt delivers queued calls to one object in the order they were posted, so the button
        // comes back and the signal goes out after the worker's lines have been shown.
        QMetaObject::invokeMethod(this, [this] {
            btnBackupDB->setEnabled(true);
            Q_EMIT BackupFinished();
        }, Qt::QueuedConnection);
    });
}
