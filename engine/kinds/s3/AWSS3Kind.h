#pragma once

#include "KindRegistry.h"

// What a rule, the stage and the hosts need to know of the "[AWSS3]" kind.
TKindInfo AWSS3KindInfo();
// Adds the kind to the registry and registers its modules, source cycle and init routines.
void RegisterAWSS3Kind();
