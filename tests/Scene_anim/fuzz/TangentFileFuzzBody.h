#pragma once
// One fuzz input: the bytes become the index and frame files of one mesh,
// which loads them or refuses them; the mesh is then checked for consistency.
#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the mesh is consistent afterwards, else what is wrong.
std::string FuzzTangentFiles(const uint8_t *data, size_t size);
// The input that holds the given files.
std::string TangentFuzzInput(const std::string &indexFile, const std::string &frameFile);
