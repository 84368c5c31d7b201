// Maps on a headless device: loading from pack images and the storage,
// the scene's cache, DXT mip skipping for the texture size, diffuse and alpha
// combination, cube maps from six faces, the half-size retry, and the
// binding of a map's values into a technique.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <list>

#include "D3D9TestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"
#include "ForwardingDevice.h"
#include "LogMark.h"
#include "TestSupport.h"

namespace {

// A8R8G8B8 values, with alpha in the top byte.
const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// A PNG of width x height pixels given as A8R8G8B8 values.
std::string MakePng(UINT width, UINT height, const std::function<uint32_t(UINT, UINT)> &pixel) {
  // Pixels in row-major order, y * width + x.
  std::vector<uint32_t> pixels(width * height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) pixels[y * width + x] = pixel(x, y);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  // PNG_FORMAT_BGRA byte order matches A8R8G8B8 as it is stored in memory on a little-endian
  // machine.
  image.format = PNG_FORMAT_BGRA;  // little-endian A8R8G8B8
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the size. The second writes into a buffer of
  // that size, and the resize trims it to what was written.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

// A square PNG of size x size pixels, all one colour.
std::string SolidPng(UINT size, uint32_t colour) {
  return MakePng(size, size, [=](UINT, UINT) { return colour; });
}

// Writes v in native byte order at byte offset `at`; the caller must already have made b at least
// at + 4 bytes long.
void Put32(std::string &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A DXT5 file whose blocks on level i all carry colours[i] (RGB 565).
std::string MakeDxt5(uint32_t size, const std::vector<uint16_t> &colours) {
  // The 4-byte magic plus the 124-byte header make the 128 bytes before the pixel data.
  std::string b(128, '\0');
  std::memcpy(&b[0], "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
  Put32(b, 12, size);
  Put32(b, 16, size);
  // This is the top level's size in bytes: a 16-pixel edge gives 4 x 4 blocks of 16 bytes, which
  // is 256.
  Put32(b, 20, (size / 4) * (size / 4) * 16);
  // The mip level count equals the number of colours given, one level per colour.
  Put32(b, 28, (uint32_t)colours.size());
  Put32(b, 76, 32);
  Put32(b, 80, 0x4);
  std::memcpy(&b[84], "DXT5", 4);
  Put32(b, 108, 0x1000 | 0x400000 | 0x8);
  uint32_t edge = size;
  for (uint16_t colour : colours) {
    // Each level has at least one block. For a 16-pixel edge the levels hold 16, 4 and 1 blocks.
    uint32_t blocks = std::max(1u, edge / 4) * std::max(1u, edge / 4);
    for (uint32_t i = 0; i < blocks; ++i) {
      // Both alpha end points are 0xff and every index is zero, so each texel has alpha 255. Both
      // colour end points are the same value, so each texel decodes to that colour.
      char block[16] = {'\xff', '\xff'};
      std::memcpy(block + 8, &colour, 2);
      std::memcpy(block + 10, &colour, 2);
      b.append(block, 16);
    }
    edge = std::max(1u, edge / 2);
  }
  return b;
}

// Pixel (x, y) of level 0 as A8R8G8B8; the top-left texel's colour end point
// for a DXT5 texture.
uint32_t PixelAt(IDirect3DBaseTexture9 *base, UINT x = 0, UINT y = 0) {
  // Returns 0 for null, for anything but a 2D texture, or when the lock fails.
  if (!base || base->GetType() != D3DRTYPE_TEXTURE) return 0;
  IDirect3DTexture9 *texture = static_cast<IDirect3DTexture9 *>(base);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  D3DLOCKED_RECT locked;
  if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
  uint32_t pixel = 0;
  if (desc.Format == D3DFMT_DXT5) {
    uint16_t c;
    // For DXT5, x and y are ignored: the first block's colour end point at byte 8 is expanded from
    // 565. For example, 0x07E0 gives green 63*255/63 = 255 and red and blue 0, which is
    // 0xFF00FF00.
    std::memcpy(&c, (const uint8_t *)locked.pBits + 8, 2);
    pixel =
        0xFF000000 | ((c >> 11) * 255 / 31) << 16 | (((c >> 5) & 63) * 255 / 63) << 8 | (c & 31) * 255 / 31;
  } else {
    // The uncompressed path assumes 4 bytes per pixel and steps rows by the pitch.
    std::memcpy(&pixel, (const uint8_t *)locked.pBits + y * locked.Pitch + x * 4, 4);
  }
  texture->UnlockRect(0);
  return pixel;
}

// The description stays zeroed when the texture is not 2D, so its Width reads 0.
D3DSURFACE_DESC TopLevel(IDirect3DBaseTexture9 *base) {
  D3DSURFACE_DESC desc{};
  if (base && base->GetType() == D3DRTYPE_TEXTURE)
    static_cast<IDirect3DTexture9 *>(base)->GetLevelDesc(0, &desc);
  return desc;
}

// Builds a texture map record; width, height, address modes and channel default to 0.
ScenePack::TextureMap Record(const char *type, std::vector<std::string> textures, int width = 0,
                             int height = 0, int addressModes = 0, int texCoord = 0) {
  ScenePack::TextureMap record;
  record.set_typename_(type);
  record.set_addressmodes(addressModes);
  record.set_texcoordchannel(texCoord);
  record.set_width(width);
  record.set_height(height);
  for (const std::string &t : textures) record.add_texture(t);
  return record;
}

class HalvingModifier : public Map::CTextureSizeModifier {
 public:
  // Records each name it is asked about and halves both sizes, so 16 becomes 8.
  void ModifyTextureSize(const std::string &name, UINT &width, UINT &height) override {
    names.push_back(name);
    width >>= 1;
    height >>= 1;
  }
  std::vector<std::string> names;
};

// Passes everything on to a real device, refusing textures above a size limit.
class SizeLimitedDevice : public ForwardingDevice {
 public:
  SizeLimitedDevice(IDirect3DDevice9 *device, UINT limit) : ForwardingDevice(device), m_uLimit(limit) {}

  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9 **texture,
                                          HANDLE *shared) override {
    // Every request is recorded before any refusal, so a test can check both the full and the
    // retried sizes.
    attempts.emplace_back(width, height);
    if (width > m_uLimit || height > m_uLimit) return D3DERR_OUTOFVIDEOMEMORY;
    return ForwardingDevice::CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }

  std::vector<std::pair<UINT, UINT>> attempts;

 private:
  UINT m_uLimit;
};

class MapDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    SetDebugTimerMode();
    DeviceTest::SetUp();
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
    m_pScene = new Scene(m_device);
    // Marks the log after setup, so NewLog shows only what the test itself logged.
    m_Log = LogMark();
  }
  void TearDown() override {
    // Resets the process-wide texture settings and the cube cache that tests change, so each test
    // starts from the defaults.
    Map::SetTextureSizeModifier(nullptr);
    SetTextureMipLevels(1);
    ReleaseCachedCubeTextures();
    delete m_pScene;
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    DeviceTest::TearDown();
  }

  // Adds an image to the pack's images.
  void AddImage(const std::string &name, const std::string &bytes) {
    // The images live in a std::list because its elements keep their addresses, so the pointers
    // stored in m_Images stay valid as more images are added.
    m_ImageMessages.emplace_back();
    m_ImageMessages.back().set_name(name);
    m_ImageMessages.back().set_data(bytes);
    m_Images[name] = &m_ImageMessages.back();
  }

  std::string NewLog() const { return m_Log.Text(); }

  Scene *m_pScene = nullptr;
  std::list<ScenePack::TextureImage> m_ImageMessages;
  TTextureImageIndex m_Images;
  LogMark m_Log;
};

TEST_F(MapDeviceTest, LoadsFromPackImagesAndSharesThroughTheSceneCache) {
  AddImage("stone.png", MakePng(8, 4, [](UINT x, UINT) { return x < 4 ? kRed : kBlue; }));
  // The test expects address modes 0x24 to give mirror on U and clamp on V, and texture channel 1.
  ScenePack::TextureMap record = Record("Diffuse", {"stone.png"}, 0, 0, 0x24, 1);

  DiffuseMap first;
  first.LoadFromScenePack(record, m_Images, m_pScene);
  EXPECT_EQ("stone.png", first.GetName());
  EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, first.GetAddressU());
  EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, first.GetAddressV());
  EXPECT_EQ(1u, first.GetTexCoordIndex());
  EXPECT_TRUE(first.IsLoadedFresh());
  ASSERT_EQ(1u, first.GetFrameCount());
  // The 8x4 image is red on its left half and blue on its right half.
  EXPECT_TRUE(ColorNear(PixelAt(first.GetFirstTexture(), 1, 1), kRed, 2));
  EXPECT_TRUE(ColorNear(PixelAt(first.GetFirstTexture(), 6, 2), kBlue, 2));
  // The loaded texture is shared through the scene's cache under the image name and key 0.
  EXPECT_EQ(first.GetFirstTexture(), m_pScene->FindCachedTexture("stone.png", 0));

  // The same image for the same kind comes from the cache; another kind loads its own.
  DiffuseMap second;
  second.LoadFromScenePack(record, m_Images, m_pScene);
  // A second load of the same record is not fresh and gets the same texture.
  EXPECT_FALSE(second.IsLoadedFresh());
  EXPECT_EQ(first.GetFirstTexture(), second.GetFirstTexture());
  LightMap light;
  light.LoadFromScenePack(Record("Light", {"stone.png"}), m_Images, m_pScene);
  ASSERT_EQ(1u, light.GetFrameCount());
  // A light map of the same image gets its own texture, not the diffuse one.
  EXPECT_NE(first.GetFirstTexture(), light.GetFirstTexture());
  EXPECT_EQ(std::string::npos, NewLog().find("FAILED"));
}

TEST_F(MapDeviceTest, StorageFallbackAndMissingImages) {
  const std::string dir = MakeTestDir("textures");
  WriteWholeFile(dir + "disk.png", SolidPng(4, kGreen));
  Storage::CDiskStorage disk;
  disk.SetRoot(dir);
  // Names not found among the pack images are looked up in this disk storage. It is removed again
  // once the loads are done.
  GetMainStorage()->AddStorage(&disk, false);

  std::filesystem::create_directories(dir + "sub");
  WriteWholeFile(dir + "sub/inner.png", SolidPng(4, kBlue));
  // Written one level above the storage root.
  WriteWholeFile(dir + "../outside.png", SolidPng(4, kRed));

  DiffuseMap map;
  // The missing name is logged and dropped, and the frames keep the order of the names that were
  // found.
  map.LoadFromScenePack(Record("Diffuse", {"disk.png", "missing.png", "sub/inner.png"}), m_Images, m_pScene);
  // Names reaching outside the storage roots are not opened.
  DiffuseMap outside;
  outside.LoadFromScenePack(Record("Diffuse", {"sub/../../outside.png", "../outside.png"}), m_Images,
                            m_pScene);
  GetMainStorage()->RemoveStorage(&disk);
  ASSERT_EQ(2u, map.GetFrameCount());
  EXPECT_TRUE(ColorNear(PixelAt(map.GetFrame(0)), kGreen, 2));
  EXPECT_TRUE(ColorNear(PixelAt(map.GetFrame(1)), kBlue, 2));
  EXPECT_NE(std::string::npos, NewLog().find("FAILED to find and load texture: missing.png\n"));
  // Neither name that climbs above the root gives a frame.
  EXPECT_EQ(0u, outside.GetFrameCount());
  EXPECT_NE(std::string::npos, NewLog().find("FAILED to find and load texture: ../outside.png\n"));

  // Bytes that are no image: logged, no frame.
  AddImage("junk.png", "not an image");
  DiffuseMap junk;
  junk.LoadFromScenePack(Record("Diffuse", {"junk.png"}), m_Images, m_pScene);
  EXPECT_EQ(0u, junk.GetFrameCount());
  EXPECT_NE(std::string::npos, NewLog().find("Error loading texture junk.png: "));

  DiffuseMap empty;
  // A record with no textures leaves the map named "Unloaded", with no texture.
  empty.LoadFromScenePack(Record("Diffuse", {}), m_Images, m_pScene);
  EXPECT_EQ("Unloaded", empty.GetName());
  EXPECT_EQ(nullptr, empty.GetCurrentTexture());
}

TEST_F(MapDeviceTest, TextureSizeSettingSkipsDxtLevelsAndScalesOtherImages) {
  // Pure red, green and blue in RGB 565.
  const uint16_t r = 0xF800, g = 0x07E0, b = 0x001F;
  // A 16x16 DXT5 file with three levels: red, then green, then blue.
  AddImage("ice.dds", MakeDxt5(16, {r, g, b}));
  AddImage("ice.png", SolidPng(16, kBlue));
  HalvingModifier modifier;
  // The record asks for 16x16, and the modifier turns that into 8x8.
  Map::SetTextureSizeModifier(&modifier);
  struct Case {
    const char *name;
    UINT levels;      // mip-level setting
    UINT width;       // of the loaded top level
    UINT levelCount;  // of the loaded texture
    uint32_t colour;
  } cases[] = {
      // The top level (red) is dropped before the file is read, not scaled away.
      {"ice.dds", 1, 8, 1, kGreen},
      {"ice.dds", D3DX_FROM_FILE, 8, 2, kGreen},
      {"ice.png", 1, 8, 1, kBlue},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own scene, so the cache cannot hand back the texture an earlier case
    // loaded.
    SetTextureMipLevels(c.levels);
    Scene scene(m_device);
    DiffuseMap map;
    map.LoadFromScenePack(Record("Diffuse", {c.name}, 16, 16), m_Images, &scene);
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(c.width, TopLevel(map.GetFirstTexture()).Width);
    EXPECT_EQ(c.width, TopLevel(map.GetFirstTexture()).Height);
    EXPECT_EQ(c.levelCount, map.GetFirstTexture()->GetLevelCount());
    EXPECT_TRUE(ColorNear(PixelAt(map.GetFirstTexture()), c.colour, 12));
  }
  // The modifier is asked once per load, with the image name.
  EXPECT_EQ((std::vector<std::string>{"ice.dds", "ice.dds", "ice.png"}), modifier.names);
}

TEST_F(MapDeviceTest, AlphaImageCombinedIntoTheDiffuseMap) {
  AddImage("colour.png", MakePng(8, 8, [](UINT x, UINT) { return x < 4 ? kRed : kBlue; }));
  // The mask is opaque white on the top half and fully transparent on the bottom half.
  AddImage("mask.png", MakePng(8, 8, [](UINT, UINT y) { return y < 4 ? kWhite : 0x00FFFFFFu; }));
  AddImage("small.png", MakePng(4, 4, [](UINT, UINT) { return kWhite; }));
  DiffuseMap diffuse;
  diffuse.LoadFromScenePack(Record("Diffuse", {"colour.png"}), m_Images, m_pScene);

  DiffuseAlphaMap combined;
  combined.LoadCombined(Record("Alpha", {"mask.png"}), m_Images, m_pScene, &diffuse);
  // The combined name is the diffuse name followed by the alpha name, and it is cached under key
  // 7.
  EXPECT_EQ("colour.pngmask.png", combined.GetName());
  ASSERT_EQ(1u, combined.GetFrameCount());
  IDirect3DBaseTexture9 *texture = combined.GetFirstTexture();
  EXPECT_EQ(texture, m_pScene->FindCachedTexture("colour.pngmask.png", 7));
  struct Point {
    UINT x, y;
    uint32_t colour;
  } points[] = {{1, 1, kRed}, {6, 1, kBlue}, {1, 6, kRed & 0x00FFFFFF}, {6, 6, kBlue & 0x00FFFFFF}};
  for (const Point &p : points) {
    uint32_t pixel = PixelAt(texture, p.x, p.y);
    EXPECT_TRUE(ColorNear(pixel, p.colour, 2)) << p.x << "," << p.y;
    EXPECT_NEAR((int)(p.colour >> 24), Alpha(pixel), 2) << p.x << "," << p.y;
  }
  // The diffuse texture itself is untouched.
  EXPECT_EQ(255, Alpha(PixelAt(diffuse.GetFirstTexture(), 1, 6)));

  // A second material with the same pair takes the combined texture.
  DiffuseAlphaMap again;
  again.LoadCombined(Record("Alpha", {"mask.png"}), m_Images, m_pScene, &diffuse);
  EXPECT_FALSE(again.IsLoadedFresh());
  EXPECT_EQ(texture, again.GetFirstTexture());

  // Images of different sizes cannot combine: logged, the alpha image stays.
  DiffuseAlphaMap mismatched;
  // The 4x4 mask against the 8x8 diffuse image is logged, and the alpha image is still loaded as
  // the map's one frame.
  mismatched.LoadCombined(Record("Alpha", {"small.png"}), m_Images, m_pScene, &diffuse);
  EXPECT_NE(std::string::npos,
            NewLog().find("Can't combine two textures: 'colour.pngsmall.png' and 'colour.png'. "
                          "There are have different sizes: (4, 4) and (8, 8).\n"));
  EXPECT_EQ(1u, mismatched.GetFrameCount());

  // Without a diffuse map the alpha image loads alone.
  DiffuseAlphaMap alone;
  // With no diffuse map, the name is the alpha image's own, and the bottom-left texel takes the
  // mask's alpha of 0.
  alone.LoadCombined(Record("DiffuseAlpha", {"mask.png"}), m_Images, m_pScene, nullptr);
  EXPECT_EQ("mask.png", alone.GetName());
  EXPECT_EQ(0u, Alpha(PixelAt(alone.GetFirstTexture(), 1, 6)));
}

TEST_F(MapDeviceTest, AlphaMapsDeriveAlphaFromColourUnlessTheImageHasIts) {
  // Mid grey, 0x80 on each channel.
  const uint32_t grey = 0xFF808080;
  AddImage("grey.png", SolidPng(4, grey));
  AddImage("GREY.PNG", SolidPng(4, grey));
  struct Case {
    const char *name;
    int alpha;
  } cases[] = {{"grey.png", 255}, {"GREY.PNG", 0x80}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AlphaMap map;
    map.LoadFromScenePack(Record("Alpha", {c.name}), m_Images, m_pScene);
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(D3DFMT_A8R8G8B8, TopLevel(map.GetFirstTexture()).Format);
    EXPECT_NEAR(c.alpha, Alpha(PixelAt(map.GetFirstTexture())), 1);
  }
}

TEST_F(MapDeviceTest, CubeMapFromSixFaces) {
  // Six distinct colours, one per face in D3DCUBEMAP_FACES order.
  const uint32_t faces[6] = {kRed, kGreen, kBlue, kWhite, 0xFFFFFF00, 0xFF00FFFF};
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("sky" + std::to_string(i) + ".png");
    AddImage(names.back(), SolidPng(8, faces[i]));
  }
  EnvironmentMap map;
  map.LoadFromScenePack(Record("Environment", names, 8, 8), m_Images, m_pScene);
  IDirect3DCubeTexture9 *cube = map.GetCubeTexture();
  ASSERT_NE(nullptr, cube);
  EXPECT_TRUE(map.IsCubeTextureSet());
  // The cube is cached under the first face's name.
  EXPECT_EQ(cube, FindCachedCubeTexture("sky0.png"));
  EXPECT_EQ(cube, map.GetCurrentTexture());
  // Cube maps use the camera-space reflection vector as coordinates, with three texture
  // coordinates.
  EXPECT_EQ((DWORD)D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, map.GetTexCoordIndex());
  EXPECT_EQ((DWORD)D3DTTFF_COUNT3, map.GetTransformFlags());
  // Faces add no frame; the first image is also kept as a 2D texture.
  ASSERT_EQ(1u, map.GetFrameCount());
  EXPECT_TRUE(ColorNear(PixelAt(map.GetFirstTexture()), kRed, 2));
  for (int face = 0; face < 6; ++face) {
    IDirect3DSurface9 *surface = nullptr;
    ASSERT_EQ(D3D_OK, cube->GetCubeMapSurface((D3DCUBEMAP_FACES)face, 0, &surface));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    uint32_t pixel;
    // Reads texel (3, 3): three rows down by the pitch, then 12 bytes, which is three 4-byte
    // pixels in.
    std::memcpy(&pixel, (const uint8_t *)locked.pBits + locked.Pitch * 3 + 12, 4);
    surface->UnlockRect();
    surface->Release();
    EXPECT_TRUE(ColorNear(pixel, faces[face], 2)) << "face " << face;
  }

  // Another map with the same first image takes the cached cube and loads
  // no faces (they are not even available to it).
  TTextureImageIndex onlyFirst = {{"sky0.png", m_Images["sky0.png"]}};
  EnvironmentMap second;
  second.LoadFromScenePack(Record("Environment", names, 8, 8), onlyFirst, m_pScene);
  EXPECT_EQ(cube, second.GetCubeTexture());
  EXPECT_EQ(std::string::npos, NewLog().find("FAILED"));

  // With a camera, reflection vectors in camera space turn into cube
  // directions (the scene's Z up is the cube's Y up).
  Camera camera("Camera");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 5, 5, 2);
  camera.SetWorldMatrix(world);
  // The camera at (5, 5, 2) with its target at (5, 15, 2) looks along +Y.
  camera.SetTargetPoint(D3DXVECTOR3(5, 15, 2));  // looking along +Y
  camera.UpdateViewMatrix();
  EnvironmentMap::SetCurrentCamera(&camera);
  // Update reads the current camera, so the camera is cleared right after it.
  map.Update(0, 0);
  EnvironmentMap::SetCurrentCamera(nullptr);
  struct Direction {
    D3DXVECTOR3 inCamera, inCube;
  } directions[] = {
      {{0, 0, 1}, {0, 0, 1}},  // forward: world +Y
      {{0, 1, 0}, {0, 1, 0}},  // up: world +Z
      {{1, 0, 0}, {1, 0, 0}},  // right: world +X
  };
  for (const Direction &d : directions) {
    D3DXVECTOR3 out;
    // The normal transform ignores translation, so only the matrix's rotation part is checked.
    D3DXVec3TransformNormal(&out, &d.inCamera, &map.GetTextureMatrix());
    EXPECT_NEAR(d.inCube.x, out.x, 1e-5f);
    EXPECT_NEAR(d.inCube.y, out.y, 1e-5f);
    EXPECT_NEAR(d.inCube.z, out.z, 1e-5f);
  }
}

TEST_F(MapDeviceTest, EnvironmentImageBeforeSixFaces) {
  // Seven names: the first is the flat image, and the next six are the cube faces.
  std::vector<std::string> names = {"flat.png"};
  AddImage("flat.png", SolidPng(8, kWhite));
  for (int i = 0; i < 6; ++i) {
    names.push_back("side" + std::to_string(i) + ".png");
    AddImage(names.back(), SolidPng(8, i == 0 ? kBlue : kGreen));
  }
  EnvironmentMap map;
  map.LoadFromScenePack(Record("Environment", names, 8, 8), m_Images, m_pScene);
  ASSERT_EQ(1u, map.GetFrameCount());
  EXPECT_TRUE(ColorNear(PixelAt(map.GetFirstTexture()), kWhite, 2));
  ASSERT_NE(nullptr, map.GetCubeTexture());
  IDirect3DSurface9 *surface = nullptr;
  // The positive X face is side0, the blue one.
  ASSERT_EQ(D3D_OK, map.GetCubeTexture()->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &surface));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  uint32_t pixel;
  std::memcpy(&pixel, locked.pBits, 4);
  surface->UnlockRect();
  surface->Release();
  EXPECT_TRUE(ColorNear(pixel, kBlue, 2));
}

TEST_F(MapDeviceTest, HalfSizeRetryWhenTheDeviceRefusesTheFullSize) {
  AddImage("big.png", SolidPng(4, kGreen));
  struct Case {
    UINT width, height, limit;
    std::vector<std::pair<UINT, UINT>> attempts;
    UINT loadedWidth;  // 0: nothing loaded
    std::vector<const char *> log;
  } cases[] = {
      {4096,
       16,
       2048,
       {{4096, 16}, {2048, 8}},
       2048,
       {"Error loading texture big.png: D3DERR_OUTOFVIDEOMEMORY\n",
        "Trying to load half sized texture: SUCCEEDED\n"}},
      {4096,
       16,
       1024,
       {{4096, 16}, {2048, 8}},
       0,
       {"Trying to load half sized texture: FAILED\n", "Error: D3DERR_OUTOFVIDEOMEMORY\n"}},
      {1024, 16, 512, {{1024, 16}}, 0, {"Error loading texture big.png: D3DERR_OUTOFVIDEOMEMORY\n"}},
  };
  // Case 1: 4096 is refused under the 2048 limit, and the half size 2048x8 is accepted. Case 2:
  // under a limit of 1024 both sizes are refused, so nothing loads. Case 3: 1024 is refused and no
  // half-size retry is made.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " limit " << c.limit);
    SizeLimitedDevice device(m_device, c.limit);
    // The scene and the map's load must go through the limited device. The real device is put back
    // before `device` is destroyed at the end of the iteration.
    CDeviceStateManager::GetInstance()->SetDevice(&device);
    Scene scene(&device);
    LogMark mark;
    DiffuseMap map;
    map.LoadFromScenePack(Record("Diffuse", {"big.png"}, c.width, c.height), m_Images, &scene);
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
    EXPECT_EQ(c.attempts, device.attempts);
    std::string log = mark.Text();
    for (const char *line : c.log) EXPECT_NE(std::string::npos, log.find(line)) << log;
    if (c.loadedWidth) {
      ASSERT_EQ(1u, map.GetFrameCount());
      EXPECT_EQ(c.loadedWidth, TopLevel(map.GetFirstTexture()).Width);
      EXPECT_TRUE(ColorNear(PixelAt(map.GetFirstTexture()), kGreen, 2));
    } else {
      EXPECT_EQ(0u, map.GetFrameCount());
      // The absence of a half-size retry is checked only for widths below 2048.
      if (c.width < 2048) {
        EXPECT_EQ(std::string::npos, log.find("half sized"));
      }
    }
  }
}

TEST_F(MapDeviceTest, StageBindingWritesTextureAndStageValues) {
  AddImage("a.png", SolidPng(4, kRed));
  AddImage("b.png", SolidPng(4, kBlue));
  DiffuseMap map;
  // Two frames, mirror on U and clamp on V, texture channel 1.
  map.LoadFromScenePack(Record("Diffuse", {"a.png", "b.png"}, 0, 0, 0x24, 1), m_Images, m_pScene);
  ASSERT_EQ(2u, map.GetFrameCount());
  // The test expects this animation to give 0.5 in _31 of the texture matrix and transform flags
  // of D3DTTFF_COUNT2.
  map.SetTransformAnimation({0, 0, 0, 0.5f, 0, 1, 1}, 1.0f);
  map.Update(0, 0);

  Technique full;
  for (const char *name : {"DiffuseMap", "DiffuseMapTexCoordIndex", "DiffuseMapTransformMatrix",
                           "DiffuseMapTransformFlags", "DiffuseMapAddressU", "DiffuseMapAddressV"})
    full.DeclareVariable(name, 0);
  MapStageBinding binding;
  binding.Bind(full, "DiffuseMap");
  // 63 sets the six low bits, one for each variable declared above.
  EXPECT_EQ(63u, binding.GetBound());
  binding.Apply(&map, false);
  EXPECT_EQ(map.GetFrame(0), full.GetVariable("DiffuseMap")->GetTexture());
  EXPECT_EQ(1u, *full.GetVariable("DiffuseMapTexCoordIndex")->GetDWORD());
  EXPECT_EQ(map.GetTextureMatrix(), *full.GetVariable("DiffuseMapTransformMatrix")->GetMatrix());
  EXPECT_FLOAT_EQ(0.5f, full.GetVariable("DiffuseMapTransformMatrix")->GetMatrix()->_31);
  EXPECT_EQ((DWORD)D3DTTFF_COUNT2, *full.GetVariable("DiffuseMapTransformFlags")->GetDWORD());
  EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, *full.GetVariable("DiffuseMapAddressU")->GetDWORD());
  EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, *full.GetVariable("DiffuseMapAddressV")->GetDWORD());

  // Nothing changed: no write unless forced.
  full.GetVariable("DiffuseMapAddressU")->SetDWORD(99);
  binding.Apply(&map, false);
  EXPECT_EQ(99u, *full.GetVariable("DiffuseMapAddressU")->GetDWORD());
  binding.Apply(&map, true);
  EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, *full.GetVariable("DiffuseMapAddressU")->GetDWORD());

  // A fixed frame writes on every apply and follows the frame.
  map.SetFixedFrame(1);
  binding.Apply(&map, false);
  EXPECT_EQ(map.GetFrame(1), full.GetVariable("DiffuseMap")->GetTexture());

  // Missing names stay unbound and are never created; a variable typed
  // otherwise under the texture name keeps its value.
  Technique partial;
  partial.DeclareVariable("LightMap", 0);
  partial.DeclareVariable("LightMapAddressV", 0);
  // "LightMap" is declared as a DWORD holding 7, not as a texture.
  partial.GetVariable("LightMap")->SetDWORD(7);
  MapStageBinding lightBinding;
  lightBinding.Bind(partial, "LightMap");
  // Only the texture bit and the AddressV bit are bound.
  EXPECT_EQ(unsigned(MapStageBinding::kTexture | MapStageBinding::kAddressV), lightBinding.GetBound());
  lightBinding.Apply(&map, true);
  // Even a forced Apply leaves the DWORD's type and its value 7 untouched.
  EXPECT_EQ(TVDWORD, partial.GetVariable("LightMap")->GetType());
  EXPECT_EQ(7u, *partial.GetVariable("LightMap")->GetDWORD());
  EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, *partial.GetVariable("LightMapAddressV")->GetDWORD());
  // Names that were never declared are not created by Bind or Apply.
  EXPECT_EQ(nullptr, partial.FindVariable("LightMapTransformMatrix"));
  // Both bindings are cleared while their techniques still exist.
  binding.Clear();
  lightBinding.Clear();
}

}  // namespace
