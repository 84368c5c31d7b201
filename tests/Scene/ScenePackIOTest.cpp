// The stream that feeds storage files to the pack parser, and the pack
// conversion helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Engine/Scene/ScenePack.h"
#include "MemoryStorage.h"

namespace {

// Fills size bytes with (i * 7 + i / 251) & 0xff; the i / 251 term shifts the sequence every 251
// bytes, so blocks 256 apart differ: byte 0 is 0 but byte 256 is (1792 + 1) & 0xff = 1.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

}  // namespace

TEST(StorageFileInputStream, HandsOutTheFileInBlocksAndEnds) {
  // A full buffer plus 1000 bytes, so the stream must hand out a whole buffer, then a 1000-byte
  // tail, then report the end.
  const std::string bytes = Pattern(kScenePackBufferSize + 1000);
  // ~0u here, against 1000 in the short-read test, where the first Next yields only 1000 of 4096
  // bytes.
  MemoryFile file(bytes, ~0u);
  StorageFileInputStream stream(&file);
  const void *data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  ASSERT_EQ(size, static_cast<int>(kScenePackBufferSize));
  // Only the first 64 bytes are compared; the block's size is checked above.
  EXPECT_EQ(0, std::memcmp(data, bytes.data(), 64));
  ASSERT_TRUE(stream.Next(&data, &size));
  ASSERT_EQ(size, 1000);
  EXPECT_EQ(0, std::memcmp(data, bytes.data() + kScenePackBufferSize, 1000));
  EXPECT_EQ(stream.ByteCount(), static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(stream.Next(&data, &size));
  // Reaching the true end of the file does not count as a short read.
  EXPECT_FALSE(stream.HadShortRead());
}

TEST(StorageFileInputStream, ExactlyOneBufferIsOneNext) {
  const std::string bytes = Pattern(kScenePackBufferSize);
  MemoryFile file(bytes, ~0u);
  StorageFileInputStream stream(&file);
  const void *data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, static_cast<int>(kScenePackBufferSize));
  // The end must be found without a second read of the file, as the read count below shows.
  EXPECT_FALSE(stream.Next(&data, &size));
  EXPECT_EQ(file.GetReadCalls(), 1u);
}

TEST(StorageFileInputStream, BackUpRereadsTheSameBytes) {
  const std::string bytes = Pattern(5000);
  MemoryFile file(bytes, ~0u);
  StorageFileInputStream stream(&file);
  const void *data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  // Returns 300 of the bytes just handed out: ByteCount falls from 5000 to 4700, and the next Next
  // gives back exactly those 300 bytes.
  stream.BackUp(300);
  EXPECT_EQ(stream.ByteCount(), 4700);
  ASSERT_TRUE(stream.Next(&data, &size));
  ASSERT_EQ(size, 300);
  EXPECT_EQ(0, std::memcmp(data, bytes.data() + 4700, 300));
  EXPECT_EQ(stream.ByteCount(), 5000);
}

TEST(StorageFileInputStream, SkipStopsShortOfTheEnd) {
  const std::string bytes = Pattern(1000);
  MemoryFile file(bytes, ~0u);
  StorageFileInputStream stream(&file);
  EXPECT_FALSE(stream.Skip(1000));  // all that remains: refused, nothing moves
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(stream.ByteCount(), 0);
  // A negative count is refused as well.
  EXPECT_FALSE(stream.Skip(-1));
  // Skipping 999 leaves one byte, which the following Next returns on its own.
  EXPECT_TRUE(stream.Skip(999));
  EXPECT_EQ(stream.ByteCount(), 999);
  const void *data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  ASSERT_EQ(size, 1);
  EXPECT_EQ(static_cast<const char *>(data)[0], bytes[999]);
}

TEST(StorageFileInputStream, ShortReadEndsTheStreamWithWhatCame) {
  const std::string bytes = Pattern(4096);
  MemoryFile file(bytes, 1000);
  StorageFileInputStream stream(&file);
  const void *data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, 1000);  // never the zero-filled rest of the buffer
  EXPECT_TRUE(stream.HadShortRead());
  // After a short read the stream ends, and ByteCount counts only the 1000 bytes that arrived.
  EXPECT_FALSE(stream.Next(&data, &size));
  EXPECT_EQ(stream.ByteCount(), 1000);
}

TEST(ScenePackConversions, ColorIsCopiedUnclamped) {
  ScenePack::Color color;
  // Values outside 0 to 1, such as 255 and -1, must come through unchanged.
  color.set_r(255.0f), color.set_g(-1.0f), color.set_b(0.25f), color.set_a(0.0f);
  D3DCOLORVALUE value = ColorValueFromPack(color);
  EXPECT_EQ(value.r, 255.0f);
  EXPECT_EQ(value.g, -1.0f);
  EXPECT_EQ(value.b, 0.25f);
  EXPECT_EQ(value.a, 0.0f);
}

TEST(ScenePackConversions, MatrixCopiesAtMostSixteenValues) {
  // Each case gives how many values the message holds and whether MatrixFromPack must accept it:
  // up to 16 accepted, 17 or more refused.
  struct Case {
    int values;
    bool accepted;
  } cases[] = {{0, true}, {3, true}, {16, true}, {17, false}, {40, false}};
  for (const Case &c : cases) {
    // Guard floats around the destination catch a write past its end.
    struct {
      D3DXMATRIX matrix;
      float guard[24];
    } target;
    // Treats _11 as the first of 16 consecutive floats and fills them with -1, so entries the call
    // leaves alone stay visible.
    for (int i = 0; i < 16; ++i) (&target.matrix._11)[i] = -1.0f;
    for (float &g : target.guard) g = -7.0f;
    ScenePack::Matrix message;
    for (int i = 0; i < c.values; ++i) message.add_values(static_cast<float>(i + 1));
    EXPECT_EQ(MatrixFromPack(&target.matrix, message), c.accepted) << c.values;
    // With 3 values the matrix starts 1, 2, 3 and keeps -1 in the other 13 entries; with 17 or 40
    // the call returns false, yet the first 16 values are still expected in place.
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ((&target.matrix._11)[i], i < c.values ? static_cast<float>(i + 1) : -1.0f)
          << c.values << " " << i;
    // Guards still at -7 show nothing was written past the sixteenth float.
    for (float g : target.guard) EXPECT_EQ(g, -7.0f) << c.values;
  }
}

// Each case pairs a vertex format word with the byte size GetFvfVertexSize must give; the last two
// expect 0.
TEST(ScenePackConversions, VertexSizesOfTheFormats) {
  struct Case {
    DWORD fvf;
    unsigned int size;
  } cases[] = {
      {0x012, 24},
      {0x112, 32},
      {0x212, 40},
      {0x252, 44},
      {0x111C, 48},
      {0x002, 12},
      {0x004, 16},
      {0x00e, 32},               // XYZB5
      {0x142, 24},               // XYZ, diffuse, one set
      {0x1c2, 28},               // XYZ, diffuse, specular, one set
      {0x102 | (1u << 16), 24},  // one set of three floats
      {0x202 | (3u << 18), 24},  // second set of one float
      {0x000, 0},
      {0x902, 0},  // no position; nine sets
  };
  // On failure the format word is printed in hex, as the table writes it.
  for (const Case &c : cases) EXPECT_EQ(GetFvfVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}
