/*
 * Builds the setup dialog of an SMTP destination and moves its values between the controls and a
 * TDmSMTP. The dialog divides the work: two property bindings carry the plain fields of the module
 * and of its mail data, the body and password go by hand, and the Rename, connection and crypto
 * pages load and save themselves. Save runs CheckBeforeSave, sets asmSaveSetup and closes; the
 * module is written only by SaveTo. The constructor ends by loading a default module, so the
 * bindings and pages must exist by then.
 */
#include "TfrmZuraDoAddMail.h"

#include "CryptoPages.h"
#include "DestinationParts.h"
#include "DmSMTP.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "MailConnectionPages.h"
#include "ParameterPicker.h"
#include "RenamePage.h"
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* ParamButton(QWidget* parent, const char* name, const QString& hint)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(QStringLiteral("Param"));
    b->setToolTip(hint);
    return b;
}

}  // namespace

TfrmZuraDoAddMail::TfrmZuraDoAddMail(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddMail"));
    setWindowTitle(QStringLiteral(" Add/Upd SMTP"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");
    layout->addWidget(pclSetup, 1);

    // --- Setup: the message, then the server
    shtSetup = Named(new QWidget(pclSetup), "shtSetup");
    pclSetup->addTab(shtSetup, QStringLiteral("Setup"));
    {
        auto* v = new QVBoxLayout(shtSetup);
        auto* mail = new QGroupBox(QStringLiteral(" Mail "), shtSetup);
        auto* g = new QGridLayout(mail);
        edtFrom = MakeEdit(mail, "edtFrom");
        edtTo = MakeEdit(mail, "edtTo");
        edtCc = MakeEdit(mail, "edtCc");
        edtBcc = MakeEdit(mail, "edtBcc");
        edtSubject = MakeEdit(mail, "edtSubject");
        btnAddSubjectParam = ParamButton(mail, "btnAddSubjectParam", QStringLiteral("Subject Parameters"));
        edtBody = Named(new QPlainTextEdit(mail), "edtBody");
        edtBody->setMinimumHeight(70);
        btnBtnAddBodyParam = ParamButton(mail, "btnBtnAddBodyParam", QStringLiteral("Body Parameters"));
        int r = 0;
        // Places one caption, its control and an optional button in the grid row r and moves r on,
        // so the order of the calls below is the order on screen.
        auto row = [&](const QString& caption, QWidget* w, QWidget* button = nullptr) {
            g->addWidget(new QLabel(caption, mail), r, 0, Qt::AlignTop);
            g->addWidget(w, r, 1);
            if (button) g->addWidget(button, r, 2, Qt::AlignTop);
            ++r;
        };
        row(QStringLiteral("From:"), edtFrom);
        row(QStringLiteral("To:"), edtTo);
        row(QStringLiteral("Cc:"), edtCc);
        row(QStringLiteral("Bcc:"), edtBcc);
        row(QStringLiteral("Subject:"), edtSubject, btnAddSubjectParam);
        row(QStringLiteral("Body:"), edtBody, btnBtnAddBodyParam);
        cbxAttachment = MakeCheck(mail, "cbxAttachment", "Include Source File as Attachment");
        // The upper limit is the largest 32-bit int, the most a QSpinBox can hold.
        edtMailMaxAttachment = MakeSpin(mail, QStringLiteral("edtMailMaxAttachment"), 0, 2147483647);
        edtMailMaxAttachment->setToolTip(QStringLiteral("Maximum size attachment in Kbytes. 0 = Unlimited."));
        cmbMailPriority =
            MakeCombo(mail, "cmbMailPriority",
                      {QStringLiteral("Lowest"), QStringLiteral("Low"), QStringLiteral("Normal"),
                       QStringLiteral("High"), QStringLiteral("Highest")});
        auto* options = new QHBoxLayout;
        options->addWidget(cbxAttachment);
        options->addStretch(1);
        options->addWidget(new QLabel(QStringLiteral("Max. Size Attachment in KBytes"), mail));
        options->addWidget(edtMailMaxAttachment);
        options->addWidget(new QLabel(QStringLiteral("Priority"), mail));
        options->addWidget(cmbMailPriority);
        // Six rows were added above, 0 to 5, so r is 6 here and the options line spans all three
        // columns below the body.
        g->addLayout(options, r, 0, 1, 3);
        auto* server = new QGroupBox(QStringLiteral(" SMTP Server "), shtSetup);
        auto* sg = new QGridLayout(server);
        edtHost = MakeEdit(server, "edtHost");
        edtPort = MakeSpin(server, QStringLiteral("edtPort"), 0, 65535);
        edtUsername = MakeEdit(server, "edtUsername");
        edtPassword = MakeEdit(server, "edtPassword", true);
        sg->addWidget(new QLabel(QStringLiteral("Host:"), server), 0, 0);
        sg->addWidget(edtHost, 0, 1);
        sg->addWidget(new QLabel(QStringLiteral("Port:"), server), 0, 2);
        sg->addWidget(edtPort, 0, 3);
        sg->addWidget(new QLabel(QStringLiteral("Username:"), server), 1, 0);
        sg->addWidget(edtUsername, 1, 1);
        sg->addWidget(new QLabel(QStringLiteral("Password:"), server), 1, 2);
        sg->addWidget(edtPassword, 1, 3);
        sg->setColumnStretch(1, 1);
        v->addWidget(mail, 1);
        v->addWidget(server);
    }

    // --- Rename
    Rename = new TRenamePage({}, pclSetup);
    pclSetup->addTab(Rename, QStringLiteral("Rename"));

    // --- Common
    shtCommon = Named(new QWidget(pclSetup), "shtCommon");
    pclSetup->addTab(shtCommon, QStringLiteral("Common"));
    {
        auto* f = new QFormLayout(shtCommon);
        edtOutputRetries = MakeSpin(shtCommon, QStringLiteral("edtOutputRetries"), 0, 65535);
        edtOutputRetriesTime = MakeSpin(shtCommon, QStringLiteral("edtOutputRetriesTime"), 0, 65535);
        cbxUseCtrlInfo = MakeCheck(shtCommon, "cbxUseCtrlInfo", "Add Control Information to Log");
        f->addRow(QStringLiteral("Retries after failure"), edtOutputRetries);
        f->addRow(QStringLiteral("Seconds between each retry"), edtOutputRetriesTime);
        f->addRow(cbxUseCtrlInfo);
    }

    // --- Security, Socks, Web Tunnel, Port Knock, with Crypto and PGP after Security
    Connection = new TMailConnectionPages(pclSetup);
    TCryptoPagesSetup cryptoSetup;
    cryptoSetup.ContinueOnErrorBox = false;
    // The index is taken after the connection pages were added, because indexOf gives -1 for a
    // page that is not in the tab widget and the crypto pages would then go in at 0. With Security
    // at index 3, they go in at 4, directly after it.
    cryptoSetup.InsertAt = pclSetup->indexOf(Connection->Security) + 1;
    Crypto = new TCryptoPages(pclSetup, cryptoSetup);
    // Replaces the object names of these two boxes, so it has to follow the creation of the pages.
    Crypto->cmbCryptoCipherAlg->setObjectName(QStringLiteral("CmbCryptoCipherAlg"));
    Crypto->cmbCryptoHashAlg->setObjectName(QStringLiteral("CmbCryptoHashAlg"));

    // The Save and Close buttons come from this call, so it must stay ahead of the connects that
    // use them.
    layout->addLayout(SaveCloseBar(this, btnSave, btnClose));

    // FBinding works on the module itself, FMailBinding on its MailData object. The names are
    // looked up as properties there, so a binding must use the property's own spelling, as with
    // \"Too\" for the To field.
    FBinding.Bind(edtHost, "Address");
    FBinding.Bind(edtPort, "Port");
    FBinding.Bind(edtUsername, "Username");
    FBinding.Bind(edtOutputRetries, "Retries");
    FBinding.Bind(edtOutputRetriesTime, "RetriesTime");
    FBinding.Bind(cbxUseCtrlInfo, "UseCtrlInfo");
    FMailBinding.Bind(edtFrom, "From");
    FMailBinding.Bind(edtTo, "Too");
    FMailBinding.Bind(edtCc, "Cc");
    FMailBinding.Bind(edtBcc, "Bcc");
    FMailBinding.Bind(edtSubject, "Subject");
    FMailBinding.Bind(cbxAttachment, "Attachment");
    FMailBinding.Bind(edtMailMaxAttachment, "MaxAttachment");
    FMailBinding.Bind(cmbMailPriority, "Priority");

    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnAddSubjectParam, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnAddSubjectParamClick", [this] { btnAddSubjectParamClick(); }); });
    connect(btnBtnAddBodyParam, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnBtnAddBodyParamClick", [this] { btnBtnAddBodyParamClick(); }); });

    // Gives every control a module default, so the dialog can be used for a new entry without a
    // LoadFrom by the caller.
    TDmSMTP defaults;
    LoadFrom(defaults);
    pclSetup->setCurrentIndex(0);
    resize(720, 560);
    KeepPlacement(*this);
}

// Overwrites all that is on screen, including the pages' own controls. The blockers keep the body
// and password boxes from emitting change signals while they are filled by code.
void TfrmZuraDoAddMail::LoadFrom(const TDmSMTP& m)
{
    FBinding.Load(&m);
    FMailBinding.Load(m.MailData());
    {
        const QSignalBlocker block(edtBody);
        edtBody->setPlainText(m.MailData()->Body()->Text());
    }
    {
        const QSignalBlocker block(edtPassword);
        edtPassword->setText(m.GetDecUserPassword());
    }
    Rename->LoadFrom(m);
    Connection->LoadFrom(m);
    Crypto->LoadFrom(*m.Crypto());
}

// Can fail at the password or at the connection pages. It stops there and undoes nothing, so after
// false the module holds a mix of new and former values and the caller should drop it.
bool TfrmZuraDoAddMail::SaveTo(TDmSMTP& m, QString& error) const
{
    FBinding.Store(&m);
    // Has to follow the binding's Store, which also writes Address: the trimmed text must be the
    // last one written. \" mail \" is thus kept as \"mail\".
    m.Address = edtHost->text().trimmed();
    if (!m.SetEncUserPassword(edtPassword->text(), &error)) return false;
    FMailBinding.Store(m.MailData());
    // A body ends where its last line ends: the text as typed, line by line.
    m.MailData()->Body()->SetText(edtBody->toPlainText());
    Crypto->SaveTo(*m.Crypto());
    // Rename is saved only after this succeeds, so a refused connection page leaves the module's
    // rename settings as they were.
    if (!Connection->SaveTo(m, &error)) return false;
    Rename->SaveTo(m);
    return true;
}

// User name \"user\", host \"mail\" and port 25 give \"[SMTP]user@mail:25\". An empty user name
// still leaves the @ in place, as in \"[SMTP]@mail:25\". The password is not part of the text.
QString TfrmZuraDoAddMail::Summary(const TDmSMTP& m)
{
    return QStringLiteral("[SMTP]") + m.Username + QLatin1Char('@') + m.Address + QLatin1Char(':') +
           QString::number(m.Port);
}

// Faults come first and block the save; the crypto pages are asked only when the connection pages
// have none, so one fault is shown at a time, with its page and control to go to. The warning
// about a login without encryption comes after them and can be overruled.
bool TfrmZuraDoAddMail::CheckBeforeSave()
{
    TPageFault fault = Connection->Fault();
    if (fault.Text.isEmpty()) fault = Crypto->Fault();
    if (!fault.Text.isEmpty()) return RefuseSave(pclSetup, fault.Text, fault.Page, fault.Focus);
    const QString clear =
        ClearAuthWarning(StoredIndex(Connection->Security->cbxSecType),
                         Connection->Security->cbxAllowAuth->isChecked(),
                         Connection->Security->cbxAllowAuthWithoutTLS->isChecked(), edtUsername->text());
    // The question is put only when there is a warning text. No is the default, and any answer but
    // Yes returns to the security type on its page with the dialog still open.
    if (!clear.isEmpty() &&
        EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           clear + QStringLiteral("\n\nSave anyway?"), qbYes | qbNo, qbNo) != qbYes) {
        pclSetup->setCurrentWidget(Connection->Security);
        Connection->Security->cbxSecType->setFocus();
        return false;
    }
    return true;
}

void TfrmZuraDoAddMail::btnSaveClick()
{
    if (!CheckBeforeSave()) return;
    // Set before done, so the flag is already right when the caller gets control back. The values
    // themselves stay in the controls until SaveTo is called.
    asmSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmZuraDoAddMail::btnCloseClick()
{
    // Cleared here as well as in reject, because done closes the dialog without calling reject.
    asmSaveSetup = false;
    done(QDialog::Rejected);
}

// Esc and the window's close box arrive here. Clearing the flag keeps a true value from an earlier
// save from surviving when the same dialog is shown again.
void TfrmZuraDoAddMail::reject()
{
    asmSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAddMail::btnAddSubjectParamClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Subject Parameters"));
    // The picker works on a copy of the subject. The edit is written only when PickParameter
    // returns true, so backing out leaves the typed text alone.
    QString text = edtSubject->text();
    if (PickParameter(picker, MacroListMail(), text)) edtSubject->setText(text);
}

void TfrmZuraDoAddMail::btnBtnAddBodyParamClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Body Parameters"));
    // The whole body is read and written back as one text. setPlainText drops the undo history and
    // resets the cursor, which is one more reason to call it only after a parameter was really
    // chosen.
    QString text = edtBody->toPlainText();
    // Appended at the end of the body, not at the cursor.
    if (PickParameter(picker, MacroListMail(), text)) edtBody->setPlainText(text);
}
