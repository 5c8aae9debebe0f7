/*
 * Runs the setup dialog for an SQL source and lets the user try the connection and the query
 * before saving. LoadFromModule fills the controls and StoreToModule writes them back; Save in
 * between checks the two separator fields and sets asqSaveSetup. The test works on the dialog's
 * own asqDBC and asqSQL: Connect opens the database and lists its tables, which enables SQL, and
 * SQL then runs the text of the editor. Both run as jobs of Task, and their results reach the info
 * memo on the GUI thread. FOpen records whether the test connection is open.
 */
#include "TfrmZuraDoAddSQL.h"

#include "DmSQL.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"
#include "SqlEditor.h"
#include "UnitTypesSmall.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// "#" and a code of 1 to 255, or one character; empty when the text is usable.
QString CharFault(const QString& text, const char* caption)
{
    // Without a leading "#" exactly one character passes, so an empty field is a fault. A lone "#"
    // goes to the second check and fails there for want of a number; the character itself has to
    // be written as its code, "#35".
    if (!text.startsWith(QLatin1Char('#'))) {
        if (text.size() == 1) return QString();
        return QStringLiteral("Check ") + QString::fromLatin1(caption) +
               QStringLiteral(
                   ": one character, or \"#\" "
                   "and a character code");
    }
    bool ok = false;
    const int code = text.mid(1).toInt(&ok);
    // The pattern is needed beside toInt, which also accepts a sign or blanks: "#+59" converts to
    // 59 but is refused. "#59" passes, "#0" and "#256" do not.
    if (ok && code >= 1 && code <= 255 &&
        QRegularExpression(QStringLiteral("^#\\d+$")).match(text).hasMatch())
        return QString();
    return QStringLiteral("Check ") + QString::fromLatin1(caption) +
           QStringLiteral(": a character code after \"#\" must lie between 1 and 255");
}

}  // namespace

// The rule is held by reference and has to outlive the dialog. asqDBC belongs to the dialog as its
// QObject parent, asqSQL to the unique_ptr.
TfrmZuraDoAddSQL::TfrmZuraDoAddSQL(TDmRule& rule, QWidget* parent)
    : QDialog(parent, Qt::Tool),
      asqDBC(new TDmDBConnection(this)),
      asqSQL(std::make_unique<TDmSQL>()),
      FRule(rule)
{
    setObjectName(QStringLiteral("frmZuraDoAddSQL"));
    setWindowTitle(QStringLiteral(" Add/Upd SQL"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");

    auto* setup = Named(new QWidget(pclSetup), "shtSetup");
    auto* sv = new QVBoxLayout(setup);
    QGroupBox* vendorBox = nullptr;
    // The id of the checked button is stored as the DriverId, and the connection test takes 0 for
    // SQLite.
    rgpDriverId = MakeRadioGroup(
        setup, QStringLiteral("rgpDriverId"), QStringLiteral(" Database Vendor "),
        {QStringLiteral("Use SQLite Database"), QStringLiteral("Use MSSQL Database")}, &vendorBox);
    auto* dstRow = new QHBoxLayout;
    edtDstFilename = Named(new QLineEdit(setup), "edtDstFilename");
    btnDstFilename = Named(new QPushButton(QStringLiteral("%"), setup), "btnDstFilename");
    btnDstFilename->setToolTip(QStringLiteral("Replacement Parameters"));
    btnDstFilename->setMaximumWidth(40);
    dstRow->addWidget(edtDstFilename, 1);
    dstRow->addWidget(btnDstFilename);
    auto* info = Named(new QTabWidget(setup), "pclInfo");
    mmInfo = Named(new QPlainTextEdit(info), "mmInfo");
    mmInfo->setReadOnly(true);
    mmInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    info->addTab(mmInfo, QStringLiteral("Info"));
    sv->addWidget(vendorBox);
    sv->addWidget(new QLabel(QStringLiteral("Destination filename"), setup));
    sv->addLayout(dstRow);
    sv->addWidget(info, 1);
    pclSetup->addTab(setup, QStringLiteral("Setup"));

    auto* database = Named(new QWidget(pclSetup), "shtDatabase");
    auto* dv = new QVBoxLayout(database);
    auto* server = new QGroupBox(QStringLiteral(" Server Settings  "), database);
    auto* sf = new QFormLayout(server);
    edtDbcServer = Named(new QLineEdit(server), "edtDbcServer");
    edtDbcDatabase = Named(new QLineEdit(server), "edtDbcDatabase");
    edtDbcUsername = Named(new QLineEdit(server), "edtDbcUsername");
    edtDbcPassword = Named(new QLineEdit(server), "edtDbcPassword");
    edtDbcPassword->setEchoMode(QLineEdit::Password);
    QGroupBox* authBox = nullptr;
    rgpDbcAuthId = MakeRadioGroup(server, QStringLiteral("rgpDbcAuthId"), QStringLiteral(" Authentication "),
                                  {QStringLiteral("SQL Server"), QStringLiteral("Windows")}, &authBox);
    authBox->setToolTip(QStringLiteral("Windows: the Kerberos ticket of the account the program runs under"));
    sf->addRow(QStringLiteral("Server:"), edtDbcServer);
    sf->addRow(QStringLiteral("Database:"), edtDbcDatabase);
    sf->addRow(QStringLiteral("Username:"), edtDbcUsername);
    sf->addRow(QStringLiteral("Password:"), edtDbcPassword);
    sf->addRow(authBox);
    auto* sqlite = new QGroupBox(QStringLiteral(" SQLite Server Settings "), database);
    auto* lf = new QHBoxLayout(sqlite);
    edtDbcDatabaseFile = Named(new QLineEdit(sqlite), "edtDbcDatabaseFile");
    // The path comes from the file dialog or is cleared by the X button; it cannot be typed.
    edtDbcDatabaseFile->setReadOnly(true);
    btnAddDbcDatabaseFile = Named(new QPushButton(QStringLiteral("..."), sqlite), "btnAddDbcDatabaseFile");
    btnAddDbcDatabaseFile->setToolTip(QStringLiteral("Add Database File"));
    btnDelDbcDatabaseFile = Named(new QPushButton(QStringLiteral("X"), sqlite), "btnDelDbcDatabaseFile");
    btnDelDbcDatabaseFile->setToolTip(QStringLiteral("Clear Database File"));
    lf->addWidget(edtDbcDatabaseFile, 1);
    lf->addWidget(btnAddDbcDatabaseFile);
    lf->addWidget(btnDelDbcDatabaseFile);
    dv->addWidget(server);
    dv->addWidget(sqlite);
    dv->addStretch(1);
    pclSetup->addTab(database, QStringLiteral("Database"));

    auto* sqlPage = Named(new QWidget(pclSetup), "shtSQL");
    auto* qv = new QVBoxLayout(sqlPage);
    mmSQL = Named(new TCodeEdit(sqlPage), "mmSQL");
    // With this policy Qt emits customContextMenuRequested instead of showing the editor's
    // standard menu, and the Params menu is opened from there.
    mmSQL->setContextMenuPolicy(Qt::CustomContextMenu);
    SqlHighlighter = new TSqlHighlighter(mmSQL->document());
    qv->addWidget(mmSQL);
    auto* menu = new QMenu(this);
    Params1 = menu->addAction(QStringLiteral("Params"));
    Params1->setObjectName(QStringLiteral("Params1"));
    pclSetup->addTab(sqlPage, QStringLiteral("SQL"));

    auto* common = Named(new QWidget(pclSetup), "shtCommon");
    auto* cf = new QFormLayout(common);
    edtQuoteChar = Named(new QLineEdit(common), "edtQuoteChar");
    edtDelimiter = Named(new QLineEdit(common), "edtDelimiter");
    edtDstNewFileRecs = MakeSpin(common, QStringLiteral("edtDstNewFileRecs"), 0, 2147483647);
    cbxDstAddFieldDefs = Named(new QCheckBox(QStringLiteral("Add FieldDefs to Destination File"), common),
                               "cbxDstAddFieldDefs");
    cf->addRow(QStringLiteral("Quote Char:"), edtQuoteChar);
    cf->addRow(QStringLiteral("Delimiter:"), edtDelimiter);
    cf->addRow(QStringLiteral("New Destination File after X records:"), edtDstNewFileRecs);
    cf->addRow(cbxDstAddFieldDefs);
    pclSetup->addTab(common, QStringLiteral("Common"));
    pclSetup->setCurrentIndex(0);
    layout->addWidget(pclSetup, 1);

    auto* bottom = new QHBoxLayout;
    btnDBOpen = Named(new QPushButton(QStringLiteral("Connect"), this), "btnDBOpen");
    btnDBOpen->setToolTip(QStringLiteral("Open Database Connection"));
    btnExecSQL = Named(new QPushButton(QStringLiteral("SQL"), this), "btnExecSQL");
    btnExecSQL->setToolTip(QStringLiteral("Run Query with available SQL"));
    // Stays off until btnDBOpenClick has opened a connection.
    btnExecSQL->setEnabled(false);
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
    btnCancel->setToolTip(QStringLiteral("Stop the test"));
    btnSave = Named(new QPushButton(QStringLiteral("  &Save"), this), "btnSave");
    btnSave->setToolTip(QStringLiteral("Save & Close Setup"));
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    bottom->addWidget(btnDBOpen);
    bottom->addWidget(btnExecSQL);
    bottom->addWidget(btnCancel);
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    Task = new TSetupTask(this, btnCancel, this);

    // These five are properties of the SQL module itself. The connection values belong to its
    // DBC() and are copied by hand in LoadFromModule and StoreToModule.
    FBinding.Bind(edtDstFilename, "DstFilename");
    FBinding.Bind(edtQuoteChar, "RecQuoteChar");
    FBinding.Bind(edtDelimiter, "RecDelimiter");
    FBinding.Bind(edtDstNewFileRecs, "DstNewFileRecs");
    FBinding.Bind(cbxDstAddFieldDefs, "DstAddFieldDefs");

    connect(edtDelimiter, &QLineEdit::textChanged, this, [this] { edtDelimiterChange(edtDelimiter); });
    connect(edtQuoteChar, &QLineEdit::textChanged, this, [this] { edtDelimiterChange(edtQuoteChar); });
    connect(btnDstFilename, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnDstFilenameClick", [this] { btnDstFilenameClick(); }); });
    connect(mmSQL, &QPlainTextEdit::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(mmSQL->mapToGlobal(p)); });
    connect(Params1, &QAction::triggered, this,
            [this] { GuardedSlot("Params1Click", [this] { Params1Click(); }); });
    connect(btnAddDbcDatabaseFile, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddDbcDatabaseFileClick", [this] { btnAddDbcDatabaseFileClick(); }); });
    connect(btnDelDbcDatabaseFile, &QPushButton::clicked, this, [this] { edtDbcDatabaseFile->clear(); });
    connect(btnDBOpen, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnDBOpenClick", [this] { btnDBOpenClick(); }); });
    connect(btnExecSQL, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnExecSQLClick", [this] { btnExecSQLClick(); }); });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    resize(600, 500);
    KeepPlacement(*this);
}

TfrmZuraDoAddSQL::~TfrmZuraDoAddSQL()
{
    // The task is stopped first, because its worker uses asqSQL through a raw pointer and the
    // connection is closed right after.
    Task->Stop();
    asqSQL->CloseMSSQL();
}

void TfrmZuraDoAddSQL::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    asqFirstShow = false;
}

void TfrmZuraDoAddSQL::reject()
{
    // Closing the dialog also ends a running test, whether by the Close button or by Escape.
    Task->Stop();
    asqSaveSetup = false;
    QDialog::reject();
}

// Takes DBC() to be non-null. The module is only read; the decrypted password goes to the field.
void TfrmZuraDoAddSQL::LoadFromModule(const TDmSQL& module)
{
    FBinding.Load(&module);
    const TDmDBConnection& dbc = *module.DBC();
    // button() returns null for an id without a button, and the group then keeps the choice it
    // had.
    if (QAbstractButton* b = rgpDriverId->button(dbc.DriverId())) b->setChecked(true);
    if (QAbstractButton* b = rgpDbcAuthId->button(dbc.AuthId())) b->setChecked(true);
    edtDbcServer->setText(dbc.Server());
    edtDbcDatabase->setText(dbc.Database());
    edtDbcUsername->setText(dbc.Username());
    edtDbcPassword->setText(dbc.GetDecUserPassword());
    edtDbcDatabaseFile->setText(dbc.DatabaseFile());
    mmSQL->setPlainText(CommaTextToLines(module.SQLct));
}

bool TfrmZuraDoAddSQL::StoreToModule(TDmSQL& module, QString& error) const
{
    FBinding.Store(&module);
    TDmDBConnection& dbc = *module.DBC();
    // checkedId() is -1 when no button is checked. The module then keeps its own id, instead of
    // having it overwritten by -1.
    dbc.SetDriverId(rgpDriverId->checkedId() < 0 ? dbc.DriverId() : rgpDriverId->checkedId());
    dbc.SetAuthId(rgpDbcAuthId->checkedId() < 0 ? dbc.AuthId() : rgpDbcAuthId->checkedId());
    dbc.SetServer(edtDbcServer->text().trimmed());
    dbc.SetDatabase(edtDbcDatabase->text().trimmed());
    dbc.SetUsername(edtDbcUsername->text().trimmed());
    dbc.SetDatabaseFile(edtDbcDatabaseFile->text().trimmed());
    module.SQLct = LinesToCommaText(mmSQL->toPlainText());
    // The password is stored last and untrimmed, since blanks may be part of it. On false the
    // other values are already in the module.
    return dbc.SetEncUserPassword(edtDbcPassword->text(), &error);
}

QString TfrmZuraDoAddSQL::Fault() const
{
    QString fault = CharFault(edtQuoteChar->text(), "Quote Char");
    if (fault.isEmpty()) fault = CharFault(edtDelimiter->text(), "Delimiter");
    return fault;
}

void TfrmZuraDoAddSQL::btnSaveClick()
{
    // A fault keeps the dialog open and leaves a running test alone; the test is stopped once the
    // values have passed.
    if (ShowFault(Fault())) return;
    Task->Stop();
    asqSaveSetup = true;
    accept();
}

// Cuts the field to one character while the user types, unless it starts with "#", where a code
// such as "#59" needs more room. "ab" becomes "a". setText emits textChanged again, but the second
// call finds one character and changes nothing, so the recursion ends there.
void TfrmZuraDoAddSQL::edtDelimiterChange(QLineEdit* edit)
{
    const QString text = edit->text();
    if (text.size() > 1 && !text.startsWith(QLatin1Char('#'))) edit->setText(text.left(1));
}

void TfrmZuraDoAddSQL::btnDstFilenameClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = edtDstFilename->text();
    // text goes in as the current value and comes back with the picked parameter; otherwise the
    // field is left alone.
    if (PickParameter(picker, MacroListRuleParam(), text)) edtDstFilename->setText(text);
}

void TfrmZuraDoAddSQL::Params1Click()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = mmSQL->toPlainText();
    // setPlainText replaces the whole document and clears its undo history, so it runs only after
    // a pick.
    if (PickParameter(picker, MacroListRuleParam(), text)) mmSQL->setPlainText(text);
}

void TfrmZuraDoAddSQL::btnAddDbcDatabaseFileClick()
{
    const QString current = edtDbcDatabaseFile->text().trimmed();
    // /data/a.sqlite makes the dialog start in /data; an empty field leaves the start folder open.
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen =
        EditorPrompt().ChooseOpenFile(this, QStringLiteral("Add Database File"), start,
                                      QStringLiteral(".sqlite file (*.sqlite);;All Files (*)"));
    if (!chosen.trimmed().isEmpty()) edtDbcDatabaseFile->setText(chosen.trimmed());
}

bool TfrmZuraDoAddSQL::TestOpen() const
{
    return FOpen;
}

// An empty list adds nothing, where appending it would leave a blank line in the memo.
void TfrmZuraDoAddSQL::AddInfo(const QStringList& lines)
{
    // One append per batch: a relayout per line would hold up the window.
    if (!lines.isEmpty()) mmInfo->appendPlainText(lines.join(QLatin1Char('\n')));
}

// Works as a switch: an open test connection is closed at once on the GUI thread, otherwise one is
// opened by the worker. Nothing happens while a task runs.
void TfrmZuraDoAddSQL::btnDBOpenClick()
{
    if (Task->Running()) return;
    if (FOpen) {
        btnExecSQL->setEnabled(false);
        btnDBOpen->setText(QStringLiteral("Open"));
        asqSQL->CloseMSSQL();
        FOpen = false;
        return;
    }
    mmInfo->clear();
    // The values on screen go to the dialog's own connection object, so a test does not alter the
    // module being edited.
    asqDBC->SetServer(edtDbcServer->text().trimmed());
    asqDBC->SetDatabase(edtDbcDatabase->text().trimmed());
    asqDBC->SetUsername(edtDbcUsername->text().trimmed());
    QString error;
    if (!asqDBC->SetEncUserPassword(edtDbcPassword->text(), &error)) {
        AddInfo({error});
        return;
    }
    // Here no checked button (-1) becomes 0, as there is no stored id to fall back on.
    asqDBC->SetAuthId(qMax(0, rgpDbcAuthId->checkedId()));
    asqDBC->SetDriverId(qMax(0, rgpDriverId->checkedId()));
    asqDBC->SetDatabaseFile(edtDbcDatabaseFile->text().trimmed());
    AddInfo(
        {QStringLiteral("Get Table Names from ") + asqDBC->Database() + QLatin1Char('@') + asqDBC->Server()});
    // The worker gets its own copy of the connection, kept alive by the lambda, and does not touch
    // the dialog's object.
    auto dbc = std::make_shared<TDmDBConnection>();
    Published::Assign(dbc.get(), asqDBC);
    TDmSQL* test = asqSQL.get();
    // Done before Task->Start, so that it cannot wipe out a cancel requested during this run.
    test->ResetCancelSQL();
    // Kept apart from the error text, because the connection can open and the table query fail
    // after that.
    auto opened = std::make_shared<bool>(false);
    auto names = std::make_shared<QStringList>();
    auto work = [test, dbc, opened, names]() -> QString {
        QString why;
        if (!test->OpenMSSQL(*dbc, why)) return why;
        *opened = true;
        const bool sqlite = dbc->DriverId() == 0;
        const QString sql = sqlite ? QStringLiteral(
                                         "SELECT name FROM sqlite_master WHERE type IN ('table','view') "
                                         "ORDER BY name")
                                   : QStringLiteral(
                                         "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE "
                                         "TABLE_SCHEMA = 'dbo' AND TABLE_CATALOG = ? ORDER BY TABLE_NAME");
        TSqlRowReader* reader = test->dbSQL();
        // The SQL Server text has one "?" for the database name; the SQLite text has none and gets
        // an empty list.
        if (!reader->Execute(sql, sqlite ? QStringList() : QStringList{dbc->Database()}, why)) return why;
        for (;;) {
            // Negative is an error with its text in why, 0 is the end of the rows, and a positive
            // value means a row is ready.
            const int next = reader->Next(why);
            if (next < 0) return why;
            if (next == 0) break;
            QByteArrayView value;
            bool isNull = false;
            if (!reader->Value(0, value, isNull, why)) return why;
            *names << QString::fromUtf8(value);
        }
        return QString();
    };
    auto cancel = [test] { test->CancelSQL(); };
    auto done = [this, opened, names](const QString& why) {
        // Tests opened rather than why: after a failed table list the connection is still open and
        // must remain usable and closable. The names read up to the error are shown too.
        if (*opened) {
            FOpen = true;
            btnExecSQL->setEnabled(true);
            btnDBOpen->setText(QStringLiteral("Close"));
        }
        if (!why.isEmpty()) AddInfo({why});
        AddInfo(*names);
    };
    Task->Start({btnDBOpen, btnExecSQL, btnSave}, work, cancel, done);
}

// Runs sql and hands the result to emit in one batch. With shown = 3 and five rows the batch is
// "RecordCount: 5", the header, three rows and a line saying that 2 more records exist. Returns an
// empty string on success, else the error; if Execute itself fails, emit is not called.
QString TfrmZuraDoAddSQL::RunQuery(TSqlRowReader& reader, const QString& sql, int shown,
                                   const std::function<void(const QStringList&)>& emit)
{
    QString why;
    if (!reader.Execute(sql, {}, why)) return why.trimmed();
    QString header;
    const QStringList columns = reader.ColumnNames();
    // Columns id and name give "id;name;", with the same closing semicolon as the rows below.
    for (const QString& c : columns) header += c + QLatin1Char(';');
    // The count comes first, so the rows shown wait for the last one read.
    QStringList rows{header};
    qint64 count = 0;
    for (;;) {
        const int next = reader.Next(why);
        if (next < 0) {
            // Shows the header and the rows read before the error, without a record count, as the
            // total is not known.
            emit(rows);
            return why.trimmed();
        }
        if (next == 0) break;
        ++count;
        // Rows beyond the limit are read to complete the count but not kept, so a large result
        // does not fill memory.
        if (count > shown) continue;
        QString line;
        for (int c = 0; c < columns.size(); ++c) {
            QByteArrayView value;
            bool isNull = false;
            if (!reader.Value(c, value, isNull, why)) {
                emit(rows);
                return why.trimmed();
            }
            line += QString::fromUtf8(value) + QLatin1Char(';');
        }
        rows << line;
    }
    if (count > shown)
        rows << QStringLiteral("... %1 more records exist, the first %2 are shown").arg(count - shown).arg(shown);
    // Put in front at the end, because the total is known only after the last row.
    rows.prepend(QStringLiteral("RecordCount: ") + QString::number(count));
    emit(rows);
    return QString();
}

void TfrmZuraDoAddSQL::btnExecSQLClick()
{
    // Needs an open connection, an idle task and a reader; the worker dereferences dbSQL() without
    // a further test.
    if (!FOpen || Task->Running() || !asqSQL->dbSQL()) return;
    TDmSQL* test = asqSQL.get();
    test->ResetCancelSQL();
    // Copied on the GUI thread, so the worker does not have to read the editor.
    const QString sql = mmSQL->toPlainText();
    QPointer<TfrmZuraDoAddSQL> self(this);
    auto work = [this, test, sql]() -> QString {
        return RunQuery(*test->dbSQL(), sql, kShownRecords, [this](const QStringList& lines) {
            // RunQuery calls this on the worker thread. The queued call carries a copy of the
            // lines to the GUI thread, where the memo may be changed.
            QMetaObject::invokeMethod(
                this, [this, lines] { AddInfo(lines); }, Qt::QueuedConnection);
        });
    };
    auto cancel = [test] { test->CancelSQL(); };
    auto done = [this](const QString& why) {
        if (!why.isEmpty()) AddInfo({why});
    };
    Task->Start({btnDBOpen, btnExecSQL, btnSave}, work, cancel, done);
}
