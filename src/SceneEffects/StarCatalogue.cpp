/*
 * Converts between byte images of fixed-size star records and TStarRecord values. A record is
 * little-endian: the catalogue number at offset 0, six floats from 4 to 24, and a colour at 28
 * whose top byte is dropped. Then come text fields of 13, 20 and 8 bytes from offset 32, a flag
 * byte at 73 and an 18-byte name at 74. ParseStarRecords reads whole records and counts the ones
 * it rejects; AppendStarRecord writes the same layout back.
 */
#include "Engine/SceneEffects/StarCatalogue.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float ReadFloat(const uint8_t *p) {
  uint32_t bits = ReadU32(p);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Up to the first NUL, never past the field.
std::string ReadText(const uint8_t *p, size_t field) {
  size_t length = 0;
  while (length < field && p[length] != 0) ++length;
  return std::string(reinterpret_cast<const char *>(p), length);
}

void PutU32(std::string &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutFloat(std::string &out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PutU32(out, bits);
}

void PutText(std::string &out, const std::string &text, size_t field) {
  // Keeps at most field - 1 characters and pads with NULs, so every written field ends in a NUL,
  // where ReadText stops.
  std::string cut = text.substr(0, field - 1);
  cut.resize(field, '\0');
  out += cut;
}

}  // namespace

std::vector<TStarRecord> ParseStarRecords(const void *data, size_t size, size_t *rejected) {
  std::vector<TStarRecord> stars;
  if (rejected) *rejected = 0;
  if (!data || size < kStarRecordSize) return stars;
  // Trailing bytes short of a whole record are ignored.
  const size_t count = size / kStarRecordSize;
  stars.reserve(count);
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *p = bytes + i * kStarRecordSize;
    TStarRecord star;
    star.hd = ReadU32(p);
    star.rightAscension = ReadFloat(p + 4);
    star.declination = ReadFloat(p + 8);
    star.magnitude = ReadFloat(p + 12);
    star.absoluteMagnitude = ReadFloat(p + 16);
    star.distance = ReadFloat(p + 20);
    star.size = ReadFloat(p + 24);
    star.color = ReadU32(p + 28) & 0x00FFFFFFu;
    star.spectralType = ReadText(p + 32, 13);
    star.constellation = ReadText(p + 45, 20);
    star.bayer = ReadText(p + 65, 8);
    star.flag = p[73];
    star.properName = ReadText(p + 74, 18);
    // A NaN declination also fails here, because every comparison with NaN is false.
    const bool usable = std::isfinite(star.rightAscension) && std::isfinite(star.magnitude) &&
                        std::fabs(star.rightAscension) <= 720.0f && std::fabs(star.declination) <= 90.0f &&
                        std::fabs(star.magnitude) <= 100.0f;
    if (!usable) {
      if (rejected) ++*rejected;
      continue;
    }
    stars.push_back(std::move(star));
  }
  return stars;
}

void AppendStarRecord(std::string &out, const TStarRecord &record) {
  PutU32(out, record.hd);
  PutFloat(out, record.rightAscension);
  PutFloat(out, record.declination);
  PutFloat(out, record.magnitude);
  PutFloat(out, record.absoluteMagnitude);
  PutFloat(out, record.distance);
  PutFloat(out, record.size);
  PutU32(out, record.color & 0x00FFFFFFu);
  PutText(out, record.spectralType, 13);
  PutText(out, record.constellation, 20);
  PutText(out, record.bayer, 8);
  out.push_back(static_cast<char>(record.flag));
  PutText(out, record.properName, 18);
}
