/*
 * Edits the conditions under which a rule may run: other rules running, excluded dates, addresses,
 * disk space and the presence of a file. EditRulePrecondition takes an editable copy of the rule's
 * module, loads the dialog from it and runs it; Save calls back into that function, which checks
 * the rule is still free to change before it stores the controls and saves the copy. While the
 * user types, address and rule id lists are checked at once, and folders after a short pause by
 * timer. These checks colour the fields and fill labels but do not stop a save.
 */
#include "TfrmPreconditionSetup.h"

#include "AdvancedApp.h"
#include "DmPrecondition.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "HookSetEdit.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleSetupParts.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The line that Store writes back for a date item. The visible text is only for reading and may
// differ from it.
constexpr int kStoredRole = Qt::UserRole;
constexpr int kUnreadableRole = Qt::UserRole + 1;

// The spin box holds 0 to 100 only, so Load clamps stored values to the same range.
QSpinBox* Percent(QWidget* p, const char* name)
{
    auto* s = Named(new QSpinBox(p), name);
    s->setRange(0, 100);
    s->setSuffix(QStringLiteral(" %"));
    return s;
}

// Takes 0 for the default colour, 1 for green and 2 for red. The number is also kept as a
// property, so the state can be read without parsing the style sheet.
void Colour(QLineEdit* e, int colour)
{
    e->setStyleSheet(colour == 0   ? QString()
                     : colour == 1 ? QStringLiteral("color: green")
                                   : QStringLiteral("color: red"));
    e->setProperty("checkColour", colour);
}

// btnAddExcludeDateClick finds duplicates by comparing this text, so the items and the date being
// added must both be formatted here.
QString DateText(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// Makes an item for a date picked by the user, stored as midnight UTC. The item has no owner until
// it is put into a list.
QListWidgetItem* DateItem(const QDate& date)
{
    auto* item = new QListWidgetItem(DateText(date));
    item->setData(kStoredRole, ExcludeDateToStored(date));
    return item;
}

}  // namespace

// Seconds since 1970 at midnight UTC, as decimal text: 1970-01-02 becomes "86400". Using UTC keeps
// the number the same on machines in different time zones.
QString ExcludeDateToStored(const QDate& date)
{
    return QString::number(QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

// The reverse, dropping the time of day: both "86400" and "90000" give 1970-01-02. Text that is no
// whole number, an empty line included, gives an invalid date, which Load tests for.
QDate ExcludeDateFromStored(const QString& line)
{
    bool ok = false;
    const qint64 secs = line.trimmed().toLongLong(&ok);
    if (!ok) return QDate();
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).date();
}

// Returns a message for the first bad entry, or an empty string. Blank entries are skipped, so
// "12;;15;" passes, while "12;x" reports x. A number too large for an int fails the conversion and
// is reported too, and -1 is refused although it is a number.
QString RuleIdListFault(const QString& text)
{
    for (const QString& item : text.split(QLatin1Char(';'))) {
        if (item.trimmed().isEmpty()) continue;
        bool ok = false;
        const int id = item.trimmed().toInt(&ok);
        if (!ok || id == -1) return QStringLiteral("Not a valid RuleId: ") + item.trimmed();
    }
    return QString();
}

// Stops at the first entry that is no address, so "abc;def" reports only abc. An empty text has no
// entries and therefore no fault.
QString AddressListFault(const QString& text)
{
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (IsNotIPAddress(item.trimmed())) return QStringLiteral("not an IP address: ") + item.trimmed();
    return QString();
}

// The pages are added in a fixed order that the drop setup near the end relies on, since it finds
// the two disk space pages by index.
TfrmPreconditionSetup::TfrmPreconditionSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPreconditionSetup"));
    setWindowTitle(QStringLiteral(" Precondition Setup"));
    auto* layout = new QVBoxLayout(this);
    pclPrecondition = Named(new QTabWidget(this), "pclPrecondition");
    layout->addWidget(pclPrecondition, 1);

    auto* ids = Named(new QWidget(pclPrecondition), "shtRuleId");
    auto* il = new QVBoxLayout(ids);
    auto* idRow = new QHBoxLayout;
    cbxRuleIdNotRunning = MakeCheck(ids, "cbxRuleIdNotRunning", "Don't Execute when RuleId");
    edtRuleIdNotRunning = Named(new QLineEdit(ids), "edtRuleIdNotRunning");
    edtRuleIdNotRunning->setToolTip(QStringLiteral("Rule ids separated by \";\""));
    idRow->addWidget(cbxRuleIdNotRunning);
    idRow->addWidget(edtRuleIdNotRunning, 1);
    idRow->addWidget(new QLabel(QStringLiteral("is running."), ids));
    il->addLayout(idRow);
    lblRuleIdFault = MakeFaultLabel(ids, "lblRuleIdFault");
    il->addWidget(lblRuleIdFault);
    il->addStretch(1);
    pclPrecondition->addTab(ids, QStringLiteral("RuleId"));

    auto* dates = Named(new QWidget(pclPrecondition), "shtDate");
    auto* dl = new QVBoxLayout(dates);
    cbxExcludeDates = MakeCheck(dates, "cbxExcludeDates", "Don't Execute on the following dates");
    dl->addWidget(cbxExcludeDates);
    auto* dateRow = new QHBoxLayout;
    lbxExcludeDates = Named(new QListWidget(dates), "lbxExcludeDates");
    dateRow->addWidget(lbxExcludeDates, 1);
    auto* dateButtons = new QVBoxLayout;
    dtpExcludeDate = Named(new QDateEdit(QDate::currentDate(), dates), "dtpExcludeDate");
    dtpExcludeDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpExcludeDate->setToolTip(QStringLiteral("YYYY-MM-DD (ISO 8601)"));
    dtpExcludeDate->setCalendarPopup(true);
    btnAddExcludeDate = Named(new QPushButton(QStringLiteral("Add Date"), dates), "btnAddExcludeDate");
    btnUpdExcludeDate = Named(new QPushButton(QStringLiteral("Upd Date"), dates), "btnUpdExcludeDate");
    btnDelExcludeDate = Named(new QPushButton(QStringLiteral("Del Filter"), dates), "btnDelExcludeDate");
    for (QWidget* w : std::initializer_list<QWidget*>{dtpExcludeDate, btnAddExcludeDate, btnUpdExcludeDate,
                                                      btnDelExcludeDate})
        dateButtons->addWidget(w);
    dateButtons->addStretch(1);
    dateRow->addLayout(dateButtons);
    dl->addLayout(dateRow, 1);
    pclPrecondition->addTab(dates, QStringLiteral("Date"));

    auto* ip = Named(new QWidget(pclPrecondition), "shtIP");
    auto* pf = new QFormLayout(ip);
    cbxIncludeIP = MakeCheck(ip, "cbxIncludeIP", "Execute when my IP address is");
    edtIncludeIP = Named(new QLineEdit(ip), "edtIncludeIP");
    cbxIncludePing = MakeCheck(ip, "cbxIncludePing", "Execute when ping succeeds to");
    edtIncludePing = Named(new QLineEdit(ip), "edtIncludePing");
    cbxIncludePingFail = MakeCheck(ip, "cbxIncludePingFail", "Execute when ping fails to");
    edtIncludePingFail = Named(new QLineEdit(ip), "edtIncludePingFail");
    for (QLineEdit* e : {edtIncludePing, edtIncludePingFail})
        e->setToolTip(QStringLiteral("Addresses separated by \";\""));
    lblIPFault = MakeFaultLabel(ip, "lblIPFault");
    pf->addRow(cbxIncludeIP, edtIncludeIP);
    pf->addRow(cbxIncludePing, edtIncludePing);
    pf->addRow(cbxIncludePingFail, edtIncludePingFail);
    pf->addRow(lblIPFault);
    pclPrecondition->addTab(ip, QStringLiteral("IP"));

    // Builds one disk space page for either kind. The members are passed as references to
    // pointers, so each call sets the dialog's own fields, and they hold nothing usable before it
    // has run.
    auto spaceTab = [this](bool used, QCheckBox*& tick, QLineEdit*& dir, QToolButton*& browse,
                           QSpinBox*& start, QSpinBox*& stop, QLabel*& label, QTimer*& timer) {
        auto* tab = new QWidget(pclPrecondition);
        tab->setObjectName(used ? QStringLiteral("shtUsedDiskSpace") : QStringLiteral("shtFreeDiskSpace"));
        auto* f = new QFormLayout(tab);
        tick = MakeCheck(tab, used ? "cbxUsedDiskSpace" : "cbxFreeDiskSpace",
                         used ? "Check Used Disk Space" : "Check Free Disk Space");
        dir = Named(new QLineEdit(tab), used ? "edtUsedDiskSpaceDir" : "edtFreeDiskSpaceDir");
        browse = MakeDots(tab, used ? "btnUsedDiskSpaceDir" : "btnFreeDiskSpaceDir", "Add/Upd Directory");
        start = Percent(tab, used ? "edtUsedDiskSpaceStart" : "edtFreeDiskSpaceStart");
        stop = Percent(tab, used ? "edtUsedDiskSpaceStop" : "edtFreeDiskSpaceStop");
        label = Named(new QLabel(QStringLiteral("%"), tab), used ? "lblUsedDiskSpace" : "lblFreeDiskSpace");
        timer = new QTimer(this);
        // The timer fires once, 500 ms after the last change. Typing ten letters quickly restarts
        // it ten times but looks at the disk once, which matters for slow or network folders.
        timer->setSingleShot(true);
        timer->setInterval(500);
        auto* row = new QHBoxLayout;
        row->addWidget(dir, 1);
        row->addWidget(browse);
        row->addWidget(label);
        f->addRow(tick);
        f->addRow(QStringLiteral("Select Directory:"), row);
        f->addRow(used ? QStringLiteral("Enable scan when used space > then (%)")
                       : QStringLiteral("Enable scan when free space > then (%)"),
                  start);
        f->addRow(used ? QStringLiteral("Disable scan when used space <= then (%)")
                       : QStringLiteral("Disable scan when free space <= then (%)"),
                  stop);
        pclPrecondition->addTab(tab,
                                used ? QStringLiteral("Used Disk Space") : QStringLiteral("Free Disk Space"));
        // The overload picks start() without an argument, which restarts a running timer with the
        // interval set above. Text set by Load or by the browse button also comes this way.
        connect(dir, &QLineEdit::textChanged, timer, qOverload<>(&QTimer::start));
        connect(timer, &QTimer::timeout, this, [this, used] { CheckSpaceFolder(used); });
        // Clamped when the value is left, not at each keystroke.
        connect(start, &QSpinBox::editingFinished, this, [this, start, stop] { ClampStop(start, stop); });
        // The captures copy the pointers and not the references, so the handler stays usable after
        // this builder has returned. Leaving either box clamps, since lowering the start can also
        // put the stop above it.
        connect(stop, &QSpinBox::editingFinished, this, [this, start, stop] { ClampStop(start, stop); });
        connect(browse, &QToolButton::clicked, this, [this, dir] {
            const QString chosen =
                EditorPrompt().ChooseFolder(this, QStringLiteral("Add/Upd Directory"), dir->text().trimmed());
            // An empty result means nothing was chosen and keeps the text. A chosen folder
            // replaces the whole text, also when it was a list separated by semicolons.
            if (!chosen.isEmpty()) dir->setText(chosen);
        });
    };
    // The free space page has to be built first: it becomes page 3 and the used space page becomes
    // page 4.
    spaceTab(false, cbxFreeDiskSpace, edtFreeDiskSpaceDir, btnFreeDiskSpaceDir, edtFreeDiskSpaceStart,
             edtFreeDiskSpaceStop, lblFreeDiskSpace, tmrChkFreeDiskSpaceDir);
    spaceTab(true, cbxUsedDiskSpace, edtUsedDiskSpaceDir, btnUsedDiskSpaceDir, edtUsedDiskSpaceStart,
             edtUsedDiskSpaceStop, lblUsedDiskSpace, tmrChkUsedDiskSpaceDir);

    auto* file = Named(new QWidget(pclPrecondition), "shtFile");
    auto* ff = new QFormLayout(file);
    cbxFileExists = MakeCheck(file, "cbxFileExists", "Execute when file exists");
    edtFileExists = Named(new QLineEdit(file), "edtFileExists");
    btnFileExists = MakeDots(file, "btnFileExists", "Select File");
    cbxFileExistsDelAfterSuccess =
        MakeCheck(file, "cbxFileExistsDelAfterSuccess", "Delete file after successful transfer");
    cbxFileExistsDelAfterSuccess->setToolTip(
        QStringLiteral("Delete file after successful transfer to destination"));
    cbxFileExistsDelAfterTransfer =
        MakeCheck(file, "cbxFileExistsDelAfterTransfer", "Delete file after transfer");
    cbxFileExistsDelAfterTransfer->setToolTip(
        QStringLiteral("Delete file after transfer to destination (errors are allowed)"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(edtFileExists, 1);
    fileRow->addWidget(btnFileExists);
    ff->addRow(cbxFileExists);
    ff->addRow(fileRow);
    ff->addRow(cbxFileExistsDelAfterSuccess);
    ff->addRow(cbxFileExistsDelAfterTransfer);
    pclPrecondition->addTab(file, QStringLiteral("File"));

    AddSaveClose(this, layout, btnSave, btnClose);
    pclPrecondition->setCurrentIndex(0);
    // The two disk space pages and the file page take dropped files. The dialog filters their
    // events, so no widget class of its own is needed for them. A page inserted before these would
    // shift the indexes.
    for (QWidget* tab : {pclPrecondition->widget(3), pclPrecondition->widget(4), file}) {
        tab->setAcceptDrops(true);
        tab->installEventFilter(this);
    }

    connect(btnAddExcludeDate, &QPushButton::clicked, this, [this] { btnAddExcludeDateClick(); });
    connect(btnUpdExcludeDate, &QPushButton::clicked, this, [this] { btnUpdExcludeDateClick(); });
    connect(btnDelExcludeDate, &QPushButton::clicked, this, [this] { btnDelExcludeDateClick(); });
    connect(edtRuleIdNotRunning, &QLineEdit::textChanged, this, [this] { edtRuleIdNotRunningChange(); });
    for (QLineEdit* e : {edtIncludeIP, edtIncludePing, edtIncludePingFail})
        connect(e, &QLineEdit::textChanged, this, [this] { edtIncludeIPChange(); });
    for (QCheckBox* c : {cbxIncludeIP, cbxIncludePing, cbxIncludePingFail, cbxRuleIdNotRunning})
        connect(c, &QCheckBox::toggled, this, [this] {
            edtIncludeIPChange();
            edtRuleIdNotRunningChange();
        });
    connect(btnFileExists, &QToolButton::clicked, this, [this] {
        const QString chosen =
            EditorPrompt().ChooseOpenFile(this, QStringLiteral("Select File"),
                                          edtFileExists->text().trimmed(), QStringLiteral("All types (*)"));
        // An empty result leaves the field as it was.
        if (!chosen.isEmpty()) edtFileExists->setText(chosen);
    });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        upsSaveSetup = false;
        reject();
    });
}

// A field takes one path, so only the first of several dropped names is used. An empty list
// changes nothing.
void TfrmPreconditionSetup::DragDropDirDrop(QLineEdit* target, const QStringList& names)
{
    if (target && !names.isEmpty()) target->setText(names.first());
}

// Finds the field for a drop by the object name of the page, so renaming a page in the constructor
// also means changing it here. Events without a target go on to QDialog.
bool TfrmPreconditionSetup::eventFilter(QObject* watched, QEvent* event)
{
    auto* tab = qobject_cast<QWidget*>(watched);
    QLineEdit* target = !tab ? nullptr
                        : tab->objectName() == QLatin1String("shtFreeDiskSpace") ? edtFreeDiskSpaceDir
                        : tab->objectName() == QLatin1String("shtUsedDiskSpace") ? edtUsedDiskSpaceDir
                        : tab->objectName() == QLatin1String("shtFile")          ? edtFileExists
                                                                                 : nullptr;
    if (target && event->type() == QEvent::DragEnter) {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // Accepting the enter event is what lets the later drop reach the page; a drag without
        // URLs, such as plain text, is not accepted.
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
        return true;
    }
    if (target && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        // Only URLs of local files count. A dragged web link leaves the list empty, and the field
        // then keeps its text.
        QStringList names;
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) names << url.toLocalFile();
        DragDropDirDrop(target, names);
        e->acceptProposedAction();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmPreconditionSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    upsFirstShow = true;
}

void TfrmPreconditionSetup::Load(const TDmPrecondition& pcConst)
{
    // The cast is there to call the module's getters; nothing in Load changes the module.
    auto& pc = const_cast<TDmPrecondition&>(pcConst);
    cbxRuleIdNotRunning->setChecked(pc.UseRuleIdNotRunning());
    edtRuleIdNotRunning->setText(pc.RuleIdNotRunning());
    cbxExcludeDates->setChecked(pc.UseExcludeDates());
    // Emptied first, so that loading again does not list the dates twice.
    lbxExcludeDates->clear();
    for (const QString& line : pc.ExcludeDates()) {
        const QDate date = ExcludeDateFromStored(line);
        if (date.isValid()) {
            // DateItem stores midnight, which is then overwritten by the original line. A stored
            // "90000" shows as 1970-01-02 and is saved as "90000" again, not as "86400".
            auto* item = DateItem(date);
            // The line as stored: a time past midnight stays as it was.
            item->setData(kStoredRole, line);
            lbxExcludeDates->addItem(item);
            continue;
        }
        // An unreadable line is shown marked and stored again as it was.
        auto* item = new QListWidgetItem(line + QStringLiteral("  (unreadable, kept)"), lbxExcludeDates);
        item->setData(kStoredRole, line);
        item->setData(kUnreadableRole, true);
        item->setForeground(QColor(Qt::red));
    }
    cbxIncludeIP->setChecked(pc.UseIncludeIP());
    edtIncludeIP->setText(pc.IncludeIP());
    cbxIncludePing->setChecked(pc.UseIncludePing());
    edtIncludePing->setText(pc.IncludePing());
    cbxIncludePingFail->setChecked(pc.UseIncludePingFail());
    edtIncludePingFail->setText(pc.IncludePingFail());
    cbxFreeDiskSpace->setChecked(pc.UseFreeDiskSpace());
    edtFreeDiskSpaceDir->setText(pc.FreeDiskSpaceDir());
    // Clamped while still 64 bits wide, because narrowing to int first could turn a huge value
    // into one that looks valid. A stored 250 shows as 100, and saving then writes 100.
    edtFreeDiskSpaceStart->setValue(int(std::clamp<qint64>(pc.FreeDiskSpaceStart(), 0, 100)));
    edtFreeDiskSpaceStop->setValue(int(std::clamp<qint64>(pc.FreeDiskSpaceStop(), 0, 100)));
    cbxUsedDiskSpace->setChecked(pc.UseUsedDiskSpace());
    edtUsedDiskSpaceDir->setText(pc.UsedDiskSpaceDir());
    edtUsedDiskSpaceStart->setValue(int(std::clamp<qint64>(pc.UsedDiskSpaceStart(), 0, 100)));
    edtUsedDiskSpaceStop->setValue(int(std::clamp<qint64>(pc.UsedDiskSpaceStop(), 0, 100)));
    cbxFileExists->setChecked(pc.UseFileExists());
    edtFileExists->setText(pc.FileExists());
    cbxFileExistsDelAfterSuccess->setChecked(pc.FileExistsDelAfterSuccess());
    cbxFileExistsDelAfterTransfer->setChecked(pc.FileExistsDelAfterTransfer());
    // Called directly, since setting a text that is already there sends no signal. The folder
    // checks are not called here; they follow from the timers once a directory text has changed.
    edtRuleIdNotRunningChange();
    edtIncludeIPChange();
}

// Copies the controls into the module without refusing anything, so a faulty id or address list is
// stored as typed.
void TfrmPreconditionSetup::Store(TDmPrecondition& pc) const
{
    pc.SetUseRuleIdNotRunning(cbxRuleIdNotRunning->isChecked());
    pc.SetRuleIdNotRunning(edtRuleIdNotRunning->text());
    pc.SetUseExcludeDates(cbxExcludeDates->isChecked());
    // Collected from the stored lines and not from the visible texts, so unreadable lines go back
    // without their added remark.
    TStringList dates;
    for (int r = 0; r < lbxExcludeDates->count(); ++r)
        dates.Add(lbxExcludeDates->item(r)->data(kStoredRole).toString());
    pc.SetExcludeDates(dates);
    pc.SetUseIncludeIP(cbxIncludeIP->isChecked());
    pc.SetIncludeIP(edtIncludeIP->text());
    pc.SetUseIncludePing(cbxIncludePing->isChecked());
    pc.SetIncludePing(edtIncludePing->text());
    pc.SetUseIncludePingFail(cbxIncludePingFail->isChecked());
    pc.SetIncludePingFail(edtIncludePingFail->text());
    pc.SetUseFreeDiskSpace(cbxFreeDiskSpace->isChecked());
    pc.SetFreeDiskSpaceDir(edtFreeDiskSpaceDir->text());
    pc.SetFreeDiskSpaceStart(edtFreeDiskSpaceStart->value());
    // Keeps the stop at or below the start even if the boxes were not clamped before: start 20
    // with stop 35 stores 20 for both.
    pc.SetFreeDiskSpaceStop(std::min(edtFreeDiskSpaceStop->value(), edtFreeDiskSpaceStart->value()));
    pc.SetUseUsedDiskSpace(cbxUsedDiskSpace->isChecked());
    pc.SetUsedDiskSpaceDir(edtUsedDiskSpaceDir->text());
    pc.SetUsedDiskSpaceStart(edtUsedDiskSpaceStart->value());
    pc.SetUsedDiskSpaceStop(std::min(edtUsedDiskSpaceStop->value(), edtUsedDiskSpaceStart->value()));
    pc.SetUseFileExists(cbxFileExists->isChecked());
    pc.SetFileExists(edtFileExists->text().trimmed());
    pc.SetFileExistsDelAfterSuccess(cbxFileExistsDelAfterSuccess->isChecked());
    pc.SetFileExistsDelAfterTransfer(cbxFileExistsDelAfterTransfer->isChecked());
}

// Covers the rule ids only. Address faults are shown on the IP page and do not come up on Save.
QString TfrmPreconditionSetup::Fault() const
{
    // Said, not refused: an id that is no rule or an address that answers no
    // ping only keeps the condition from holding.
    return RuleIdListFault(edtRuleIdNotRunning->text());
}

// A date already listed is not added again. A stored line with a time later that day counts as the
// same date, because its visible text is equal; an unreadable line cannot match, as its text
// carries a remark.
void TfrmPreconditionSetup::btnAddExcludeDateClick()
{
    const QString text = DateText(dtpExcludeDate->date());
    for (int r = 0; r < lbxExcludeDates->count(); ++r)
        if (lbxExcludeDates->item(r)->text() == text) return;
    lbxExcludeDates->addItem(DateItem(dtpExcludeDate->date()));
}

void TfrmPreconditionSetup::btnUpdExcludeDateClick()
{
    const int r = lbxExcludeDates->currentRow();
    // Without a current row there is nothing to replace.
    if (r < 0) return;
    // takeItem hands the item over to the caller, so it has to be deleted here. The new item goes
    // in at the same row and stores midnight, so an earlier time of day or an unreadable line is
    // gone after the update.
    delete lbxExcludeDates->takeItem(r);
    lbxExcludeDates->insertItem(r, DateItem(dtpExcludeDate->date()));
    // Removing the row moved the selection, so it is set back; another press then changes the same
    // entry.
    lbxExcludeDates->setCurrentRow(r);
}

void TfrmPreconditionSetup::btnDelExcludeDateClick()
{
    const int r = lbxExcludeDates->currentRow();
    // As above, the removed item is no longer owned by the list.
    if (r >= 0) delete lbxExcludeDates->takeItem(r);
}

void TfrmPreconditionSetup::edtRuleIdNotRunningChange()
{
    // Said beside the field, never in a box at each keystroke.
    const QString fault = RuleIdListFault(edtRuleIdNotRunning->text());
    lblRuleIdFault->setText(fault);
    // A valid list keeps the default colour and not green, because the check covers only the form
    // of the ids and not whether such rules exist.
    Colour(edtRuleIdNotRunning, fault.isEmpty() ? 0 : 2);
}

// Checks all three address fields at each change of one, because they share a single fault label.
void TfrmPreconditionSetup::edtIncludeIPChange()
{
    // This field is taken as one address and is not split at semicolons as the ping fields are.
    const QString ip = edtIncludeIP->text().trimmed();
    Colour(edtIncludeIP, ip.isEmpty() ? 0 : IsNotIPAddress(ip) ? 2 : 1);
    QString fault;
    if (!ip.isEmpty() && IsNotIPAddress(ip))
        fault = QStringLiteral("My IP address: not an IP address: ") + ip;
    for (auto [edit, what] : {std::pair{edtIncludePing, "Ping succeeds to: "},
                              std::pair{edtIncludePingFail, "Ping fails to: "}}) {
        const QString f = AddressListFault(edit->text());
        // Each field is coloured by its own result, but the label keeps the first fault. With
        // "abc" in both ping fields both turn red, and the label reads "Ping succeeds to: not an
        // IP address: abc".
        Colour(edit, edit->text().trimmed().isEmpty() ? 0 : f.isEmpty() ? 1 : 2);
        if (!f.isEmpty() && fault.isEmpty()) fault = QString::fromLatin1(what) + f;
    }
    lblIPFault->setText(fault);
}

// Lowers the stop to the start and never moves the start. Start 20 with stop 35 becomes 20 and 20;
// raising the start afterwards does not bring the 35 back.
void TfrmPreconditionSetup::ClampStop(QSpinBox* start, QSpinBox* stop)
{
    if (stop->value() > start->value()) stop->setValue(start->value());
}

// Runs when the pause timer of the page fires, and shows whether the folders exist and how full
// their disk is.
void TfrmPreconditionSetup::CheckSpaceFolder(bool used)
{
    QTimer* timer = used ? tmrChkUsedDiskSpaceDir : tmrChkFreeDiskSpaceDir;
    QLineEdit* edit = used ? edtUsedDiskSpaceDir : edtFreeDiskSpaceDir;
    QLabel* label = used ? lblUsedDiskSpace : lblFreeDiskSpace;
    // Drops a check still waiting, so a direct call is not followed by a second one for the same
    // text.
    timer->stop();
    for (const QString& raw : edit->text().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        // With validation off each entry is skipped before the disk is touched, so colour and
        // label stay as they are.
        if (!upsUseWinValidation || item.isEmpty()) continue;
        // The first missing folder turns the field red, clears the figure and ends the check, even
        // if folders before it were found.
        if (!QDir(item).exists()) {
            Colour(edit, 2);
            label->setText(QStringLiteral("%"));
            return;
        }
        Colour(edit, 1);
        const int percent = used ? GetDiskUsedPercent(item) : GetDiskFreePercent(item);
        // Each folder overwrites the figure of the one before, so for a list of two existing
        // folders the label ends with the percentage of the second.
        label->setText(QString::number(percent) + QStringLiteral("%"));
    }
}

void TfrmPreconditionSetup::btnSaveClick()
{
    // Store limits the values as well; clamping here makes the boxes show what will be saved, also
    // when the dialog stays open after a failed save.
    ClampStop(edtFreeDiskSpaceStart, edtFreeDiskSpaceStop);
    ClampStop(edtUsedDiskSpaceStart, edtUsedDiskSpaceStop);
    // Only a message: there is no return, and the save goes on with the list as typed.
    if (!Fault().isEmpty())
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("Not a valid RuleId"));
    // On failure the callback has told the user why, and the dialog stays open with the input
    // intact.
    if (OnSave && !OnSave()) return;
    upsSaveSetup = true;
    accept();
}

// Returns true only after a completed save. With no editable rule or no settings store it returns
// false without opening anything.
bool EditRulePrecondition(TRuleEditContext& context, QWidget* parent)
{
    TDmRule* rule = context.EditableRule();
    if (!rule || !context.Settings) return false;
    TModuleEdit edit(*rule, QStringLiteral("DmPrecondition"), QStringLiteral("TDmPrecondition"));
    // The dialog works on this copy, so the rule keeps its present conditions until the save
    // succeeds.
    auto* copy = edit.CopyAs<TDmPrecondition>();
    if (!copy) {
        EditorPrompt().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("The precondition setup cannot be opened: the module is not available"));
        return false;
    }
    TfrmPreconditionSetup dialog(parent);
    const TDmAdvRuleOptions* adv = RuleAdvOptions(*rule);
    // A rule without advanced options counts as having validation on. The flag is set before Load,
    // whose directory texts start the timers that later read it.
    dialog.upsUseWinValidation = !adv || adv->UseWinValidation();
    dialog.Load(*copy);
    dialog.OnSave = [&]() -> bool {
        // The rule can change while the dialog is open, so this is asked at each press of Save and
        // before anything else touches the rule.
        if (!context.StillEditable(*rule)) {
            EditorPrompt().Inform(
                TQuestionKind::Error, ProgramBaseName(),
                QStringLiteral("The precondition setup could not be saved: the rule was deleted "
                               "or is being read again"));
            return false;
        }
        if (!RuleThreadsIdleForSave(context, *rule, &dialog)) return false;
        // Changes only the copy. If the save below fails, the next attempt writes all the controls
        // into it again.
        dialog.Store(*copy);
        QString error;
        // The function passed in makes the rule's precondition module through CreatePrecondition,
        // for Save to use on the rule it is given.
        if (!edit.Save(
                *context.Settings, [](TDmRule& r) { return r.CreatePrecondition(true); }, {}, error)) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("The precondition setup could not be saved: ") + error);
            return false;
        }
        // Both space windows start afresh, their next outcome logged.
        if (auto* live = rule->SlotAs<TDmPrecondition>(QStringLiteral("DmPrecondition")))
            live->ResetSpaceWindows();
        // Reached only after a successful save, so a failed attempt does not report the rule as
        // changed.
        context.RuleChanged(*rule);
        return true;
    };
    EditorPrompt().RunModal(dialog);
    return dialog.upsSaveSetup;
}
