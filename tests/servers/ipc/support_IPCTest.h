#pragma once

// A host in the test process: a configuration database, stored folder rules
// loaded with the service's loader into the global rule list, and the IPC
// server listening on a socket of a temp folder. Requests go through the
// real client on a thread of their own while the main thread runs its event
// loop, as in a host.

#include "IPCServer.h"
#include "IPCWireClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

class TDmConfig;
class TDmRule;

class IPCHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores a folder rule (id, name, one folder destination "ID1") and loads it.
    TDmRule* AddRule(int id, const QString& name);
    // One request on a connection of its own; false when the exchange failed.
    bool Ask(const TIPCMessage& request, TIPCMessage& reply);
    TIPCMessage Ask(const QString& kind, qint64 ruleId = 0, const QString& json = QString(), bool withRuleId = true);

    TTempDir Temp;
    std::unique_ptr<TDmConfig> Config;
    std::unique_ptr<TDmIPCServer> Server;
};

// A fresh client connected to path (nullptr when that failed).
std::unique_ptr<TIPCClient> ConnectTo(const QString& path, int timeoutMs = 3000);
