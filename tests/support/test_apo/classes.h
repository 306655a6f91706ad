// Inside the tests' effects module: its one Control and the makers of its classes.
#pragma once

#include "test_apo.h"

namespace testapo {

Control& TheControl();

// A new instance of a gain class (every class but the engine GFX), with one reference; null when
// out of memory.
IAudioProcessingObject* NewGainApo(const CLSID& clsid);
// A new engine GFX, with one reference; null when out of memory.
IAudioProcessingObject* NewEngineGfx();

} // namespace testapo
