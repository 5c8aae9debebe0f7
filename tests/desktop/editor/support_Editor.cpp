#include "support_Editor.h"

#include "AppStorage.h"
#include "AppStorageDB.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SqliteDb.h"
#include "UnitTypesRuleOptions.h"

#include <QDialog>
#include <QDir>
#include <gtest/gtest.h>

int TTestPrompt::Ask(TQuestionKind, const QString&, const QString& text, int, int defaultButton)
{
    Asked << text;
    for (const auto& a : Answers)
        if (text.contains(a.first)) return a.second;
    return defaultButton;
}

QString TTestPrompt::ChooseFolder(QWidget*, const QString&, const QString& start)
{
    FolderStarts << start;
    return Folders.isEmpty() ? QString() : Folders.takeFirst();
}

QString TTestPrompt::ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&)
{
    return OpenFiles.isEmpty() ? QString() : OpenFiles.takeFirst();
}

QString TTestPrompt::ChooseSaveFile(QWidget*, const QString&, const QString& proposed, const QString&)
{
    Asked << QStringLiteral("save as ") + proposed;
    return SaveFiles.isEmpty() ? QString() : SaveFiles.takeFirst();
}

int TTestPrompt::RunModal(QDialog& dialog)
{
    ++Modals;
    if (OnModal) OnModal(dialog);
    return dialog.result();
}

bool TTestPrompt::OpenUrl(const QUrl& url)
{
    Opened << url;
    return OpenResult;
}

bool TTestPrompt::WasAsked(const QString& part) const
{
    for (const QString& t : Asked)
        if (t.contains(part)) return true;
    return false;
}

namespace {
void StoreRule(TJvCustomAppStorage& s, const TEditorRuleSetup& setup, const QString& in, const QString& out)
{
    TRuleOptions o;
    o.SetDisplayName(setup.Name);
    o.SetSource(setup.Source.isEmpty() ? QStringLiteral("[WIN]") + in : setup.Source);
    o.Destinations()->Add(QStringLiteral("ID1[WIN]") + out);
    o.SetActive(setup.Active);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(setup.Id);
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    if (setup.Source.isEmpty() || setup.Source.startsWith(QLatin1String("[WIN]"))) {
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", setup.Source.isEmpty() ? in : setup.Source.mid(5)));
    }
    ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", out));
}
}  // namespace

TEditorRig::TEditorRig(const TEditorRuleSetup& setup)
{
    SetProgramBaseName(QStringLiteral("CorventaX"));
    Data = Temp.File(QStringLiteral("data"));
    In = Temp.File(QStringLiteral("in")) + QLatin1Char('/');
    Out = Temp.File(QStringLiteral("out")) + QLatin1Char('/');
    for (const QString& f : {Data, In, Out}) QDir().mkpath(f);
    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    QDir().mkpath(RuleEnv().TempFolder);
    Config = std::make_unique<TDmConfig>();
    EXPECT_TRUE(Config->OpenDBConfig(QString(), false, Data + QStringLiteral("/CorventaX.sqlite")));
    SrvRegisterEngineModules(Data + QStringLiteral("/"), false);
    Context.Settings = &Settings();
    SetEditorPrompt(&Prompt);
    SetUserQuestion(nullptr);
    Rule = AddRule(setup);
    Context.SelectedRule = Rule;
}

TEditorRig::~TEditorRig()
{
    Context.SelectedRule.reset();
    Rule.reset();
    SetEditorPrompt(nullptr);
}

TJvCustomAppStorage& TEditorRig::Settings()
{
    return Config->AppDBStore();
}

std::shared_ptr<TDmRule> TEditorRig::AddRule(const TEditorRuleSetup& setup)
{
    StoreRule(Settings(), setup, In, Out);
    auto rule = std::shared_ptr<TDmRule>(LoadAfresh(setup.Id).release());
    return rule;
}

std::unique_ptr<TDmRule> TEditorRig::LoadAfresh(int id)
{
    auto rule = std::make_unique<TDmRule>(id);
    bool stored = false;
    SrvReadRule(*rule, Settings(), &Config->RunTimeDBStore(), stored);
    rule->SyncStateFromOptions();
    return rule;
}

QStringList TEditorRig::StoredRows(int id)
{
    QStringList rows;
    TSqliteDb* db = Config->AppDBStore().Database();
    TSqliteStatement st = db->Prepare(QStringLiteral("SELECT Section, Key, Value FROM %1 WHERE Section LIKE ?1 ORDER BY Section, Key")
                                          .arg(Config->AppDBStore().TableName()));
    st.BindText(1, QStringLiteral("Quillorex\\RuleID%1\\%").arg(id));
    while (st.Next()) rows << st.Text(0) + QLatin1Char('\\') + st.Text(1) + QLatin1Char('=') + st.Text(2);
    return rows;
}
