// Scene::LoadPack over mutated copies of the generated packs and hand-made
// hostile ones: a bounded run of what the fuzz target explores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Utils/Storage.h"
#include "LoadPackFuzzBody.h"
#include "PackBuilder.h"

namespace {

// Reads a whole resource through the main storage, or returns an empty string when it cannot be
// opened; the seed test asserts non-empty, so a missing resource fails there instead of fuzzing
// nothing.
std::string Resource(const char *name) {
  Storage::IStorageFile *file = GetMainStorage()->Open(name);
  if (!file) return std::string();
  std::string bytes(static_cast<const char *>(file->GetData(file->GetSize())), file->GetSize());
  GetMainStorage()->Close(file);
  return bytes;
}

// A fixed xorshift sequence, so every run sees the same inputs.
struct Mutator {
  uint64_t state;
  // Each call shifts the 64-bit state three times and returns bits 16 to 47; the same starting
  // state always yields the same sequence, and a state of zero would stay zero.
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  std::string Mutate(std::string bytes) {
    if (bytes.empty()) return bytes;
    // Makes 1 to 4 edits; each draws a position and then one of six operations, and the order of
    // the Next calls fixes every result.
    int edits = 1 + Next() % 4;
    // Truncating at position 0 can leave the string empty, which ends the edits before Next() %
    // size could divide by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      size_t at = Next() % bytes.size();
      switch (Next() % 6) {
        case 0:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (Next() % 8)));
          break;
        case 1:
          bytes[at] = static_cast<char>(Next());
          break;
        case 2:
          bytes.resize(at);
          break;
        case 3:
          bytes.insert(at, std::string(1 + Next() % 8, static_cast<char>(0xff)));
          break;
        case 4:
          // erase and substr clamp their counts to the string's end, so a count running past it
          // removes or copies only what is there.
          bytes.erase(at, 1 + Next() % 64);
          break;
        case 5: {
          size_t from = Next() % bytes.size();
          bytes.insert(at, bytes.substr(from, 1 + Next() % 256));
          break;
        }
      }
    }
    return bytes;
  }
};

}  // namespace

TEST(SceneFuzz, MutatedGeneratedPacks) {
  const char *const seeds[] = {"Planets.SSS", "Space.SSS", "Frostmere.SSS"};
  const int rounds[] = {400, 400, 150};
  for (int s = 0; s < 3; ++s) {
    const std::string seed = Resource(seeds[s]);
    ASSERT_FALSE(seed.empty()) << seeds[s];
    EXPECT_EQ(FuzzLoadPack(reinterpret_cast<const uint8_t *>(seed.data()), seed.size()), "") << seeds[s];
    // One fixed sequence per seed pack, so a failing round number names the same input on every
    // run.
    Mutator mutator{0x9E3779B97F4A7C15ull + static_cast<uint64_t>(s)};
    for (int i = 0; i < rounds[s]; ++i) {
      std::string input = mutator.Mutate(seed);
      std::string problem = FuzzLoadPack(reinterpret_cast<const uint8_t *>(input.data()), input.size());
      ASSERT_EQ(problem, "") << seeds[s] << " round " << i;
    }
  }
}

TEST(SceneFuzz, HostilePacks) {
  using namespace PackBuilder;
  std::vector<std::string> inputs;
  // Sub-messages nested far beyond the recursion limit.
  std::string nested;
  for (int i = 0; i < 200; ++i)
    nested = std::string("\x1a") + static_cast<char>(nested.size() < 127 ? nested.size() : 0) + nested;
  // Each of the 200 wraps prepends two bytes, the second holding the inner length while that is
  // under 127 and 0 afterwards.
  inputs.push_back(nested);
  // A bytes field claiming almost 2 GB.
  inputs.push_back(std::string("\x0a\x08\x12\xff\xff\xff\xff\x07", 8) + "xx");
  // Many empty mesh frames and a matrix of 10000 values.
  {
    ScenePack::Scene pack;
    ScenePack::GeomObject *object = AddGeom(pack, "Many", "");
    for (int i = 0; i < 10000; ++i) object->add_meshframe()->set_time(i);
    ScenePack::Matrix *matrix = object->mutable_object()->mutable_matrixframe(0)->mutable_matrix();
    for (int i = 0; i < 10000; ++i) matrix->add_values(1e30f);
    inputs.push_back(Bytes(pack));
  }
  // Key frames far apart and out of order, with a negative range end.
  {
    ScenePack::Scene pack;
    ScenePack::GeomObject *object = AddGeom(pack, "Frames", "");
    object->mutable_object()->set_animtimeend(-1);
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    for (int t : {0, 1, 2147483647, -2147483647 - 1, 5}) {
      ScenePack::MatrixFrame *frame = object->mutable_object()->add_matrixframe();
      frame->set_time(t);
      // mutable_matrix() makes each frame's matrix present, though it holds no values.
      frame->mutable_matrix();
    }
    inputs.push_back(Bytes(pack));
  }
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(FuzzLoadPack(reinterpret_cast<const uint8_t *>(inputs[i].data()), inputs[i].size()), "") << i;
}
