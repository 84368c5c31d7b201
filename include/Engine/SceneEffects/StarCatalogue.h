#pragma once
// The star catalogue file "stars.bin": 92-byte little-endian records, no
// header. Reading needs nothing but the bytes, so the loader can be fuzzed
// on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TStarRecord {
  uint32_t hd = 0;
  float rightAscension = 0, declination = 0;  // degrees, epoch J2000.0
  float magnitude = 0, absoluteMagnitude = 0;
  float distance = 0;  // parsecs; 10000000 without one
  float size = 0;
  uint32_t color = 0;  // low 24 bits of a D3DCOLOR
  std::string spectralType, constellation, bayer;
  uint8_t flag = 0;
  std::string properName;
};

const size_t kStarRecordSize = 92;

// The records of a catalogue; a trailing partial record is ignored. A
// record whose place or magnitude is not a finite number in range is left
// out and counted in `rejected` when given.
std::vector<TStarRecord> ParseStarRecords(const void *data, size_t size, size_t *rejected = nullptr);

// One record in the file layout (strings cut to their fields).
void AppendStarRecord(std::string &out, const TStarRecord &record);
