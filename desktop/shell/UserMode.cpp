/*
 * Shows or hides named controls of the program's forms by user mode: mode 0 shows all that are
 * covered, mode 1 follows a stored flag for each control name. Walk finds the controls both for
 * listing and for applying, so the setup dialog offers just what ExecuteUserMode can switch. The
 * mode lives in one shared object that CreateDmUserMode makes before anything can read it. The
 * dialog edits a copy, writes it back on Save and emits Saved; it does not touch the forms itself.
 */
#include "UserMode.h"

#include "FormStorage.h"

#include "AppStorage.h"
#include "RadioGroup.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

// The folders in UserModeFolder lie below this path and spell it out again, so a change here must
// be repeated there.
const QString TDmUserMode::StoragePath = QStringLiteral("Quillorex\\DmUserMode");

namespace {

// Returns the pointer by reference, so CreateDmUserMode can fill and reset it in place.
std::unique_ptr<TDmUserMode>& Instance()
{
    static std::unique_ptr<TDmUserMode> instance;
    return instance;
}

// Decides which forms are searched for each kind. Entries may be null, which Walk skips; a value
// outside the enumeration gives an empty list, so nothing is visited.
QList<QWidget*> FormsOf(const TUserModeForms& f, TUserModeKind kind)
{
    switch (kind) {
    case TUserModeKind::TabSheets:
    case TUserModeKind::GroupBoxes: return {f.Main, f.Source, f.Destination};
    case TUserModeKind::RadioGroups: return {f.Destination};
    case TUserModeKind::Buttons: return {f.Source, f.SelectSource, f.SelectDestination};
    }
    return {};
}

// A radio group: the class, or a group box of radio buttons named as one
// ("rgp...", as the destination panel builds its choices).
bool IsRadioGroup(const QGroupBox* box)
{
    return qobject_cast<const TRadioGroup*>(box) || box->objectName().startsWith(QLatin1String("rgp"));
}

// A control of the form itself, not of another window inside it (the
// selection windows and dialogs are children of the main window).
bool OwnedBy(const QWidget* form, const QWidget* w)
{
    // Starts at the control itself, so one that is a window of its own is refused, but stops
    // before testing the form, which may well be a window.
    for (const QWidget* p = w; p && p != form; p = p->parentWidget())
        if (p->isWindow()) return false;
    return true;
}

// Calls visit(name, setVisible) for every covered control of a kind.
template <class F>
void Walk(const TUserModeForms& forms, TUserModeKind kind, F&& visit)
{
    // Controls without an object name are left out because the name is the key their flag is
    // stored under. findChildren searches all depths, so OwnedBy has to sort out what belongs to
    // nested windows.
    for (QWidget* form : FormsOf(forms, kind)) {
        if (!form) continue;  // not built yet
        switch (kind) {
        case TUserModeKind::TabSheets:
            for (QTabWidget* tabs : form->findChildren<QTabWidget*>())
                if (OwnedBy(form, tabs))
                    for (int i = 0; i < tabs->count(); ++i) {
                        // The tab is switched through its index, not the page through its own
                        // visibility, which the tab widget manages itself as tabs change.
                        QWidget* page = tabs->widget(i);
                        if (page && !page->objectName().isEmpty())
                            visit(page->objectName(), [tabs, i](bool on) { tabs->setTabVisible(i, on); });
                    }
            break;
        case TUserModeKind::GroupBoxes:
            for (QGroupBox* box : form->findChildren<QGroupBox*>())
                if (!IsRadioGroup(box) && !box->objectName().isEmpty() && OwnedBy(form, box))
                    visit(box->objectName(), [box](bool on) { box->setVisible(on); });
            break;
        case TUserModeKind::RadioGroups:
            for (QGroupBox* group : form->findChildren<QGroupBox*>())
                if (IsRadioGroup(group) && !group->objectName().isEmpty() && OwnedBy(form, group))
                    visit(group->objectName(), [group](bool on) { group->setVisible(on); });
            break;
        case TUserModeKind::Buttons:
            // Qt gives its internal buttons names that begin with "qt_"; those are not the
            // program's to hide.
            for (QToolButton* button : form->findChildren<QToolButton*>())
                if (!button->objectName().isEmpty() && !button->objectName().startsWith(QLatin1String("qt_")) &&
                    OwnedBy(form, button))
                    visit(button->objectName(), [button](bool on) { button->setVisible(on); });
            break;
        }
    }
}

constexpr TUserModeKind kKinds[] = {TUserModeKind::TabSheets, TUserModeKind::GroupBoxes,
                                    TUserModeKind::RadioGroups, TUserModeKind::Buttons};

}  // namespace

// Reports whether the wanted state holds afterwards. Creating twice keeps the first object with
// its mode, destroying twice does no harm, and an exception gives false.
bool CreateDmUserMode(bool create)
{
    try {
        if (create && !Instance()) Instance() = std::make_unique<TDmUserMode>();
        if (!create) Instance().reset();
        return (Instance() != nullptr) == create;
    } catch (...) {
        return false;
    }
}

// Null before CreateDmUserMode(true) and after CreateDmUserMode(false), so callers have to check
// it.
TDmUserMode* DmUserMode()
{
    return Instance().get();
}

// Loads into the shared object and therefore fails when none has been created.
bool ReadDmUserMode(TJvCustomAppStorage& settings)
{
    if (!Instance()) return false;
    return settings.ReadPersistent(TDmUserMode::StoragePath, Instance().get(), true, true);
}

// Ends in a backslash so that a control's name can be appended directly to form the key of its
// flag.
QString UserModeFolder(TUserModeKind kind)
{
    switch (kind) {
    case TUserModeKind::TabSheets: return QStringLiteral("Quillorex\\DmUserMode\\TabSheets\\");
    case TUserModeKind::GroupBoxes: return QStringLiteral("Quillorex\\DmUserMode\\GroupBoxes\\");
    case TUserModeKind::RadioGroups: return QStringLiteral("Quillorex\\DmUserMode\\RadioGroups\\");
    case TUserModeKind::Buttons: return QStringLiteral("Quillorex\\DmUserMode\\Buttons\\");
    }
    return {};
}

// A name found on several forms is listed once, as its controls share one stored flag and are
// switched together.
QStringList UserModeControls(const TUserModeForms& forms, TUserModeKind kind)
{
    QStringList names;
    Walk(forms, kind, [&](const QString& name, auto) {
        if (!names.contains(name)) names.append(name);
    });
    return names;
}

// Any mode but 0 and 1 leaves the forms as they are. Mode 0 doesn't read the flags, and nothing
// here erases them, so they apply again when mode 1 returns.
void ExecuteUserMode(const TUserModeForms& forms, int mode, TJvCustomAppStorage& settings)
{
    if (mode != 0 && mode != 1) return;
    for (TUserModeKind kind : kKinds) {
        const QString folder = UserModeFolder(kind);
        Walk(forms, kind, [&](const QString& name, auto setVisible) {
            // The default of true keeps a control visible until it has been unticked and saved,
            // which also covers controls added later.
            setVisible(mode == 0 ? true : settings.ReadBoolean(folder + name, true));
        });
    }
    // The first page the mode shows: a hidden tab's page stays hidden.
    if (mode == 1 && forms.Source)
        if (auto* pages = forms.Source->findChild<QTabWidget*>(QStringLiteral("pclSource")))
            for (int i = 0; i < pages->count(); ++i)
                if (pages->isTabVisible(i)) {
                    // With tabs 0 and 1 hidden, page 2 is chosen and the search ends; with every
                    // tab hidden the current page is not changed.
                    pages->setCurrentIndex(i);
                    break;
                }
}

// The window is deleted when it closes, so it must be created with new, and a kept pointer has to
// be a guarded one. The forms and the settings must outlive it.
TfrmUserMode::TfrmUserMode(const TUserModeForms& forms, TJvCustomAppStorage& settings, QWidget* parent)
    : QDialog(parent, Qt::Tool), FForms(forms), FSettings(settings)
{
    setObjectName(QStringLiteral("frmUserMode"));
    setWindowTitle(QStringLiteral(" User Mode Setup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // Edits go to the copy, so closing without Save leaves the shared mode alone. Without a shared
    // object the copy keeps its defaults.
    if (TDmUserMode* mode = DmUserMode()) Published::Assign(&Copy, mode);
    auto* layout = new QVBoxLayout(this);
    rgpUserMode = new TRadioGroup(QStringLiteral(" User Mode "),
                                  {QStringLiteral("Expert User Mode"), QStringLiteral("Basic User Mode")}, this);
    rgpUserMode->setObjectName(QStringLiteral("rgpUserMode"));
    layout->addWidget(rgpUserMode);
    pclUserMode = new QTabWidget(this);
    pclUserMode->setObjectName(QStringLiteral("pclUserMode"));
    auto page = [this](const char* name, const QString& caption) {
        auto* list = new QListWidget(pclUserMode);
        list->setObjectName(QString::fromLatin1(name));
        pclUserMode->addTab(list, caption);
        return list;
    };
    lbxTabsheets = page("lbxTabsheets", QStringLiteral("Tabsheets"));
    lbxGroupBoxes = page("lbxGroupBoxes", QStringLiteral("GroupBoxes"));
    lbxRadioGroups = page("lbxRadioGroups", QStringLiteral("RadioGroups"));
    lbxButtons = page("lbxButtons", QStringLiteral("Buttons"));
    layout->addWidget(pclUserMode, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save & Close Setup"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, &TfrmUserMode::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(rgpUserMode, &TRadioGroup::ItemIndexChanged, this, [this] { rgpUserModeClick(); });
    // Any mode but 1 is shown as expert. The direct call below fills the lists even when setting
    // the index reports no change.
    rgpUserMode->SetItemIndex(Copy.Mode() == 1 ? 1 : 0);
    rgpUserModeClick();
    resize(420, 460);
}

// Restores the geometry once, on the first show, and saves it on each change from visible to
// hidden, while the window still has its place. Hiding a window that isn't visible saves nothing.
void TfrmUserMode::setVisible(bool visible)
{
    if (visible && !FPlaced) {
        FPlaced = true;
        RestoreFormGeometry(*this);
    }
    if (!visible && isVisible()) SaveFormGeometry(*this);
    QDialog::setVisible(visible);
}

QListWidget* TfrmUserMode::List(TUserModeKind kind) const
{
    switch (kind) {
    case TUserModeKind::TabSheets: return lbxTabsheets;
    case TUserModeKind::GroupBoxes: return lbxGroupBoxes;
    case TUserModeKind::RadioGroups: return lbxRadioGroups;
    case TUserModeKind::Buttons: return lbxButtons;
    }
    return nullptr;
}

// Rebuilds all four lists from the stored flags at each change of mode, so ticks not yet saved are
// replaced. In expert mode the lists are filled too, but disabled.
void TfrmUserMode::rgpUserModeClick()
{
    const bool basic = rgpUserMode->ItemIndex() == 1;
    for (TUserModeKind kind : kKinds) {
        QListWidget* list = List(kind);
        list->setEnabled(basic);
        list->clear();
        const QString folder = UserModeFolder(kind);
        for (const QString& name : UserModeControls(FForms, kind)) {
            auto* item = new QListWidgetItem(name, list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The default must match the one in ExecuteUserMode, or the tick would disagree with
            // what the form shows.
            item->setCheckState(FSettings.ReadBoolean(folder + name, true) ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Without a shared object nothing is stored or announced, yet the dialog still closes as accepted.
void TfrmUserMode::btnSaveClick()
{
    TDmUserMode* mode = DmUserMode();
    if (mode) {
        // With no button chosen the index is -1, which is raised to 0 and so saved as expert mode.
        Copy.SetMode(std::max(0, rgpUserMode->ItemIndex()));
        // Flags are written for basic mode alone, so saving expert mode keeps the earlier choice
        // of controls.
        if (Copy.Mode() != 0)
            for (TUserModeKind kind : kKinds) {
                QListWidget* list = List(kind);
                const QString folder = UserModeFolder(kind);
                for (int i = 0; i < list->count(); ++i)
                    FSettings.WriteBoolean(folder + list->item(i)->text(), list->item(i)->checkState() == Qt::Checked);
            }
        // The shared object is updated before it is stored and before Saved is emitted, so a
        // receiver that applies the mode finds the new mode and flags in place.
        Published::Assign(mode, &Copy);
        FSettings.WritePersistent(TDmUserMode::StoragePath, mode, true);
        Q_EMIT Saved(mode->Mode());
    }
    accept();
}
