#pragma once

#include <cstdint>

extern "C" {
// The out-of-band state reported to the application for an internal one.
uint8_t convertOOBCtrlState(uint8_t internalState);
}
