// Texture loading: DXT mip skipping, the half-size retry and loads on a
// headless device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <d3dx9.h>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// Writes and reads 32-bit fields in host byte order through memcpy, so the offset needs no
// alignment.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// A DXT file whose every block of level i holds the colour colours[i]
// (RGB 565, opaque) in both colour end points.
std::vector<uint8_t> MakeDxt(const char *fourCC, uint32_t width, uint32_t height, uint32_t mips,
                             const std::vector<uint16_t> &colours = {}) {
  // 128 bytes: the four-byte magic followed by the header whose size, 124, is written at offset 4.
  std::vector<uint8_t> b(128, 0);
  std::memcpy(&b[0], "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
  Put32(b, 12, height);
  Put32(b, 16, width);
  // The last fourCC character picks the block size: 8 bytes for DXT1, 16 for the other formats. In
  // the 16-byte formats the colour half starts at byte 8.
  bool dxt1 = fourCC[3] == '1';
  // The top level's byte count, from width/4 by height/4 blocks: 16x16 DXT5 gives 4 × 4 × 16 =
  // 256.
  Put32(b, 20, std::max(1u, width / 4) * std::max(1u, height / 4) * (dxt1 ? 8 : 16));
  Put32(b, 28, mips);
  Put32(b, 76, 32);
  Put32(b, 80, 0x4);
  std::memcpy(&b[84], fourCC, 4);
  Put32(b, 108, 0x1000 | 0x400000 | 0x8);
  // Each level halves both edges, but never below 1.
  for (uint32_t level = 0, w = width, h = height; level < mips;
       ++level, w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
    // Without a given colour, a level is filled with its own index, so the levels still differ.
    uint16_t c = level < colours.size() ? colours[level] : (uint16_t)level;
    // Edges round up to whole 4x4 blocks, so a 2x2 or 1x1 level still takes one block.
    uint32_t blocks = std::max(1u, (w + 3) / 4) * std::max(1u, (h + 3) / 4);
    for (uint32_t i = 0; i < blocks; ++i) {
      // For DXT1 the colour copies below overwrite these leading bytes. In the 16-byte formats
      // they stay in the first half of the block.
      uint8_t block[16] = {255, 255, 0, 0, 0, 0, 0, 0};
      uint8_t *colour = dxt1 ? block : block + 8;
      std::memcpy(colour, &c, 2);
      std::memcpy(colour + 2, &c, 2);
      b.insert(b.end(), block, block + (dxt1 ? 8 : 16));
    }
  }
  return b;
}

// The image only points into the vector, so the vector must outlive every use of it.
TextureImage ImageOf(const std::vector<uint8_t> &b) { return {b.data(), (uint32_t)b.size()}; }

TEST(SkipDdsMipLevelsTest, DropsTopLevels) {
  struct Case {
    const char *fourCC;
    uint32_t width, height, mips, skip;
    uint32_t newWidth, newHeight, newMips, droppedBytes;
  } cases[] = {
      {"DXT5", 16, 16, 5, 1, 8, 8, 4, 256},
      {"DXT5", 16, 8, 4, 2, 4, 2, 2, 128 + 32},
      {"DXT1", 16, 16, 5, 1, 8, 8, 4, 128},
      {"DXT3", 8, 8, 4, 9, 1, 1, 1, 64 + 16 + 16},  // never below one level
      {"DXT1", 4, 4, 3, 2, 1, 1, 1, 8 + 8},         // small levels are whole blocks
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> file = MakeDxt(c.fourCC, c.width, c.height, c.mips);
    std::vector<uint8_t> out;
    ASSERT_TRUE(SkipDdsMipLevels(ImageOf(file), c.skip, out));
    ASSERT_EQ(file.size() - c.droppedBytes, out.size());
    EXPECT_EQ(c.newHeight, Get32(out, 12));
    EXPECT_EQ(c.newWidth, Get32(out, 16));
    EXPECT_EQ(c.newMips, Get32(out, 28));
    EXPECT_EQ(0, std::memcmp(&out[84], c.fourCC, 4));
    // The data after the header must be exactly the file's bytes after the dropped levels.
    EXPECT_TRUE(std::equal(out.begin() + 128, out.end(), file.begin() + 128 + c.droppedBytes));
  }
}

TEST(SkipDdsMipLevelsTest, UnsuitableOrDamagedFilesAreLeftAlone) {
  std::vector<uint8_t> good = MakeDxt("DXT5", 16, 16, 5);
  std::vector<uint8_t> notDxt = good;
  // Byte 86 is the third fourCC character.
  notDxt[86] = 'X';  // "DXX5"
  std::vector<uint8_t> notDds = good;
  notDds[0] = 'X';
  std::vector<uint8_t> oneLevel = MakeDxt("DXT5", 16, 16, 1);
  // Headers that claim more than the file holds.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 128 + 100);
  std::vector<uint8_t> huge = good;
  // Both edges set to the largest value, so any size computed from them must be rejected rather
  // than wrap around.
  Put32(huge, 12, 0xFFFFFFFF);
  Put32(huge, 16, 0xFFFFFFFF);
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 128);
  std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 90);
  struct Case {
    const char *what;
    TextureImage image;
    uint32_t skip;
  } cases[] = {
      {"not DXT", ImageOf(notDxt), 1},
      {"not DDS", ImageOf(notDds), 1},
      {"one level", ImageOf(oneLevel), 1},
      {"skip 0", ImageOf(good), 0},
      {"truncated", ImageOf(truncated), 1},
      {"huge sizes", ImageOf(huge), 1},
      {"header only", ImageOf(headerOnly), 1},
      {"short header", ImageOf(shortHeader), 1},
      {"null", TextureImage{}, 1},
  };
  for (const Case &c : cases) {
    // out starts as {42} to prove that a refusal leaves it untouched.
    std::vector<uint8_t> out = {42};
    EXPECT_FALSE(SkipDdsMipLevels(c.image, c.skip, out)) << c.what;
    EXPECT_EQ(std::vector<uint8_t>{42}, out) << c.what;
  }
}

TEST(TextureLoaderTest, MipSkipFromWidths) {
  struct Case {
    uint32_t recordWidth, width, skip;
  } cases[] = {{2048, 1024, 1}, {2048, 512, 2}, {1024, 1024, 0},
               {1024, 0, 0},    {512, 1024, 0}, {1024, 128, 3}};
  for (const Case &c : cases)
    EXPECT_EQ(c.skip, MipSkipForWidth(c.recordWidth, c.width)) << c.recordWidth << " -> " << c.width;
}

TEST(TextureLoaderTest, HalfSizeRetry) {
  struct Case {
    UINT width, height;
    UINT largestAccepted;  // edges above this fail
    std::vector<std::pair<UINT, UINT>> tries;
    bool loaded;
  } cases[] = {
      {4096, 4096, 2048, {{4096, 4096}, {2048, 2048}}, true},
      {1024, 1024, 512, {{1024, 1024}}, false},
      {100, 2048, 50, {{100, 2048}, {50, 1024}}, false},
      {2048, 64, 1024, {{2048, 64}, {1024, 32}}, true},
      {4096, 4096, 8192, {{4096, 4096}}, true},
  };
  // The dummy is only compared as a pointer and is never used as a texture.
  IDirect3DTexture9 *dummy = reinterpret_cast<IDirect3DTexture9 *>(&cases[0]);
  for (const Case &c : cases) {
    std::vector<std::pair<UINT, UINT>> tries;
    IDirect3DTexture9 *texture = CreateTextureWithHalfSizeRetry(
        "big.dds", c.width, c.height, [&](UINT w, UINT h, IDirect3DTexture9 **out) {
          tries.emplace_back(w, h);
          if (w > c.largestAccepted || h > c.largestAccepted) return D3DERR_INVALIDCALL;
          *out = dummy;
          return D3D_OK;
        });
    EXPECT_EQ(c.tries, tries) << c.width << "x" << c.height;
    EXPECT_EQ(c.loaded ? dummy : nullptr, texture) << c.width << "x" << c.height;
  }
}

TEST(TextureLoaderTest, SettingsKeepTheirValues) {
  // The filter defaults to triangle, and SetTextureFilter returns the value it replaces.
  EXPECT_EQ((DWORD)D3DX_FILTER_TRIANGLE, GetTextureFilter());
  EXPECT_EQ((DWORD)D3DX_FILTER_TRIANGLE, SetTextureFilter(D3DX_FILTER_BOX));
  EXPECT_EQ((DWORD)D3DX_FILTER_BOX, SetTextureFilter(D3DX_FILTER_TRIANGLE));
  for (int k = 0; k < kMipSettingCount; ++k) EXPECT_EQ(1u, GetTextureMipLevels((TextureMipSetting)k));
  SetTextureMipLevels(4);
  SetTextureMipLevels(kMipLightMap, 2);
  EXPECT_EQ(4u, GetTextureMipLevels(kMipDiffuseMap));
  EXPECT_EQ(2u, GetTextureMipLevels(kMipLightMap));
  // These settings are global and outlive the test, so they are set back to 1.
  SetTextureMipLevels(1);
}

// Same device handover as in the effect device tests, so textures are created on the test device.
class TextureLoaderDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
  void TearDown() override {
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    DeviceTest::TearDown();
  }
};

TEST_F(TextureLoaderDeviceTest, DdsLoadsWithTopLevelsSkipped) {
  // Pure red, green and blue in RGB 565, one for each level, so the top colour tells which level
  // came first.
  const uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F;
  std::vector<uint8_t> file = MakeDxt("DXT5", 16, 16, 3, {kRed, kGreen, kBlue});
  struct Case {
    uint32_t mipSkip;
    UINT mipLevels;
    UINT width, levels;
    uint16_t topColour;
  } cases[] = {
      {0, D3DX_FROM_FILE, 16, 3, kRed},
      {1, D3DX_FROM_FILE, 8, 2, kGreen},
      {2, 1, 4, 1, kBlue},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mipSkip);
    TextureLoadParams params;
    params.name = "skip.dds";
    params.mipSkip = c.mipSkip;
    UINT before = CDeviceStateManager::GetInstance()->GetLoadedTextureMemory();
    IDirect3DTexture9 *texture = LoadTextureFromMemory(ImageOf(file), params, c.mipLevels, D3DFMT_UNKNOWN);
    ASSERT_NE(nullptr, texture);
    // Each load adds to the loaded-texture memory the state manager reports.
    EXPECT_GT(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory(), before);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(D3D_OK, texture->GetLevelDesc(0, &desc));
    EXPECT_EQ(c.width, desc.Width);
    EXPECT_EQ(c.width, desc.Height);
    EXPECT_EQ(c.levels, texture->GetLevelCount());
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
    uint16_t colour;
    // If the device kept DXT5, the first block's colour half starts at byte 8 and its first end
    // point is the level colour. Otherwise only the strong channel of the top-left pixel is
    // checked.
    if (desc.Format == D3DFMT_DXT5) {
      std::memcpy(&colour, (const uint8_t *)locked.pBits + 8, 2);
      EXPECT_EQ(c.topColour, colour);
    } else {
      // Decompressed: the top-left pixel carries the level's colour.
      uint32_t pixel;
      std::memcpy(&pixel, locked.pBits, 4);
      EXPECT_EQ(c.topColour == kRed, Red(pixel) > 200);
      EXPECT_EQ(c.topColour == kGreen, Green(pixel) > 200);
      EXPECT_EQ(c.topColour == kBlue, Blue(pixel) > 200);
    }
    texture->UnlockRect(0);
    texture->Release();
  }
}

TEST_F(TextureLoaderDeviceTest, BadImageGivesNoTexture) {
  const char junk[] = "not an image at all";
  TextureLoadParams params;
  params.name = "junk.png";
  // Bytes that are no image give a null texture rather than a failure further on.
  EXPECT_EQ(nullptr, LoadTextureFromMemory({junk, sizeof junk}, params, 1, D3DFMT_UNKNOWN));
}

TEST_F(TextureLoaderDeviceTest, FormatsForA32BitDisplay) {
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(D3D_OK, m_device->GetDisplayMode(0, &mode));
  // The expected formats hold only for a display that is not R5G6B5. A null device gives
  // D3DFMT_UNKNOWN.
  ASSERT_NE(D3DFMT_R5G6B5, mode.Format);
  EXPECT_EQ(D3DFMT_X8R8G8B8, ChooseOpaqueTextureFormat(m_device));
  EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseAlphaTextureFormat(m_device));
  EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseDiffuseAlphaTextureFormat(m_device));
  EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseLightMapTextureFormat(m_device));
  EXPECT_EQ(D3DFMT_UNKNOWN, ChooseLightMapTextureFormat(nullptr));
}

TEST_F(TextureLoaderDeviceTest, AlphaFromColorPerFormat) {
  struct Case {
    D3DFORMAT format;
    bool threshold;
    std::vector<uint32_t> in, out;
  } cases[] = {
      {D3DFMT_A8R8G8B8, false, {0x001E3C5A, 0xFFFFFFFF, 0x80000000}, {0x3C1E3C5A, 0xFFFFFFFF, 0x00000000}},
      {D3DFMT_A8R8G8B8, true, {0x12030303, 0x000F0000, 0x000E0000}, {0x00030303, 0xFF0F0000, 0x000E0000}},
      {D3DFMT_X8R8G8B8, false, {0x00090603}, {0x06090603}},
      {D3DFMT_A4R4G4B4, false, {0x0963, 0xF000}, {0x6963, 0x0000}},
      {D3DFMT_A4R4G4B4, true, {0x0F00, 0x0300}, {0xFF00, 0x0300}},
      {D3DFMT_R5G6B5, false, {0xF800, 0x1234}, {0xF800, 0x1234}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << (c.threshold ? " threshold" : ""));
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture((UINT)c.in.size(), 1, 1, 0, c.format, D3DPOOL_MANAGED, &texture,
                                              nullptr));
    // 16-bit formats take 2 bytes per pixel, the 32-bit ones 4.
    UINT bytes = c.format == D3DFMT_A4R4G4B4 || c.format == D3DFMT_R5G6B5 ? 2 : 4;
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    for (size_t i = 0; i < c.in.size(); ++i)
      std::memcpy((uint8_t *)locked.pBits + i * bytes, &c.in[i], bytes);
    texture->UnlockRect(0);
    EXPECT_TRUE(AlphaFromColor(texture, c.threshold));
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
    for (size_t i = 0; i < c.out.size(); ++i) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, (uint8_t *)locked.pBits + i * bytes, bytes);
      EXPECT_EQ(c.out[i], pixel) << "pixel " << i;
    }
    texture->UnlockRect(0);
    texture->Release();
  }
  IDirect3DTexture9 *compressed = nullptr;
  ASSERT_EQ(D3D_OK, m_device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &compressed, nullptr));
  // A compressed texture and a null texture both make AlphaFromColor return false.
  EXPECT_FALSE(AlphaFromColor(compressed, false));
  compressed->Release();
  EXPECT_FALSE(AlphaFromColor(nullptr, false));
}

TEST_F(TextureLoaderDeviceTest, TexturePreviewFollowsItsTuningValues) {
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(D3D_OK, m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ((uint32_t *)((uint8_t *)locked.pBits + y * locked.Pitch))[x] = 0xFFFF0000;
  texture->UnlockRect(0);

  struct Case {
    const char *what;
    const char *prefix;
    float enable, alpha;
    uint32_t inside;
  } cases[] = {
      {"off", "Water.Preview", 0, 255, 0xFF000040},
      {"on", "Water.Preview", 1, 255, 0xFFFF0000},
      {"trailing dot, same values", "Water.Preview.", 1, 255, 0xFFFF0000},
      {"half transparent", "Water.Preview", 1, 128, 0xFF7F0020},
  };
  // The red texture should fill x 10 to 40 and y 20 to 36. Points just outside those edges must
  // keep the clear colour exactly. With alpha 128, about half of 0xFF red and half of the 0x40
  // blue background give 0xFF7F0020. A trailing dot in the prefix reads the same values.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TuningControl tuning;
    tuning.GetValue("Water.Preview.Enable", 0) = c.enable;
    tuning.GetValue("Water.Preview.X", 0) = 10;
    tuning.GetValue("Water.Preview.Y", 0) = 20;
    tuning.GetValue("Water.Preview.Width", 0) = 30;
    tuning.GetValue("Water.Preview.Height", 0) = 16;
    tuning.GetValue("Water.Preview.Alpha", 0) = c.alpha;
    ASSERT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000040, 1.0f, 0));
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    DrawTexturePreview(tuning, texture, c.prefix);
    m_device->EndScene();
    Image image = ReadTarget();
    EXPECT_TRUE(ColorNear(image.At(12, 22), c.inside, 3));
    EXPECT_TRUE(ColorNear(image.At(38, 34), c.inside, 3));
    EXPECT_TRUE(ColorNear(image.At(9, 22), 0xFF000040, 0));
    EXPECT_TRUE(ColorNear(image.At(12, 36), 0xFF000040, 0));
    EXPECT_TRUE(ColorNear(image.At(40, 22), 0xFF000040, 0));
  }

  // Values that do not exist are created with their defaults once enabled.
  TuningControl tuning;
  // With nothing set, only Enable is created, and it stays off.
  DrawTexturePreview(tuning, texture, "Snow.Preview");
  EXPECT_TRUE(tuning.HasValue("Snow.Preview.Enable"));
  EXPECT_FALSE(tuning.HasValue("Snow.Preview.X"));
  tuning.GetValue("Snow.Preview.Enable", 0) = 1;
  // Once enabled, the missing values are created with their defaults even though the texture is
  // null.
  DrawTexturePreview(tuning, nullptr, "Snow.Preview");
  EXPECT_EQ(200.0f, tuning.GetValue("Snow.Preview.X", 0));
  EXPECT_EQ(10.0f, tuning.GetValue("Snow.Preview.Y", 0));
  EXPECT_EQ(300.0f, tuning.GetValue("Snow.Preview.Width", 0));
  EXPECT_EQ(300.0f, tuning.GetValue("Snow.Preview.Height", 0));
  EXPECT_EQ(255.0f, tuning.GetValue("Snow.Preview.Alpha", 0));
  texture->Release();
}

// A registered preview is drawn by DrawTexturePreviews with the texture its
// source gives at that moment, and no longer once its owner is gone.
TEST_F(TextureLoaderDeviceTest, RegisteredPreviewsFollowTheirSourceAndOwner) {
  IDirect3DTexture9 *textures[2] = {nullptr, nullptr};
  const uint32_t colours[2] = {0xFFFF0000, 0xFF00FF00};
  for (int i = 0; i < 2; ++i) {
    // Two solid textures, red and green, so the drawn colour shows which one the source returned.
    ASSERT_EQ(D3D_OK,
              m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, textures[i]->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ((uint32_t *)((uint8_t *)locked.pBits + y * locked.Pitch))[x] = colours[i];
    textures[i]->UnlockRect(0);
  }
  TuningControl tuning;
  for (const auto &[key, value] : std::vector<std::pair<const char *, float>>{
           {"Enable", 1}, {"X", 4}, {"Y", 4}, {"Width", 16}, {"Height", 16}, {"Alpha", 255}})
    tuning.GetValue(std::string("Pond.Preview.") + key, 0) = value;
  int shown = 0;
  auto owner = std::make_unique<TuningControl::CLinkOwner>();
  RegisterTexturePreview(
      tuning, "Pond.Preview.", [&] { return textures[shown]; }, owner.get());
  const struct {
    const char *what;
    int shown;
    bool ownerLives;
    uint32_t inside;
  } steps[] = {
      {"the first texture", 0, true, colours[0]},
      {"the source changed its texture", 1, true, colours[1]},
      {"the owner is gone", 1, false, 0xFF000040},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    shown = step.shown;
    // Resetting the owner unregisters the preview, so DrawTexturePreviews draws nothing and the
    // clear colour stays.
    if (!step.ownerLives) owner.reset();
    ASSERT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000040, 1.0f, 0));
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    DrawTexturePreviews();
    m_device->EndScene();
    Image image = ReadTarget();
    EXPECT_TRUE(ColorNear(image.At(10, 10), step.inside, 3));
    EXPECT_TRUE(ColorNear(image.At(22, 10), 0xFF000040, 0));
  }
  for (IDirect3DTexture9 *t : textures) t->Release();
}

}  // namespace
