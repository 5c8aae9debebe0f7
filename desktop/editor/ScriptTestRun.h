#pragma once

// The test run of the two script editors: the editor's text runs once on a
// module of the run's own (compiled again only when the text changed), on a
// thread of its own with Cancel and a time limit, with a copy of the rule's
// script variables and sample files in a private folder. Nothing of the
// rule is touched: not its modules, not its variables, not its logs.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

class QAbstractButton;
class QWidget;
class TDmPSC;
class TDmPSCVar;
class TRuleThread;
class TSetupTask;

class TScriptTestRun : public QObject {
    Q_OBJECT
public:
    // The values the script is given.
    enum TSample {
        // A script destination: "Example.txt" in "<folder>/Source/SubDir/"
        // (psSourcePath), "<folder>/Source/" as psFilePath.
        smDestination,
        // A rule hook: an "LFM" file holding "temporary text file", its
        // folder as both paths; deleted after the run.
        smHook,
    };

    // window gets "Please wait.." while a run is on; cancelButton is shown
    // then and cancels it.
    TScriptTestRun(QWidget* window, QAbstractButton* cancelButton, QObject* parent = nullptr);
    ~TScriptTestRun() override;

    // The run's time limit; a script still running then ends with an error.
    qint64 TimeLimitMs = 30000;

    struct TResult {
        QStringList Log;  // compiler messages and the run's outcome
        int ExitCode = 0;
        QString Error;    // what escaped the run, if anything
    };
    // False when a run is on or the private folder could not be made (the
    // reason is in error). vars may be null; it is copied here and now.
    bool Start(const QStringList& script, const TDmPSCVar* vars, TSample sample, const QList<QWidget*>& disable,
               std::function<void(const TResult&)> done, QString* error = nullptr);
    bool Running() const;
    void Cancel();
    // Cancels and waits for the run (before the window goes away).
    void Stop();

    // The private folder (empty when it could not be made) and the module.
    QString Folder() const;
    TDmPSC& Module() const { return *FModule; }
    // The variables as the last run left them (null before the first run).
    const TDmPSCVar* Vars() const { return FVars.get(); }

private:
    bool MakeSample(TSample sample, QString& name, QString& readPath, QString& subPath, QString& error);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TDmPSC> FModule;
    std::unique_ptr<TDmPSCVar> FVars;
    std::unique_ptr<TRuleThread> FThread;
    std::atomic<bool> FCancelled{false};
    TSetupTask* FTask;
};
