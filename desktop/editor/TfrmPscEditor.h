#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <vector>

class QAction;
class QListWidget;
class QListWidgetItem;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class TCodeEdit;
class TDmPSC;
class TDmPSCOptions;
class TDmPSCVar;
class TDmRule;
class TfrmInfo;
class TRuleEditContext;
class TScriptEditPage;

// The captions of the eight hooks in the order of kDmPSCHooks.
const QStringList& PscHookCaptions();

// The script editor of a rule's eight hooks (" Pascal Script Editor"). It
// edits copies: the eight modules and the switches handed over by the
// launcher; each hook's text stays in its copy while another is shown.
class TfrmPscEditor : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPscEditor(QWidget* parent = nullptr);
    ~TfrmPscEditor() override;

    std::vector<TDmPSC*> pseDmPSCList;        // the eight copies, in hook order; not owned
    TDmPSCOptions* pseDmPSCOptions = nullptr;  // the copy of the switches; not owned
    const TDmPSCVar* pseDmPSCVar = nullptr;    // the rule's variables, copied for each test
    int pseIdPSC = -1;
    bool pseFirstShow = false;
    bool pseSaveSetup = false;

    QMenuBar* mnuMain;
    QAction* mniExecute;
    QAction* mniInfo;
    QListWidget* lbxPSC;
    TScriptEditPage* ScriptPage;
    TCodeEdit* mmPSCScript;
    QPlainTextEdit* mmCompilerLog;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QPointer<TfrmInfo> frmInfo;

    // The first show: ticks from the switches, hook 0 selected. The texts as
    // they are now count as unchanged for the compile check of Save.
    void FormShow();
    void lbxPSCClick();
    void lbxPSCClickCheck(QListWidgetItem* item);
    void mmPSCScriptChange();
    // The shown text into the selected hook's copy, when it changed.
    void FlushScript();
    void mniExecuteClick();
    void mniInfoClick();
    void btnSaveClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    std::vector<QStringList> FLoaded;
    bool FScriptChanged = false;
};

// "Moving Rule" > "Pascal Script": the editor over copies read from the
// store. Save stores the switches and the eight modules in one transaction,
// then, with both rule threads idle, sets the rule's eight switches and
// prepares its hooks again from the store. Close changes nothing.
bool EditRuleScripts(TRuleEditContext& context, TDmRule& rule, QWidget* parent);
