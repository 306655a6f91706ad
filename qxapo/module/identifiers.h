// Kept for the module tests that still include it by this name; the contract now lives in
// qxapo/com/contract.h.
#pragma once

#include "qxapo/com/contract.h"
