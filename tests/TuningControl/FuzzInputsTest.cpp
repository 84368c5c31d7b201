// The line parser over generated and mutated inputs, so every build covers
// what the fuzz target explores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Utils/Random.h"
#include "LineFuzzBody.h"

namespace {

const char *const kSeeds[] = {
    "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
    "#A.B[] 1; 2.5; -3e2 0.05 <-1, 1> (-3) {One = 1} {Two = 2}",
    "ControlledCamera.AspectRatio 1.78 {R4 = 1.33} {R5 = 1.25} {W = 1.78} {L = 1.6}",
    "%Tuning ",
    "%A.B[] ",
    "(FallingStar.TimeBetweenStarsMax) ",
    "// comment",
    "X inf",
    "Y 1 (bool)",
    "Z .5 5. (float)",
};

// Bytes the grammar cares about, and a few it does not.
const char kAlphabet[] = "AZaz_09.;,<>(){}[]=#%/\\+-eE \t\r\n\x80\xff\x01inf";

std::string Mutate(std::string text) {
  int edits = 1 + FrostmereRand() % 4;
  for (int i = 0; i < edits; ++i) {
    size_t at = text.empty() ? 0 : static_cast<size_t>(FrostmereRand()) % (text.size() + 1);
    switch (FrostmereRand() % 5) {
      case 0:  // insert a byte
        text.insert(at, 1, kAlphabet[FrostmereRand() % (sizeof(kAlphabet) - 1)]);
        break;
      case 1:  // delete a run
        if (at < text.size()) text.erase(at, 1 + FrostmereRand() % 4);
        break;
      case 2:  // replace a byte
        if (at < text.size()) text[at] = kAlphabet[FrostmereRand() % (sizeof(kAlphabet) - 1)];
        break;
      case 3: {  // splice in a piece of another seed
        std::string other = kSeeds[FrostmereRand() % (sizeof(kSeeds) / sizeof(kSeeds[0]))];
        size_t from = static_cast<size_t>(FrostmereRand()) % other.size();
        text.insert(at, other.substr(from, 1 + FrostmereRand() % 12));
        break;
      }
      default:  // a random byte of any value
        text.insert(at, 1, static_cast<char>(FrostmereRand() & 0xFF));
        break;
    }
  }
  return text;
}

}  // namespace

TEST(TuningFuzzInputs, SeedsHoldTheWriteBackProperty) {
  for (int mode = 0; mode < 3; ++mode) {
    for (const char *seed : kSeeds) {
      std::string input(1, static_cast<char>(mode));
      input += seed;
      EXPECT_EQ(FuzzTuningLines(reinterpret_cast<const uint8_t *>(input.data()), input.size()), "")
          << "mode " << mode << ": " << seed;
    }
  }
}

TEST(TuningFuzzInputs, MutatedLinesNeverBreakTheParserOrTheWriter) {
  FrostmereSrand(12345);
  const int kSeedCount = sizeof(kSeeds) / sizeof(kSeeds[0]);
  for (int i = 0; i < 6000; ++i) {
    std::string input(1, static_cast<char>(FrostmereRand() % 3));
    int lines = 1 + FrostmereRand() % 3;
    for (int l = 0; l < lines; ++l) input += Mutate(kSeeds[FrostmereRand() % kSeedCount]) + "\n";
    std::string problem = FuzzTuningLines(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    ASSERT_EQ(problem, "") << "input " << i << ": " << input;
  }
}
