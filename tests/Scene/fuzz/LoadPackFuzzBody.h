#pragma once
// One fuzz input: the bytes become a pack that is parsed and built into a
// fresh scene; the result is checked for consistency.
#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the scene built from the bytes is consistent, else what is wrong.
std::string FuzzLoadPack(const uint8_t *data, size_t size);
