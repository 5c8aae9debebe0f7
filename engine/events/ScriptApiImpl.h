#pragma once

// Shared by the files that implement the script API, one per subject.

#include "Script.h"
#include "ScriptApi.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

// The run's environment (never null: a run without one gets an empty one).
const TScriptApiEnv& ApiEnv(TScriptCall& call);
// One line under "[PSCRIPT]" through the rule's logging call.
void ApiLog(TScriptCall& call, int level, const QString& text);
// The path's bytes for a system call; false for an empty name or one that
// holds a NUL (it would name another file).
bool ApiPath(const QString& name, QByteArray& bytes);
// Sleeps up to ms on the script's thread; false once the rule was told to
// stop (at once, also when told before).
bool ApiSleep(TScriptCall& call, std::chrono::milliseconds ms);
bool ApiStopRequested(TScriptCall& call);

// Binds the routines of one subject by name and keeps count, so that a
// declaration left without a routine fails the registration.
struct TApiBinder {
    TScriptHost& Host;
    QStringList Missing;
    QSet<QString> Bound;  // lower case
    void operator()(const char* name, TScriptHostFn fn);
};
void BindScriptApiFiles(TApiBinder& bind);
void BindScriptApiText(TApiBinder& bind);
void BindScriptApiSearch(TApiBinder& bind);
void BindScriptApiRules(TApiBinder& bind);
void BindScriptApiProcess(TApiBinder& bind);
void BindScriptApiNet(TApiBinder& bind);
void BindScriptApiZip(TApiBinder& bind);
