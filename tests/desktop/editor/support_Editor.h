#pragma once

#include "EditorPrompt.h"
#include "RuleEdit.h"
#include "TestSupport.h"

#include <QList>
#include <QProcessEnvironment>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QDialog;
class QWidget;
class TDmConfig;
class TDmRule;

// The test's answers to everything the editor asks: questions by a key in
// their text (else the default button), the choosers from queues (empty
// when used up), each modal dialog handed to OnModal, which plays the
// person and must end it (done, a button's click).
class TTestPrompt : public IEditorPrompt {
public:
    QList<QPair<QString, int>> Answers;
    QStringList Asked;       // every text asked or shown, in order
    QStringList Folders, OpenFiles, SaveFiles;
    QList<QStringList> OpenFileLists;  // answers of the several-files chooser
    QStringList FolderStarts;  // where each folder chooser started
    QList<QUrl> Opened;
    bool OpenResult = true;
    std::function<void(QDialog&)> OnModal;
    int Modals = 0;

    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override;
    QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) override;
    QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& start,
                           const QString& filter) override;
    QStringList ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& start,
                                const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                           const QString& filter) override;
    int RunModal(QDialog& dialog) override;
    bool OpenUrl(const QUrl& url) override;
    bool WasAsked(const QString& part) const;
};

// A test prompt that also notes the window's caption at each question.
class TCaptionPrompt : public TTestPrompt {
public:
    explicit TCaptionPrompt(QWidget& w) : FWindow(w) {}
    QStringList Captions;
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override;

private:
    QWidget& FWindow;
};

struct TEditorRuleSetup {
    int Id = 1;
    QString Name = QStringLiteral("Invoices to archive");
    QString Source{};  // empty: "[WIN]" + the rig's In folder
    bool Active = true;
};

// A data folder with a real configuration database, the engine's modules
// registered, a rule stored and loaded by the engine's loader, and an
// editing context on it.
class TEditorRig {
public:
    explicit TEditorRig(const TEditorRuleSetup& setup = {});
    ~TEditorRig();
    TTempDir Temp;
    QString Data, In, Out;
    std::unique_ptr<TDmConfig> Config;
    std::shared_ptr<TDmRule> Rule;
    TRuleEditContext Context;
    TTestPrompt Prompt;
    TJvCustomAppStorage& Settings();
    // Stores another rule and loads it.
    std::shared_ptr<TDmRule> AddRule(const TEditorRuleSetup& setup);
    // The rule as the loader builds it afresh from the stored rows.
    std::unique_ptr<TDmRule> LoadAfresh(int id = 1);
    // Every stored row of the rule, "section\key=value" lines.
    QStringList StoredRows(int id = 1);
};

// ------------------------------------------------- the service on the rig's data

// build/service/CorventaXSrv beside this test's build folder.
QString ServiceBinary();
// The rig's rule 1 switched on as the main window's switch stores it, run
// at every scan, moving its files, in the rule list, its run-time log kept;
// the rig lets go of its loaded rule (the service owns the data now).
void StoreRuleSwitchedOn(TEditorRig& rig);
// Runs CorventaXSrv on the rig's data folder (with env added) until done
// holds, then stops it. False when done never held in time; report then
// holds the service's output and the end of every log.
bool RunServiceUntil(TEditorRig& rig, const std::function<bool()>& done, QString& report,
                     const QProcessEnvironment& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(120));
