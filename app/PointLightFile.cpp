// Reading and writing of "PointLights.bin".
#include "PointLightFile.h"

#include <cstring>

namespace {

// Reads the data front to back from one cursor. After the first failure every later read returns
// 0, empty text or an empty list, so a caller may read a whole group and check Failed() once.
class CReader {
 public:
  CReader(const uint8_t *data, size_t size) : m_pData(data), m_uSize(size) {}

  bool Failed() const { return !m_sError.empty(); }
  const std::string &Error() const { return m_sError; }

  // Decodes one compact length by its first byte. Below 0x80 the byte is the value; 0x80 to 0xBF
  // adds one byte for 14 bits; 0xC0 and up adds three bytes for 30 bits. A value above limit
  // fails, and any failure returns 0. Example: bytes 0x81 0x2C give (0x01 << 8) | 0x2C = 300.
  uint32_t Length(size_t limit, const char *what) {
    uint8_t first = 0;
    if (!Bytes(&first, 1, what)) return 0;
    uint32_t value = first;
    if (first >= 0xC0) {
      uint8_t rest[3];
      if (!Bytes(rest, 3, what)) return 0;
      // The three extra bytes hold bits 16-23, then 0-7, then 8-15, the order AppendCompactLength
      // writes them in: 0x12345 is stored as C0 01 45 23.
      value = (static_cast<uint32_t>(first & 0x3F) << 24) | (static_cast<uint32_t>(rest[0]) << 16) |
              static_cast<uint32_t>(rest[1]) | (static_cast<uint32_t>(rest[2]) << 8);
    } else if (first >= 0x80) {
      uint8_t second = 0;
      if (!Bytes(&second, 1, what)) return 0;
      value = (static_cast<uint32_t>(first & 0x7F) << 8) | second;
    }
    if (value > limit) {
      Fail(std::string(what) + " " + std::to_string(value) + " is above " + std::to_string(limit));
      return 0;
    }
    return value;
  }

  std::string Text(const char *what) {
    // A failed length yields 0, so the empty string is returned without another read.
    const uint32_t length = Length(kPointLightMaxText, what);
    std::string text(length, '\0');
    if (length && !Bytes(reinterpret_cast<uint8_t *>(&text[0]), length, what)) return std::string();
    return text;
  }

  std::vector<PointLightVector> Vectors(const char *what) {
    const uint32_t count = Length(kPointLightMaxPoints, what);
    std::vector<PointLightVector> vectors;
    // The count is checked against the bytes left, at 12 per vector, before resizing, so a large
    // count in short data fails without allocating it. The subtraction cannot wrap because the
    // cursor never passes the size.
    if (Failed() || count > (m_uSize - m_uAt) / 12) {
      if (!Failed()) Fail(std::string(what) + ": the data ends early");
      return vectors;
    }
    vectors.resize(count);
    for (PointLightVector &v : vectors) {
      uint8_t raw[12];
      // This read cannot fail, because the check above covered all count records.
      Bytes(raw, 12, what);
      float f[3];
      for (int i = 0; i < 3; ++i) {
        // Each float is four little-endian bytes whatever the host's byte order, copied bit for
        // bit into the float.
        const uint32_t bits =
            static_cast<uint32_t>(raw[4 * i]) | (static_cast<uint32_t>(raw[4 * i + 1]) << 8) |
            (static_cast<uint32_t>(raw[4 * i + 2]) << 16) | (static_cast<uint32_t>(raw[4 * i + 3]) << 24);
        std::memcpy(&f[i], &bits, 4);
      }
      v = {f[0], f[1], f[2]};
    }
    return vectors;
  }

 private:
  bool Bytes(uint8_t *out, size_t count, const char *what) {
    if (Failed()) return false;
    // The comparison uses the bytes left rather than m_uAt + count, which could wrap. A failed
    // read leaves the cursor where it was.
    if (count > m_uSize - m_uAt) {
      Fail(std::string(what) + ": the data ends early");
      return false;
    }
    std::memcpy(out, m_pData + m_uAt, count);
    m_uAt += count;
    return true;
  }
  void Fail(const std::string &error) {
    // Only the first error is kept, with the cursor's offset at that moment.
    if (m_sError.empty()) m_sError = error + " at byte " + std::to_string(m_uAt);
  }

  const uint8_t *m_pData;
  size_t m_uSize;
  size_t m_uAt = 0;
  std::string m_sError;
};

// Writes the float's bits low byte first, the order Vectors reads them in.
void AppendFloat(std::string &bytes, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

}  // namespace

// Picks the shortest of the three forms Length reads: up to 0x7F takes one byte, 0x80 to 0x3FFF
// takes two, and larger values take four. Bits 30 and 31 do not fit in any form.
void AppendCompactLength(std::string &bytes, uint32_t value) {
  if (value < 0x80) {
    bytes.push_back(static_cast<char>(value));
  } else if (value < 0x4000) {
    bytes.push_back(static_cast<char>(0x80 | (value >> 8)));
    bytes.push_back(static_cast<char>(value & 0xFF));
  } else {
    bytes.push_back(static_cast<char>(0xC0 | ((value >> 24) & 0x3F)));
    bytes.push_back(static_cast<char>((value >> 16) & 0xFF));
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
}

bool ReadPointLightGroups(const uint8_t *data, size_t size, std::vector<PointLightGroup> &groups,
                          std::string *error) {
  // Cleared so that groups the caller already held do not mix with this data's groups.
  groups.clear();
  CReader reader(data, size);
  // A failed count reads as 0, so the loop is skipped and the reader's error is reported below.
  const uint32_t count = reader.Length(kPointLightMaxGroups, "group count");
  std::string problem;
  for (uint32_t g = 0; g < count && !reader.Failed(); ++g) {
    PointLightGroup group;
    group.name = reader.Text("group name");
    group.texture = reader.Text("texture name");
    group.positions = reader.Vectors("position count");
    group.normals = reader.Vectors("normal count");
    // Checked only when the reads succeeded, so a short read reports the reader's error rather
    // than a count mismatch.
    if (!reader.Failed() && group.positions.size() != group.normals.size()) {
      problem = "group \"" + group.name + "\" has " + std::to_string(group.positions.size()) +
                " positions and " + std::to_string(group.normals.size()) + " normals";
      break;
    }
    groups.push_back(std::move(group));
  }
  if (reader.Failed()) problem = reader.Error();
  if (problem.empty()) return true;
  // Groups read before a failure are dropped too, so the result is all groups or none.
  groups.clear();
  if (error) *error = problem;
  return false;
}

bool WritePointLightGroups(const std::vector<PointLightGroup> &groups, std::string &bytes,
                           std::string *error) {
  bytes.clear();
  std::string problem;
  // Every limit is checked before a byte is written, so a failure leaves bytes empty. Once these
  // checks pass, the 32-bit casts below are in range.
  if (groups.size() > kPointLightMaxGroups) problem = std::to_string(groups.size()) + " groups";
  for (const PointLightGroup &group : groups) {
    if (!problem.empty()) break;
    // Normals need no limit of their own, because their count must equal the positions' count.
    if (group.name.size() > kPointLightMaxText || group.texture.size() > kPointLightMaxText)
      problem = "group \"" + group.name + "\": a name above 30 bytes";
    else if (group.positions.size() > kPointLightMaxPoints || group.positions.size() != group.normals.size())
      problem = "group \"" + group.name + "\": " + std::to_string(group.positions.size()) + " positions, " +
                std::to_string(group.normals.size()) + " normals";
  }
  if (!problem.empty()) {
    if (error) *error = problem;
    return false;
  }
  AppendCompactLength(bytes, static_cast<uint32_t>(groups.size()));
  for (const PointLightGroup &group : groups) {
    // Each text is its length followed by its raw bytes with no terminator, matching Text.
    for (const std::string *text : {&group.name, &group.texture}) {
      AppendCompactLength(bytes, static_cast<uint32_t>(text->size()));
      bytes += *text;
    }
    // Positions come first, then normals, each as a count followed by 12 bytes per vector, the
    // layout Vectors reads.
    for (const auto *list : {&group.positions, &group.normals}) {
      AppendCompactLength(bytes, static_cast<uint32_t>(list->size()));
      for (const PointLightVector &v : *list)
        AppendFloat(bytes, v.x), AppendFloat(bytes, v.y), AppendFloat(bytes, v.z);
    }
  }
  return true;
}
