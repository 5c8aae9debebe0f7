/*
 * Defines the constructors and destructors of the IPC message classes; each constructor only
 * passes its parent on, and the starting values come from the member initialisers in the header.
 */
#include "IPCMessages.h"

TIPCAppInfo::TIPCAppInfo(QObject* parent) : TPersistent(parent) {}
// Defaulted here and not in the header, so its code is generated in this file; the QString members
// release themselves.
TIPCAppInfo::~TIPCAppInfo() = default;

TIPCRuleInfo::TIPCRuleInfo(QObject* parent) : TPersistent(parent) {}
TIPCRuleInfo::~TIPCRuleInfo() = default;

TIPCRuleStatus::TIPCRuleStatus(QObject* parent) : TPersistent(parent) {}
TIPCRuleStatus::~TIPCRuleStatus() = default;

TIPCRuleStatusExt::TIPCRuleStatusExt(QObject* parent) : TPersistent(parent) {}
TIPCRuleStatusExt::~TIPCRuleStatusExt() = default;

TIPCRuleLog::TIPCRuleLog(QObject* parent) : TPersistent(parent) {}
TIPCRuleLog::~TIPCRuleLog() = default;

TIPCRuleReport::TIPCRuleReport(QObject* parent) : TPersistent(parent) {}
TIPCRuleReport::~TIPCRuleReport() = default;

TIPCRuleAction::TIPCRuleAction(QObject* parent) : TPersistent(parent) {}
TIPCRuleAction::~TIPCRuleAction() = default;

TIPCRuleInformation::TIPCRuleInformation(QObject* parent) : TPersistent(parent) {}
TIPCRuleInformation::~TIPCRuleInformation() = default;
