// The main window's settings export and import: the rules of the list and
// the common settings into an export file, and rules of such a file in as
// new, inactive rules.

#include "MainForm.h"

#include "AppStorage.h"
#include "Config.h"
#include "DmServers.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "MailSettings.h"
#include "MainUnitSrvRuleIO.h"
#include "Persistent.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "SettingsTransfer.h"
#include "SplashScreen.h"
#include "TfrmSettingsTransfer.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>

namespace {

// Both handlers run a modal dialog over the settings storage and remember its file path and
// checkbox there when the dialog says so. Export fills its dialog from the rule list model and the
// global rule list, and adds the names of secret properties. Import first works out which selected
// rules get a free id, asks, creates those rules, copies the stored settings onto their ids and
// only then loads the live objects from the storage. Up to the end of the copy a failure deletes
// the rules made so far, so creation has to come before the copy and loading after it.
const QString kExportDatabase = QStringLiteral("Quillorex\\Options\\ExportDatabase");
const QString kImportDatabase = QStringLiteral("Quillorex\\Options\\ImportDatabase");
const QString kExportCommon = QStringLiteral("Quillorex\\Options\\ExportCommon");
const QString kImportCommon = QStringLiteral("Quillorex\\Options\\ImportCommon");

void Tell(TQuestionKind kind, const QString& text)
{
    UserQuestion().Inform(kind, ProgramBaseName(), text);
}

// Names of the secret properties of obj and everything below it.
void CollectSecretNames(const QObject* obj, QSet<QString>& out, int depth = 0)
{
    // The depth limit ends the walk when objects refer to each other in a circle: the start is
    // depth 0, objects down to depth 6 are read, and depth 7 returns at once. A null object adds
    // nothing.
    if (!obj || depth > 6) return;
    for (const TPropInfo& p : Published::Properties(obj)) {
        if (Published::IsSecret(p)) out.insert(p.Name);
        // Objects are reached both as property values and as QObject children. One found both ways
        // is read twice, which does no harm because the set keeps each name once. Names carry no
        // path, so equal names in different classes share one entry.
        if (QObject* sub = Published::Object(obj, p.Name)) CollectSecretNames(sub, out, depth + 1);
    }
    for (const QObject* child : obj->children()) CollectSecretNames(child, out, depth + 1);
}

// A stay-on-top note while the work runs; it paints at once, no event loop.
std::unique_ptr<TfrmSplashScreen> ShowSplash(QWidget* owner, const QString& text)
{
    auto splash = std::make_unique<TfrmSplashScreen>(owner);
    // The flag is set before show(), because Qt hides a visible window when its flags change.
    splash->setWindowFlags(splash->windowFlags() | Qt::WindowStaysOnTopHint);
    splash->show();
    splash->SetOperation(text);
    return splash;
}

}  // namespace

void TfrmMain::mniExportSettingsClick()
{
    if (!FConfig || !FConfig->Connected()) return;
    TJvCustomAppStorage& settings = FConfig->AppDBStore();
    // The folder text is joined without a separator, so it must end in one. With base name App and
    // host PC7 the file is App.PC7.sqlite.
    const QString defaultFile = FFolders.Folders.Bak + ProgramBaseName() + QLatin1Char('.') +
                                GetValidFilename(ConfigGlobals().HostName) + QStringLiteral(".sqlite");
    TfrmExportSettings dialog(*FConfig, this);
    // This is the name without the host part, App.sqlite in the same example, so it differs from
    // the default offered for the export.
    dialog.ForbiddenFile = FFolders.Folders.Bak + ProgramBaseName() + QStringLiteral(".sqlite");
    dialog.lvMovingRules->setColumnWidth(0, lstbxMovingRule->header()->sectionSize(0));
    // Groups go to the dialog in shown order and before any rule, so those without rules are
    // passed as well.
    for (int g = 0; g < RuleModel->GroupCount(); ++g) {
        const int groupId = RuleModel->GroupIdAt(g);
        dialog.GroupItem(RuleModel->GroupHeaderById(groupId));
    }
    QSet<QString> secrets;
    for (const QString& id : RuleModel->AllRuleIds()) {
        // The model holds only id texts. A row whose rule is no longer in the global list is
        // skipped, and the shared pointer keeps the rule alive while it is read.
        const std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(id);
        if (!rule) continue;
        dialog.AddRule(rule->RuleID, RuleModel->Caption(id), rule->DmRuleOptions->GroupName());
        CollectSecretNames(rule.get(), secrets);
    }
    if (std::shared_ptr<TDmSMTPSetup> setup = DmSMTPSetup()) CollectSecretNames(setup.get(), secrets);
    // This client is made only so that its property names can be read; its values are not used.
    TDmTCPClient client;
    CollectSecretNames(&client, secrets);
    dialog.SecretKeys = secrets;
    std::unique_ptr<TfrmSplashScreen> splash;
    // An empty text closes the splash, any other text replaces it with a new one. The lambda
    // refers to the local splash, which outlives the modal run below.
    dialog.Progress = [&](const QString& text) {
        if (text.isEmpty())
            splash.reset();
        else
            splash = ShowSplash(this, text);
    };
    dialog.edtExportDatabase->setText(settings.ReadString(kExportDatabase, defaultFile));
    dialog.cbxExportCommon->setChecked(settings.ReadBoolean(kExportCommon, true));
    EditorPrompt().RunModal(dialog);
    if (dialog.SaveSettings) {
        settings.WriteString(kExportDatabase, dialog.edtExportDatabase->text());
        settings.WriteBoolean(kExportCommon, dialog.cbxExportCommon->isChecked());
    }
}

void TfrmMain::mniImportSettingsClick()
{
    if (!FConfig || !FConfig->Connected() || !FStartupComplete) return;
    TJvCustomAppStorage& settings = FConfig->AppDBStore();
    const QString defaultFile = FFolders.Folders.Bak + ProgramBaseName() + QLatin1Char('.') +
                                GetValidFilename(ConfigGlobals().HostName) + QStringLiteral(".sqlite");
    TfrmImportSettings dialog(this);
    dialog.lvMovingRules->setColumnWidth(0, lstbxMovingRule->header()->sectionSize(0));
    dialog.edtImportDatabase->setText(settings.ReadString(kImportDatabase, defaultFile));
    dialog.cbxImportCommon->setChecked(settings.ReadBoolean(kImportCommon, false));
    EditorPrompt().RunModal(dialog);
    // Every way out after the dialog goes through keep, so the path and checkbox are remembered
    // even when the import is refused or fails, provided the dialog asked for saving.
    auto keep = [&] {
        if (!dialog.ipsSaveSettings) return;
        settings.WriteString(kImportDatabase, dialog.edtImportDatabase->text());
        settings.WriteBoolean(kImportCommon, dialog.cbxImportCommon->isChecked());
    };
    if (!dialog.ipsImportSettings || !dialog.File().IsOpen()) return keep();
    const bool common = dialog.cbxImportCommon->isChecked();
    QHash<int, QString> names;
    for (const SettingsTransfer::TListedRule& r : dialog.File().Rules()) names.insert(r.Id, r.DisplayName);

    // At the rule limit the first selected rules that find a free id come
    // in; the others are named in the question and left out.
    QSet<int> taken;
    for (const auto& e : TRuleList::Global().Snapshot()) taken.insert(e.second->RuleID);
    QMap<int, int> planned;
    QList<int> leftOut;
    // planned maps an id in the file to the id its new rule is expected to get, judged by the ids
    // taken now. The loop that creates the rules checks each new id against it.
    SettingsTransfer::PlanIds(taken, dialog.SelectedIds(), MaxRules, planned, leftOut);
    QList<int> selected;
    // Going through SelectedIds again keeps the dialog's order, which a walk over the map, sorted
    // by id, would not.
    for (int id : dialog.SelectedIds())
        if (planned.contains(id)) selected << id;
    QString leftOutText;
    if (!leftOut.isEmpty()) {
        QStringList named;
        for (int id : leftOut) named << QStringLiteral("%1 (%2)").arg(names.value(id)).arg(id);
        leftOutText = QStringLiteral(
                          "%1 rules exist and at most %2 can; these rules find no free id and are "
                          "left out: %3")
                          .arg(taken.size())
                          .arg(MaxRules)
                          .arg(named.join(QStringLiteral(", ")));
    }
    if (selected.isEmpty() && !common) {
        Tell(TQuestionKind::Information, QStringLiteral("Nothing was imported: ") + leftOutText);
        return keep();
    }
    // Each prepend goes to the front, so the user reads the question first, then the rules left
    // out, then the findings.
    QStringList lines = dialog.File().Findings(selected, common);
    if (!leftOutText.isEmpty()) lines.prepend(leftOutText);
    lines.prepend(
        QStringLiteral("Import %1 rules%2? They come in inactive.")
            .arg(selected.size())
            .arg(common ? QStringLiteral(" and the common, server and application settings") : QString()));
    // Nothing has been created or written up to here, so any answer but Yes leaves without an
    // undo.
    if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(), lines.join(QLatin1Char('\n')),
                           qbYes | qbNo, qbNo) != qbYes)
        return keep();

    std::unique_ptr<TfrmSplashScreen> splash = ShowSplash(this, QStringLiteral("Importing Rules"));
    QList<QPair<int, int>> idMap;
    QList<std::shared_ptr<TDmRule>> made;
    auto undo = [&] {
        for (const auto& rule : made) DeleteRule(QString::number(rule->RuleID), false);
    };
    for (int old : selected) {
        QString why;
        std::shared_ptr<TDmRule> rule = AddNewRule(false, &why);
        // The rule is noted before its id is checked, so that undo also deletes a rule that came
        // in under an unexpected id.
        if (rule) made << rule;
        // A different id means the rule list changed after the plan was made, for example while
        // the question was open. The whole import is then given up, as the user agreed to another
        // plan.
        if (!rule || rule->RuleID != planned.value(old)) {
            undo();
            splash.reset();
            Tell(TQuestionKind::Error,
                 QStringLiteral("Import Settings Exception ") +
                     (why.isEmpty() ? QStringLiteral("rule ids changed meanwhile") : why));
            return keep();
        }
        idMap << qMakePair(old, rule->RuleID);
    }
    // The switch is saved here because reading the global settings further down can overwrite it.
    const bool scanning = FScanning;
    QElapsedTimer paint;
    paint.start();
    const SettingsTransfer::TTransferResult result =
        SettingsTransfer::Import(*FConfig, dialog.File(), idMap, common, [&](int index) {
            // The splash paints at once; no event loop runs inside the transaction.
            if (paint.elapsed() < 50) return;
            splash->SetOperation(QStringLiteral("Importing Rules %1 of %2").arg(index + 1).arg(idMap.size()));
            paint.restart();
        });
    if (!result.Ok) {
        undo();
        splash.reset();
        Tell(TQuestionKind::Error, QStringLiteral("Import Settings Exception ") + result.Error);
        return keep();
    }
    // The old selection goes first, so that the imported rules alone are selected at the end.
    lstbxMovingRule->clearSelection();
    for (const auto& rule : made) {
        splash->SetOperation(QStringLiteral("Load Settings RuleID: %1").arg(rule->RuleID));
        bool stored = false;
        // The rule objects were made before the copy wrote their settings, so they are loaded now.
        // Name and group are passed on afterwards, when the rule holds the imported values; a
        // header without a group in the list leads to the default group.
        SrvReadRule(*rule, settings, nullptr, stored);
        const QString key = QString::number(rule->RuleID);
        SetRuleDisplayName(*rule, rule->DisplayName());
        RuleModel->SetRuleGroup(key, RuleModel->GroupIdByHeader(rule->DmRuleOptions->GroupName()));
        lstbxMovingRule->selectionModel()->select(RuleModel->IndexOfRule(key),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (common) {
        // The live setups take the imported values, so their next Save keeps them.
        if (std::shared_ptr<TDmSMTPSetup> setup = DmSMTPSetup()) {
            // The lock is held for the whole read, so that code taking the same lock never meets a
            // half-loaded setup.
            setup->LockCS();
            settings.ReadPersistent(QStringLiteral("Quillorex\\Options\\DmSMTPSetup"), setup.get());
            setup->UnlockCS();
        }
        ReadGlobalSettings(settings);
        // Its loading hint is the start-up's: the tray names the program again.
        FTray->SetToolTip(ProgramBaseName() + QStringLiteral(" v") + ProgramVersion());
        // The scanning switch belongs to this session, not to the file.
        FScanning = scanning;
        // The switch is held in two places, and both must get the saved value.
        RuleEnv().Scanning.store(scanning);
        // The running built-in servers keep their settings; the imported
        // ones take effect when the servers start again (their setup, the
        // next program start).
    }
    splash.reset();
    keep();
}
