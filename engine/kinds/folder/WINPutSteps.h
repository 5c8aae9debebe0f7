#pragma once

#include "DestFolders.h"
#include "WINPut.h"

// The folder block's plain forms of the destination stage's shared steps,
// used for every hook the caller left empty.
TWINPutHooks WithDefaultSteps(TDmRule& rule, const TDeliveryRequest& request, const TWINPutHooks& hooks,
                              const TDmWINPut& module);

// Verification hooks for WinVerifyFile: the rule's log and the verify
// events; checksum receives the destination's checksum when one was made.
TVerifyHooks VerifyHooksFor(TDmRule& rule, const TWINPutHooks& hooks, QString* checksum);
