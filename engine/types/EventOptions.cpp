/*
 * Builds the three options objects, supplies the fallback script and looks event kinds up by name.
 */
#include "EventOptions.h"

TDmEventOptions::TDmEventOptions(QObject* parent) : TPersistent(parent) {}

TDmCMDOptions::TDmCMDOptions(QObject* parent) : TPersistent(parent) {}

TDmPSCOptions::TDmPSCOptions(QObject* parent) : TPersistent(parent), FDmPSCVar(new TDmPSCVar(this)) {}

const QStringList& DmPSCTemplateScript()
{
    // Built on the first call, then shared by reference.
    static const QStringList lines = {QStringLiteral("Begin"), QStringLiteral("  psExitCode:= 1;"),
                                      QStringLiteral("  // ... add your code here"), QString(),
                                      QStringLiteral("End.")};
    return lines;
}

const TDmEventKind* FindDmEventKind(const QString& name)
{
    // Testing Slot alone also finds the storage spelling: "DmEvtOnBkpSuccess" matches
    // "DmEvtOnBKPSuccess" once case is ignored.
    for (const TDmEventKind& kind : kDmEventKinds)
        if (name.compare(QLatin1String(kind.Slot), Qt::CaseInsensitive) == 0) return &kind;
    return nullptr;
}
