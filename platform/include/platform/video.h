#pragma once
// Facts about the renderer the Direct3D layer draws with.
#include <cstdint>

// Memory the renderer draws from, in bytes (dedicated video memory where the
// driver tells it, system memory for a software renderer); 0 when unknown.
uint64_t PlatformGetVideoMemorySize();
