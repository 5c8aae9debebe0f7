/*
 * Holds two small dialogs that follow one pattern: the buttons only set a flag and close, and the
 * caller acts on the flag once the modal run is over. The first edits the message of a mail, with
 * Load filling the controls from the data and Store writing them back; EditMailData joins these
 * steps and calls Store only after Save. The second offers a tick list of event kinds, whose
 * chosen numbers Targets returns.
 */
#include "TfrmMailSetup.h"

#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "HookSetEdit.h"
#include "MailSettings.h"
#include "ParameterPicker.h"
#include "RuleSetupParts.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

// Besides laying out the form it wires the buttons. Nothing is written to mail data here, since
// the dialog keeps no reference to any.
TfrmMailSetup::TfrmMailSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmMailSetup"));
    setWindowTitle(QStringLiteral(" Mail Setup"));
    auto* layout = new QVBoxLayout(this);
    auto* f = new QFormLayout;
    layout->addLayout(f, 1);
    EdtFrom = Named(new QLineEdit(this), "EdtFrom");
    EdtTo = Named(new QLineEdit(this), "EdtTo");
    EdtCc = Named(new QLineEdit(this), "EdtCc");
    EdtBcc = Named(new QLineEdit(this), "EdtBcc");
    EdtSubject = Named(new QLineEdit(this), "EdtSubject");
    btnAddSubjectParam = MakeDots(this, "btnAddSubjectParam", "Add Parameter");
    MmBody = Named(new QPlainTextEdit(this), "MmBody");
    btnAddBodyParam = MakeDots(this, "btnAddBodyParam", "Add Parameter");
    cbxIncludeInput =
        Named(new QCheckBox(QStringLiteral("Include Input File as Attachment"), this), "cbxIncludeInput");
    EdtMailMaxAttachment = Named(new QSpinBox(this), "EdtMailMaxAttachment");
    // The upper end is the largest 32-bit int, so each non-negative limit that MaxAttachment can
    // hold fits the box unchanged.
    EdtMailMaxAttachment->setRange(0, 2147483647);
    EdtMailMaxAttachment->setToolTip(QStringLiteral("Maximum size attachment in Kbytes. 0 = Unlimited."));
    cmbMailPriority = Named(new QComboBox(this), "cmbMailPriority");
    // The order is the stored priority, 0 for Lowest up to 4 for Highest. Load's range check
    // against 5 has to follow if items are added.
    cmbMailPriority->addItems({"Lowest", "Low", "Normal", "High", "Highest"});
    auto* subject = new QHBoxLayout;
    subject->addWidget(EdtSubject, 1);
    subject->addWidget(btnAddSubjectParam);
    auto* body = new QHBoxLayout;
    body->addWidget(MmBody, 1);
    body->addWidget(btnAddBodyParam, 0, Qt::AlignTop);
    f->addRow(QStringLiteral("From"), EdtFrom);
    f->addRow(QStringLiteral("To"), EdtTo);
    f->addRow(QStringLiteral("Cc"), EdtCc);
    f->addRow(QStringLiteral("Bcc"), EdtBcc);
    f->addRow(QStringLiteral("Subject"), subject);
    f->addRow(QStringLiteral("Body"), body);
    f->addRow(cbxIncludeInput);
    f->addRow(QStringLiteral("Max. Size Attachment in KBytes"), EdtMailMaxAttachment);
    f->addRow(QStringLiteral("Priority"), cmbMailPriority);
    AddSaveClose(this, layout, btnSave, btnClose);
    resize(520, 420);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        SaveMailSetup = true;
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        SaveMailSetup = false;
        reject();
    });
    // The picker works on a copy of the text, and the field is set only when PickParameter reports
    // success, so a cancelled pick leaves the subject alone. The body button works the same way.
    connect(btnAddSubjectParam, &QToolButton::clicked, this, [this] {
        TfrmCommandPar picker(this);
        QString text = EdtSubject->text();
        if (PickParameter(picker, MacroListMail(), text)) EdtSubject->setText(text);
    });
    connect(btnAddBodyParam, &QToolButton::clicked, this, [this] {
        TfrmCommandPar picker(this);
        QString text = MmBody->toPlainText();
        if (PickParameter(picker, MacroListMail(), text)) MmBody->setPlainText(text);
    });
}

void TfrmMailSetup::Load(const TDmMailData& data)
{
    EdtFrom->setText(data.From);
    EdtTo->setText(data.Too);
    EdtCc->setText(data.Cc);
    EdtBcc->setText(data.Bcc);
    EdtSubject->setText(data.Subject);
    // Lines are joined with a line feed and split at the same character in Store, so three lines
    // come back as three.
    MmBody->setPlainText(data.Body()->ToQStringList().join(QLatin1Char('\n')));
    cbxIncludeInput->setChecked(data.Attachment);
    // A negative limit is shown as 0, which means unlimited here, and is stored as 0 after a save.
    EdtMailMaxAttachment->setValue(std::max(0, data.MaxAttachment));
    // A priority outside 0 to 4 selects nothing and is remembered in storedIndex: a stored 7 shows
    // an empty box and is written back as 7 unless the user picks an item.
    cmbMailPriority->setCurrentIndex(data.Priority >= 0 && data.Priority < 5 ? data.Priority : -1);
    cmbMailPriority->setProperty("storedIndex", data.Priority);
}

// An empty body is stored as one empty line, not as no lines, because splitting an empty text
// yields one empty piece.
void TfrmMailSetup::Store(TDmMailData& data) const
{
    data.From = EdtFrom->text();
    data.Too = EdtTo->text();
    data.Cc = EdtCc->text();
    data.Bcc = EdtBcc->text();
    data.Subject = EdtSubject->text();
    *data.Body() = TStringList::FromQStringList(MmBody->toPlainText().split(QLatin1Char('\n')));
    data.Attachment = cbxIncludeInput->isChecked();
    data.MaxAttachment = EdtMailMaxAttachment->value();
    // A stored priority the box has no item for stays.
    data.Priority = cmbMailPriority->currentIndex() >= 0 ? cmbMailPriority->currentIndex()
                                                         : cmbMailPriority->property("storedIndex").toInt();
}

// Without Save the data is untouched, and the returned subject is then the old one, so a caller
// can show the result in both cases.
QString EditMailData(QWidget* parent, TDmMailData& data)
{
    TfrmMailSetup form(parent);
    form.Load(data);
    EditorPrompt().RunModal(form);
    if (form.SaveMailSetup) form.Store(data);
    return data.Subject;
}

TfrmEventCopy::TfrmEventCopy(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEventCopy"));
    setWindowTitle(QStringLiteral(" Copy Event Setup"));
    auto* layout = new QVBoxLayout(this);
    lbxTargets = Named(new QListWidget(this), "lbxTargets");
    // The two script kinds can be copied from, not to.
    FillCheckList(lbxTargets,
                  {"On Success", "On Error", "On Backup Success", "On Backup Error", "On Verify Success",
                   "On Verify Error", "On File in Use", "On No File Found", "On Scan", "After Scan"});
    layout->addWidget(lbxTargets, 1);
    // The button takes the place of Save and is renamed below, so that it is found under the name
    // of its member.
    AddSaveClose(this, layout, btnCopy, btnClose, QStringLiteral("Cop&y"));
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    connect(btnCopy, &QPushButton::clicked, this, [this] {
        uecCopySetup = true;
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        uecCopySetup = false;
        reject();
    });
}

// The kinds are read from each item's user data and not from its row, so the caller gets the
// numbers put there when the list was filled. The result is empty when nothing is ticked, and it
// does not tell whether Copy was pressed; uecCopySetup does.
QList<int> TfrmEventCopy::Targets() const
{
    QList<int> out;
    for (int r = 0; r < lbxTargets->count(); ++r)
        if (lbxTargets->item(r)->checkState() == Qt::Checked)
            out << lbxTargets->item(r)->data(Qt::UserRole).toInt();
    return out;
}
