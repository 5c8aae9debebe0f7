/*
 * Lets the user edit a rule's directory validation, temporary folder and files counter in a modal
 * dialog. EditRuleAdvanced fills the dialog from the rule, runs it and goes on only if
 * advSaveSetup is set, the one sign that Save succeeded. While the user types, the change handlers
 * merely colour the fields; a bad folder is stopped in btnSaveClick, and a bad counter turns into
 * 0. The results are read from the edits after the dialog has closed, then written to the settings
 * first and given to the live rule afterwards.
 */
#include "TfrmAdvanced.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "EditorPrompt.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceSetupParts.h"
#include "TfrmZuraDoAdd.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kGreen = QStringLiteral("QLineEdit { color: #008000; }");
const QString kRed = QStringLiteral("QLineEdit { color: #d00000; }");

// Shows one verdict in three places: the text colour, the message label and the colour number. An
// empty fault means accepted, giving 1, green and a hidden label; any other text gives 2 and red.
void Paint(QLineEdit* edit, QLabel* label, int& colour, const QString& fault)
{
    colour = fault.isEmpty() ? 1 : 2;
    edit->setStyleSheet(fault.isEmpty() ? kGreen : kRed);
    label->setText(fault);
    label->setVisible(!fault.isEmpty());
}

}  // namespace

// On failure value is left as it was, which CounterValue relies on to get its 0.
bool ParseFilesCounter(const QString& text, quint32& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    // Checking each character refuses signs and inner blanks before the conversion, so "+5" and "1
    // 000" fail here although they look like numbers.
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok);
    // Two limits apply: text too long for 64 bits clears ok, while 4294967296 converts well but is
    // one above the 32-bit maximum and is refused by the comparison.
    if (!ok || v > 0xFFFFFFFFull) return false;
    value = quint32(v);
    return true;
}

// Looks only at the form of the text, never at the disk. Blank text counts as faultless, so
// callers that need a folder must test for blank themselves.
QString TemporaryPathFault(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return QString();
    // Must come before the "/" test, which would also catch "~/tmp" but give the less helpful
    // message.
    if (t.startsWith(QLatin1Char('~'))) return QStringLiteral("\"~\" is not expanded here, write the full path");
    if (!t.startsWith(QLatin1Char('/'))) return QStringLiteral("The folder must be a full path (beginning with \"/\")");
    return QString();
}

TfrmAdvanced::TfrmAdvanced(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAdvanced"));
    setWindowTitle(QStringLiteral(" Advanced Moving Rule Options"));
    resize(560, 260);
    auto* layout = new QVBoxLayout(this);
    cbxUseWinValidation = MakeCheck(this, "cbxUseWinValidation", "Enable Directory Validation (Windows)");
    layout->addWidget(cbxUseWinValidation);
    auto* folder = new QGroupBox(QStringLiteral("Temporary Directory"), this);
    auto* fl = new QGridLayout(folder);
    edtTemporaryPath = MakeEdit(folder, "edtTemporaryPath");
    // With this policy the edit's context menu consists of the two actions added below instead of
    // the standard cut and paste menu.
    edtTemporaryPath->setContextMenuPolicy(Qt::ActionsContextMenu);
    mniOpenTmpFolderID = new QAction(QStringLiteral("Open Folder"), edtTemporaryPath);
    mniOpenTmpFolderID->setObjectName(QStringLiteral("mniOpenTmpFolderID"));
    mniDefaultTmpFolder = new QAction(QStringLiteral("Set Default"), edtTemporaryPath);
    mniDefaultTmpFolder->setObjectName(QStringLiteral("mniDefaultTmpFolder"));
    edtTemporaryPath->addAction(mniOpenTmpFolderID);
    edtTemporaryPath->addAction(mniDefaultTmpFolder);
    btnAddTemporaryPath = Named(new QToolButton(folder), "btnAddTemporaryPath");
    btnAddTemporaryPath->setText(QStringLiteral("..."));
    btnAddTemporaryPath->setToolTip(QStringLiteral("Add/Upd Temporary Directory"));
    lblTemporaryPathFault = Named(new QLabel(folder), "lblTemporaryPathFault");
    lblTemporaryPathFault->setStyleSheet(QStringLiteral("QLabel { color: #d00000; }"));
    lblTemporaryPathFault->setWordWrap(true);
    lblTemporaryPathFault->hide();
    fl->addWidget(edtTemporaryPath, 0, 0);
    fl->addWidget(btnAddTemporaryPath, 0, 1);
    fl->addWidget(lblTemporaryPathFault, 1, 0, 1, 2);
    layout->addWidget(folder);
    gbxCounter = Named(new QGroupBox(QStringLiteral(" Counter Options "), this), "gbxCounter");
    auto* cl = new QGridLayout(gbxCounter);
    cl->addWidget(new QLabel(QStringLiteral("Rule Counter Value"), gbxCounter), 0, 0);
    edtCounter = MakeEdit(gbxCounter, "edtCounter");
    cl->addWidget(edtCounter, 0, 1);
    lblCounterFault = Named(new QLabel(gbxCounter), "lblCounterFault");
    lblCounterFault->setStyleSheet(QStringLiteral("QLabel { color: #d00000; }"));
    lblCounterFault->hide();
    cl->addWidget(lblCounterFault, 1, 0, 1, 2);
    layout->addWidget(gbxCounter);
    layout->addStretch(1);
    AddSaveCloseRow(this, layout, btnSave, btnClose);

    ConnectGuarded(this, btnSave, &QPushButton::clicked, "btnSaveClick", [this] { btnSaveClick(); });
    ConnectGuarded(this, btnClose, &QPushButton::clicked, "btnCloseClick", [this] { btnCloseClick(); });
    ConnectGuarded(this, btnAddTemporaryPath, &QToolButton::clicked, "btnAddTemporaryPathClick",
                   [this] { btnAddTemporaryPathClick(); });
    ConnectGuarded(this, mniOpenTmpFolderID, &QAction::triggered, "mniOpenTmpFolderIDClick",
                   [this] { mniOpenTmpFolderIDClick(); });
    ConnectGuarded(this, mniDefaultTmpFolder, &QAction::triggered, "mniDefaultTmpFolderClick",
                   [this] { mniDefaultTmpFolderClick(); });
    ConnectGuarded(this, edtTemporaryPath, &QLineEdit::textChanged, "edtTemporaryPathChange",
                   [this] { edtTemporaryPathChange(); });
    // The verdict on the folder depends on this box as well, so toggling it runs the same handler
    // as typing.
    ConnectGuarded(this, cbxUseWinValidation, &QCheckBox::toggled, "edtTemporaryPathChange",
                   [this] { edtTemporaryPathChange(); });
    ConnectGuarded(this, edtCounter, &QLineEdit::textChanged, "edtCounterChange",
                   [this] { edtCounterChange(); });
    KeepPlacement(*this);
}

void TfrmAdvanced::Load(bool useWinValidation, const QString& temporaryPath, quint32 counter)
{
    cbxUseWinValidation->setChecked(useWinValidation);
    edtTemporaryPath->setText(temporaryPath);
    edtTemporaryPath->setToolTip(temporaryPath);
    edtCounter->setText(QString::number(counter));
    // setText emits textChanged only when the text differs, so an empty path loaded into the empty
    // edit would get no verdict without this direct call.
    edtTemporaryPathChange();
    edtCounterChange();
}

// The folder as it is to be stored: blank text becomes the default folder, so the result needs no
// further blank test by the caller.
QString TfrmAdvanced::TemporaryPathText() const
{
    const QString t = edtTemporaryPath->text().trimmed();
    return t.isEmpty() ? TDmAdvRuleOptions::DefaultTemporaryPath() : LocalPathWithTrailingDelimiter(t);
}

quint32 TfrmAdvanced::CounterValue() const
{
    // The 0 survives when parsing fails, so "12a" or a blank field gives 0.
    quint32 v = 0;
    ParseFilesCounter(edtCounter->text(), v);
    return v;
}

// With validation on, a blank text or a missing folder is red and an existing one green. With
// validation off, only a malformed path such as "~/tmp" is red; everything else, blank included,
// stays uncoloured.
void TfrmAdvanced::edtTemporaryPathChange()
{
    const QString text = edtTemporaryPath->text().trimmed();
    QString fault = TemporaryPathFault(text);
    // TemporaryPathFault accepts blank text, so the notice about the default is added here.
    // Filling fault also keeps the next test from looking up an empty path.
    if (fault.isEmpty() && text.isEmpty())
        fault = QStringLiteral("No folder: the default is used (") + TDmAdvRuleOptions::DefaultTemporaryPath() +
                QLatin1Char(')');
    if (fault.isEmpty() && cbxUseWinValidation->isChecked() && !QFileInfo(text).isDir())
        fault = QStringLiteral("The folder does not exist");
    // Asks TemporaryPathFault again instead of testing fault, because fault may by now hold the
    // notice for blank text, which is not shown without validation.
    if (!cbxUseWinValidation->isChecked() && TemporaryPathFault(text).isEmpty()) {
        // Without validation only what can never work is shown.
        TemporaryPathColour = 0;
        edtTemporaryPath->setStyleSheet(QString());
        lblTemporaryPathFault->hide();
        return;
    }
    Paint(edtTemporaryPath, lblTemporaryPathFault, TemporaryPathColour, fault);
}

void TfrmAdvanced::edtCounterChange()
{
    // Only the verdict counts here and v is dropped; CounterValue parses the text again when the
    // options are saved.
    quint32 v = 0;
    Paint(edtCounter, lblCounterFault, CounterColour,
          ParseFilesCounter(edtCounter->text(), v)
              ? QString()
              : QStringLiteral("A number from 0 to 4294967295; anything else is saved as 0"));
}

void TfrmAdvanced::btnAddTemporaryPathClick()
{
    QString result;
    {
        TfrmZuraDoAdd chooser(this);
        // Hands over the tick as it stands in the dialog, even if it has not been saved yet.
        chooser.addUseWinValidation = cbxUseWinValidation->isChecked();
        chooser.edtDirectory->setText(edtTemporaryPath->text());
        EditorPrompt().RunModal(chooser);
        if (chooser.addSaveSetup) result = chooser.edtDirectory->text().trimmed();
    }
    // An empty result means the chooser was cancelled or left blank; both keep the present text.
    // Setting a new text runs the folder check through textChanged.
    if (!result.isEmpty()) edtTemporaryPath->setText(LocalPathWithTrailingDelimiter(result));
}

void TfrmAdvanced::mniOpenTmpFolderIDClick()
{
    const QString text = edtTemporaryPath->text().trimmed();
    // The order matters: OpenUrl is tried only for a full, non-blank path. All three failures end
    // in the same message.
    if (!TemporaryPathFault(text).isEmpty() || text.isEmpty() ||
        !EditorPrompt().OpenUrl(QUrl::fromLocalFile(text)))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The folder could not be opened: ") + text);
}

void TfrmAdvanced::mniDefaultTmpFolderClick()
{
    // Changes the field only; the rule gets the default folder when Save is pressed.
    edtTemporaryPath->setText(TDmAdvRuleOptions::DefaultTemporaryPath());
}

// Unlike the colouring, this folder test ignores the validation box. Blank text passes, since
// TemporaryPathText replaces it with the default.
void TfrmAdvanced::btnSaveClick()
{
    // A counter text that is no number gives 0 (CounterValue), as a new rule has.
    const QString text = edtTemporaryPath->text().trimmed();
    // A missing folder is never stored (the rule could not run a cycle with
    // it), nor one that is no full path: the default instead, or back to
    // the dialog.
    if (!text.isEmpty() && (!TemporaryPathFault(text).isEmpty() || !QFileInfo(text).isDir())) {
        const QString why = TemporaryPathFault(text).isEmpty() ? QStringLiteral(" does not exist")
                                                               : QStringLiteral(" is no full path");
        const int answer =
            EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                               QStringLiteral("Temporary Directory: the folder ") + text + why +
                                   QStringLiteral(". Use the default folder ") +
                                   TDmAdvRuleOptions::DefaultTemporaryPath() + QStringLiteral(" instead?"),
                               qbYes | qbNo, qbYes);
        // Any answer but Yes returns to the open dialog with the text untouched, so it can be
        // corrected.
        if (answer != qbYes) return;
        // The edit itself must change, because EditRuleAdvanced reads the folder from it after the
        // dialog has closed.
        edtTemporaryPath->setText(TDmAdvRuleOptions::DefaultTemporaryPath());
    }
    advSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmAdvanced::btnCloseClick()
{
    // done does not pass through reject, so the flag is cleared here too.
    advSaveSetup = false;
    done(QDialog::Rejected);
}

// Escape and the window's close button arrive here, so those ways out also count as not saved.
void TfrmAdvanced::reject()
{
    advSaveSetup = false;
    QDialog::reject();
}

// Returns true once the options are stored and given to the rule, even if storing the counter then
// fails. Cancelling, a rule that is gone and a failed write of the options give false.
bool EditRuleAdvanced(TRuleEditContext& context, TDmRule& rule, TJvCustomAppStorage* runTime, QWidget* parent)
{
    TDmAdvRuleOptions* live = RuleAdvOptions(rule);
    if (!live || !context.Settings) return false;
    TfrmAdvanced dialog(parent);
    dialog.Load(live->UseWinValidation(), live->TemporaryPath(), rule.MRFilesCounter.load());
    EditorPrompt().RunModal(dialog);
    if (!dialog.advSaveSetup) return false;
    // The rule can disappear while the modal dialog runs, so this test has to come before live or
    // rule is used again.
    if (!context.StillEditable(rule)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule was deleted or is being read again; the options were not saved"));
        return false;
    }
    // The changes go into a copy that is written first; if the write fails, the live options still
    // hold their old values.
    TDmAdvRuleOptions stored;
    Published::Assign(&stored, live);
    stored.SetUseWinValidation(dialog.cbxUseWinValidation->isChecked());
    stored.SetTemporaryPath(dialog.TemporaryPathText());
    if (!context.Settings->WritePersistent(rule.RuleIdPath + QStringLiteral("DmAdvRuleOptions"), &stored)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The options could not be saved: ") + context.Settings->LastError());
        return false;
    }
    Published::Assign(live, &stored);
    const quint32 counter = dialog.CounterValue();
    rule.MRFilesCounter.store(counter);
    // The store takes a signed integer, so counters above 2147483647 are handed over as negative
    // numbers: 4294967295 goes in as -1. Whoever reads it must convert back to quint32.
    if (runTime && !runTime->WriteInteger(rule.RuleIdPath + QStringLiteral("Options\\FilesCounter"), int(counter)))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The counter is set but could not be stored: ") + runTime->LastError());
    // Comes last, so that whatever reacts to the change finds the new options and the new counter
    // in place.
    context.RuleChanged(rule);
    return true;
}
