#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QThread;
class QTimer;
class TDmPSCVar;
class TDmRule;
class TRuleEditContext;

// " Rule Parameter Options": the rule's five file-contents parameters on a
// working copy, one tab each, with a preview of what the file name loads
// (500 ms after the last keystroke, read off the GUI thread, the first
// 64 KiB shown).
class TfrmRulePar : public QDialog {
    Q_OBJECT
public:
    static constexpr int PreviewLimit = 64 * 1024;
    explicit TfrmRulePar(QWidget* parent = nullptr);
    ~TfrmRulePar() override;

    TDmPSCVar* rpDmPSCVar;
    bool rpFirstShow = false;
    bool rpSaveSetup = false;

    QTabBar* tclFileContents;
    QLineEdit* edtFilenameFC;
    QButtonGroup* rgpUpdateModeFC;
    QCheckBox* cbxClearIfFileNotExists;
    QCheckBox* cbxReloadWhenChanges;
    QPlainTextEdit* mmFileContents;
    QPushButton* btnAddURLFile;
    QPushButton* btnDelURLFile;
    QPushButton* btnAddFCParam;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QTimer* tmrPreview;

    // Controls from / into the current tab's parameter.
    void LoadTab();
    void StoreTab();
    void TabChanged(int index);
    // Starts the preview of the current name now (the timer calls it).
    void RefreshPreview();
    bool PreviewRunning() const { return FWorker != nullptr; }
    void btnAddURLFileClick();
    void btnAddFCParamClick();
    void btnSaveClick();

    // What the preview shows for a name (worker thread).
    static QString PreviewText(const QString& fileName, const TDmPSCVar& vars);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PreviewDone(int generation, const QString& text);
    int FTab = 0;
    int FGeneration = 0;
    QThread* FWorker = nullptr;
    bool FRestart = false;
};

// The caller protocol of both launchers (file filter, main window): the
// dialog over a copy of the rule's script variables; on Save only each
// parameter's four settings go back (stored first, then into the rule under
// its lock), and the "On Startup" parameters are loaded and logged. False
// when nothing was saved.
bool RunRuleParameters(TRuleEditContext& context, TDmRule& rule, QWidget* parent);
