// The "stars.bin" reader: records in the file layout, text fields cut at
// their NUL or their end, a trailing partial record ignored, unusable
// records left out; and the catalogue the build embeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "Engine/SceneEffects/StarCatalogue.h"
#include "Engine/SceneEffects/StarrySky.h"

namespace {

// Every field is set, texts included, so the round trip checks each one.
TStarRecord Sirius() {
  TStarRecord star;
  star.hd = 48915;
  star.rightAscension = 101.2875f;
  star.declination = -16.7161f;
  star.magnitude = -1.46f;
  star.absoluteMagnitude = 1.43f;
  star.distance = 2.64f;
  star.size = 1.7f;
  // High byte zero, as the embedded catalogue's colours are required to have.
  star.color = 0x00E0E8FF;
  star.spectralType = "A1V";
  star.constellation = "Canis Major";
  star.bayer = "Alp";
  star.flag = 3;
  star.properName = "Sirius";
  return star;
}

TEST(StarCatalogue, RecordsReadBackFieldByField) {
  std::string bytes;
  AppendStarRecord(bytes, Sirius());
  // One appended record is exactly kStarRecordSize bytes.
  ASSERT_EQ(kStarRecordSize, bytes.size());
  // The documented offsets: HD number first, colour at 28, flag at 73.
  EXPECT_EQ(48915u, static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                        static_cast<uint8_t>(bytes[2]) << 16);
  // Byte 28 is the colour's lowest byte (0xFF of 0x00E0E8FF), so the colour is stored
  // little-endian.
  EXPECT_EQ('\xFF', bytes[28]);
  EXPECT_EQ(3, bytes[73]);
  // The proper name begins at offset 74 and here ends at its NUL.
  EXPECT_EQ("Sirius", std::string(bytes.data() + 74));

  std::vector<TStarRecord> stars = ParseStarRecords(bytes.data(), bytes.size());
  ASSERT_EQ(1u, stars.size());
  const TStarRecord &star = stars[0];
  const TStarRecord expected = Sirius();
  EXPECT_EQ(expected.hd, star.hd);
  // Exact float comparison: the stored fields must come back bit for bit.
  EXPECT_EQ(expected.rightAscension, star.rightAscension);
  EXPECT_EQ(expected.declination, star.declination);
  EXPECT_EQ(expected.magnitude, star.magnitude);
  EXPECT_EQ(expected.absoluteMagnitude, star.absoluteMagnitude);
  EXPECT_EQ(expected.distance, star.distance);
  EXPECT_EQ(expected.size, star.size);
  EXPECT_EQ(expected.color, star.color);
  EXPECT_EQ("A1V", star.spectralType);
  EXPECT_EQ("Canis Major", star.constellation);
  EXPECT_EQ("Alp", star.bayer);
  EXPECT_EQ(3, star.flag);
  EXPECT_EQ("Sirius", star.properName);
}

TEST(StarCatalogue, SizesTextsAndBadRecords) {
  std::string two;
  AppendStarRecord(two, Sirius());
  TStarRecord second = Sirius();
  // A different HD number tells the two records apart; the check is at the end of the test.
  second.hd = 7;
  AppendStarRecord(two, second);

  // A text field filled to its end without a NUL stops at the field.
  std::string unterminated = two.substr(0, kStarRecordSize);
  // Fills the 8-byte field at offset 65, read back as bayer, with no NUL. The 18 bytes at 74
  // become the proper name.
  unterminated.replace(65, 8, "ABCDEFGH");
  unterminated.replace(74, 18, std::string(18, 'N'));

  std::string notANumber = two.substr(0, kStarRecordSize);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Offset 8 holds the declination. The float's in-memory bytes overwrite it.
  notANumber.replace(8, 4, reinterpret_cast<const char *>(&nan), 4);
  std::string outOfRange = two.substr(0, kStarRecordSize);
  const float declination = 123.0f;
  outOfRange.replace(8, 4, reinterpret_cast<const char *>(&declination), 4);

  struct Case {
    const char *what;
    std::string bytes;
    size_t stars, rejected;
  } cases[] = {
      {"empty", "", 0, 0},
      {"shorter than a record", two.substr(0, kStarRecordSize - 1), 0, 0},
      {"two records", two, 2, 0},
      {"trailing partial record", two + two.substr(0, 50), 2, 0},
      {"unterminated texts", unterminated, 1, 0},
      {"declination not a number", notANumber + two, 2, 1},
      {"declination out of range", outOfRange, 0, 1},
  };
  for (const Case &c : cases) {
    // Starting at 99 shows the parser writes the rejected count even when it is zero.
    size_t rejected = 99;
    std::vector<TStarRecord> stars = ParseStarRecords(c.bytes.data(), c.bytes.size(), &rejected);
    EXPECT_EQ(c.stars, stars.size()) << c.what;
    EXPECT_EQ(c.rejected, rejected) << c.what;
  }
  std::vector<TStarRecord> cut = ParseStarRecords(unterminated.data(), unterminated.size());
  ASSERT_EQ(1u, cut.size());
  EXPECT_EQ("ABCDEFGH", cut[0].bayer);
  // Texts without a NUL are cut at the field's end and keep all their bytes.
  EXPECT_EQ(std::string(18, 'N'), cut[0].properName);
  // Records come back in file order.
  EXPECT_EQ(7u, ParseStarRecords(two.data(), two.size())[1].hd);
}

TEST(StarCatalogue, TheEmbeddedCatalogueHoldsTheHipparcosStarsInColour) {
  const std::vector<uint8_t> bytes = ReadStarsFile();
  // An empty result means the resource could not be read.
  ASSERT_FALSE(bytes.empty()) << "stars.bin is not among the program's resources";
  // The embedded file holds whole records only.
  EXPECT_EQ(0u, bytes.size() % kStarRecordSize);
  size_t rejected = 0;
  std::vector<TStarRecord> stars = ParseStarRecords(bytes.data(), bytes.size(), &rejected);
  EXPECT_EQ(0u, rejected);
  // The Hipparcos and Tycho stars down to magnitude 9 (package kstars-data).
  EXPECT_GT(stars.size(), 100000u);
  const TStarRecord *sirius = nullptr, *betelgeuse = nullptr;
  std::set<uint32_t> colours;
  // Starts brighter than any star; larger magnitudes are fainter, so max tracks the faintest.
  float faintest = -10;
  for (const TStarRecord &star : stars) {
    if (star.properName == "Sirius") sirius = &star;
    if (star.properName == "Betelgeuse") betelgeuse = &star;
    // Only the low 24 colour bits are counted; the next check requires the high byte to be zero.
    colours.insert(star.color & 0xFFFFFF);
    faintest = std::max(faintest, star.magnitude);
    ASSERT_TRUE(star.rightAscension >= 0 && star.rightAscension < 360) << star.properName;
    ASSERT_EQ(0u, star.color >> 24) << star.properName;
  }
  EXPECT_GT(faintest, 8.5f);
  EXPECT_GT(colours.size(), 50u);
  ASSERT_NE(nullptr, sirius);
  EXPECT_NEAR(101.29, sirius->rightAscension, 0.01);
  EXPECT_NEAR(-16.72, sirius->declination, 0.01);
  EXPECT_NEAR(-1.44, sirius->magnitude, 0.03);
  EXPECT_NEAR(2.64, sirius->distance, 0.05);
  // The embedded file uses the abbreviation and the lowercase Bayer letters, unlike the test
  // record above.
  EXPECT_EQ("CMa", sirius->constellation);
  EXPECT_EQ("alp", sirius->bayer);
  // A white-blue star and a red giant: blue over red, and red over blue.
  auto channel = [](const TStarRecord *star, int shift) { return (star->color >> shift) & 0xFF; };
  EXPECT_GT(channel(sirius, 0), channel(sirius, 16));
  ASSERT_NE(nullptr, betelgeuse);
  // Betelgeuse's red must exceed its blue by more than 60.
  EXPECT_GT(channel(betelgeuse, 16), channel(betelgeuse, 0) + 60);
  // The records come in bands of 10 degrees of declination from the south,
  // each by increasing right ascension, so neighbours in the file are
  // neighbours in the sky.
  auto band = [](const TStarRecord &s) { return static_cast<int>(std::floor((s.declination + 90.0f) / 10.0f)); };
  for (size_t i = 1; i < stars.size(); ++i) {
    // Bands never decrease along the file, and within one band the right ascension never
    // decreases.
    ASSERT_LE(band(stars[i - 1]), band(stars[i])) << i;
    if (band(stars[i - 1]) == band(stars[i])) {
      ASSERT_LE(stars[i - 1].rightAscension, stars[i].rightAscension) << i;
    }
  }
}

}  // namespace
