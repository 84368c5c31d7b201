#pragma once
// The point-light file "PointLights.bin": groups of lamps, each a name, a
// sprite texture name and one (position, normal) pair per lamp. Lengths and
// counts are compact lengths of 1, 2 or 4 bytes; floats are little-endian
// IEEE singles. There is no magic number, version or checksum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PointLightVector {
  float x, y, z;
  bool operator==(const PointLightVector &other) const = default;
};

struct PointLightGroup {
  std::string name;
  std::string texture;
  std::vector<PointLightVector> positions;
  std::vector<PointLightVector> normals;
  bool operator==(const PointLightGroup &other) const = default;
};

const size_t kPointLightMaxGroups = 100;
const size_t kPointLightMaxText = 30;
const size_t kPointLightMaxPoints = 100000;

// Decodes the file. False, with the groups cleared and the reason in
// `error`, when a length is above its limit, the data ends early, or a
// group's position and normal counts differ. Bytes after the last group are
// ignored.
bool ReadPointLightGroups(const uint8_t *data, size_t size, std::vector<PointLightGroup> &groups,
                          std::string *error = nullptr);

// Encodes the groups in their order. False, with `bytes` empty, when the
// list is outside the format's limits (a reader would reject it).
bool WritePointLightGroups(const std::vector<PointLightGroup> &groups, std::string &bytes,
                           std::string *error = nullptr);

// The compact length of a value below 2^30.
void AppendCompactLength(std::string &bytes, uint32_t value);
