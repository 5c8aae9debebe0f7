// The rule commands of the main window: add, delete, duplicate, enable and
// disable (with the wait for a running cycle), hold and release, execute.

#include "AppStorage.h"
#include "Config.h"
#include "DisableThread.h"
#include "FileMemStore.h"
#include "GlobalProgram.h"
#include "HostRules.h"
#include "MainForm.h"
#include "DmIPCClient.h"

#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SplashScreen.h"
#include "TfrmMRInfo.h"
#include "TfrmRulePar.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include <set>

namespace {

// An empty TempFolder setting falls back to the system's temp folder. Both work folders of a rule
// are built on this root.
QString TempRoot()
{
    return RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
}

// Looks at the two threads and not at the active flag. An active rule can be idle between two
// runs, so DeleteRule tests Active() as well.
bool RuleIdle(const TDmRule& rule)
{
    return !rule.SourceThread.Running() && !rule.DestinationThread.Running();
}

}  // namespace

// With the base name "App" and rule 3 this gives "<temp root>/App.3/". The result ends in a slash,
// which ClearWorkFolder has to take off again.
QString TfrmMain::WorkFolderOf(int ruleId)
{
    return QDir(TempRoot()).filePath(RuleEnv().BaseName + QStringLiteral(".") + QString::number(ruleId)) +
           QLatin1Char('/');
}

// Same scheme with ".crypto." in the middle, so rule 3 gets "App.crypto.3/" beside "App.3/" and
// the two folders can be asked about and removed separately.
QString TfrmMain::CryptoWorkFolderOf(int ruleId)
{
    return QDir(TempRoot()).filePath(RuleEnv().BaseName + QStringLiteral(".crypto.") + QString::number(ruleId)) +
           QLatin1Char('/');
}

// Makes the actions once and shares them. Add and Duplicate sit in both the main Rule menu and the
// context menu as the same QAction, so a change of their enabled state shows in both places.
void TfrmMain::BuildRuleActions(QMenu* rule)
{
    mnuMovingRule = rule;
    pmnMovingRule = new QMenu(this);
    pmnMovingRule->setObjectName(QStringLiteral("pmnMovingRule"));
    // The window is both the parent and the connection context: it owns the action, and the
    // handler is disconnected when the window goes.
    auto make = [this](const char* name, const QString& caption, auto handler) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    mniAddRule1 = make("mniAddRule1", QStringLiteral("Add Rule"), [this] { mniAddRule1Click(); });
    mniDuplicateRule1 = make("mniDuplicateRule1", QStringLiteral("Duplicate Rule"), [this] { mniDuplicateRule1Click(); });
    mniDeleteRule = make("mniDeleteRule", QStringLiteral("Delete Rule"), [this] { mniDeleteRuleClick(); });
    mniDeleteRules = make("mniDeleteRules", QStringLiteral("Delete Rule(s)"), [this] { mniDeleteRulesClick(); });
    mniEnableRule = make("mniEnableRule", QStringLiteral("Enable Rule"), [this] { mniEnableRuleClick(); });
    // Find may no longer know an id. SetRuleActive returns at once on a null rule, so the result
    // is passed on unchecked.
    mniEnableMR = make("mniEnableMR", QStringLiteral("Enable Rule(s)"), [this] {
        for (const QString& id : SelectedRuleIds()) SetRuleActive(true, TRuleList::Global().Find(id));
    });
    mniDisableMR = make("mniDisableMR", QStringLiteral("Disable Rule(s)"), [this] {
        for (const QString& id : SelectedRuleIds()) SetRuleActive(false, TRuleList::Global().Find(id));
    });
    mniHold = make("mniHold", QStringLiteral("Hold Rule(s)"), [this] { mniHoldClick(true); });
    mniRelease = make("mniRelease", QStringLiteral("Release Rule(s)"), [this] { mniHoldClick(false); });
    // While the service holds the rules, the reset is sent there and the local flags are not
    // touched here.
    mniResetErrorStatus = make("mniResetErrorStatus", QStringLiteral("Reset Info Status"), [this] {
        if (FHeldByService) {
            ServiceCommand(QStringLiteral("Reset Info Status"), SelectedRuleIds(), raResetInfo);
            return;
        }
        for (const QString& id : SelectedRuleIds())
            if (auto r = TRuleList::Global().Find(id)) r->RuleError.store(false);
    });
    mniResetCounter = make("mniResetCounter", QStringLiteral("Reset Counter"), [this] {
        if (FHeldByService) {
            ServiceCommand(QStringLiteral("Reset Counter"), SelectedRuleIds(), raResetCounter);
            return;
        }
        for (const QString& id : SelectedRuleIds())
            if (auto r = TRuleList::Global().Find(id)) r->ResetCounter();
    });
    mniExecuteRule = make("mniExecuteRule", QStringLiteral("Execute Rule"), [this] { mniExecuteRuleClick(); });
    mniEnableGroup = make("mniEnableGroup", QStringLiteral("Enable Group"), [this] { mniEnableGroupClick(true); });
    mniDisableGroup = make("mniDisableGroup", QStringLiteral("Disable Group"), [this] { mniEnableGroupClick(false); });
    mniErrorStatusChk =
        make("mniErrorStatusChk", QStringLiteral("Enable Info Status"), [this] { mniErrorStatusChkClick(); });
    mniErrorStatusChk->setCheckable(true);
    // Qt flips a checkable action's mark on every click. Hold and Release ignore their own mark
    // and pass a fixed true or false; pmnMovingRulePopup sets both marks anew from the rule.
    for (QAction* hold : {mniHold, mniRelease}) hold->setCheckable(true);

    BuildRuleLaunchers(rule, true);
    rule->addSeparator();
    rule->addActions({mniExecuteRule, mniEnableRule, mniAddRule1, mniDuplicateRule1, mniDeleteRule});
    rule->addSeparator();
    BuildRuleLaunchers(rule, false);
    rule->addSeparator();
    mniIconViewStyle = rule->addAction(QStringLiteral("Icon View Style"));
    mniIconViewStyle->setObjectName(QStringLiteral("mniIconViewStyle"));
    mniIconViewStyle->setCheckable(true);
    connect(mniIconViewStyle, &QAction::triggered, this, [this] { mniIconViewStyleClick(); });
    mniSorted = rule->addAction(QStringLiteral("Sort Moving Rules"));
    mniSorted->setObjectName(QStringLiteral("mniSorted"));
    mniSorted->setCheckable(true);
    connect(mniSorted, &QAction::triggered, this, [this] { mniSortedClick(); });

    pmnMovingRule->addActions({mniAddRule1, mniDuplicateRule1, mniDeleteRules});
    pmnMovingRule->addSeparator();
    pmnMovingRule->addActions({mniEnableMR, mniDisableMR, mniEnableGroup, mniDisableGroup, mniHold, mniRelease});
    pmnMovingRule->addSeparator();
    pmnMovingRule->addActions({mniResetErrorStatus, mniErrorStatusChk, mniResetCounter});
    pmnMovingRule->addSeparator();
    BuildGroupActions();
    // The state follows the rule each time a menu opens: changes made
    // elsewhere (the service, the console, a script) show.
    connect(pmnMovingRule, &QMenu::aboutToShow, this, &TfrmMain::pmnMovingRulePopup);
    connect(rule, &QMenu::aboutToShow, this, [this] {
        if (auto r = SelectedRule()) UpdateRuleMenus(*r);
    });
    // The position in this signal is relative to the viewport for a scrolling view, not to the
    // widget's frame. It is therefore mapped through viewport() so the menu opens under the
    // pointer.
    lstbxMovingRule->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lstbxMovingRule, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnMovingRule->popup(lstbxMovingRule->viewport()->mapToGlobal(at)); });
}

// Reduces the selected cells to rule ids. Entries without a rule id are skipped, and an id that
// comes up for several cells is taken once. The order is that of the selection, not of the list,
// so callers that need list order must sort.
QStringList TfrmMain::SelectedRuleIds() const
{
    QStringList ids;
    for (const QModelIndex& i : lstbxMovingRule->selectionModel()->selectedIndexes()) {
        const QString id = TRuleListModel::RuleIdOf(i);
        if (!id.isEmpty() && !ids.contains(id)) ids.append(id);
    }
    return ids;
}

void TfrmMain::pmnMovingRulePopup()
{
    const QStringList ids = SelectedRuleIds();
    for (QAction* a : {mniHold, mniRelease, mniResetErrorStatus, SetMRGroup1, RenMRGroup1, DelMRGroup1})
        a->setEnabled(!ids.isEmpty());
    // The check marks describe one rule only. With none or several selected, this stays null and
    // the lines below clear the marks: one held rule shows Hold checked and Release unchecked, two
    // selected rules show neither.
    std::shared_ptr<TDmRule> one = ids.size() == 1 ? TRuleList::Global().Find(ids.first()) : nullptr;
    const bool hold = one && one->DmRuleOptions->HoldState();
    mniHold->setChecked(one && hold);
    mniRelease->setChecked(one && !hold);
    mniErrorStatusChk->setChecked(one && one->DmRuleOptions->UseErrorCheck());
    // The info status option can be switched only on a single rule that is not active.
    mniErrorStatusChk->setEnabled(one && !one->DmRuleOptions->Active());
    // A full list changes the tooltip only. Add stays clickable, and AddNewRule then gives the
    // refusal with its reason.
    const bool room = TRuleList::Global().Count() < MaxRules;
    mniAddRule1->setEnabled(FStartupComplete);
    mniDuplicateRule1->setEnabled(FStartupComplete && one != nullptr);
    mniAddRule1->setToolTip(room ? QString() : QStringLiteral("1000 rules exist"));
}

// Sets the menu texts, the Execute action and the short name field from one rule. Must be called
// again after a change of the active or stopping state, as SetRuleActive and FinishRuleActive do
// for the selected rule.
void TfrmMain::UpdateRuleMenus(TDmRule& rule)
{
    const bool active = rule.DmRuleOptions->Active();
    const bool stopping = RuleStopping(QString::number(rule.RuleID));
    // A rule being stopped is not editable until its threads have ended.
    SetRuleMenusEnabled(!active && !stopping);
    mniExecuteRule->setEnabled(active);
    edtMovingRuleShortname->setReadOnly(active || stopping);
}

void TfrmMain::SetRuleMenusEnabled(bool editable)
{
    // The setups stay open to a click: on an active rule they ask to disable it first.
    for (QAction* a : RuleSetupActions) a->setEnabled(true);
    mniEnableRule->setText(editable ? QStringLiteral("Enable Rule") : QStringLiteral("Disable Rule"));
}

// Returns false without a log entry when no configuration is connected, and logs the store's error
// when the write fails. The callers here ignore the result, so for them the log is the only trace
// of a failed write.
bool TfrmMain::WriteRuleOptions(TDmRule& rule)
{
    if (!FConfig || !FConfig->Connected()) return false;
    if (SrvWriteRuleOptions(rule, FConfig->AppDBStore())) return true;
    ProgramLog(QStringLiteral("RuleId %1: its options could not be written: %2")
                   .arg(rule.RuleID)
                   .arg(FConfig->AppDBStore().LastError()));
    return false;
}

// Rewrites the whole list from the rules now in memory. It must therefore run after the Add or
// Remove it is meant to record. FConfig is used unchecked, so it has to exist.
void TfrmMain::WriteRuleIdList()
{
    TStringList ids;
    for (const auto& e : TRuleList::Global().Snapshot()) ids.Add(e.first);
    FConfig->AppDBStore().WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids, QStringLiteral("Item"));
}

// True means refused, with the user already told. The command may go on when this process holds
// the run lock or when nobody does.
bool TfrmMain::RefusedWhileServiceRuns(const QString& what)
{
    if (FRunLock.Held() || !FRunLock.HeldByOther()) return false;
    UserQuestion().Inform(TQuestionKind::Warning, ProgramBaseName(),
                          what + QStringLiteral(" is refused: ") + ProgramBaseName() +
                              QStringLiteral("Srv runs the rules of this data folder."));
    return true;
}

// --- add, duplicate, delete

std::shared_ptr<TDmRule> TfrmMain::AddNewRule(bool readSettings, QString* why)
{
    // Picks the lowest free id: with 1, 2 and 4 taken the new rule gets 3. Ids of deleted rules
    // thus come back into use, which is why leftovers under the id must be cleared before the rule
    // is added.
    std::set<int> taken;
    for (const auto& e : TRuleList::Global().Snapshot()) taken.insert(e.second->RuleID);
    int id = 0;
    for (int i = 1; i <= MaxRules; ++i)
        if (!taken.count(i)) {
            id = i;
            break;
        }
    // The search leaves 0 when every id from 1 to MaxRules is taken, so 0 can never be a valid
    // rule id. The reason goes to the caller if it passed a string for it.
    if (id == 0) {
        if (why) *why = QStringLiteral("%1 rules exist: no further rule can be made").arg(MaxRules);
        return nullptr;
    }
    TRuleList::Global().Sort([](const TDmRule& a, const TDmRule& b) { return a.RuleID < b.RuleID; });
    auto* made = new TDmRule(id);
    // A fresh id starts clean: nothing a former rule of this id left (rows,
    // memories, its run-time log) may pass to the new one.
    DeleteRuleLeftovers(id, made->RuleIdPath);
    const QString key = QString::number(id);
    if (!TRuleList::Global().Add(made)) {
        if (why) *why = QStringLiteral("Rule ID %1 could not be added").arg(id);
        return nullptr;
    }
    // From here on the shared pointer held by the list is used, not the raw one handed to Add.
    std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(key);
    WriteRuleIdList();
    FTray->SetToolTip(QStringLiteral("Load Settings RuleID: ") + key);
    // Duplicate Rule passes false, because it first copies the source's stored settings to the new
    // id and then reads them itself.
    if (readSettings) {
        bool stored = false;
        SrvReadRule(*rule, FConfig->AppDBStore(), &FConfig->RunTimeDBStore(), stored);
    }
    // Runs after the read, since the group name comes from the rule's options. The old selection
    // is cleared so that the new rule ends up as the only selected one.
    const int group = RuleModel->AddGroup(rule->DmRuleOptions->GroupName());
    lstbxMovingRule->clearSelection();
    RuleModel->AddRule(key, rule->DisplayName(), group);
    if (readSettings) SelectRule(key);
    // The loading hint lasts while the rule loads; then the tray names the program again.
    FTray->SetToolTip(ProgramBaseName() + QStringLiteral(" v") + ProgramVersion());
    // The sort by id further up replaced the display name order, so it is restored when the user
    // has sorting switched on.
    if (FSorted)
        TRuleList::Global().Sort(
            [](const TDmRule& a, const TDmRule& b) { return HostCompareRuleDisplayNames(&a, &b) < 0; });
    return rule;
}

void TfrmMain::mniAddRule1Click()
{
    if (!FStartupComplete) return;
    QString why;
    // With true, AddNewRule also selects the new rule, and the group command at the end relies on
    // that selection.
    const std::shared_ptr<TDmRule> rule = AddNewRule(true, &why);
    if (!rule)
        UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), QStringLiteral("Add Rule: ") + why);
    else
        ServiceRuleAdded(*rule);
    // The new, selected rule can be put into a group at once.
    SetMRGroup1Click();
}

void TfrmMain::mniDuplicateRule1Click()
{
    // The order of steps matters here: make the new rule, write the source's current options, copy
    // the stored settings, then read them into the new rule. Reading earlier would give the new
    // rule none of the source's values.
    const std::shared_ptr<TDmRule> source = SelectedRule();
    if (!FStartupComplete || !source) return;
    if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Are you sure you want to duplicate Rule: ") + source->DisplayName(),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    TfrmSplashScreen splash;
    splash.setWindowFlag(Qt::WindowStaysOnTopHint);
    splash.SetOperation(QStringLiteral("Duplicating Rule"));
    splash.show();
    // Draws the window at once, because the work below keeps the event loop from painting it.
    splash.repaint();
    QString why;
    std::shared_ptr<TDmRule> rule = AddNewRule(false, &why);
    if (!rule) {
        // The splash stays on top of other windows, so it is hidden before the message appears.
        splash.hide();
        UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), QStringLiteral("Duplicate Rule: ") + why);
        return;
    }
    // The source's options as they are now, then every stored setting.
    WriteRuleOptions(*source);
    QString error;
    if (!FConfig->DuplicateAndWrite2DBConfig(source->RuleIdPath, rule->RuleIdPath, nullptr, &error))
        ProgramLog(QStringLiteral("Duplicate Rule: ") + error);
    bool stored = false;
    // No run-time store is passed, unlike in AddNewRule, so only the settings store is read for
    // the copy.
    SrvReadRule(*rule, FConfig->AppDBStore(), nullptr, stored);
    const QString key = QString::number(rule->RuleID);
    SetRuleDisplayName(*rule, rule->DisplayName());
    // The list entry was made before the settings were copied and may stand in another group. It
    // is moved to the group the rule has now.
    RuleModel->SetRuleGroup(key, RuleModel->AddGroup(rule->DmRuleOptions->GroupName()));
    SelectRule(key);
    SetRuleTriggers(FScanning, *rule);
    ServiceRuleAdded(*rule);
    splash.hide();
}

// The result says whether the deletion of the rule may go on, not whether the folder is gone. True
// also covers a missing folder and the answer No, which keeps the files. False means Cancel or a
// folder that could not be removed.
bool TfrmMain::ClearWorkFolder(const QString& folder, const QString& failText)
{
    // With its closing slash a path to a link is resolved to the link's target, and the link test
    // below would miss it. "/tmp/App.3/" becomes "/tmp/App.3".
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    const QFileInfo info(path);
    // Must come before the exists() test: exists() follows links, so a link with a lost target
    // would count as missing and stay behind.
    if (info.isSymLink()) return QFile::remove(path);  // the link only, never its target
    if (!info.exists()) return true;
    qint64 files = 0, bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        // A link counts as a file but adds no size, since size() would report its target. Two
        // files of 100 and 50 bytes and one link give 3 files, 150 bytes.
        if (!it.fileInfo().isSymLink()) bytes += it.fileInfo().size();
    }
    // A folder that holds nothing but empty subfolders is removed without a question.
    if (files > 0) {
        // Downloads waiting for delivery (their server copies may be gone)
        // and encryption work files: the user decides.
        const int answer = UserQuestion().Ask(
            TQuestionKind::Warning, ProgramBaseName(),
            QStringLiteral("%1 holds %2 file(s), %3 bytes, not yet delivered. Delete them with the rule? "
                           "No keeps the folder.")
                .arg(path)
                .arg(files)
                .arg(bytes),
            qbYes | qbNo | qbCancel, qbNo);
        if (answer == qbCancel) return false;
        if (answer != qbYes) return true;
    }
    // removeRecursively unlinks links inside without following them.
    QDir(path).removeRecursively();
    // Success is judged by whether the folder still exists, not by the return value of the
    // removal.
    if (QFileInfo::exists(path)) {
        UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(), failText.arg(folder));
        return false;
    }
    return true;
}

// Runs for a fresh id in AddNewRule and as the last cleanup in DeleteRule. Without a connected
// configuration it returns before the files too, not just before the stores.
void TfrmMain::DeleteRuleLeftovers(int ruleId, const QString& ruleIdPath)
{
    if (!FConfig || !FConfig->Connected()) return;
    // The casts give both stores one pointer type, which the braced list needs.
    for (TJvCustomAppStorage* store : {static_cast<TJvCustomAppStorage*>(&FConfig->AppDBStore()),
                                       static_cast<TJvCustomAppStorage*>(&FConfig->RunTimeDBStore())})
        // The key root with its separator: "RuleID3\" never matches "RuleID30\".
        if (!store->DeleteSubTree(ruleIdPath))
            ProgramLog(QStringLiteral("RuleId %1: stored settings left: %2").arg(ruleId).arg(store->LastError()));
    const QString data = DataFolder();
    // Two memory files with four name endings each make eight names to look for. The endings are
    // those of SQLite's side files, which belong to one database and must not remain beside a new
    // one of the same name.
    for (const QString& kind : {QStringLiteral(".Mem"), QStringLiteral(".DMem")}) {
        const QString file = MemoryDbFileName(data, RuleEnv().BaseName, kind, ruleId);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
            if (QFileInfo::exists(file + suffix)) QFile::remove(file + suffix);
    }
    // The log's file name is derived from a rule object, and at this point no rule of this id need
    // be in the list. A temporary one stands in for it.
    TDmRule probe(ruleId);
    const QString rtl = RuleRunTimeLogFile(probe);
    if (QFileInfo::exists(rtl)) QFile::remove(rtl);
}

// Returns true only when the rule was removed. An active or running rule gives false without a
// message. The callers stop both timers beforehand, as the questions asked here let events run.
bool TfrmMain::DeleteRule(const QString& ruleId, bool ask)
{
    const QModelIndex item = RuleModel->IndexOfRule(ruleId);
    std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(ruleId);
    if (!item.isValid() || !rule) return false;
    TRuleList::Global().Sort([](const TDmRule& a, const TDmRule& b) { return a.RuleID < b.RuleID; });
    // Tested before the question and again after it. The lambda refers to the local pointer, so it
    // must not be called once rule has been reset further down.
    auto deletable = [&rule] { return RuleIdle(*rule) && !rule->DmRuleOptions->Active(); };
    bool done = false;
    if (deletable()) {
        bool yes = !ask || UserQuestion().Ask(TQuestionKind::Warning, ProgramBaseName(),
                                              QStringLiteral("Are you sure you want to delete Rule: ") +
                                                  rule->DisplayName(),
                                              qbYes | qbNo, qbNo) == qbYes;
        // During the question a remote enable may have started the rule.
        if (yes && !deletable()) {
            UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(),
                                  QStringLiteral("Rule: ") + rule->DisplayName() +
                                      QStringLiteral(" was enabled or started meanwhile. It was not deleted."));
            yes = false;
        }
        // Both folders have to be settled before anything of the rule is removed. If the first
        // call returns false, the crypto folder is not touched and the rule stays.
        if (yes && ClearWorkFolder(WorkFolderOf(rule->RuleID),
                                   QStringLiteral("Couldn't delete temporary path: %1. Delete Rule aborted.")) &&
            ClearWorkFolder(CryptoWorkFolderOf(rule->RuleID),
                            QStringLiteral("Couldn't delete temporary crypto path: %1. Delete Rule aborted."))) {
            TfrmSplashScreen splash;
            splash.setWindowFlag(Qt::WindowStaysOnTopHint);
            splash.SetOperation(QStringLiteral("Deleting Rule"));
            splash.show();
            splash.repaint();
            // Id and path are copied because the rule object may not outlive the reset below.
            const int id = rule->RuleID;
            const QString path = rule->RuleIdPath;
            // Its information window goes with it.
            if (frmMRInfo && frmMRInfo->RuleId() == id) frmMRInfo->close();
            // Drops this function's reference, so that it does not keep the rule alive past its
            // removal from the list.
            rule.reset();
            // The row goes first and another rule is selected while the old one is still in the
            // list. Only then is it removed there, so the selection does not rest on a rule that
            // is gone.
            RuleModel->RemoveRule(ruleId);
            const QStringList shown = RuleModel->AllRuleIds();
            if (!shown.isEmpty()) SelectRule(shown.first());
            TRuleList::Global().Remove(ruleId);
            WriteRuleIdList();
            QString error;
            // A store error is shown but does not stop the deletion: the rule has left the list
            // already, and the remaining cleanup still runs.
            if (!FConfig->AppDBStore().DeleteSubTree(path))
                UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(),
                                      QStringLiteral("Delete From AppDBStore Exception: ") +
                                          FConfig->AppDBStore().LastError().trimmed());
            if (!FConfig->RunTimeDBStore().DeleteSubTree(path))
                UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(),
                                      QStringLiteral("Delete From RunTimeDBStore Exception: ") +
                                          FConfig->RunTimeDBStore().LastError().trimmed());
            DeleteRuleLeftovers(id, path);
            splash.hide();
            done = true;
        }
    }
    // Also needed when nothing was deleted, because the sort by id at the start has already
    // changed the order.
    if (FSorted)
        TRuleList::Global().Sort(
            [](const TDmRule& a, const TDmRule& b) { return HostCompareRuleDisplayNames(&a, &b) < 0; });
    return done;
}

void TfrmMain::mniDeleteRuleClick()
{
    // The last remaining rule cannot be deleted.
    if (!FStartupComplete || TRuleList::Global().Count() <= 1) return;
    if (RefusedWhileServiceRuns(QStringLiteral("Delete Rule"))) return;
    // The dialogs in DeleteRule run the event loop, where these timers would go on firing in the
    // middle of a deletion. Afterwards the status timer starts again in any case, the cycle timer
    // only while scanning is on.
    tmrCyclus->stop();
    tmrStatusUpd->stop();
    DeleteRule(SelectedRuleId(), true);
    tmrStatusUpd->start();
    if (FScanning) tmrCyclus->start();
}

void TfrmMain::mniDeleteRulesClick()
{
    if (!FStartupComplete || TRuleList::Global().Count() <= 1) return;
    if (RefusedWhileServiceRuns(QStringLiteral("Delete Rule(s)"))) return;
    tmrCyclus->stop();
    tmrStatusUpd->stop();
    // From the last rule of the list up, whatever order they were picked in.
    const QStringList picked = SelectedRuleIds();
    QStringList ids;
    // Walking the list in its own order and prepending reverses it: rules 2 and 4 picked from 1 to
    // 5 give 4, 2.
    for (const QString& id : RuleModel->AllRuleIds())
        if (picked.contains(id)) ids.prepend(id);
    lstbxMovingRule->clearSelection();
    // Yes to the common question turns the single questions off. No does not cancel the command:
    // ask stays true and DeleteRule asks for each rule separately. A single selected rule skips
    // the common question.
    bool ask = true;
    if (ids.size() >= 2)
        ask = UserQuestion().Ask(TQuestionKind::Warning, ProgramBaseName(),
                                 QStringLiteral("Are you sure you want to delete all selected Rules at once?"),
                                 qbYes | qbNo, qbNo) != qbYes;
    for (const QString& id : ids) {
        // Checked again in each round because the count falls as rules go. With all of three rules
        // selected, two can be deleted and the last stays.
        if (TRuleList::Global().Count() <= 1) break;
        DeleteRule(id, ask);
    }
    tmrStatusUpd->start();
    if (FScanning) tmrCyclus->start();
}

// --- enable, disable, hold, execute

void TfrmMain::SetDisableWait(int intervalMs, int steps)
{
    // These values are read when SetRuleActive creates the wait dialog. A dialog already open
    // keeps the ones it was made with.
    FDisableInterval = intervalMs;
    FDisableSteps = steps;
}

// Switches a rule in two steps: BeginEnableMovingRule now, FinishRuleActive once neither thread
// runs. In between the rule is listed in FStoppingRules. A null rule, one still reading its
// settings, or one already in the wanted state is left alone.
void TfrmMain::SetRuleActive(bool active, const std::shared_ptr<TDmRule>& rule)
{
    if (!rule || rule->RuleReadingSettings.load() || rule->DmRuleOptions->Active() == active) return;
    // The service runs the rule: it switches it (and stores it); this copy follows.
    if (FHeldByService) {
        ServiceSetRuleActive(active, rule);
        return;
    }
    const QString id = QString::number(rule->RuleID);
    if (!rule->BeginEnableMovingRule(active)) return;
    if (rule->ThreadsRunning()) {
        // The rule is stopping: its menus stay off and it keeps its sessions
        // and claims until both threads have ended.
        FStoppingRules.insert(id, active);
        // One dialog serves all rules that are stopping. If three running rules are disabled
        // together, the first opens it and the other two are only entered in FStoppingRules.
        if (!FDisableDialog) {
            FDisableDialog = new TfrmDisableThread(rule, this, FDisableInterval, FDisableSteps);
            connect(FDisableDialog, &TfrmDisableThread::Ended, this, [this](bool noThreadRunning) {
                // The dialog is the sender of this signal, so it may not be deleted until the
                // signal has returned. The pointer is cleared before the message below, whose
                // event loop could bring another disable that needs a new dialog.
                FDisableDialog->deleteLater();
                FDisableDialog = nullptr;
                if (!noThreadRunning)
                    UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(),
                                          QStringLiteral("Thread did not terminate !"));
                // Rules whose threads have ended are finished. One that still runs stays listed
                // for a later call.
                FinishPendingDisables();
            });
            // open() returns at once, so a caller looping over several rules can go on to the
            // next.
            FDisableDialog->open();
        }
        if (auto selected = SelectedRule(); selected == rule) UpdateRuleMenus(*rule);
        // The options are stored before the threads have ended, and FinishRuleActive writes them
        // again at the end.
        WriteRuleOptions(*rule);
        UpdateRuleStatus();
        UpdateRuleStatusButton(false);
        return;
    }
    // With no thread running there is nothing to wait for. The rule takes the same path through
    // the list and is finished right away, along with others whose threads have ended since.
    FStoppingRules.insert(id, active);
    FinishPendingDisables();
}

void TfrmMain::FinishRuleActive(const std::shared_ptr<TDmRule>& rule)
{
    // The state is read from the options, not from the value kept in FStoppingRules, so the rule
    // is finished in the state it has now.
    const bool active = rule->DmRuleOptions->Active();
    rule->FinishEnableMovingRule(active);
    if (auto selected = SelectedRule(); selected == rule) UpdateRuleMenus(*rule);
    UpdateRuleStatus();
    UpdateRuleStatusButton(false);
    WriteRuleOptions(*rule);
}

// May be called at any time and as often as needed: it finishes what is ready and leaves the rest
// listed.
void TfrmMain::FinishPendingDisables()
{
    if (FStoppingRules.isEmpty()) return;
    // keys() returns a copy, so entries can be removed from the map inside the loop.
    for (const QString& id : FStoppingRules.keys()) {
        std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(id);
        if (!rule) {
            FStoppingRules.remove(id);
            continue;
        }
        if (rule->ThreadsRunning()) continue;
        // Taken out before the finish, so a call that arrives during it does not finish the same
        // rule twice.
        FStoppingRules.remove(id);
        FinishRuleActive(rule);
    }
}

void TfrmMain::mniEnableRuleClick()
{
    if (auto rule = SelectedRule()) SetRuleActive(!rule->DmRuleOptions->Active(), rule);
}

void TfrmMain::mniHoldClick(bool hold)
{
    if (FHeldByService) {
        // The ids are read once, so the command and the local update cover the same rules.
        const QStringList ids = SelectedRuleIds();
        if (!ServiceCommand(hold ? QStringLiteral("Hold Rule(s)") : QStringLiteral("Release Rule(s)"), ids,
                            hold ? raHold : raRelease))
            return;
        // The local copies change only after the service took the command. The active state is
        // passed on as it is; only hold changes.
        for (const QString& id : ids)
            if (std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(id))
                MirrorServiceState(*rule, rule->DmRuleOptions->Active(), hold);
        return;
    }
    for (const QString& id : SelectedRuleIds()) {
        std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(id);
        if (!rule) continue;
        rule->SetHoldState(hold);
        WriteRuleOptions(*rule);
    }
    UpdateRuleStatus();
}

void TfrmMain::mniEnableGroupClick(bool enable)
{
    const QStringList ids = SelectedRuleIds();
    if (ids.isEmpty()) {
        UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), QStringLiteral("No Moving Rule Selected"));
        return;
    }
    const QString current = SelectedRuleId();
    // The group is that of the current rule if it is among the selected ones, else that of the
    // first selected. With 5 and 7 selected, current rule 7 gives its own group, while current
    // rule 9 gives the group of 5.
    const int group = RuleModel->GroupOfRule(ids.contains(current) ? current : ids.first());
    const QString header = RuleModel->GroupHeaderById(group);
    const QString question = enable ? QStringLiteral("Are you sure you want to enable all rules in group: ")
                                    : QStringLiteral("Are you sure you want to disable all rules in group: ");
    if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           question + QLatin1Char('"') + header + QLatin1Char('"'), qbYes | qbNo, qbNo) != qbYes)
        return;
    // The question covers the whole group, not just the selected rules. SetRuleActive skips those
    // already in the wanted state.
    for (const QString& id : RuleModel->RuleIdsOfGroup(group)) SetRuleActive(enable, TRuleList::Global().Find(id));
}

void TfrmMain::mniErrorStatusChkClick()
{
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    if (!rule || rule->RuleReadingSettings.load()) return;
    // Qt has already flipped the mark when the click arrives, so isChecked() is the new value.
    rule->DmRuleOptions->SetUseErrorCheck(mniErrorStatusChk->isChecked());
    WriteRuleOptions(*rule);
    // Told after the write, so the stored options are already the new ones when the notice goes
    // out.
    ServiceSettingsChanged(*rule);
}

void TfrmMain::mniExecuteRuleClick()
{
    if (!FStartupComplete) return;
    auto rule = SelectedRule();
    if (!rule) return;
    if (FHeldByService) {
        ServiceCommand(QStringLiteral("Execute Rule"), {QString::number(rule->RuleID)}, raExecute);
        return;
    }
    // Active() is not tested here. UpdateRuleMenus keeps the menu action disabled for a rule that
    // is not active.
    rule->StartSourceThread();
}

void TfrmMain::mniCommonExecuteRulesClick()
{
    if (!FStartupComplete) return;
    if (FHeldByService) {
        // All ids go to the service in a single command, whatever the selection is.
        QStringList ids;
        for (const auto& e : TRuleList::Global().Snapshot()) ids << e.first;
        ServiceCommand(QStringLiteral("Execute All Rules"), ids, raExecute);
        return;
    }
    // Calls every rule in the list without testing Active() here, and skips empty entries.
    for (const auto& e : TRuleList::Global().Snapshot())
        if (e.second) e.second->StartSourceThread();
}
