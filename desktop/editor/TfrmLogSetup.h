#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TDatabaseLogger;
class TDmDBLogging;
class THotLogger;
class TJvCustomAppStorage;
class TRuleEditContext;
class TRunTimeLogger;
class TStringList;

// The log setup (" Debug & Log Options") of a rule: its run-time, history
// and database logs and its debug switch. Load fills the controls, StoreTo
// writes them into the given objects.
class TfrmLogSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogSetup(QWidget* parent = nullptr);

    bool lsSaveSetup = false;
    bool lsDisableWin32Validation = false;
    TJvCustomAppStorage* Settings = nullptr;  // for the database connection dialog

    QTabWidget* pclLog;
    QSpinBox* edtRTLogLevel;
    QLineEdit* edtRTLogFilter;
    QCheckBox* cbxRTShowLogSource;
    QCheckBox* cbxRTLogSaveBeforeExit;
    QSpinBox* edtRTLogMaxLines;
    QCheckBox* cbxEnableHisLog;
    QLineEdit* edtLogFile;
    QToolButton* btnLogFile;
    QSpinBox* edtLogSize;
    QSpinBox* edtLogHisCnt;
    QLineEdit* edtLogStartTag;
    QLineEdit* edtLogStopTag;
    QLineEdit* edtLogPrefixTag;
    QLineEdit* edtSrvLogPrefix;
    QSpinBox* edtHisLogLevel;
    QLineEdit* edtLogFilter;
    QCheckBox* cbxStartNewLogEachDay;
    QCheckBox* cbxHisShowLogSource;
    QPushButton* btnSetupLog;
    QCheckBox* cbxEnableDBLog;
    QSpinBox* edtDBLogLevel;
    QLineEdit* edtDBLogFilter;
    QCheckBox* cbxDBShowLogSource;
    QPushButton* btnDBSetup;
    QCheckBox* cbxOutputDebug;
    QPushButton* btnSave;
    QPushButton* btnClose;
    int LogFileColour = 0;  // 0 untouched, 1 green, 2 red

    void Load(bool useDebug, const THotLogger& his, const TRunTimeLogger& rt, const TDatabaseLogger& db);
    void StoreTo(THotLogger& his, TRunTimeLogger& rt, TDatabaseLogger& db) const;

    void btnLogFileClick();
    void edtLogFileChange();
    void btnSetupLogClick();
    void cbxEnableDBLogClick();
    void btnDBSetupClick();
};

// The log database's connection (" DB Logging Setup"), edited and tested on
// a module of its own; the test runs on a worker thread and can be cancelled.
class TfrmDBLoggingSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDBLoggingSetup(QWidget* parent = nullptr);
    ~TfrmDBLoggingSetup() override;

    std::unique_ptr<TDmDBLogging> dblDBLogging;
    bool dblSaveSetup = false;

    QLineEdit* edtServer;
    QLineEdit* edtDatabase;
    QLineEdit* edtUsername;
    QLineEdit* edtPassword;
    QRadioButton* rbSqlServer;
    QRadioButton* rbWindows;
    QPushButton* btnApply;
    QPushButton* btnCancelTest;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void LoadFromModule();
    // The controls into the dialog's module; false (shown) when the
    // password cannot be scrambled.
    bool StoreToModule();
    // Starts the test; its outcome is shown when it ends.
    void btnApplyClick();
    void btnCancelTestClick();
    bool TestRunning() const;
    // Whether the last test started, cancelled or not, has ended on its thread.
    bool LastTestEnded() const;

Q_SIGNALS:
    void TestFinished(bool ok, const QString& error);

private:
    struct TTest;
    std::shared_ptr<TTest> FTest;
    std::shared_ptr<TTest> FLast;
};

// The "Logging" command on the selected rule. logNames: the program's log
// names in use ("RULEID;NAME" lines). Returns whether anything was saved.
bool EditRuleLogging(TRuleEditContext& context, QWidget* parent);
