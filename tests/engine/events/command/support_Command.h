#pragma once

#include "DmCommand.h"
#include "RuleInterfaces.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TestSupport.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

// The helper program built with these tests (steps in helper_command.cpp).
QString Helper();

// Collects a rule's log lines.
class TLines : public IRuleLogger {
public:
    void RuleLog(int options, int level, const QString& tag, const QString& text) override;
    QStringList Lines(int maxLevel = 10) const;
    bool Has(const QString& part, int maxLevel = 10) const;

private:
    struct TLine {
        int Level;
        QString Text;
    };
    mutable std::mutex FLock;
    std::vector<TLine> FLines;
};

// A rule with a log and script variables, and its command module for one
// moment (not yet in a slot: tests run it directly).
struct TCommandRule {
    TCommandRule();
    ~TCommandRule();
    // Runs the module as the "On Rule End" moment does, with a file.
    quint32 Run(const QString& fileName = QStringLiteral("a.txt"), const QString& filePath = QStringLiteral("/in/"));

    TTempDir Temp;
    TLines Log;
    std::unique_ptr<TDmRule> Rule;
    TDmPSCVar Vars;
    TDmCommand Command;
};

// A source that registers one file, and a stage that records what it was asked.
struct TOneFileSource {
    QString Folder;
    QString Name = QStringLiteral("a.txt");
    void operator()(TDmRule& rule);
};

class TSpyStage : public IDestinationStage {
public:
    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) override;
    struct TCall {
        bool Restricted;
        QStringList Ids;
    };
    std::vector<TCall> Calls() const;

private:
    mutable std::mutex FLock;
    std::vector<TCall> FCalls;
};
