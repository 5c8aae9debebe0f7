/*
 * Builds the log options dialog and the log database connection dialog, and runs the first over a
 * rule's three loggers. EditRuleLogging fills the dialog with Load, runs it modally and, on a
 * save, sends the controls through StoreTo into copies, from the copies into the live loggers, and
 * then into the settings storage. The connection dialog edits a TDmDBLogging of its own, so the
 * program's module takes the new values only after storage has accepted them. Its connection test
 * runs on a detached thread that shares a small flag object with the dialog and reports back
 * through the application's event loop.
 */
#include "TfrmLogSetup.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "DBLogging.h"
#include "DBLoggingRule.h"
#include "EditorPrompt.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "InfoWindow.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleLogName.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

namespace {

// QSpinBox clamps setValue to its range, so a stored value outside the range is shown, and on a
// save written back, as the nearest limit: with 1 to 100, a stored 250 becomes 100.
QSpinBox* Spin(QWidget* p, const char* name, int low, int high)
{
    auto* s = new QSpinBox(p);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(low, high);
    return s;
}

QLineEdit* Edit(QWidget* p, const char* name)
{
    auto* e = new QLineEdit(p);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QCheckBox* Check(QWidget* p, const char* name, const char* caption)
{
    auto* c = new QCheckBox(QString::fromLatin1(caption), p);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QPushButton* Button(QWidget* p, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, p);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter in a
    // line edit could press one of them.
    b->setAutoDefault(false);
    return b;
}

const QString kLevelHint = QStringLiteral("1 is the default; level 10 is meant for debugging");
const QString kFilterHint = QStringLiteral("Separate several filters with \";\" (for example error;exception)");

// Hands both buttons back through the references because each dialog wires them its own way: Close
// in the log dialog only rejects, while in the connection dialog it also cancels a running test.
// Call it after the other rows are in the layout, since the button row is appended at the end.
void Bottom(QDialog* d, QVBoxLayout* layout, QPushButton*& save, QPushButton*& close)
{
    auto* bottom = new QHBoxLayout;
    save = Button(d, "btnSave", QStringLiteral("  &Save"));
    close = Button(d, "btnClose", QStringLiteral(" &Close"));
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

}  // namespace

TfrmLogSetup::TfrmLogSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogSetup"));
    setWindowTitle(QStringLiteral(" Debug & Log Options"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    pclLog = new QTabWidget(this);
    pclLog->setObjectName(QStringLiteral("pclLog"));
    layout->addWidget(pclLog, 1);

    auto* rt = new QWidget(pclLog);
    rt->setObjectName(QStringLiteral("shtRunTimeLog"));
    auto* rl = new QFormLayout(rt);
    edtRTLogLevel = Spin(rt, "edtRTLogLevel", 1, 11);
    edtRTLogLevel->setToolTip(kLevelHint);
    edtRTLogFilter = Edit(rt, "edtRTLogFilter");
    edtRTLogFilter->setToolTip(kFilterHint);
    cbxRTShowLogSource = Check(rt, "cbxRTShowLogSource", "Show Log Source");
    cbxRTLogSaveBeforeExit = Check(rt, "cbxRTLogSaveBeforeExit", "Save Before Exit");
    edtRTLogMaxLines = Spin(rt, "edtRTLogMaxLines", 1, 500);
    rl->addRow(QStringLiteral("Log Level"), edtRTLogLevel);
    rl->addRow(QStringLiteral("Log Filter"), edtRTLogFilter);
    rl->addRow(cbxRTShowLogSource);
    rl->addRow(cbxRTLogSaveBeforeExit);
    rl->addRow(QStringLiteral("Maximum Lines"), edtRTLogMaxLines);
    pclLog->addTab(rt, QStringLiteral("RunTime Log"));

    auto* his = new QWidget(pclLog);
    his->setObjectName(QStringLiteral("shtHistoryLog"));
    auto* hl = new QFormLayout(his);
    cbxEnableHisLog = Check(his, "cbxEnableHisLog", "Enable History Log");
    auto* fileRow = new QHBoxLayout;
    edtLogFile = Edit(his, "edtLogFile");
    btnLogFile = new QToolButton(his);
    btnLogFile->setObjectName(QStringLiteral("btnLogFile"));
    btnLogFile->setText(QStringLiteral("..."));
    btnLogFile->setToolTip(QStringLiteral("Add/Upd Logfile"));
    fileRow->addWidget(edtLogFile, 1);
    fileRow->addWidget(btnLogFile);
    edtLogSize = Spin(his, "edtLogSize", 1, 100);
    edtLogHisCnt = Spin(his, "edtLogHisCnt", 1, 100);
    edtLogStartTag = Edit(his, "edtLogStartTag");
    edtLogStopTag = Edit(his, "edtLogStopTag");
    edtLogPrefixTag = Edit(his, "edtLogPrefixTag");
    edtSrvLogPrefix = Edit(his, "edtSrvLogPrefix");
    edtHisLogLevel = Spin(his, "edtHisLogLevel", 1, 11);
    edtHisLogLevel->setToolTip(kLevelHint);
    edtLogFilter = Edit(his, "edtLogFilter");
    edtLogFilter->setToolTip(kFilterHint);
    cbxStartNewLogEachDay = Check(his, "cbxStartNewLogEachDay", "Start new log every day");
    cbxHisShowLogSource = Check(his, "cbxHisShowLogSource", "Show Log Source");
    btnSetupLog = Button(his, "btnSetupLog", QStringLiteral("Setup Log File"));
    hl->addRow(cbxEnableHisLog);
    hl->addRow(QStringLiteral("History Logname"), fileRow);
    hl->addRow(QStringLiteral("Logsize (MByte)"), edtLogSize);
    hl->addRow(QStringLiteral("Log Count (.001, .002, ..)"), edtLogHisCnt);
    hl->addRow(QStringLiteral("Log Start Tag(s)"), edtLogStartTag);
    hl->addRow(QStringLiteral("Log Stop Tag(s)"), edtLogStopTag);
    hl->addRow(QStringLiteral("Log Prefix Tag"), edtLogPrefixTag);
    hl->addRow(QStringLiteral("Service History Logname Prefix"), edtSrvLogPrefix);
    hl->addRow(QStringLiteral("Log Level"), edtHisLogLevel);
    hl->addRow(QStringLiteral("Log Filter"), edtLogFilter);
    hl->addRow(cbxStartNewLogEachDay);
    hl->addRow(cbxHisShowLogSource);
    hl->addRow(btnSetupLog);
    pclLog->addTab(his, QStringLiteral("History Log"));

    auto* db = new QWidget(pclLog);
    db->setObjectName(QStringLiteral("shtDatabaseLog"));
    auto* dl = new QFormLayout(db);
    cbxEnableDBLog = Check(db, "cbxEnableDBLog", "Enable Database Log");
    // This level stops at 10, while the runtime and history levels go up to 11.
    edtDBLogLevel = Spin(db, "edtDBLogLevel", 1, 10);
    edtDBLogLevel->setToolTip(kLevelHint);
    edtDBLogFilter = Edit(db, "edtDBLogFilter");
    edtDBLogFilter->setToolTip(kFilterHint);
    cbxDBShowLogSource = Check(db, "cbxDBShowLogSource", "Show Log Source");
    btnDBSetup = Button(db, "btnDBSetup", QStringLiteral("DB Setup"));
    dl->addRow(cbxEnableDBLog);
    dl->addRow(QStringLiteral("Log Level"), edtDBLogLevel);
    dl->addRow(QStringLiteral("Log Filter"), edtDBLogFilter);
    dl->addRow(cbxDBShowLogSource);
    dl->addRow(btnDBSetup);
    pclLog->addTab(db, QStringLiteral("Database Log"));

    auto* adv = new QWidget(pclLog);
    adv->setObjectName(QStringLiteral("shtAdvanced"));
    auto* al = new QFormLayout(adv);
    cbxOutputDebug = Check(adv, "cbxOutputDebug", "Output Debug");
    al->addRow(cbxOutputDebug);
    pclLog->addTab(adv, QStringLiteral("Advanced"));

    Bottom(this, layout, btnSave, btnClose);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        // EditRuleLogging tells a save from a close by this flag, not by the dialog's result code.
        lsSaveSetup = true;
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnLogFile, &QToolButton::clicked, this, [this] { GuardedSlot("btnLogFileClick", [this] { btnLogFileClick(); }); });
    // textChanged also fires for setText, so a name taken from the file chooser is coloured just
    // like a typed one.
    connect(edtLogFile, &QLineEdit::textChanged, this, [this] { edtLogFileChange(); });
    connect(btnSetupLog, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSetupLogClick", [this] { btnSetupLogClick(); }); });
    connect(cbxEnableDBLog, &QCheckBox::toggled, this, [this] { cbxEnableDBLogClick(); });
    connect(btnDBSetup, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnDBSetupClick", [this] { btnDBSetupClick(); }); });
    // toggled fires only on a change, so the first state is set by hand: the box starts unchecked
    // and DB Setup starts disabled.
    cbxEnableDBLogClick();
}

// Fills the controls from the loggers, which stay unchanged. Set lsDisableWin32Validation before
// calling this, because the colouring of the file name at the end reads it.
void TfrmLogSetup::Load(bool useDebug, const THotLogger& his, const TRunTimeLogger& rt, const TDatabaseLogger& db)
{
    edtRTLogLevel->setValue(rt.Level());
    edtRTLogFilter->setText(rt.Filter());
    cbxRTShowLogSource->setChecked(rt.ShowSource());
    cbxRTLogSaveBeforeExit->setChecked(rt.Save());
    edtRTLogMaxLines->setValue(rt.MaxCnt());
    cbxEnableHisLog->setChecked(his.Logging());
    edtLogFile->setText(his.FileName());
    edtLogSize->setValue(his.FileSize());
    edtLogHisCnt->setValue(his.HisCnt());
    edtLogStartTag->setText(his.StartTag());
    edtLogStopTag->setText(his.StopTag());
    edtLogPrefixTag->setText(his.PrefixTag());
    edtSrvLogPrefix->setText(his.SrvPrefix());
    edtHisLogLevel->setValue(his.Level());
    edtLogFilter->setText(his.Filter());
    cbxStartNewLogEachDay->setChecked(his.NewEachDay());
    cbxHisShowLogSource->setChecked(his.ShowSource());
    cbxEnableDBLog->setChecked(db.Logging());
    edtDBLogLevel->setValue(db.Level());
    edtDBLogFilter->setText(db.Filter());
    cbxDBShowLogSource->setChecked(db.ShowSource());
    cbxOutputDebug->setChecked(useDebug);
    // Setting a control to the value it already has sends no signal, so both handlers are called
    // directly. An empty log name, for example, would otherwise leave the field without its
    // colour.
    cbxEnableDBLogClick();
    edtLogFileChange();
}

// Writes every control back, touched or not, so Load must have run first. EditRuleLogging passes
// copies here and hands them to the live loggers afterwards. The Output Debug box is not covered;
// the caller reads it itself.
void TfrmLogSetup::StoreTo(THotLogger& his, TRunTimeLogger& rt, TDatabaseLogger& db) const
{
    his.SetLogging(cbxEnableHisLog->isChecked());
    his.SetLevel(edtHisLogLevel->value());
    his.SetFileSize(edtLogSize->value());
    his.SetHisCnt(edtLogHisCnt->value());
    his.SetFilter(edtLogFilter->text());
    his.SetStartTag(edtLogStartTag->text());
    his.SetStopTag(edtLogStopTag->text());
    his.SetPrefixTag(edtLogPrefixTag->text());
    his.SetFileName(edtLogFile->text().trimmed());
    his.SetSrvPrefix(edtSrvLogPrefix->text());
    const bool newDay = cbxStartNewLogEachDay->isChecked();
    // The day is reset only when the daily log goes from off to on. This has to come before
    // SetNewEachDay, because afterwards the old setting is gone and the test could never be true.
    // Saving with the option already on leaves the day as it is.
    if (newDay && !his.NewEachDay()) his.ResetDayOfYear();
    his.SetNewEachDay(newDay);
    his.SetShowSource(cbxHisShowLogSource->isChecked());
    rt.SetLevel(edtRTLogLevel->value());
    rt.SetFilter(edtRTLogFilter->text());
    rt.SetShowSource(cbxRTShowLogSource->isChecked());
    rt.SetSave(cbxRTLogSaveBeforeExit->isChecked());
    rt.SetMaxCnt(edtRTLogMaxLines->value());
    db.SetLogging(cbxEnableDBLog->isChecked());
    db.SetLevel(edtDBLogLevel->value());
    db.SetFilter(edtDBLogFilter->text());
    db.SetShowSource(cbxDBShowLogSource->isChecked());
}

void TfrmLogSetup::btnLogFileClick()
{
    const QString chosen = EditorPrompt().ChooseSaveFile(this, QStringLiteral("History Logname"), edtLogFile->text(),
                                                         QStringLiteral("Log files (*.log)"));
    // An empty answer leaves the current name in place.
    if (!chosen.isEmpty()) edtLogFile->setText(chosen);
}

// LogFileColour mirrors the style: 0 for no check, 1 for green, 2 for red. The text is trimmed as
// in StoreTo, so the name judged is the name stored. "a.log" is red because it does not start with
// a slash; "/logs/a.log" is green if FolderOfFileExists accepts it. The colour is only a hint, and
// a red name does not stop a save.
void TfrmLogSetup::edtLogFileChange()
{
    if (lsDisableWin32Validation) {
        LogFileColour = 0;
        edtLogFile->setStyleSheet(QString());
        return;
    }
    const QString name = edtLogFile->text().trimmed();
    const bool ok = name.startsWith(QLatin1Char('/')) && FolderOfFileExists(name);
    LogFileColour = ok ? 1 : 2;
    edtLogFile->setStyleSheet(ok ? QStringLiteral("QLineEdit { color: #008000; }")
                                 : QStringLiteral("QLineEdit { color: #d00000; }"));
}

void TfrmLogSetup::btnSetupLogClick()
{
    TfrmInfo info(this);
    info.ShowFile(QStringLiteral(" Tag Info"), QCoreApplication::applicationDirPath() + QStringLiteral("/LogTags.txt"));
    // Modality set on a visible window takes effect only once the window is hidden and shown
    // again, so it is hidden before the modal run in case ShowFile left it visible.
    info.hide();
    EditorPrompt().RunModal(info);
}

void TfrmLogSetup::cbxEnableDBLogClick()
{
    btnDBSetup->setEnabled(cbxEnableDBLog->isChecked());
}

// Edits the log database settings of the whole program, not those of one rule. After a save the
// order matters: the connection is closed, the new settings go to storage, the program's module
// takes them, and only then is the connection opened again with them.
void TfrmLogSetup::btnDBSetupClick()
{
    // The program's module is made for this dialog when no rule uses one
    // yet, and that claim is given back at the end.
    bool claimed = false;
    if (!DmDBLogging()) {
        claimed = CreateDmDBLogging(true);
        // A module made just now is filled from storage, so the dialog does not start from the
        // values of a new object. A module already in use keeps its live values.
        if (claimed && Settings) ReadDmDBLogging(*Settings);
    }
    // A destructor gives the claim back so that every early return below does so too. Locals are
    // destroyed in reverse order, so the dialog and the program pointer declared after it are gone
    // before the claim is released.
    struct TGiveBack {
        bool Claimed;
        ~TGiveBack()
        {
            if (Claimed) CreateDmDBLogging(false);
        }
    } giveBack{claimed};
    const std::shared_ptr<TDmDBLogging> program = DmDBLogging();
    TfrmDBLoggingSetup dialog(this);
    // The dialog's constructor has already filled its fields from a new object, so they are loaded
    // again after the assignment.
    if (program) dialog.dblDBLogging->Assign(*program);
    dialog.LoadFromModule();
    EditorPrompt().RunModal(dialog);
    if (!dialog.dblSaveSetup) return;
    // StoreToModule has already told the user why it failed, so no second message is needed.
    if (!dialog.StoreToModule()) return;
    if (!program || !Settings) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The log database settings were not saved: the program's log database "
                                             "module is not available"));
        return;
    }
    program->CloseDBLogging(QStringLiteral("DB Logging Setup:"), false);
    if (!Settings->WritePersistent(QStringLiteral("Quillorex\\DmDBLogging"), dialog.dblDBLogging.get())) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The log database settings were not saved: ") + Settings->LastError());
        return;
    }
    program->Assign(*dialog.dblDBLogging);
    QString error;
    // The settings are stored and assigned by now; a failed open is reported but undoes neither.
    if (!program->OpenDBConfig(QStringLiteral("DB Logging Setup:"), false, error))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("Open connection to logging database returns the following error: ") + error);
}

// --- the database connection dialog

struct TfrmDBLoggingSetup::TTest {
    // The dialog's thread sets Cancelled and the worker clears Running, hence the atomics. Both
    // sides hold the object by shared pointer, so the flags outlive the dialog while a connection
    // attempt is still going on.
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Running{false};
};

TfrmDBLoggingSetup::TfrmDBLoggingSetup(QWidget* parent)
    : QDialog(parent), dblDBLogging(std::make_unique<TDmDBLogging>())
{
    setObjectName(QStringLiteral("frmDBLoggingSetup"));
    setWindowTitle(QStringLiteral(" DB Logging Setup"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtServer = Edit(this, "edtServer");
    edtDatabase = Edit(this, "edtDatabase");
    edtUsername = Edit(this, "edtUsername");
    edtPassword = Edit(this, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Server"), edtServer);
    form->addRow(QStringLiteral("Database"), edtDatabase);
    form->addRow(QStringLiteral("Username"), edtUsername);
    form->addRow(QStringLiteral("Password"), edtPassword);
    layout->addLayout(form);
    auto* auth = new QGroupBox(QStringLiteral(" Authentication "), this);
    auth->setObjectName(QStringLiteral("rgpAuthentication"));
    auto* al = new QHBoxLayout(auth);
    rbSqlServer = new QRadioButton(QStringLiteral("SQL Server"), auth);
    rbSqlServer->setObjectName(QStringLiteral("rbSqlServer"));
    rbWindows = new QRadioButton(QStringLiteral("Windows"), auth);
    rbWindows->setObjectName(QStringLiteral("rbWindows"));
    al->addWidget(rbSqlServer);
    al->addWidget(rbWindows);
    layout->addWidget(auth);
    auto* test = new QHBoxLayout;
    btnApply = Button(this, "btnApply", QStringLiteral(" &Apply"));
    btnApply->setToolTip(QStringLiteral("Test the connection (stores nothing and creates nothing)"));
    btnCancelTest = Button(this, "btnCancelTest", QStringLiteral("Cancel Test"));
    btnCancelTest->setEnabled(false);
    test->addWidget(btnApply);
    test->addWidget(btnCancelTest);
    test->addStretch(1);
    layout->addLayout(test);
    Bottom(this, layout, btnSave, btnClose);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        // Cancelled first, so that a test still running when the dialog is saved does not report
        // its result afterwards.
        btnCancelTestClick();
        dblSaveSetup = true;
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        btnCancelTestClick();
        dblSaveSetup = false;
        reject();
    });
    connect(btnApply, &QPushButton::clicked, this, [this] { GuardedSlot("btnApplyClick", [this] { btnApplyClick(); }); });
    connect(btnCancelTest, &QPushButton::clicked, this, [this] { btnCancelTestClick(); });
    // The queued connection runs this from the event loop after the emit has returned, so the
    // message does not open inside the emitting call. The buttons are put back before the message,
    // ready for the next test once it is answered.
    connect(this, &TfrmDBLoggingSetup::TestFinished, this, [this](bool ok, const QString& error) {
        btnApply->setEnabled(true);
        btnCancelTest->setEnabled(false);
        if (ok)
            EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                                  QStringLiteral("Open connection to logging database successful"));
        else
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("Open connection to logging database returns the following error: ") +
                                      error);
    }, Qt::QueuedConnection);
    LoadFromModule();
}

// Covers the ways out that do not pass the Save or Close button, such as Esc, which goes straight
// to reject().
TfrmDBLoggingSetup::~TfrmDBLoggingSetup()
{
    btnCancelTestClick();
}

// Authentication 1 selects Windows and any other value selects SQL Server. StoreToModule writes
// back only 0 or 1, so a stored 3 would show as SQL Server and be saved as 0.
void TfrmDBLoggingSetup::LoadFromModule()
{
    edtServer->setText(dblDBLogging->Address());
    edtDatabase->setText(dblDBLogging->Database());
    edtUsername->setText(dblDBLogging->Username());
    edtPassword->setText(dblDBLogging->GetDecUserPassword());
    (dblDBLogging->Authentication() == 1 ? rbWindows : rbSqlServer)->setChecked(true);
}

// Fills the dialog's own object, not the program's module. Server and database are trimmed;
// username and password are taken as typed, spaces included. When the password is refused the
// other fields have already been set, so callers must stop on false, as the test and the setup
// launcher both do.
bool TfrmDBLoggingSetup::StoreToModule()
{
    dblDBLogging->SetAddress(edtServer->text().trimmed());
    dblDBLogging->SetDatabase(edtDatabase->text().trimmed());
    dblDBLogging->SetUsername(edtUsername->text());
    dblDBLogging->SetAuthentication(rbWindows->isChecked() ? 1 : 0);
    if (dblDBLogging->SetEncUserPassword(edtPassword->text())) return true;
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("The password cannot be stored"));
    return false;
}

// A cancel drops FTest, so a cancelled test no longer counts as running here even while its thread
// is still busy. That lets the user start another test at once.
bool TfrmDBLoggingSetup::TestRunning() const
{
    return FTest && FTest->Running.load();
}

// Asks FLast, which a cancel leaves in place, so this turns true only when the connection attempt
// of the latest test has really returned. It is also true when no test was ever started.
bool TfrmDBLoggingSetup::LastTestEnded() const
{
    return !FLast || !FLast->Running.load();
}

// Tests the values now in the fields, after putting them into the dialog's own object. Nothing is
// written to storage or to the program's module.
void TfrmDBLoggingSetup::btnApplyClick()
{
    if (TestRunning() || !StoreToModule()) return;
    // The test works on a copy of its own: the dialog may end meanwhile.
    auto copy = std::make_shared<TDmDBLogging>();
    copy->Assign(*dblDBLogging);
    // Each run gets new flags. After a cancel the old thread keeps its own Cancelled flag, so it
    // cannot report its result as that of the newer test.
    FTest = std::make_shared<TTest>();
    // Set before the thread starts; set later, it could overwrite the false of a test that ended
    // quickly, and the test would seem to run for good.
    FTest->Running.store(true);
    FLast = FTest;
    btnApply->setEnabled(false);
    btnCancelTest->setEnabled(true);
    std::shared_ptr<TTest> test = FTest;
    QPointer<TfrmDBLoggingSetup> self(this);
    // Detached, so closing the dialog never waits for a slow connection attempt. The thread
    // touches no member of the dialog; it works on its own copy and on the shared flags.
    std::thread([copy, test, self] {
        QString error;
        const bool ok = copy->TestConnection(error);
        // Cleared before the cancel check, so LastTestEnded turns true for a cancelled test as
        // well.
        test->Running.store(false);
        if (test->Cancelled.load()) return;
        // Posted to qApp rather than to the dialog, which may be gone by now. The lambda runs on
        // the application's thread, where the dialog is also destroyed, so the dialog cannot
        // vanish between the pointer check and the emit.
        QMetaObject::invokeMethod(
            qApp, [self, test, ok, error] {
                // Cancelled is tested again because the user can cancel after the result was
                // posted but before this runs.
                if (self && !test->Cancelled.load()) Q_EMIT self->TestFinished(ok, error);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Does not stop the connection attempt; it only marks the result as unwanted and lets go of the
// flags. Without a test it does nothing, so Save, Close and the destructor can each call it, one
// after another.
void TfrmDBLoggingSetup::btnCancelTestClick()
{
    if (!FTest) return;
    FTest->Cancelled.store(true);
    FTest.reset();
    btnApply->setEnabled(true);
    btnCancelTest->setEnabled(false);
}

// --- the launcher

bool EditRuleLogging(TRuleEditContext& context, QWidget* parent)
{
    // The result is true only when the settings were committed to storage. False covers a missing
    // rule or storage, a close and a failed save; in the last case the live loggers have already
    // taken the new values.
    TDmRule* rule = context.EditableRule();
    if (!rule || !context.Settings) return false;
    auto* his = rule->SlotAs<THotLogger>(QStringLiteral("HotLogger"));
    auto* rt = rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    auto* db = rule->SlotAs<TDatabaseLogger>(QStringLiteral("DatabaseLogger"));
    // A missing logger is made on demand and looked up again, so the null check below also catches
    // a failed creation. The comma operator keeps both steps under the one if.
    if (!his) rule->CreateHotLogger(true), his = rule->SlotAs<THotLogger>(QStringLiteral("HotLogger"));
    if (!rt) rule->CreateRunTimeLogger(true), rt = rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    if (!db) rule->CreateDatabaseLogger(true), db = rule->SlotAs<TDatabaseLogger>(QStringLiteral("DatabaseLogger"));
    if (!his || !rt || !db) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("The rule's loggers could not be made"));
        return false;
    }
    rule->BeginEdit();
    // Pairs EndEdit with BeginEdit on every return below. It is declared before the dialog, so the
    // edit ends after the dialog is destroyed.
    struct TEnd {
        TDmRule* R;
        ~TEnd() { R->EndEdit(); }
    } end{rule};
    TfrmLogSetup dialog(parent);
    dialog.Settings = context.Settings;
    const TDmAdvRuleOptions* adv = RuleAdvOptions(*rule);
    // Has to be set before Load, which colours the file name at once. Without advanced options the
    // name check stays on.
    dialog.lsDisableWin32Validation = adv && !adv->UseWinValidation();
    dialog.Load(rule->DmRuleOptions->UseDebug(), *his, *rt, *db);
    EditorPrompt().RunModal(dialog);
    if (!dialog.lsSaveSetup) return false;
    // Other events are handled while the modal dialog is open, so the rule's state is checked
    // again before anything is written to it.
    if (!context.StillEditable(*rule)) {
        EditorPrompt().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("The rule was deleted or is being read again; the log setup was not saved"));
        return false;
    }

    // The loggers take the settings live (each under its own lock), then
    // start again; what they then use is what is stored.
    THotLogger hisCopy;
    // The copies start from the live values, because StoreTo compares the new daily log setting
    // with the old one and does not set what the dialog does not show.
    hisCopy.Assign(*his);
    TRunTimeLogger rtCopy;
    Published::Assign(&rtCopy, rt);
    TDatabaseLogger dbCopy;
    Published::Assign(&dbCopy, db);
    dialog.StoreTo(hisCopy, rtCopy, dbCopy);
    // Kept for the comparison below, since the live logger may end up with another name once it
    // has been started.
    const QString wanted = hisCopy.FileName();
    rule->DmRuleOptions->SetUseDebug(dialog.cbxOutputDebug->isChecked());
    his->Assign(hisCopy);
    // Passes on the copy's day, including a reset made by StoreTo when the daily log was just
    // switched on.
    if (hisCopy.NewEachDay()) his->SetDayOfYear(hisCopy.DayOfYear());
    Published::Assign(rt, &rtCopy);
    Published::Assign(db, &dbCopy);
    // Comes after the assignments, so that the history log starts with the new values.
    rule->InitHotLogger();
    // A log that is switched off keeps a name of its own too: switching it
    // on later never takes another rule's file.
    if (!his->Logging()) ApplyHotLogName(*rule, *his);
    {
        // Builds the full name the user asked for, so that merely adding the folder raises no
        // warning: with a log folder of "/logs/", "a.log" is compared as "/logs/a.log". An empty
        // name stays empty, so the warning also appears when the logger was given a name the user
        // had not entered.
        QString asked = wanted.trimmed();
        if (!asked.isEmpty() && !asked.startsWith(QLatin1Char('/'))) asked = RuleLogFolder() + asked;
        if (his->FileName() != asked)
            EditorPrompt().Inform(TQuestionKind::Warning, ProgramBaseName(),
                                  QStringLiteral("LogName already exists, changing to ") + his->FileName());
    }
    rule->RunTimeLoggerUpd.store(true);
    InitDatabaseLogger(*rule, *context.Settings);

    TJvCustomAppStorage& s = *context.Settings;
    TRuleOptions options;
    Published::Assign(&options, rule->DmRuleOptions);
    QString error;
    {
        // Options and loggers are written as one update. The first failure clears ok and keeps its
        // error text; the rest of the loop then writes nothing, and Commit is not reached.
        TJvCustomAppStorage::TUpdate update(s);
        bool ok = update.Active();
        if (!ok) error = update.Error();
        for (auto [slot, obj] : {std::pair<const char*, QObject*>{"DmRuleOptions", &options},
                                 std::pair<const char*, QObject*>{"DatabaseLogger", db},
                                 std::pair<const char*, QObject*>{"RunTimeLogger", rt},
                                 std::pair<const char*, QObject*>{"HotLogger", his}})
            if (ok && !s.WritePersistent(rule->RuleIdPath + QString::fromLatin1(slot), obj)) {
                ok = false;
                error = s.LastError();
            }
        if (ok && !update.Commit()) {
            ok = false;
            error = update.Error();
        }
        if (!ok) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("The log setup could not be saved (the rule uses it until it is "
                                                 "loaded again): ") +
                                      error);
            return false;
        }
    }
    // Comes only after a successful commit; a failed save returns above without it.
    context.RuleChanged(*rule);
    return true;
}
