#pragma once
// One input of the point-light file decoder: an empty text when everything
// held, else what went wrong.
#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzPointLights(const uint8_t *data, size_t size);
