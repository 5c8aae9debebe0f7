#pragma once

// The functions, procedures and variables that rule scripts see beside the
// language's own: declared to the script engine by their Pascal headings, in
// a fixed order users write against, and bound to this program's routines.

#include <QString>
#include <QStringList>

#include <chrono>

#include <functional>
#include <utility>
#include <vector>

class TScriptHost;
class TDmRule;
class TRuleThread;

// What a run of a script works for. The script runner sets one as the run's
// user data (TScriptRun::SetUserData); a run without one (a test run in the
// editor) has no rule: rule methods do nothing and waits sleep on the
// calling thread.
struct TScriptApiEnv {
    TDmRule* Rule = nullptr;
    // The rule thread that runs the script: its stop request ends every wait.
    TRuleThread* Thread = nullptr;
    // The end of the run's time limit: every wait ends there too.
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    // Lines of a run without a rule: level, tag, text.
    std::function<void(int level, const QString& tag, const QString& text)> Log;
};

// Where ShowMessage texts go in the desktop program: handed to the GUI
// thread and never waited for. Without a sink (the service) they are logged.
class IScriptMessageSink {
public:
    virtual ~IScriptMessageSink() = default;
    virtual void ShowScriptMessage(const QString& text) = 0;
};
void SetScriptMessageSink(IScriptMessageSink* sink);

// The 63 declaration texts, in their order (ChangeFileExt twice).
const QStringList& ScriptApiDeclarations();
// The rule methods: psLogWrite, psResetCounter, psResetRTLog.
const QStringList& ScriptRuleMethodDeclarations();
// The registered variables with their type names, in order.
const std::vector<std::pair<QString, QString>>& ScriptApiVariables();

// Declares the variables, the rule methods and the 63 routines to host and
// binds every routine. False (error says what) when one does not register.
bool RegisterScriptApi(TScriptHost& host, QString* error = nullptr);
