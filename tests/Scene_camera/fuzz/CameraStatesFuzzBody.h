#pragma once
// One fuzz input: the bytes as a "ControlledCameraStates.bin" image, read
// into a free camera whose views are then all recalled.
#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the camera stays consistent, else what is wrong.
std::string FuzzCameraStates(const uint8_t *data, size_t size);
