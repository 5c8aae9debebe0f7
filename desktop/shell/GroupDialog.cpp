/*
 * Asks for a rule group name and hands the answer back through its public widgets and the flags
 * SaveSettings and NextSettings. A caller fills the list with SetGroups, may preselect an entry
 * with SelectGroup, and reads the flags, the edit and Groups once the dialog has ended. Next and
 * Save end it as accepted; Close, Escape and the title bar clear both flags, so a flag from an
 * earlier opening cannot pass for a save. Deleting an entry changes the drop-down list alone, and
 * the caller has to store what Groups returns.
 */
#include "GroupDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

TfrmMRGroup::TfrmMRGroup(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmMRGroup"));
    setWindowTitle(QStringLiteral(" Moving Rule Group Settings"));
    auto* grid = new QGridLayout(this);
    lblGroupname = new QLabel(QStringLiteral("Enter new Groupname here"), this);
    edtGroupName = new QLineEdit(this);
    edtGroupName->setObjectName(QStringLiteral("edtGroupName"));
    edtGroupName->setToolTip(QStringLiteral("Enter new Groupname here"));
    edtGroupName->setMaxLength(100);
    lblGroups = new QLabel(QStringLiteral("Existing Groups"), this);
    cbxGroups = new QComboBox(this);
    cbxGroups->setObjectName(QStringLiteral("cbxGroups"));
    cbxGroups->setToolTip(QStringLiteral("Click <Delete> to remove a selected item from the 'Existing Groups' list. "
                                         "Don't forget to <Save> afterwards."));
    // Key presses go to the combo box first, so the dialog watches it through eventFilter to catch
    // Delete.
    cbxGroups->installEventFilter(this);
    btnNext = new QPushButton(QStringLiteral("&Next"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setToolTip(QStringLiteral("Save Settings & Next Form"));
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save Settings & Close Form"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Form"));
    grid->addWidget(lblGroupname, 0, 0);
    grid->addWidget(edtGroupName, 1, 0);
    grid->addWidget(lblGroups, 2, 0);
    grid->addWidget(cbxGroups, 3, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    grid->addLayout(buttons, 4, 0);
    connect(btnNext, &QPushButton::clicked, this, &TfrmMRGroup::btnNextClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmMRGroup::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmMRGroup::btnCloseClick);
    resize(340, 170);
}

void TfrmMRGroup::SetGroups(const QStringList& names)
{
    QStringList sorted;
    for (const QString& n : names) {
        // The first spelling of a name wins and blanks are dropped: "Work", " work " and "" leave
        // the single entry "Work".
        const QString name = n.trimmed();
        if (name.isEmpty()) continue;
        if (std::none_of(sorted.begin(), sorted.end(),
                         [&](const QString& s) { return s.compare(name, Qt::CaseInsensitive) == 0; }))
            sorted.append(name);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Without the clear, a second call would append to the old entries. Filling an empty combo box
    // makes its first entry current.
    cbxGroups->clear();
    cbxGroups->addItems(sorted);
}

QStringList TfrmMRGroup::Groups() const
{
    QStringList names;
    for (int i = 0; i < cbxGroups->count(); ++i) names.append(cbxGroups->itemText(i));
    return names;
}

void TfrmMRGroup::SelectGroup(const QString& name)
{
    // MatchFixedString compares the whole text without regard to case, so "work" finds "Work". An
    // unknown name leaves the selection as it was.
    const int i = cbxGroups->findText(name, Qt::MatchFixedString);
    if (i >= 0) cbxGroups->setCurrentIndex(i);
}

void TfrmMRGroup::btnNextClick()
{
    // A blank name keeps the dialog open with the flags untouched. Save has no such check, so its
    // caller must be ready for an empty name.
    if (edtGroupName->text().trimmed().isEmpty()) return;
    SaveSettings = true;
    NextSettings = true;
    done(QDialog::Accepted);
}

void TfrmMRGroup::btnSaveClick()
{
    SaveSettings = true;
    NextSettings = false;
    done(QDialog::Accepted);
}

void TfrmMRGroup::btnCloseClick()
{
    SaveSettings = false;
    NextSettings = false;
    done(QDialog::Rejected);
}

void TfrmMRGroup::closeEvent(QCloseEvent* event)
{
    // The title bar's close: Close.
    SaveSettings = false;
    NextSettings = false;
    QDialog::closeEvent(event);
}

// Escape arrives here and not in btnCloseClick, so the flags are cleared here too.
void TfrmMRGroup::reject()
{
    SaveSettings = false;
    NextSettings = false;
    QDialog::reject();
}

bool TfrmMRGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (!SelectOnly && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        watched == cbxGroups) {
        // "Default Group" is kept, compared letter for letter. Returning true ends the key press
        // here; with SelectOnly set, or nothing to remove, the key takes its normal way.
        if (cbxGroups->currentText() != QLatin1String("Default Group") && cbxGroups->currentIndex() >= 0) {
            cbxGroups->removeItem(cbxGroups->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
