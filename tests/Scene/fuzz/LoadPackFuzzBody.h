#pragma once
// One fuzz input: the bytes become a pack that is parsed and built into a
// fresh scene; the result is checked for consistency.
#include <cstddef>
#include <cstdint>
#include <string>

#include <d3d9.h>

// Empty when the scene built from the bytes is consistent, else what is wrong.
// With a device the scene makes its device objects on it.
std::string FuzzLoadPack(const uint8_t *data, size_t size, IDirect3DDevice9 *device = nullptr);
