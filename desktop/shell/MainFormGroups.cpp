// Rule groups: add, set, rename, remove, collapse, sort, and moving rules
// by dragging. A rule's group lives in its options (GroupName).

#include "AppStorage.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "GroupDialog.h"
#include "MainForm.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeView>

namespace {

// Rename and Remove refuse this group by comparing names, letter case aside. The add and select
// dialogs open with it preselected, and the rules of a removed group land in it.
const QString kDefaultGroup = QStringLiteral("Default Group");
// Holds group names apart from the rules, so a group without rules can still be offered in the
// dialogs.
const QString kGroupList = QStringLiteral("Quillorex\\Options\\GroupHeaderList");

// Keeps a group known to both the store and the model from being listed twice: with "Photos" in
// the list, "photos" counts as present.
bool ContainsNoCase(const QStringList& list, const QString& name)
{
    for (const QString& s : list)
        if (s.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// Needs pmnMovingRule, RuleModel and lstbxMovingRule to exist already, as it fills the menu and
// connects to the model and the view.
void TfrmMain::BuildGroupActions()
{
    auto make = [this](const char* name, const QString& caption, auto handler) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    AddMRGroup1 = make("AddMRGroup1", QStringLiteral("Add Group"), [this] { AddMRGroup1Click(); });
    SetMRGroup1 = make("SetMRGroup1", QStringLiteral("Set Group"), [this] { SetMRGroup1Click(); });
    RenMRGroup1 = make("RenMRGroup1", QStringLiteral("Rename Group"), [this] { RenMRGroup1Click(); });
    DelMRGroup1 = make("DelMRGroup1", QStringLiteral("Remove Group"), [this] { DelMRGroup1Click(); });
    DelMRGroup1->setToolTip(
        QStringLiteral("This will remove the selected group. Rules in this group will be moved to the default group."));
    mniCollapseAllGroups =
        make("mniCollapseAllGroups", QStringLiteral("Collapse All Groups"), [this] { mniCollapseAllGroupsClick(); });
    mniSortGroups = make("mniSortGroups", QStringLiteral("Sort Groups"), [this] { mniSortGroupsClick(); });
    mniCollapseAllGroups->setCheckable(true);
    mniSortGroups->setCheckable(true);
    pmnMovingRule->addActions({AddMRGroup1, SetMRGroup1, RenMRGroup1, DelMRGroup1});
    pmnMovingRule->addSeparator();
    pmnMovingRule->addActions({mniCollapseAllGroups, mniSortGroups});

    // Rules dropped onto a rule move into its group.
    connect(RuleModel, &TRuleListModel::RulesDropped, this, [this](const QStringList& ids, const QString& target) {
        // A negative group means the drop target gives no group to move into, so the drop changes
        // nothing.
        const int group = RuleModel->GroupOfRule(target);
        if (group < 0) return;
        QStringList moving;
        // Takes just the rules that change group. Rules 3, 5 and 7 dropped on rule 7 in group 2,
        // with 3 in group 1 and 5 in group 2, leave only 3 to write; 5 and 7 keep their stored
        // options untouched.
        for (const QString& id : ids)
            if (id.compare(target, Qt::CaseInsensitive) != 0 && RuleModel->GroupOfRule(id) != group) moving.append(id);
        WriteRuleGroup(moving, group);
        SortGroups(mniSortGroups->isChecked());
    });
    // Empty groups are not shown.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(RuleModel, signal, this, [this] { ShowGroupRows(); });
    // These two signals have other parameter lists than the inserted and removed pair, so they
    // cannot share the loop above.
    connect(RuleModel, &QAbstractItemModel::rowsMoved, this, [this] { ShowGroupRows(); });
    connect(RuleModel, &QAbstractItemModel::layoutChanged, this, [this] { ShowGroupRows(); });
    // Top-level rows are groups; a row with a valid parent is a rule and is passed over. The model
    // keeps the collapsed state, so ShowGroupRows can put it back after rows change.
    connect(lstbxMovingRule, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (!i.parent().isValid()) RuleModel->SetGroupCollapsed(RuleModel->GroupIdAt(i.row()), true);
    });
    connect(lstbxMovingRule, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (!i.parent().isValid()) RuleModel->SetGroupCollapsed(RuleModel->GroupIdAt(i.row()), false);
    });
}

// Brings the view in line with the model: groups with no rules are hidden, and the expanded state
// follows the model's collapsed flag. It runs after row changes, so it must stay cheap to repeat
// and must not change the model's rows itself.
void TfrmMain::ShowGroupRows()
{
    for (int r = 0; r < RuleModel->GroupCount(); ++r) {
        const int id = RuleModel->GroupIdAt(r);
        lstbxMovingRule->setRowHidden(r, {}, RuleModel->GroupRuleCount(id) == 0);
        const QModelIndex g = RuleModel->index(r, 0);
        // Equal values mean disagreement, since one says expanded and the other collapsed: true
        // and true is an open row that should be closed. Setting it fires the handlers in
        // BuildGroupActions, which write back the value the model already has, so nothing goes
        // round in circles.
        if (lstbxMovingRule->isExpanded(g) == RuleModel->GroupCollapsed(id))
            lstbxMovingRule->setExpanded(g, !RuleModel->GroupCollapsed(id));
    }
}

// Changes a rule's group in three places that must agree: its options in memory, its row in the
// model, and the stored options. Ids no longer in the rule list are skipped, and an empty list
// writes nothing.
void TfrmMain::WriteRuleGroup(const QStringList& ruleIds, int groupId)
{
    const QString header = RuleModel->GroupHeaderById(groupId);
    for (const QString& id : ruleIds) {
        std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(id);
        if (!rule) continue;
        rule->DmRuleOptions->SetGroupName(header);
        RuleModel->SetRuleGroup(id, groupId);
        WriteRuleOptions(*rule);
    }
}

QStringList TfrmMain::StoredGroupNames()
{
    // Without a connected database the list stays empty, and the dialogs then offer the model's
    // groups alone.
    TStringList stored;
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().ReadStringList(kGroupList, stored, true, QStringLiteral("Item"));
    QStringList names;
    for (int i = 0; i < stored.Count(); ++i) {
        // Control codes would break the stored list's lines.
        QString name = stored.Get(i);
        name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
        names.append(name.trimmed());
    }
    return names;
}

// Offers the stored names first, then the model's headers not among them. The dialog is also
// recorded in FGroupDialog, which the click handlers test so that one group dialog is open at a
// time. The caller connects finished and opens it.
TfrmMRGroup* TfrmMain::MakeGroupDialog(const QString& caption)
{
    auto* dialog = new TfrmMRGroup(this);
    dialog->setWindowTitle(caption);
    QStringList names = StoredGroupNames();
    for (int r = 0; r < RuleModel->GroupCount(); ++r) {
        const QString header = RuleModel->GroupHeaderById(RuleModel->GroupIdAt(r));
        if (!ContainsNoCase(names, header)) names.append(header);
    }
    dialog->SetGroups(names);
    FGroupDialog = dialog;
    // deleteLater destroys the dialog some time after the finished handler cleared FGroupDialog,
    // and a new dialog may be open by then. The comparison keeps the old one's end from clearing
    // the new pointer.
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (FGroupDialog == dialog) FGroupDialog = nullptr;
    });
    return dialog;
}

void TfrmMain::AddMRGroup1Click()
{
    if (FGroupDialog) return;
    TfrmMRGroup* dialog = MakeGroupDialog(QStringLiteral(" Add Moving Rule Group"));
    dialog->SelectGroup(kDefaultGroup);
    // One dialog serves every round; each "Next" opens it again.
    connect(dialog, &QDialog::finished, this, [this] { AddGroupRound(); });
    dialog->open();
}

// Runs each time the add dialog closes. SaveSettings stores the round's result, NextSettings
// reopens the same dialog for another name, and otherwise the dialog ends and the selected rules
// may be moved.
void TfrmMain::AddGroupRound()
{
    TfrmMRGroup* dialog = FGroupDialog;
    if (!dialog) return;
    QString name = dialog->edtGroupName->text().trimmed();
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    if (dialog->SaveSettings) {
        if (!name.isEmpty()) {
            dialog->edtGroupName->clear();
            if (RuleModel->GroupIndexByHeader(name) < 0) {
                // A name can be in the stored list yet have no group in the model. It then gets
                // its model group below but no second entry in the box; MatchFixedString ignores
                // letter case.
                if (dialog->cbxGroups->findText(name, Qt::MatchFixedString) < 0) {
                    QStringList names = dialog->Groups();
                    names.append(name);
                    dialog->SetGroups(names);
                }
                RuleModel->AddGroup(name);
                SortGroups(mniSortGroups->isChecked());
            }
        }
        // The whole list is written, even when no name was typed, so headers that MakeGroupDialog
        // took from the model get stored too.
        TStringList list;
        for (const QString& g : dialog->Groups()) list.Add(g);
        FConfig->AppDBStore().WriteStringList(kGroupList, list, QStringLiteral("Item"));
    }
    if (dialog->NextSettings) {
        dialog->SelectGroup(name);
        // Both flags go back to false before reopening, so the last round's choice does not count
        // for the next one.
        dialog->SaveSettings = dialog->NextSettings = false;
        dialog->open();
        return;
    }
    // The dialog is still emitting finished here, so it must not be deleted directly. FGroupDialog
    // is cleared at once because SetMRGroup1Click, called below, returns while it is set.
    dialog->deleteLater();
    FGroupDialog = nullptr;
    if (SelectedRuleIds().isEmpty()) {
        SortGroups(mniSortGroups->isChecked());
        return;
    }
    if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Change group of selected moving rules?"), qbYes | qbNo, qbNo) == qbYes)
        SetMRGroup1Click();
}

void TfrmMain::SetMRGroup1Click()
{
    if (FGroupDialog) return;
    TfrmMRGroup* dialog = MakeGroupDialog(QStringLiteral(" Select Moving Rule Group"));
    dialog->SelectOnly = true;
    dialog->lblGroupname->setEnabled(false);
    dialog->edtGroupName->setEnabled(false);
    dialog->btnNext->setEnabled(false);
    dialog->cbxGroups->setToolTip(QString());
    dialog->SelectGroup(kDefaultGroup);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        const QString text = dialog->cbxGroups->currentText().trimmed();
        if (dialog->SaveSettings && !text.isEmpty()) {
            // A name known only from the stored list has no group in the model yet, so the group
            // is added before its id is looked up. The selection is read now, when the dialog
            // ends, not when it was opened.
            RuleModel->AddGroup(text);
            const int id = RuleModel->GroupIdByHeader(text);
            WriteRuleGroup(SelectedRuleIds(), id);
            SortGroups(mniSortGroups->isChecked());
        }
        dialog->deleteLater();
        FGroupDialog = nullptr;
    });
    dialog->open();
}

void TfrmMain::RenMRGroup1Click()
{
    if (FGroupDialog) return;
    const QString selected = SelectedRuleId();
    // With no rule selected this gives the default group, which the test below turns away, so
    // renaming needs a selected rule from another group.
    const int group = selected.isEmpty() ? RuleModel->GroupIdByHeader(kDefaultGroup) : RuleModel->GroupOfRule(selected);
    const QString old = RuleModel->GroupHeaderById(group);
    if (old.compare(kDefaultGroup, Qt::CaseInsensitive) == 0) return;
    TfrmMRGroup* dialog = MakeGroupDialog(QStringLiteral(" Rename Moving Rule Group"));
    dialog->lblGroups->setEnabled(false);
    dialog->cbxGroups->setEnabled(false);
    dialog->btnNext->setEnabled(false);
    dialog->edtGroupName->setText(old);
    // The group and its old name are captured by value, because open() returns at once and this
    // runs after the function has ended.
    connect(dialog, &QDialog::finished, this, [this, dialog, group, old] {
        QString name = dialog->edtGroupName->text().trimmed();
        name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
        // The field starts with the old name, so saving it unchanged finds the name in the model
        // and alters nothing.
        if (dialog->SaveSettings && !name.isEmpty() && RuleModel->GroupIndexByHeader(name) < 0) {
            QStringList stored = StoredGroupNames();
            const qsizetype before = stored.size();
            // The old name only leaves the stored list here; MakeGroupDialog picks up the new one
            // from the model's headers. If the old name was not stored, the list is not written.
            stored.removeIf([&](const QString& s) { return s.compare(old, Qt::CaseInsensitive) == 0; });
            if (stored.size() != before) {
                TStringList list;
                for (const QString& s : stored) list.Add(s);
                FConfig->AppDBStore().WriteStringList(kGroupList, list, QStringLiteral("Item"));
            }
            RuleModel->RenameGroup(group, name);
            // Rules are matched by the group name in their options, as that text, not the model's
            // id, is what ties a rule to its group.
            for (const auto& e : TRuleList::Global().Snapshot())
                if (e.second && e.second->DmRuleOptions->GroupName().compare(old, Qt::CaseInsensitive) == 0) {
                    e.second->DmRuleOptions->SetGroupName(name);
                    WriteRuleOptions(*e.second);
                }
            SortGroups(mniSortGroups->isChecked());
        }
        dialog->deleteLater();
        FGroupDialog = nullptr;
    });
    dialog->open();
}

void TfrmMain::DelMRGroup1Click()
{
    const QString selected = SelectedRuleId();
    const int defaultGroup = RuleModel->GroupIdByHeader(kDefaultGroup);
    const int group = selected.isEmpty() ? defaultGroup : RuleModel->GroupOfRule(selected);
    const QString header = RuleModel->GroupHeaderById(group);
    if (group == defaultGroup || header.compare(kDefaultGroup, Qt::CaseInsensitive) == 0) return;
    if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Are you sure you want to remove Group : \"") + header +
                               QStringLiteral("\". Rules in this group will be moved to the ") + kDefaultGroup,
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    // Once its rules have moved, the group has a rule count of 0 and ShowGroupRows, reached
    // through SortGroups, hides its row.
    WriteRuleGroup(RuleModel->RuleIdsOfGroup(group), defaultGroup);
    SortGroups(mniSortGroups->isChecked());
}

void TfrmMain::mniCollapseAllGroupsClick()
{
    // A checkable action has already switched when triggered arrives, so isChecked() gives the new
    // state.
    CollapseAllGroups(mniCollapseAllGroups->isChecked());
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\Options\\RuleGrpCollapse"),
                                           mniCollapseAllGroups->isChecked());
}

void TfrmMain::CollapseAllGroups(bool collapse)
{
    // The model's flags are set first and the view follows in ShowGroupRows; the other way round,
    // it would restore the old state.
    for (int r = 0; r < RuleModel->GroupCount(); ++r) RuleModel->SetGroupCollapsed(RuleModel->GroupIdAt(r), collapse);
    ShowGroupRows();
    SortGroups(mniSortGroups->isChecked());
}

void TfrmMain::mniSortGroupsClick()
{
    SortGroups(mniSortGroups->isChecked());
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\Options\\RuleGrpSort"), mniSortGroups->isChecked());
}

void TfrmMain::SortGroups(bool sorted)
{
    RuleModel->SortGroups(sorted);
    // Sorting can change which group sits at which row, so hidden and expanded rows are set again.
    ShowGroupRows();
}
