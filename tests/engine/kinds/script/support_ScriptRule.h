#pragma once

// A folder rule stored in a configuration database and loaded by the
// service's loader with every engine module registered, so its script hooks
// and script destinations run as the service runs them.

#include "Config.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "support_Destinations.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

struct TScriptRule {
    TScriptRule();
    ~TScriptRule();

    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }
    // "Quillorex\RuleID1\".
    QString Root() const;
    // The rule: source folder Src, the given destination entries ("ID1[WIN]"
    // entries get Dst as their folder); move or copy.
    void StoreRule(const QStringList& destinations, bool move = true);
    // A hook switched on with its script ("UseOnScan", "DmPSCOnScan").
    void StoreHook(const QString& switchName, const QString& slot, const QString& script);
    // A stored script (a hook or "DmPSCPutID2"); an empty text stores no line.
    void StoreScript(const QString& storageName, const QString& script);
    // Loads the stored rule afresh (the log collects its lines).
    bool Load();
    // One cycle; true when it ended in time.
    bool RunCycle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Writes name below Src.
    void Put(const QString& name, const QByteArray& data = QByteArrayLiteral("data"));

    TTempDir Temp;
    QString Data, Src, Dst;  // Src and Dst end in "/"
    TDmConfig Config;
    TLogCollector Log;
    std::unique_ptr<TDmRule> Rule;
};
