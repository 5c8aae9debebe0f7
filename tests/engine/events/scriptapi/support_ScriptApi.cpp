/*
 * Compiles a script, runs it once and reports printed text, errors and exit code. One host, built
 * on first use, serves each run and carries the script API plus Print and B. Print finds its
 * environment through the run's user data, so the output lands in the env given to RunApi, where
 * it adds up when that env is used again.
 */
#include "support_ScriptApi.h"

#include "Script.h"

#include <gtest/gtest.h>

TTestApiEnv::TTestApiEnv()
{
    Log = [this](int level, const QString& tag, const QString& text) {
        std::lock_guard lock(LogLock);
        LogLines.append(QString::number(level) + QLatin1Char('|') + tag + QLatin1Char('|') + text);
    };
}

QStringList TTestApiEnv::Logged() const
{
    std::lock_guard lock(LogLock);
    return LogLines;
}

namespace {

TScriptHost& Host()
{
    // Built once, even if the first caller is a rule's thread, and kept until the process ends.
    static TScriptHost* host = [] {
        auto* h = new TScriptHost;
        QString error;
        if (!RegisterScriptApi(*h, &error)) ADD_FAILURE() << error.toStdString();
        h->Declare(QStringLiteral("procedure Print(const S: string);"));
        h->Declare(QStringLiteral("function B(V: Boolean): string;"));
        h->Bind(QStringLiteral("Print"), [](TScriptCall& c) {
            static_cast<TTestApiEnv*>(c.Run().UserData())->Out += c.Str(0) + QLatin1Char(';');
        });
        h->Bind(QStringLiteral("B"), [](TScriptCall& c) { c.ResultStr(c.Bool(0) ? QStringLiteral("T") : QStringLiteral("F")); });
        return h;
    }();
    return *host;
}

}  // namespace

TApiOutcome RunApi(const QString& source, TTestApiEnv* env, const QString& dir)
{
    TTestApiEnv own;
    if (!env) env = &own;
    QString text = source;
    text.replace(QStringLiteral("%D%"), dir);
    TApiOutcome o;
    std::vector<TScriptMessage> messages;
    auto program = TScriptProgram::Compile(text, &Host(), &messages);
    if (!program) {
        for (const TScriptMessage& m : messages) o.Error += m.ToString() + QLatin1Char('\n');
        return o;
    }
    o.Compiled = true;
    TScriptRun run(program);
    run.SetUserData(env);
    // A script that leaves psExitCode alone reports 1, while one that fails to compile reports the
    // default 0.
    run.SetInt(QStringLiteral("psExitCode"), 1);
    o.Ran = run.Execute();
    if (!o.Ran) o.Error = run.Error().Text;
    o.ExitCode = run.Int(QStringLiteral("psExitCode"));
    o.Out = env->Out;
    return o;
}
