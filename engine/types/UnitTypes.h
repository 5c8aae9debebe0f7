#pragma once

// The small option and record classes the whole system shares.
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
