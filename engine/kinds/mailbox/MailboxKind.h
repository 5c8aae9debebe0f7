#pragma once

#include "KindRegistry.h"

// What a rule, the stage and the hosts need to know of the "[POP3]" kind.
TKindInfo Pop3KindInfo();
// What a rule, the stage and the hosts need to know of the "[IMAP4]" kind.
TKindInfo Imap4KindInfo();
// Adds the kinds to the registry and registers their modules, source cycle and init routines.
void RegisterMailboxKind();
