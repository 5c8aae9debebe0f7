#pragma once

#include "KindRegistry.h"

// What a rule, the stage and the hosts need to know of the "[WIN]" kind.
TKindInfo FolderKindInfo();
// What a rule, the stage and the hosts need to know of the "[AUTO]" kind.
TKindInfo RemovableDriveKindInfo();
// Adds the kinds to the registry and registers their modules, source cycle and init routines.
void RegisterFolderKind();
