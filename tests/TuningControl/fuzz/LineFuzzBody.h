#pragma once
// One fuzz input for the tuning-line parser: the first byte picks the load
// mode, the rest is split into lines. Whatever loads must write back as text
// that loads again, line for line, to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

// Returns an empty string when the input holds, else what went wrong.
std::string FuzzTuningLines(const uint8_t *data, size_t size);
