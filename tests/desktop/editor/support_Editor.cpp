/*
 * Stands in for the person and the installed system in the editor tests: questions and choosers
 * are answered from lists filled beforehand, and a temporary folder holds a real configuration
 * database. The rig stores a rule there, loads it through the engine's reader and installs its
 * prompt for the whole process, so a second live rig would take over from the first. To run the
 * service, call StoreRuleSwitchedOn first, which activates the rule and drops the loaded copy;
 * RunServiceUntil then starts the service on the same folder and polls the caller's condition.
 */
#include "support_Editor.h"

#include "AppStorage.h"
#include "AppStorageDB.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SqliteDb.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

int TTestPrompt::Ask(TQuestionKind, const QString&, const QString& text, int, int defaultButton)
{
    Asked << text;
    // The first key found in the text wins, so a more specific key has to stand before a general
    // one.
    for (const auto& a : Answers)
        if (text.contains(a.first)) return a.second;
    return defaultButton;
}

// The title is read before the question is answered. Asked also receives entries from two of the
// choosers, so Captions and Asked match by index only while neither of those is used.
int TCaptionPrompt::Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
                        int defaultButton)
{
    Captions << FWindow.windowTitle();
    return TTestPrompt::Ask(kind, caption, text, buttons, defaultButton);
}

QString TTestPrompt::ChooseFolder(QWidget*, const QString&, const QString& start)
{
    FolderStarts << start;
    // An empty result is what Qt's own choosers return on Cancel, so a used-up queue acts as a
    // person who cancels.
    return Folders.isEmpty() ? QString() : Folders.takeFirst();
}

QString TTestPrompt::ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&)
{
    return OpenFiles.isEmpty() ? QString() : OpenFiles.takeFirst();
}

QStringList TTestPrompt::ChooseOpenFiles(QWidget*, const QString& caption, const QString&, const QString&)
{
    // Recorded with a prefix, so that WasAsked can find a chooser as well as a question.
    Asked << QStringLiteral("open files ") + caption;
    return OpenFileLists.isEmpty() ? QStringList() : OpenFileLists.takeFirst();
}

QString TTestPrompt::ChooseSaveFile(QWidget*, const QString&, const QString& proposed, const QString&)
{
    Asked << QStringLiteral("save as ") + proposed;
    return SaveFiles.isEmpty() ? QString() : SaveFiles.takeFirst();
}

// The dialog is never executed and no event loop of its own starts. Its result stays 0, which is
// Rejected, unless OnModal ends it otherwise.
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
// Returns void because the ASSERT macros need that.
void StoreRule(TJvCustomAppStorage& s, const TEditorRuleSetup& setup, const QString& in, const QString& out)
{
    TRuleOptions o;
    o.SetDisplayName(setup.Name);
    o.SetSource(setup.Source.isEmpty() ? QStringLiteral("[WIN]") + in : setup.Source);
    o.Destinations()->Add(QStringLiteral("ID1[WIN]") + out);
    o.SetActive(setup.Active);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(setup.Id);
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    // The options hold the source with its prefix, the module only the path: "[WIN]/a/" is stored
    // as "/a/" by cutting five characters. A source of another kind gets no path here.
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
    // In and Out end in a slash, so a file name can be appended directly.
    In = Temp.File(QStringLiteral("in")) + QLatin1Char('/');
    Out = Temp.File(QStringLiteral("out")) + QLatin1Char('/');
    for (const QString& f : {Data, In, Out}) QDir().mkpath(f);
    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    QDir().mkpath(RuleEnv().TempFolder);
    Config = std::make_unique<TDmConfig>();
    // An ASSERT can't be used in a constructor, so a failure is only noted here.
    EXPECT_TRUE(Config->OpenDBConfig(QString(), false, Data + QStringLiteral("/CorventaX.sqlite")));
    // The modules are registered before AddRule, which loads a rule through the engine.
    SrvRegisterEngineModules(Data + QStringLiteral("/"), false);
    Context.Settings = &Settings();
    SetEditorPrompt(&Prompt);
    SetUserQuestion(nullptr);
    Rule = AddRule(setup);
    Context.SelectedRule = Rule;
}

TEditorRig::~TEditorRig()
{
    // Both references go while Config and its database still exist, and the prompt is taken out
    // because it is a member of this rig.
    Context.SelectedRule.reset();
    Rule.reset();
    SetEditorPrompt(nullptr);
}

TJvCustomAppStorage& TEditorRig::Settings()
{
    return Config->AppDBStore();
}

// Doesn't touch Rule or the selected rule; the constructor sets those itself. An id that is
// already stored has its rows overwritten.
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
    // The backslash before the percent sign ends the number, so rule 1 doesn't match the rows of
    // RuleID10. SQLite's LIKE has no escape character by default, so the backslash stands for
    // itself.
    st.BindText(1, QStringLiteral("Quillorex\\RuleID%1\\%").arg(id));
    while (st.Next()) rows << st.Text(0) + QLatin1Char('\\') + st.Text(1) + QLatin1Char('=') + st.Text(2);
    return rows;
}

QString ServiceBinary()
{
    // build/tests/desktop/editor/<test> -> build/service/CorventaXSrv
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../service/CorventaXSrv"));
}

void StoreRuleSwitchedOn(TEditorRig& rig)
{
    ::chmod(QFile::encodeName(rig.Data).constData(), 0700);
    TJvCustomAppStorage& s = rig.Settings();
    // A copy, since the rule it comes from is released at the end.
    const QString root = rig.Rule->RuleIdPath;
    TRuleOptions options;
    // Read first and changed, so that the source and the destinations survive the write.
    ASSERT_TRUE(s.ReadPersistent(root + "DmRuleOptions", &options));
    options.SetActive(true);
    options.SetScanTimeFunction(0);
    options.SetDestRuleFunction(0);  // move
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &options));
    TStringList ids;
    ids.Add(QString::number(rig.Rule->RuleID));
    // Replaces the whole list: other rules stored in the rig are not in it.
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    ASSERT_TRUE(s.WriteBoolean(root + "RunTimeLogger\\Save", true));
    ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
    // Rule is null from here on, so a test that still needs its id or path must take it
    // beforehand.
    rig.Rule.reset();
    rig.Context.SelectedRule.reset();
}

bool RunServiceUntil(TEditorRig& rig, const std::function<bool()>& done, QString& report,
                     const QProcessEnvironment& extra, std::chrono::milliseconds timeout)
{
    QProcess srv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATE_DIRECTORY"), rig.Data);
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    // Added last, so the caller's values win over the ones set above.
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    srv.setProcessEnvironment(env);
    srv.setProcessChannelMode(QProcess::MergedChannels);
    srv.start(ServiceBinary(), {});
    if (!srv.waitForStarted(60000)) {
        report = QStringLiteral("the service did not start: ") + srv.errorString();
        return false;
    }
    const bool held = WaitFor(
        [&] {
            // Waits up to 100 ms for output, which paces the polling and moves the output into the
            // process object, where it stays for the report.
            srv.waitForReadyRead(100);
            return done();
        },
        timeout);
    ::kill(pid_t(srv.processId()), SIGTERM);
    // A service that ignores SIGTERM for a minute is killed. The way it ended doesn't change the
    // result, which depends on the condition alone.
    if (!srv.waitForFinished(60000)) srv.kill();
    if (held) return true;
    // Collected after the stop, so the last lines written while shutting down are included. Only
    // the ends are kept: 3000 characters of output and 4000 of each log.
    report = QString::fromLocal8Bit(srv.readAll()).right(3000);
    for (const QFileInfo& f : QDir(rig.Data + QStringLiteral("/Log")).entryInfoList(QDir::Files))
        report += QLatin1Char('\n') + f.fileName() + QStringLiteral(":\n") + QString::fromUtf8(ReadAll(f.filePath())).right(4000);
    return false;
}
