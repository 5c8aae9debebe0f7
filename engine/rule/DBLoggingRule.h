#pragma once

#include "DBLogging.h"

class TDmRule;
// The rule's InitDatabaseLogger: when its database log is on, the rule
// becomes a user of the program-wide instance (its slot "DmDBLoggingUser"
// holds the claim, which the rule's destruction gives back); the instance's
// settings are read from settings when this call created it. True whenever
// the rule has a DatabaseLogger.
bool InitDatabaseLogger(TDmRule& rule, TJvCustomAppStorage& settings);
// Registers the claim's kind "TDmDBLoggingUser" with the rule's module registry.
void RegisterDatabaseLogModules();
