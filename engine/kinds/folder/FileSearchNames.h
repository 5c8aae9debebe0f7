#pragma once

// The name codec is shared by the source and the delivery side.
#include "FileNameBytes.h"
