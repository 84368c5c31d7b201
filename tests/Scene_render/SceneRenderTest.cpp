// The generated winter scene rendered headless through its main camera. The
// frame is saved as scene_render.jpg in the test's build folder; the checks
// read the frame back: the sky is the clear colour, the house's pixels carry
// its warm material colour where it projects, and the house hides the ground
// behind it whatever order the two are drawn in.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = 640, kHeight = 360;
const D3DCOLOR kClearColor = 0xFF3060A0;

struct TPixelPoint {
  int x, y;
  float depth;
};

class SceneRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kWidth, kHeight, pp, &m_pDevice), D3D_OK);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);

    m_pScene = new Scene(m_pDevice);
    ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));
    m_pCamera = m_pScene->GetCamera("MainCamera01");
    ASSERT_NE(m_pCamera, nullptr);
    m_pCamera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    m_pScene->SetActiveCamera(m_pCamera);
    // The shadow boxes are volumes, never drawn: the application hides them.
    m_pScene->ForEachObject("Shadow_[bB]ox\\d+", [](Object *object) {
      if (object->GetType() == Object::TYPE_GEOMETRY) static_cast<GeomObject *>(object)->SetVisible(false);
    });
  }

  void TearDown() override {
    delete m_pScene;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    if (m_pDevice) m_pDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  void RenderFrame() {
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pScene->Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  // Render target 0 read back; with a file name, also saved there.
  Image ReadFrame(const char *file = nullptr) {
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    if (!copy) return Image();
    if (file) {
      EXPECT_EQ(D3DXSaveSurfaceToFileA(file, D3DXIFF_JPG, copy, nullptr, nullptr), D3D_OK);
      std::printf("Rendered frame: %s\n", file);
    }
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }

  // Where a world point lands in the frame, through the main camera.
  TPixelPoint Project(const D3DXVECTOR3 &world) {
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &m_pCamera->GetViewMatrix(), &m_pCamera->GetProjectionMatrix());
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &world, &viewProjection);
    TPixelPoint point;
    point.x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kWidth);
    point.y = static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * kHeight);
    point.depth = clip.z / clip.w;
    return point;
  }

  // Where the camera's ray toward the house meets its front wall (the door's
  // side): low on the plain wall between the door and the corner, under the
  // window there, clear of the door and the porch lamp. The house's walls
  // are its first mesh; the point is found from their box.
  D3DXVECTOR3 HouseWall() {
    GeomObject *house = m_pScene->GetGeomObject("House01");
    EXPECT_NE(house, nullptr);
    if (!house) return D3DXVECTOR3(0, 0, 0);
    const D3DXVECTOR3 lo = house->GetMesh(0)->GetBoxMin(), hi = house->GetMesh(0)->GetBoxMax();
    const D3DXVECTOR3 local(lo.x + 0.25f * (hi.x - lo.x), 0.5f * (lo.y + hi.y), lo.z + 0.15f * (hi.z - lo.z));
    D3DXVECTOR3 target, eyeLocal;
    D3DXVec3TransformCoord(&target, &local, &house->GetWorldMatrix());
    const D3DXVECTOR3 eye = *m_pCamera->GetWorldPosition();
    D3DXMATRIX toLocal;
    D3DXMatrixInverse(&toLocal, nullptr, &house->GetWorldMatrix());
    D3DXVec3TransformCoord(&eyeLocal, &eye, &toLocal);
    EXPECT_LT(eyeLocal.y, lo.y) << "the camera looks at the house's front";
    D3DXVECTOR3 direction = target - eye, hit = target;
    D3DXVec3Normalize(&direction, &direction);
    EXPECT_TRUE(house->IntersectRay(hit, eye, direction)) << "the camera's ray misses the house";
    return hit;
  }

  // The pixels of a square of side 2 * radius + 1 around a point.
  static std::vector<uint32_t> Patch(const Image &image, const TPixelPoint &at, int radius) {
    std::vector<uint32_t> pixels;
    for (int y = at.y - radius; y <= at.y + radius; ++y)
      for (int x = at.x - radius; x <= at.x + radius; ++x)
        if (x >= 0 && y >= 0 && x < static_cast<int>(image.width) && y < static_cast<int>(image.height))
          pixels.push_back(image.At(x, y));
    return pixels;
  }

  // Warmth of a patch: the median of red minus blue.
  static int MedianWarmth(const std::vector<uint32_t> &pixels) {
    std::vector<int> warmth;
    for (uint32_t p : pixels) warmth.push_back(Red(p) - Blue(p));
    std::sort(warmth.begin(), warmth.end());
    return warmth.empty() ? 0 : warmth[warmth.size() / 2];
  }

  static int CountClear(const std::vector<uint32_t> &pixels) {
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), kClearColor));
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  Scene *m_pScene = nullptr;
  Camera *m_pCamera = nullptr;
};

}  // namespace

TEST_F(SceneRenderTest, MainCameraFrameShowsTheScene) {
  RenderFrame();
  const std::string file = std::string(SCENE_RENDER_OUTPUT_DIR) + "/scene_render.jpg";
  const Image frame = ReadFrame(file.c_str());
  ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(kWidth * kHeight));

  // Every part of the pack was entered in the queue and something was drawn
  // over most of the frame below the horizon.
  EXPECT_GT(m_pScene->GetRenderQueue().GetPartCount(), 20u);
  const int drawn = static_cast<int>(frame.pixels.size()) - CountClear(frame.pixels);
  EXPECT_GT(drawn, static_cast<int>(frame.pixels.size()) / 3);

  // The sorted queue: opaque entries first, each shared vertex buffer in one
  // run, then the transparent ones far to near.
  std::vector<IDirect3DVertexBuffer9 *> finished;
  IDirect3DVertexBuffer9 *run = nullptr;
  bool transparentSeen = false;
  float lastTransparentKey = -1e30f;
  for (RenderQueueObjectPart *entry : m_pScene->GetRenderQueue().GetParts()) {
    GeomObjectPart *part = static_cast<GeomObjectPart *>(entry);
    if (part->IsTransparent()) {
      transparentSeen = true;
      EXPECT_GE(part->m_fKey, lastTransparentKey);
      lastTransparentKey = part->m_fKey;
      continue;
    }
    EXPECT_FALSE(transparentSeen) << part->GetObject()->GetName() << " drawn after a transparent entry";
    IDirect3DVertexBuffer9 *buffer = part->GetMesh()->GetVertexBuffer();
    if (buffer == run) continue;
    EXPECT_EQ(std::count(finished.begin(), finished.end(), buffer), 0)
        << part->GetObject()->GetName() << " apart from the other entries of its vertex buffer";
    finished.push_back(run);
    run = buffer;
  }
  EXPECT_TRUE(transparentSeen);

  // The sky: the upper rows look over every object into the clear colour.
  std::vector<uint32_t> sky;
  for (UINT y = 0; y < 20; ++y)
    for (UINT x = 0; x < kWidth; ++x) sky.push_back(frame.At(x, y));
  EXPECT_GE(CountClear(sky), static_cast<int>(sky.size()) * 99 / 100);

  // The house's front wall.
  const TPixelPoint wall = Project(HouseWall());
  ASSERT_GT(wall.x, 10);
  ASSERT_LT(wall.x, static_cast<int>(kWidth) - 10);
  ASSERT_GT(wall.y, 10);
  ASSERT_LT(wall.y, static_cast<int>(kHeight) - 10);
  const std::vector<uint32_t> house = Patch(frame, wall, 2);
  EXPECT_EQ(CountClear(house), 0);
  // Snow in front of the camera, out of the warm lamp's range.
  const TPixelPoint snowPoint = Project(D3DXVECTOR3(-40.0f, -45.0f, 0.0f));
  const std::vector<uint32_t> snow = Patch(frame, snowPoint, 2);
  EXPECT_EQ(CountClear(snow), 0);
  // Wood is warm (more red than blue), snow is not.
  EXPECT_GE(MedianWarmth(house), 12) << "house pixel 0x" << std::hex << frame.At(wall.x, wall.y);
  EXPECT_LE(MedianWarmth(snow), 4) << "snow pixel 0x" << std::hex << frame.At(snowPoint.x, snowPoint.y);
}

TEST_F(SceneRenderTest, NearerObjectHidesTheGroundDrawnAfterIt) {
  RenderFrame();
  const TPixelPoint wall = Project(HouseWall());
  const std::vector<uint32_t> houseFirst = Patch(ReadFrame(), wall, 2);

  // The ground now draws after every other part, over the house's pixels
  // unless the depth test keeps the nearer house.
  for (const char *name : {"Landscape01", "Landscape02", "Landscape_shadow01"}) {
    GeomObject *ground = m_pScene->GetGeomObject(name);
    ASSERT_NE(ground, nullptr);
    ground->GetPart(0)->PinToLastGroup();
  }
  RenderFrame();
  const std::vector<uint32_t> houseThenGround = Patch(ReadFrame(), wall, 2);
  ASSERT_EQ(houseFirst.size(), houseThenGround.size());
  for (size_t i = 0; i < houseFirst.size(); ++i) EXPECT_TRUE(ColorNear(houseThenGround[i], houseFirst[i], 2));

  // Without the house the same pixels show what lies behind it.
  m_pScene->GetGeomObject("House01")->SetVisible(false);
  RenderFrame();
  const std::vector<uint32_t> behind = Patch(ReadFrame(), wall, 2);
  EXPECT_LT(MedianWarmth(behind), MedianWarmth(houseFirst) - 8);
}
