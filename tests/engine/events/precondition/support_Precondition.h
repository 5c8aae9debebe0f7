#pragma once

#include "DmPrecondition.h"
#include "PeerScript.h"
#include "RuleInterfaces.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TDmRule;

// The lines a rule or a module logged.
class TLines : public IRuleLogger {
public:
    void RuleLog(int options, int level, const QString& tag, const QString& text) override;
    void Add(const QString& text);
    int Count(const QString& text) const;
    bool Has(const QString& text) const { return Count(text) > 0; }
    QStringList All() const;
    void Clear();

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

// A rule with the real precondition module in its slot, logging into Log.
struct TPreconditionRule {
    explicit TPreconditionRule(int id = 1);
    ~TPreconditionRule();
    std::unique_ptr<TDmRule> Rule;
    TDmPrecondition* Module = nullptr;
    TLines Log;
};

// A private network namespace held by tests/peers/netns_peer.py (only lo
// up), entered by a thread of this process (root) or by a child test run
// through nsenter and setpriv.
class TPrivateNet {
public:
    explicit TPrivateNet(const QStringList& peerArgs);
    // Empty when ready; else why not (Refused(): the kernel said no).
    QString Problem() const;
    bool Refused() const;
    // Runs work on a thread inside the namespace.
    void Run(const std::function<void()>& work) const;
    // A command inside the namespace (as root); its exit code, -1 when it cannot run.
    int Command(const QStringList& args, QString* output = nullptr) const;
    // One test of this binary inside the namespace as another user; exit code or -1.
    int RunTestAsUser(const QString& testName, uid_t uid, const QStringList& environment,
                      QString* output = nullptr) const;

private:
    QString NsPath() const;
    TPeerScript FPeer;
};
