// The point-light file: compact lengths, a written file read back, and the
// damaged files a reader must turn down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PointLightFile.h"
#include "PointLightsFuzzBody.h"

namespace {

// The groups cover an empty first group, a 300-point group whose counts need more than one byte,
// and floats from tiny (1e-7 steps in the normals) to 1e30. A round trip must keep all of them
// exactly.
std::vector<PointLightGroup> SampleGroups() {
  PointLightGroup fence{"Fence", "Led01.png", {}, {}};
  for (int i = 0; i < 300; ++i) {
    fence.positions.push_back({-38.0f + 0.8f * i, -8.0f, 1.25f});
    fence.normals.push_back({0.0f, -1.0f, 1e-7f * i});
  }
  PointLightGroup roof{"Roof_Front", "Lamp01.png", {{1.5f, -2.25f, 1e30f}}, {{0, 0, 1}}};
  PointLightGroup empty{"", "", {}, {}};
  return {empty, fence, roof};
}

// The groups are returned whatever the reader reports, so the callers can check that a rejected
// file leaves none behind.
std::vector<PointLightGroup> Decode(const std::string &bytes, bool *ok, std::string *error = nullptr) {
  std::vector<PointLightGroup> groups;
  *ok = ReadPointLightGroups(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), groups, error);
  return groups;
}

// Values under 128 take one byte, values up to 16383 take two with the top bit set, and larger
// ones take four starting with 0xC0.
TEST(PointLightFile, CompactLengthsTakeOneTwoOrFourBytes) {
  struct {
    uint32_t value;
    std::string bytes;
  } cases[] = {{0, std::string(1, '\0')},
               {127, "\x7f"},
               {128, "\x80\x80"},
               {16383, "\xbf\xff"},
               {16384, std::string("\xc0\x00\x00\x40", 4)},
               {100000, std::string("\xc0\x01\xa0\x86", 4)}};
  for (const auto &c : cases) {
    std::string bytes;
    AppendCompactLength(bytes, c.value);
    EXPECT_EQ(c.bytes, bytes) << c.value;
  }
}

TEST(PointLightFile, WrittenGroupsReadBackEqual) {
  std::string bytes;
  ASSERT_TRUE(WritePointLightGroups(SampleGroups(), bytes));
  bool ok = false;
  EXPECT_EQ(SampleGroups(), Decode(bytes, &ok));
  EXPECT_TRUE(ok);
  // Trailing bytes (the built-in copy ends with zeros) change nothing.
  EXPECT_EQ(SampleGroups(), Decode(bytes + std::string(17, '\0'), &ok));
  EXPECT_TRUE(ok);
  // The layout: count, then name, texture, positions and normals.
  std::string one;
  ASSERT_TRUE(WritePointLightGroups({{"A", "B.png", {{1, 2, 3}}, {{0, 0, 1}}}}, one));
  // Worked size: 1 count byte, 1+1 for "A", 1+5 for "B.png", then a count byte and one 12-byte
  // float triple for the positions, and the same again for the normals, 35 bytes in all.
  ASSERT_EQ(1u + 2 + 6 + 1 + 12 + 1 + 12, one.size());
  EXPECT_EQ(std::string("\x01\x01"
                        "A\x05"
                        "B.png\x01",
                        10),
            one.substr(0, 10));
  // memcpy reads the four bytes with no alignment demand. A value of 1.0f shows that the
  // position's x follows the header as raw float bytes.
  float x;
  std::memcpy(&x, one.data() + 10, 4);
  EXPECT_EQ(1.0f, x);
}

TEST(PointLightFile, DamagedFilesAreRejectedWhole) {
  std::string good;
  ASSERT_TRUE(WritePointLightGroups(SampleGroups(), good));
  std::string longName;
  ASSERT_TRUE(WritePointLightGroups({{"A", "B", {}, {}}}, longName));
  // Byte 1 is the name's length. Setting it to 31 and inserting 30 bytes before the 'A' gives a
  // name of 31 bytes and leaves the file otherwise consistent.
  longName[1] = 31;  // a name of 31 bytes
  longName.insert(2, std::string(30, 'x'));
  // This is one group named "N" with texture "T", one zero position (12 bytes) and two zero
  // normals (24 bytes).
  std::string mismatched = "\x01\x01N\x01T\x01" + std::string(12, '\0') + "\x02" + std::string(24, '\0');
  struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"cut in the last normal", good.substr(0, good.size() - 1)},
      {"cut in the middle of a group", good.substr(0, good.size() / 2)},
      {"cut inside a compact length", good.substr(0, 1) + "\x00\x00\x85"},
      {"101 groups", std::string("\x65") + std::string(2000, '\0')},
      {"name of 31 bytes", longName},
      {"100001 points", std::string("\x01\x00\x00\xc0\x01\xa1\x86", 7) + std::string(64, '\0')},
      {"positions and normals differ", mismatched},
  };
  for (const auto &c : cases) {
    bool ok = true;
    std::string error;
    std::vector<PointLightGroup> groups = Decode(c.bytes, &ok, &error);
    EXPECT_FALSE(ok) << c.what;
    // A failed read must leave no groups, not the ones read before the damage.
    EXPECT_TRUE(groups.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // At the limits themselves the file is fine.
  bool ok = false;
  // 0x64 is 100 groups, each four zero lengths (name, texture, positions, normals), so 400 bytes.
  EXPECT_EQ(100u, Decode(std::string("\x64") + std::string(400, '\0'), &ok).size());
  EXPECT_TRUE(ok);
}

TEST(PointLightFile, GroupsOutsideTheLimitsAreNotWritten) {
  // 101 default groups is one over the group limit. The last case has one position and no normals.
  std::vector<PointLightGroup> tooMany(101);
  std::vector<PointLightGroup> longName = {{std::string(31, 'n'), "Led01.png", {}, {}}};
  std::vector<PointLightGroup> uneven = {{"Roof", "Led01.png", {{0, 0, 0}}, {}}};
  for (const auto *groups : {&tooMany, &longName, &uneven}) {
    std::string bytes = "old", error;
    EXPECT_FALSE(WritePointLightGroups(*groups, bytes, &error));
    // The output starts as "old", so this also checks that the writer clears it on failure.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(error.empty());
  }
}

// A bounded run of what the fuzz target explores, over fixed mutations.
TEST(PointLightFile, DecoderHoldsOnMutatedFiles) {
  std::string seed;
  ASSERT_TRUE(WritePointLightGroups(SampleGroups(), seed));
  // A fixed xorshift seed makes every run apply the same mutations, so a failing run number can be
  // reproduced.
  uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The lowest 16 bits are dropped and the next 32 are kept.
    return static_cast<uint32_t>(state >> 16);
  };
  for (int run = 0; run < 3000; ++run) {
    std::string bytes = seed;
    // Each run makes one to four edits. The loop stops once the bytes are empty, since the modulo
    // by size would divide by zero.
    for (int e = 0, edits = 1 + next() % 4; e < edits && !bytes.empty(); ++e) {
      const size_t at = next() % bytes.size();
      switch (next() % 4) {
        case 0:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (next() % 8)));
          break;
        case 1:
          bytes[at] = static_cast<char>(next());
          break;
        case 2:
          bytes.resize(at);
          break;
        default:
          // It inserts one to four copies of a byte from 0xC0 to 0xFF, whose top bits match the
          // first byte of a four-byte compact length, so lengths turn huge.
          bytes.insert(at, std::string(1 + next() % 4, static_cast<char>(0xC0 | (next() & 0x3F))));
          break;
      }
    }
    // The check returns an empty text when the decoder's promises held, else what broke.
    const std::string problem =
        FuzzPointLights(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ASSERT_TRUE(problem.empty()) << problem << " (run " << run << ")";
  }
}

}  // namespace
