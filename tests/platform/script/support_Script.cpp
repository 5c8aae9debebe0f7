/*
 * Runs a script against a fresh host under a step budget and gathers all results in one value.
 */
#include "support_Script.h"

ScriptOutcome RunScript(const QString& source, qint64 steps)
{
    ScriptOutcome o;
    TScriptHost host;
    host.AddVariable(QStringLiteral("psExitCode"), QStringLiteral("LongInt"));
    host.Declare(QStringLiteral("procedure Print(const S: string);"));
    host.Bind(QStringLiteral("print"), [&o](TScriptCall& call) { o.Out += call.Str(0) + QLatin1Char('\n'); });
    std::vector<TScriptMessage> msgs;
    auto prog = TScriptProgram::Compile(source, &host, &msgs);
    for (const auto& m : msgs) o.Messages << m.ToString();
    // The messages are already copied, so a failed compile still returns them, with Compiled and
    // Ran left false.
    if (!prog) return o;
    o.Compiled = true;
    TScriptRun run(prog);
    run.SetStepBudget(steps);
    run.SetInt(QStringLiteral("psExitCode"), 1);
    o.Ran = run.Execute();
    o.Error = run.Error();
    o.ExitCode = run.Int(QStringLiteral("psExitCode"));
    return o;
}

QString Lines(const QStringList& l)
{
    return l.join(QLatin1Char('\n'));
}
